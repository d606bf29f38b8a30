# print() and summary() of every result.

test_that("print keeps the names and no line is wider than the console, for every method", {
  n <- 60L
  centre <- seq_len(n) / 7
  p <- quad_problem(centre = centre, w = rep(1, n))
  p$start <- stats::setNames(rep(0.5, n), sprintf("coefficient_%02d", seq_len(n)))
  for (m in method_names) {
    res <- run_method(m, p, control = if (m %in% c("bobyqa", "newuoa")) list(maxit = 400))
    for (width in c(40L, 80L)) {
      out <- withr_width(width, capture.output(print(res)))
      expect_true(all(nchar(out) <= width), label = sprintf("%s at width %d", m, width))
      expect_true(any(grepl("coefficient_01", out)), label = m)
      expect_match(out[length(out)], sprintf("more \\(%d in all\\)$", n), label = m)
    }
  }
})

test_that("summary() of every method tells how it went, in a line of its own", {
  cases <- list(
    trust_region = "^Steps: [0-9]+ of [0-9]+ accepted; radius from 1 to ",
    steihaug = "^Stop test: GradientTolerance; final radius ",
    bobyqa = "^Radius rho: from 0.12 to 1.2e-07; 5 interpolation points; exit code 0$",
    newuoa = "^Radius rho: from 0.12 to 1.2e-07; 5 interpolation points; exit code 0$",
    minimise = "^Steps: "
  )
  named <- rosen_problem()
  named$start <- c(a = -1.2, b = 1)
  for (m in names(cases)) {
    res <- run_method(m, named, control = if (m %in% c("bobyqa", "newuoa")) list(rhoend = 1.2e-7))
    s <- summary(res)
    expect_s3_class(s, "summary.quorvel_result")
    expect_identical(rownames(s$parameters), c("a", "b"), label = m)
    out <- capture.output(print(s))
    expect_true(any(grepl(cases[[m]], out)), label = m)
  }
  # Unnamed parameters are shown as they are indexed.
  s <- summary(newuoa(c(1, 2), function(x) sum(x^2)))
  expect_identical(rownames(s$parameters), c("par[1]", "par[2]"))
})
