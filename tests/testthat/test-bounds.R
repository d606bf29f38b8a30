# trust_region() and steihaug() with lower and upper (R/bounds.R and the
# engine in src/bounded/).

test_that("every way of solving reaches the known constrained minimum, calling the functions only inside the box", {
  for (p in bounded_problems()) {
    for (way in bounded_ways) {
      r <- recording_problem(p)
      res <- run_bounded_way(way, p, r, control = list(maxit = 200L))
      label <- paste0(p$name, ", ", way)
      expect_equal(unname(res$par), p$answer, tolerance = 1e-6, label = label)
      expect_equal(res$value, p$fn(p$answer), tolerance = 1e-8, label = label)
      expect_identical(res$convergence, 0L, label = label)
      pts <- r$points()
      expect_true(all(t(pts) >= p$lower & t(pts) <= p$upper), label = paste(label, "stays in the box"))
      expect_true(all(unname(res$par) >= p$lower & unname(res$par) <= p$upper), label = label)
      expect_identical(unname(res$active), p$answer <= p$lower | p$answer >= p$upper, label = label)
    }
  }
})

test_that("a start outside the box is moved onto it with a classed message, once", {
  p <- bounded_problems()[[7L]]
  for (way in c("trust_separate", "steihaug_hessvec")) {
    r <- recording_problem(p)
    moved <- 0L
    withCallingHandlers(
      switch(way,
             trust_separate = trust_region(p$start, r$fn, r$gr, r$hess, lower = p$lower, upper = p$upper),
             steihaug_hessvec = steihaug(p$start, r$fn, r$gr, hessvec = r$hessvec, lower = p$lower,
                                         upper = p$upper)),
      quorvel_message_start_moved = function(m) {
        moved <<- moved + 1L
        invokeRestart("muffleMessage")
      })
    expect_identical(moved, 1L, label = way)
    expect_equal(r$points()[1L, ], c(1, -1, 0), label = way)
  }
  expect_silent(steihaug(c(0, 0, 0), p$fn, p$gr, lower = p$lower, upper = p$upper))
})

test_that("the record counts the bounds active at each iteration's point", {
  p <- bounded_problems()[[7L]]  # the start is moved onto two bounds
  for (way in c("trust_list", "steihaug_hessvec")) {
    res <- run_bounded_way(way, p, recording_problem(p))
    active <- res$path$active
    expect_true(is.integer(active) && length(active) == length(res$path$accepted), label = way)
    expect_identical(active[1L], 2L, label = way)
    pts <- if (way == "trust_list") res$path$par else res$iterates[cumsum(c(TRUE, res$path$accepted))[seq_along(active)], , drop = FALSE]
    expect_identical(active, as.integer(rowSums(sweep(pts, 2L, p$lower, "<=") | sweep(pts, 2L, p$upper, ">="))),
                     label = way)
  }
})

test_that("maximisation, parscale and extra arguments work with bounds", {
  f <- function(x, a) -sum((x - a)^2)
  g <- function(x, a) -2 * (x - a)
  h <- function(x, a) diag(-2, length(x))
  cases <- list(
    list(control = list(fnscale = -1), answer = c(1, 0.5)),
    list(control = list(fnscale = -1, parscale = c(10, 0.1)), answer = c(1, 0.5)))
  for (case in cases) {
    tr <- trust_region(c(0, 0), f, g, h, a = c(3, 0.5), upper = c(1, 2), control = case$control)
    st <- steihaug(c(0, 0), f, g, a = c(3, 0.5), upper = c(1, 2), control = case$control)
    for (res in list(tr, st)) {
      expect_equal(unname(res$par), case$answer, tolerance = 1e-6)
      expect_equal(res$value, -4, tolerance = 1e-8)
      expect_identical(res$convergence, 0L)
    }
  }
})

test_that("minimise() with bounds uses the derivatives it is given", {
  p <- bounded_problems()[[3L]]
  list_fn <- function(x) list(value = p$fn(x), gradient = p$gr(x), hessian = p$hess(x))
  cases <- list(
    list(args = list(p$start, p$fn, p$gr, p$hess), method = "trust_region"),
    list(args = list(p$start, list_fn), method = "trust_region"),
    list(args = list(p$start, p$fn, p$gr), method = "steihaug"),
    list(args = list(p$start, p$fn), method = "bobyqa"))
  for (case in cases) {
    res <- do.call(minimise, c(case$args, list(lower = p$lower, upper = p$upper)))
    expect_identical(res$method, case$method)
    expect_equal(unname(res$par), p$answer, tolerance = 1e-4, label = case$method)
  }
  # an explicit derivative method is honoured with bounds now
  res <- minimise(p$start, p$fn, p$gr, method = "steihaug", lower = p$lower, upper = p$upper)
  expect_equal(unname(res$par), p$answer, tolerance = 1e-6)
})

