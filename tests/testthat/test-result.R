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

test_that("summary() takes every result the package returns: odd names, a NaN answer", {
  q <- function(x) list(value = sum((x - 1)^2), gradient = 2 * (x - 1), hessian = diag(2, length(x)))
  calls <- 0L
  # Not a function of x alone: NaN after the third call, so the answer's
  # value is NaN and its Hessian NA.
  drifting <- function(x) {
    calls <<- calls + 1L
    r <- q(x)
    if (calls > 3L) r$value <- NaN
    r
  }
  cases <- list(
    list(fit = function() trust_region(c(a = 3, a = 3), q, hessian = TRUE),
         rows = c("a (par[1])", "a (par[2])"), se = TRUE),
    list(fit = function() trust_region(stats::setNames(c(3, 3, 3), c("a", NA, "")), q, hessian = TRUE),
         rows = c("a", "par[2]", "par[3]"), se = TRUE),
    list(fit = function() newuoa(stats::setNames(c(3, 3), c("b", "b")), function(x) sum((x - 1)^2)),
         rows = c("b (par[1])", "b (par[2])"), se = FALSE),
    list(fit = function() trust_region(c(3, 3), drifting, hessian = TRUE),
         rows = c("par[1]", "par[2]"), se = FALSE)
  )
  for (case in cases) {
    s <- summary(case$fit())
    expect_identical(rownames(s$parameters), case$rows)
    expect_identical("std_error" %in% names(s$parameters), case$se, label = case$rows[1])
    out <- capture.output(print(s))
    expect_true(any(grepl(case$rows[2], out, fixed = TRUE)), label = case$rows[2])
  }
  # The NaN answer says why there are no standard errors.
  expect_true(any(grepl("^No standard errors: the Hessian at the answer has NA", out)))
})

test_that("summary() quotes the value to 10 digits and standard errors when maximising too", {
  offset <- 936.712345678
  bowl <- function(x) list(value = offset + sum(c(2, 8) * (x - 1)^2),
                           gradient = 2 * c(2, 8) * (x - 1), hessian = diag(2 * c(2, 8)))
  hill <- function(x) lapply(bowl(x), `-`)
  cases <- list(
    list(fit = trust_region(c(a = 0, b = 0), bowl, hessian = TRUE), value = "936.7123457",
         header = "minimisation", note = "inverse of the Hessian"),
    list(fit = trust_region(c(a = 0, b = 0), hill, hessian = TRUE, control = list(fnscale = -1)),
         value = "-936.7123457", header = "maximisation", note = "inverse of the negated Hessian")
  )
  for (case in cases) {
    s <- summary(case$fit)
    expect_equal(s$parameters$std_error, 1 / sqrt(2 * c(2, 8)))
    out <- capture.output(print(s))
    expect_true(any(out == paste0("Value:       ", case$value)), label = case$value)
    expect_match(out[1L], paste0(case$header, "$"))
    expect_true(any(grepl(case$note, out, fixed = TRUE)), label = case$note)
  }
})