test_that("bad bounds and requests the bounded method cannot honour are classed errors", {
  p <- bounded_problems()[[1L]]
  expect_error(trust_region(p$start, p$fn, p$gr, p$hess, lower = c(1, 1, 1), upper = 0),
               class = "quorvel_error_bad_input")
  expect_error(steihaug(p$start, p$fn, p$gr, lower = c(0, NA, 0)), class = "quorvel_error_bad_input")
  expect_error(steihaug(p$start, p$fn, p$gr, lower = 1:2), class = "quorvel_error_bad_input")
  expect_error(steihaug(p$start, p$fn, p$gr, upper = -Inf), class = "quorvel_error_bad_input")
  expect_error(steihaug(p$start, p$fn, p$gr, lower = 0, control = list(rel_value_tol = 1e-8)),
               class = "quorvel_error_unsupported")
  expect_error(minimise(p$start, p$fn, method = "newuoa", lower = 0),
               class = "quorvel_error_unsupported")
  expect_error(trust_region(p$start, p$fn, p$gr, lower = 0), class = "quorvel_error_unsupported")
})

test_that("a user function's trouble during a bounded run: its own error passes unchanged, a bad result is classed, a non-finite value is a rejected step", {
  p <- bounded_problems()[[1L]]
  calls <- 0L
  failing <- function(x) {
    calls <<- calls + 1L
    if (calls > 2L) stop(structure(class = c("my_error", "error", "condition"),
                                   list(message = "mine", call = NULL)))
    p$fn(x)
  }
  expect_error(steihaug(p$start, failing, p$gr, lower = -1, upper = 1), class = "my_error")
  malformed <- function(x) if (x[1] > 0.6) "oops" else p$fn(x)
  expect_error(trust_region(p$start, malformed, p$gr, p$hess, lower = -1, upper = 1),
               class = "quorvel_error_objective")
  # Inf beyond x[1] = 0.9: the run stays below it and stops at its edge.
  walled <- function(x) if (x[1] > 0.9) Inf else p$fn(x)
  for (res in list(trust_region(p$start, walled, p$gr, p$hess, lower = -1, upper = 1),
                   steihaug(p$start, walled, p$gr, lower = -1, upper = 1))) {
    expect_true(is.finite(res$value))
    expect_lte(res$par[[1]], 0.9)
  }
  expect_error(steihaug(p$start, function(x) NaN, p$gr, lower = -1, upper = 1),
               class = "quorvel_error_objective")
})

test_that("hessian = TRUE at an answer on a bound returns the Hessian of fn there", {
  p <- bounded_problems()[[3L]]
  expected <- p$hess(p$answer)
  for (way in c("trust_separate", "trust_list", "steihaug_hessvec", "steihaug_differences")) {
    res <- run_bounded_way(way, p, recording_problem(p), hessian = TRUE)
    tol <- if (way == "steihaug_differences") 1e-5 else 1e-6
    expect_equal(unname(res$hessian), expected, tolerance = tol, label = way)
  }
})

test_that("steihaug()'s Hessian from differences of gr is accurate on a bound, near one and for a fixed parameter", {
  # A normal negative log-likelihood: mean fixed at 4, the sd on a bound,
  # or a far bound that is not active.
  y <- local({
    set.seed(42)
    stats::rnorm(200, 5, 2)
  })
  nll <- function(p) -sum(stats::dnorm(y, p[1], p[2], log = TRUE))
  gnll <- function(p) c(-sum(y - p[1]) / p[2]^2, length(y) / p[2] - sum((y - p[1])^2) / p[2]^3)
  exact <- function(p) {
    r <- y - p[1]
    matrix(c(length(y), 2 * sum(r) / p[2], 2 * sum(r) / p[2],
             -length(y) + 3 * sum(r^2) / p[2]^2), 2) / p[2]^2
  }
  cases <- list(
    list(lower = c(4, 0.01), upper = c(4, Inf), unknown = matrix(c(TRUE, FALSE, FALSE, FALSE), 2)),
    list(lower = c(-Inf, 1e-6), upper = Inf, unknown = matrix(FALSE, 2, 2)),
    list(lower = c(-Inf, 2.5), upper = Inf, unknown = matrix(FALSE, 2, 2)))
  for (case in cases) {
    res <- withCallingHandlers(
      steihaug(c(mu = 0, sd = 1), nll, gnll, lower = case$lower, upper = case$upper, hessian = TRUE),
      quorvel_message_start_moved = function(m) invokeRestart("muffleMessage"))
    label <- paste(case$lower, collapse = ", ")
    h <- unname(res$hessian)
    expect_identical(is.na(h), case$unknown, label = label)
    expect_equal(h[!case$unknown], exact(res$par)[!case$unknown], tolerance = 1e-5, label = label)
  }
})

test_that("trust_region() with bounds reports convergence only where the projected gradient is small", {
  # The start sits on the lower bound of x1: the run must not stop on a
  # small change of value in the valley while |g| is still 1e-3.
  fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
  hr <- function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2)
  res <- trust_region(c(0.5, -1), fr, grr, hr, lower = c(0.5, -1), upper = c(2, 3))
  expect_identical(res$convergence, 0L)
  expect_equal(unname(res$par), c(1, 1), tolerance = 1e-6)
  expect_lt(sqrt(sum(grr(res$par)^2)), 1e-4)
})

test_that("without finite bounds both methods run as before", {
  p <- bounded_problems()[[3L]]
  for (bounds in list(list(), list(lower = -Inf, upper = Inf), list(lower = c(-Inf, -Inf)))) {
    a <- do.call(steihaug, c(list(p$start, p$fn, p$gr), bounds))
    b <- steihaug(p$start, p$fn, p$gr)
    expect_identical(a[setdiff(names(a), "history")], b[setdiff(names(b), "history")])
    a <- do.call(trust_region, c(list(p$start, p$fn, p$gr, p$hess), bounds))
    expect_null(a$active)
    expect_identical(a$path$step_type, trust_region(p$start, p$fn, p$gr, p$hess)$path$step_type)
  }
})

test_that("a traced bounded run prints one line per point it moves to, with the bounds active there", {
  p <- bounded_problems()[[7L]]
  for (way in c("trust_separate", "steihaug_differences")) {
    out <- capture.output(res <- run_bounded_way(way, p, recording_problem(p), control = list(trace = 1L)))
    lines <- grep("^ *[0-9]+ +[0-9]+ ", out, value = TRUE)
    fields <- strsplit(trimws(lines), " +")
    expect_length(lines, sum(res$path$accepted) + 1L)
    active <- vapply(fields, function(f) as.integer(f[5L]), 1L)
    expect_identical(active[1L], 2L, label = way)
    expect_identical(utils::tail(active, 1L), sum(res$active), label = way)
    expect_equal(as.numeric(utils::tail(fields, 1L)[[1L]][3L]), res$value, tolerance = 1e-6, label = way)
  }
})

test_that("summary() and plot() read a bounded result", {
  p <- bounded_problems()[[3L]]
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (way in c("trust_separate", "steihaug_hessvec", "steihaug_differences")) {
    res <- run_bounded_way(way, p, recording_problem(p))
    text <- capture.output(print(summary(res)))
    expect_true(any(grepl("par[1]", text, fixed = TRUE)), label = way)
    if (way != "trust_separate") {
      expect_true(any(grepl("Stop test: ProjectedGradient", text, fixed = TRUE)), label = way)
      expect_identical(res$hessvec_count > 0L, TRUE, label = way)
    }
    expect_silent(plot(res, which = "path"))
  }
})

test_that("a CG run that stops at a bound goes on over the face it fixes", {
  # From the vertex (1, 1, 1) the CG meets x1's bound, then x2 and x3 must
  # still move: with an exact CG (kappa = 0) and room in the region, that
  # one step reaches the constrained minimiser.
  A <- matrix(c(4, 3, 1, 3, 4, 2, 1, 2, 3), 3)
  centre <- c(3, -2, 1)
  fn <- function(x) 0.5 * sum((x - centre) * (A %*% (x - centre)))
  gr <- function(x) drop(A %*% (x - centre))
  res <- steihaug(c(0, 0, 0), fn, gr, hessvec = function(x, v) drop(A %*% v), lower = -1, upper = 1,
                  control = list(rinit = 10, kappa = 0))
  expect_equal(unname(res$iterates[2L, ]), c(1, 1, 1))
  expect_equal(unname(res$iterates[3L, ]), c(1, -0.25, 0.5), tolerance = 1e-10)
  expect_equal(res$value, 3.25, tolerance = 1e-12)
})

test_that("a decrease below the value's rounding ends the run as converged instead of failing trials", {
  # The value is 1e8 plus a small bowl: grad_tol asks for more than the
  # value can show, so trials beyond that point could only fail.
  w <- c(1, 4, 9)
  centre <- c(3, -0.5, 0.25)
  fn <- function(x) 1e8 + sum(w * (x - centre)^2)
  gr <- function(x) 2 * w * (x - centre)
  for (hessvec in list(NULL, function(x, v) 2 * w * v)) {
    res <- steihaug(c(0, 0, 0), fn, gr, hessvec = hessvec, lower = -1, upper = 1)
    label <- if (is.null(hessvec)) "differences" else "hessvec"
    expect_identical(res$stop_test, "Rounding", label = label)
    expect_identical(res$convergence, 0L, label = label)
    expect_true(all(res$path$accepted), label = label)
    expect_equal(unname(res$par), c(1, -0.5, 0.25), tolerance = 1e-3, label = label)
  }
})

test_that("multistart() with bounds runs every start in the box and finds the constrained minimum", {
  # A tilted double well whose deeper well the upper bound on x1 cuts off:
  # the constrained minimum is on that bound, at (0.8, 0).  The functions
  # refuse any point outside the box, so an evaluation there would fail its
  # start.
  lower <- c(-2, -1)
  upper <- c(0.8, 1)
  in_box <- function(f) function(x) {
    if (any(x < lower | x > upper)) stop("called outside the box")
    f(x)
  }
  fn <- in_box(function(x) (x[1]^2 - 1)^2 + x[2]^2 - 0.2 * x[1])
  gr <- in_box(function(x) c(4 * x[1] * (x[1]^2 - 1) - 0.2, 2 * x[2]))
  hess <- in_box(function(x) matrix(c(12 * x[1]^2 - 4, 0, 0, 2), 2))
  starts <- rbind(c(-1.5, 0.5), c(0.5, -0.5), c(3, 2), c(-3, -4))  # the last two outside
  cases <- list(list(method = "steihaug", derivatives = list(gr = gr)),
                list(method = "trust_region", derivatives = list(gr = gr, hess = hess)),
                list(method = "bobyqa", derivatives = list()))
  for (case in cases) {
    res <- withCallingHandlers(
      do.call(multistart, c(list(starts, fn), case$derivatives, list(lower = lower, upper = upper))),
      quorvel_message_start_moved = function(m) invokeRestart("muffleMessage"))
    tab <- res$table
    expect_identical(res$method, case$method)
    expect_true(all(is.na(tab$error)), label = case$method)
    expect_true(all(tab$convergence == 0L), label = case$method)
    expect_true(all(t(tab$par) >= lower & t(tab$par) <= upper), label = case$method)
    expect_equal(tab$start_par, starts[tab$start, ], ignore_attr = TRUE)
    expect_equal(unname(res$best$par), c(0.8, 0), tolerance = 1e-6, label = case$method)
    expect_equal(res$best$value, (0.8^2 - 1)^2 - 0.16, tolerance = 1e-8, label = case$method)
    # Starts in the shallower well stay there: the bounds did not make
    # every start end on the bound.
    expect_true(any(tab$par[, 1L] < 0), label = case$method)
  }
})

test_that("a bounded run whose steps vanish at a wall, or with a wrong gradient, does not converge", {
  # Inside the box fn is +Inf beyond x1 = 0 (the minimum, at x1 = -1, lies
  # behind the wall); the steps shrink there while the gradient stays large.
  walled <- function(x) if (x[1] < 0) Inf else (x[1] + 1)^2 + x[2]^2
  walled_gr <- function(x) c(2 * (x[1] + 1), 2 * x[2])
  bowl <- function(x) sum((x - 0.5)^2)
  uphill <- function(x) -2 * (x - 0.5)
  cases <- list(
    list(label = "steihaug, wall", run = function() steihaug(c(2, 1), walled, walled_gr,
                                                             lower = c(-3, -3), upper = c(3, 3))),
    list(label = "steihaug, wrong gr", run = function() steihaug(c(2, 1), bowl, uphill,
                                                                 lower = c(-3, -3), upper = c(3, 3))),
    list(label = "trust_region, wall", run = function() {
      trust_region(c(2, 1), walled, walled_gr, function(x) diag(2, 2),
                   lower = c(-3, -3), upper = c(3, 3))
    })
  )
  for (case in cases) {
    res <- case$run()
    expect_identical(res$convergence, 10L, label = case$label)
    expect_true(startsWith(res$message, "stopped"), label = res$message)
  }
})

test_that("the Cauchy first radius is refused with bounds on every route", {
  p <- bounded_problems()[[1L]]
  routes <- list(
    trust_region = function() trust_region(p$start, p$fn, p$gr, p$hess, lower = -1, upper = 1,
                                           control = list(rinit = "cauchy")),
    minimise = function() minimise(p$start, p$fn, p$gr, p$hess, method = "trust_region",
                                   lower = -1, upper = 1, control = list(rinit = "cauchy"))
  )
  for (route in names(routes)) {
    expect_error(routes[[route]](), class = "quorvel_error_unsupported", label = route)
  }
})
