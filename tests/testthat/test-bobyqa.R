# bobyqa(): the bound-constrained derivative-free minimiser from R.

# An objective that records every point it is given and the value it
# returned, in an environment the test can read afterwards.
recorder <- function(f) {
  log <- new.env()
  log$x <- list()
  log$f <- numeric()
  log$fn <- function(x) {
    value <- f(x)
    log$x[[length(log$x) + 1L]] <- x
    log$f <- c(log$f, value)
    value
  }
  log
}

# |actual - expected| <= tol in every element.
expect_close <- function(actual, expected, tol, info = NULL) {
  expect_length(actual, length(expected))
  expect_lte(max(abs(actual - expected)), tol, label = paste("error of", info))
}

test_that("standard problems reach their known minimisers", {
  problems <- list(
    list(name = "Rosenbrock", fn = chained_rosenbrock, par = c(-1.2, 1),
         xstar = c(1, 1), fstar = 0, tol = 1e-5),
    list(name = "extended Rosenbrock, n = 10", fn = extended_rosenbrock,
         par = rep(c(-1.2, 1), 5),
         xstar = rep(1, 10), fstar = 0, tol = 1e-5),
    # A singular minimiser of a quartic: x is determined only to about the
    # square root of the accuracy of f.
    list(name = "Powell singular", fn = powell_singular, par = c(3, -1, 0, 1),
         xstar = rep(0, 4), fstar = 0, tol = 1e-3),
    list(name = "Wood", fn = wood, par = c(-3, -1, -3, -1),
         xstar = rep(1, 4), fstar = 0, tol = 1e-5),
    list(name = "quadratic with active bounds", fn = active_quadratic, par = c(0, 0, 0, 0),
         lower = -1, upper = 2, xstar = c(-1, 0.5, 2, -0.3), fstar = 1 + 3, tol = 1e-6),
    list(name = "Rosenbrock with its minimum on a bound", fn = chained_rosenbrock, par = c(-1.2, 1),
         lower = c(-2, -2), upper = c(0.5, 2), xstar = c(0.5, 0.25), fstar = 0.25,
         tol = 1e-6)
  )
  for (p in problems) {
    res <- bobyqa(p$par, p$fn, lower = if (is.null(p$lower)) -Inf else p$lower,
                  upper = if (is.null(p$upper)) Inf else p$upper,
                  control = list(rhobeg = 0.5, rhoend = 1e-8, maxit = 20000))
    expect_identical(res$exit_code, 0L, info = p$name)
    expect_close(res$par, p$xstar, p$tol, info = p$name)
    expect_close(res$value, p$fstar, 1e-9, info = p$name)
  }
})

test_that("a minimiser on a bound is returned exactly on that bound", {
  res <- bobyqa(c(0, 0, 0, 0), active_quadratic, lower = -1, upper = 2,
                control = list(rhobeg = 0.5, rhoend = 1e-8))
  expect_identical(res$par[c(1, 3)], c(-1, 2))
  res <- bobyqa(c(-1.2, 1), chained_rosenbrock, lower = c(-2, -2), upper = c(0.5, 2),
                control = list(rhobeg = 0.5, rhoend = 1e-8))
  expect_identical(res$par[1], 0.5)
})

test_that("Chebyquad n = 2 ... 8 reaches its known least values", {
  fstar <- c(0, 0, 0, 0, 0, 0, 3.51687372568e-3)
  for (n in 2:8) {
    for (npt in unique(c(2L * n + 1L, n + 2L))) {
      res <- bobyqa(seq_len(n) / (n + 1), chebyquad, lower = 0, upper = 1,
                    control = list(npt = npt, rhobeg = 0.1, rhoend = 1e-8))
      info <- sprintf("n = %d, npt = %d", n, npt)
      expect_identical(res$exit_code, 0L, info = info)
      expect_close(res$value, fstar[n - 1], 1e-10, info = info)
      expect_true(all(res$par >= 0 & res$par <= 1), info = info)
    }
  }
  # The minimiser for n = 2 is known in closed form (up to order).
  res <- bobyqa(c(1, 2) / 3, chebyquad, lower = 0, upper = 1,
                control = list(rhobeg = 0.1, rhoend = 1e-8))
  expect_equal(sort(res$par), c(0.5 - sqrt(3) / 6, 0.5 + sqrt(3) / 6), tolerance = 1e-6)
})

test_that("the objective is never evaluated outside [lower, upper]", {
  set.seed(20240611)
  objectives <- list(chained_rosenbrock, wood, function(x) sum((x - 3)^2) + prod(cos(x)))
  runs <- 0L
  for (trial in 1:24) {
    n <- if (trial %% 3 == 2) 4L else sample(2:5, 1)
    fn <- objectives[[(trial %% 3) + 1L]]
    if (n != 4L && trial %% 3 == 1L) fn <- chained_rosenbrock
    lower <- round(runif(n, -2, 0), 1)
    upper <- lower + round(runif(n, 0.5, 3), 1)
    par <- runif(n, lower - 1, upper + 1)          # often outside the box
    on_bound <- sample(n, 1)
    par[on_bound] <- if (trial %% 2 == 0) lower[on_bound] else upper[on_bound]
    rhobeg <- min(upper - lower) / 4
    rec <- recorder(fn)
    res <- bobyqa(par, rec$fn, lower = lower, upper = upper,
                  control = list(npt = sample(c(n + 2L, 2L * n + 1L), 1), rhobeg = rhobeg,
                                 rhoend = 1e-7, maxit = 3000))
    points <- do.call(rbind, rec$x)
    inside <- t(points) >= lower & t(points) <= upper
    expect_true(all(inside), info = sprintf("trial %d", trial))
    expect_true(all(res$par >= lower & res$par <= upper), info = sprintf("trial %d", trial))
    runs <- runs + 1L
  }
  expect_identical(runs, 24L)
})

test_that("the start is moved onto a bound or rhobeg inside it before the first evaluation", {
  # lower 0, upper 4, rhobeg 0.5: the first evaluated point is the adjusted start.
  cases <- data.frame(
    start = c(-1e20, -3, 0, 0.2, 0.5, 2, 3.8, 4, 9, 1e300),
    first = c(0, 0, 0, 0.5, 0.5, 2, 3.5, 4, 4, 4)
  )
  for (i in seq_len(nrow(cases))) {
    rec <- recorder(function(x) sum((x - 1)^2))
    bobyqa(c(cases$start[i], 2), rec$fn, lower = c(0, 0), upper = c(4, 4),
           control = list(rhobeg = 0.5, maxit = 5))
    expect_identical(rec$x[[1]], c(cases$first[i], 2), info = sprintf("start %g", cases$start[i]))
  }
  # On a lower bound, the second step along that coordinate goes inward,
  # to 2 rhobeg, instead of outward.
  rec <- recorder(function(x) sum((x - 1)^2))
  bobyqa(c(0, 2), rec$fn, lower = c(0, 0), upper = c(4, 4),
         control = list(npt = 5, rhobeg = 0.5, maxit = 5))
  expect_identical(do.call(rbind, rec$x[1:5])[, 1], c(0, 0.5, 0, 1, 0))
})

test_that("the budget stops the run at maxit with the best point seen", {
  rec <- recorder(chained_rosenbrock)
  res <- bobyqa(c(-1.2, 1), rec$fn, control = list(maxit = 3))
  expect_identical(res$exit_code, 390L)
  expect_identical(res$iterations, 3L)
  # The three evaluations plus the one that reports fval.
  expect_length(rec$f, 4L)
  best <- which.min(rec$f[1:3])
  expect_identical(res$par, rec$x[[best]])
  expect_identical(res$value, rec$f[best])
  expect_identical(res$convergence, 1L)
  expect_match(res$message, "maxit")
})

test_that("the answer is the first point with the least value, the final short step included", {
  # At the last resolution a short trust-region step is still evaluated; its
  # point is the answer only when its value is strictly below the best one.
  kinked <- function(x) sum(abs(x - 0.1) + 0.01 * x^2)
  flat_bottom <- function(x) sum(pmax(abs(x - 0.2) - 0.05, 0)^2)
  cases <- list(
    list(name = "Rosenbrock", fn = chained_rosenbrock, npt = 4L, rhoend = 1e-9,
         lower = -Inf, upper = Inf, final_is_best = TRUE),
    list(name = "kinked", fn = kinked, npt = 4L, rhoend = 1e-9, lower = -Inf, upper = Inf,
         final_is_best = TRUE),
    # Least on a segment of the bound x[2] = 0: the final step lands on
    # another point of it, a tie, and the earlier point stays the answer.
    list(name = "flat bottom", fn = flat_bottom, npt = 6L, rhoend = 1e-4,
         lower = c(0.2, -Inf), upper = c(Inf, 0), final_is_best = FALSE)
  )
  for (case in cases) {
    rec <- recorder(case$fn)
    res <- bobyqa(c(0.5, 0.2), rec$fn, lower = case$lower, upper = case$upper,
                  control = list(npt = case$npt, rhobeg = 0.2, rhoend = case$rhoend,
                                 maxit = 4000))
    expect_identical(res$exit_code, 0L, info = case$name)
    f <- rec$f[seq_len(res$iterations)]  # without the call that reports fval
    last <- length(f)
    best <- which.min(f)
    expect_identical(best == last, case$final_is_best, info = case$name)
    if (case$final_is_best) {
      expect_identical(res$par, rec$x[[last]], info = case$name)
    } else {
      expect_identical(f[last], f[best], info = case$name)
      expect_gt(max(abs(rec$x[[last]] - rec$x[[best]])), 1e-5)
    }
    expect_equal(res$par, rec$x[[best]], tolerance = 1e-12, info = case$name)
    expect_equal(res$value, f[best], tolerance = 1e-12, info = case$name)
  }
})

test_that("extra arguments reach fn", {
  shifted <- function(x, centre, scale = 1) scale * sum((x - centre)^2)
  res <- bobyqa(c(0, 0), shifted, centre = c(0.3, -0.7), scale = 2,
                control = list(rhoend = 1e-9))
  expect_equal(res$par, c(0.3, -0.7), tolerance = 1e-6)
})

test_that("the names of par reach fn and the result", {
  seen <- NULL
  named <- function(x) {
    seen <<- names(x)
    (x[["a"]] - 1)^2 + (x[["b"]] + 2)^2
  }
  res <- bobyqa(c(a = 0, b = 0), named, control = list(rhoend = 1e-8))
  expect_identical(seen, c("a", "b"))
  expect_identical(names(res$par), c("a", "b"))
  expect_equal(unname(res$par), c(1, -2), tolerance = 1e-6)
  expect_null(names(bobyqa(c(0, 0), function(x) sum(x^2), control = list(maxit = 10))$par))
})

test_that("the defaults are documented ones", {
  res <- bobyqa(c(-1.2, 1, 0.5), chained_rosenbrock)
  expect_equal(res$control[c("npt", "rhobeg", "rhoend", "maxit")], list(npt = 7L, rhobeg = 0.12, rhoend = 1.2e-7,
                                 maxit = 10000L))
  # rhobeg shrinks to fit the bounds when it is not given.
  res <- bobyqa(c(0.5, 0.5), chained_rosenbrock, lower = c(0, 0), upper = c(1, 0.1))
  expect_identical(res$control$rhobeg, 0.05)
  expect_identical(res$control$rhoend, 0.05 * 1e-6)
})

test_that("argument errors name the argument", {
  f <- function(x) sum(x^2)
  # The third element, where there is one, is what the message must say
  # besides the argument: the index, setting or limit at fault.
  cases <- list(
    list(quote(bobyqa("a", f)), "par"),
    list(quote(bobyqa(c(1, NA), f)), "par"),
    list(quote(bobyqa(c(1, 2), "f")), "fn"),
    list(quote(bobyqa(c(1, 2), f, lower = c(0, 0, 0))), "lower", "length(par) = 2"),
    list(quote(bobyqa(c(1, 2), f, upper = "3")), "upper"),
    list(quote(bobyqa(c(1, 2), f, lower = c(0, NA))), "lower"),
    list(quote(bobyqa(c(1, 2), f, lower = c(0, 3), upper = 2)), "upper", "(it is at index 2)"),
    list(quote(bobyqa(c(1, 2), f, lower = 2, upper = c(3, 1.5))), "upper", "(it is at index 2)"),
    list(quote(bobyqa(c(1, 2), f, lower = Inf)), "lower"),
    list(quote(bobyqa(c(1, 2), f, upper = -Inf)), "upper"),
    list(quote(bobyqa(c(1, 2), f, control = list(nptt = 5))), "control$nptt", "unknown setting `control$nptt`"),
    list(quote(bobyqa(c(1, 2), f, control = list(npt = 3))), "control$npt"),
    list(quote(bobyqa(c(1, 2), f, control = list(npt = 7))), "control$npt",
         "between n + 2 = 4 and (n + 1)(n + 2)/2 = 6 for n = 2"),
    list(quote(bobyqa(c(1, 2), f, control = list(rhobeg = 0))), "control$rhobeg"),
    list(quote(bobyqa(c(1, 2), f, lower = 0, upper = 1, control = list(rhobeg = 0.6))),
         "control$rhobeg", "half the smallest gap between `lower` and `upper` (0.5)"),
    list(quote(bobyqa(c(1, 2), f, control = list(rhobeg = 0.1, rhoend = 0.2))), "control$rhoend",
         "must not exceed `control$rhobeg` (0.1)"),
    list(quote(bobyqa(c(1, 2), f, control = list(rhoend = -1))), "control$rhoend"),
    list(quote(bobyqa(c(1, 2), f, control = list(trace = -1))), "control$trace"),
    list(quote(bobyqa(c(1, 2), f, control = list(maxit = 0))), "control$maxit")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "quorvel_error_bad_input",
                        info = deparse(case[[1]]))
    expect_identical(err$argument, case[[2]], info = deparse(case[[1]]))
    if (length(case) > 2L) {
      expect_match(conditionMessage(err), case[[3]], fixed = TRUE, info = deparse(case[[1]]))
    }
  }
})

test_that("an error raised by fn reaches the caller unchanged", {
  calls <- 0
  failing <- function(x) {
    calls <<- calls + 1
    if (calls == 3) stop(condition)
    sum(x^2)
  }
  condition <- simpleError("objective broke")
  caught <- tryCatch(bobyqa(c(1, 2), failing), error = function(e) e)
  expect_identical(caught, condition)
  expect_identical(calls, 3)

  # A condition class of the user's own reaches a handler for that class.
  calls <- 0
  condition <- structure(class = c("domain_problem", "error", "condition"),
                         list(message = "outside the model's domain", call = NULL, where = 7))
  caught <- tryCatch(bobyqa(c(1, 2), failing), domain_problem = function(e) e)
  expect_identical(caught, condition)

  # The next run is not disturbed.
  res <- bobyqa(c(1, 2), function(x) sum(x^2), control = list(rhoend = 1e-8))
  expect_identical(res$exit_code, 0L)
  expect_equal(res$par, c(0, 0), tolerance = 1e-6)
})

test_that("the print method says how the run ended", {
  res <- bobyqa(c(-1.2, 1), chained_rosenbrock, control = list(maxit = 30))
  out <- capture.output(print(res))
  expect_identical(out[1], "BOBYQA (derivative-free, bounds) minimisation")
  expect_identical(out[2], "Convergence: 1 (stopped: the evaluation limit maxit was reached)")
  expect_true("Evaluations: function 31" %in% out)
  expect_identical(res$exit_code, 390L)
  expect_identical(capture.output(returned <- print(res))[1], out[1])
  expect_identical(returned, res)
})

test_that("a model overflowed by an unbounded objective ends the run", {
  # -sum(x^2) is unbounded along the first coordinate, whose upper bound is
  # infinite: the model's values overflow until the trust-region step's
  # sums are NaN.  The run must end (it once looped in the step for good,
  # deaf to interrupts), so it runs in a child process with a time limit.
  child <- run_child(c(
    "suppressPackageStartupMessages(library(Quorvel))",
    "calls <- 0",
    "res <- tryCatch(bobyqa(c(0.03, -0.77, -0.29, 0.77, -1.66),",
    "                       function(x) { calls <<- calls + 1; -sum(x^2) },",
    "                       lower = c(-1.45, -1.55, -1.54, -2.23, -1.86),",
    "                       upper = c(Inf, 1.7, 0.34, 1.79, 1.07), control = list(npt = 7)),",
    "                error = function(e) conditionMessage(e))",
    "cat(if (is.character(res)) res else res$exit_code, calls, sep = '\\n')"), timeout = 60)
  expect_null(child$status)
  expect_length(child$stdout, 2L)
  expect_gt(as.integer(child$stdout[2]), 7L)
})

# Points handed to fn that lie outside [lower, upper] (rows of `points`).
outside_box <- function(points, lower, upper) {
  lower <- rep_len(lower, ncol(points))
  upper <- rep_len(upper, ncol(points))
  which(rowSums(sweep(points, 2L, lower, `<`) | sweep(points, 2L, upper, `>`)) > 0)
}

test_that("lower == upper holds a parameter fixed; the others are solved for", {
  # Minimum over x1, x3 with x2 fixed at 0.5: x1 = 0.75, x3 = 0.5, value 0.125.
  chain <- function(x) (x[1] - 1)^2 + (x[2] - x[1])^2 + 10 * (x[3] - x[2])^2
  # Named: the same with x1 = 2 fixed as well, and x3 kept within [0, 0.2].
  cases <- list(
    list(name = "middle fixed", par = c(0, 0, 0), lower = c(-Inf, 0.5, -Inf),
         upper = c(Inf, 0.5, Inf), control = list(rhoend = 1e-9),
         xstar = c(0.75, 0.5, 0.5)),
    list(name = "first and middle fixed, bound active", par = c(a = 0, b = 0, c = 0),
         lower = c(2, 0.5, 0), upper = c(2, 0.5, 0.2), control = list(rhoend = 1e-9),
         xstar = c(a = 2, b = 0.5, c = 0.2)),
    list(name = "with parscale and npt for the free parameters", par = c(0, 3, 0),
         lower = c(-5, 0.5, -5), upper = c(5, 0.5, 5),
         control = list(parscale = c(2, 1, 0.5), npt = 4, rhoend = 1e-9),
         xstar = c(0.75, 0.5, 0.5)),
    list(name = "last fixed, history kept", par = c(0, 0, 0), lower = c(-Inf, -Inf, 1),
         upper = c(Inf, Inf, 1), control = list(rhoend = 1e-9, history = "points"),
         xstar = c(1, 1, 1))
  )
  for (case in cases) {
    rec <- recorder(chain)
    res <- bobyqa(case$par, rec$fn, lower = case$lower, upper = case$upper,
                  control = case$control)
    fixed <- case$lower == case$upper
    points <- do.call(rbind, rec$x)
    expect_identical(res$exit_code, 0L, info = case$name)
    expect_identical(names(res$par), names(case$par), info = case$name)
    expect_identical(unname(res$par[fixed]), case$lower[fixed], info = case$name)
    expect_close(res$par, case$xstar, 1e-6, info = case$name)
    expect_identical(res$value, chain(unname(res$par)), info = case$name)
    # fn never sees a fixed parameter away from its value.
    expect_true(all(t(points)[fixed, ] == case$lower[fixed]), info = case$name)
    expect_identical(ncol(res$path$par), 3L, info = case$name)
    expect_identical(unname(res$path$par[nrow(res$path$par), ]), unname(res$par),
                     info = case$name)
    expect_identical(res$control$npt, case$control$npt %||% (2L * sum(!fixed) + 1L),
                     info = case$name)
  }
  res <- cases[[4]]
  res <- bobyqa(res$par, chain, lower = res$lower, upper = res$upper,
                control = res$control)
  expect_identical(unname(as.matrix(res$history[, 3:5])), points)
  # The trace says how many parameters the solver works on.
  out <- capture.output(bobyqa(c(0, 0, 0), chain, lower = c(-1, 0.5, -1), upper = c(1, 0.5, 1),
                               control = list(trace = 1, maxit = 20)))
  expect_match(out[1], "^bobyqa: n = 2 free \\(1 fixed\\), npt = 5,")
})

test_that("the fixed parameters reach bobyqa() through minimise() and multistart()", {
  chain <- function(x) (x[1] - 1)^2 + (x[2] - x[1])^2 + 10 * (x[3] - x[2])^2
  lower <- c(-2, 0.5, -2)
  upper <- c(2, 0.5, 2)
  runs <- list(
    minimise = minimise(c(0, 0, 0), chain, lower = lower, upper = upper,
                        control = list(rhoend = 1e-9)),
    multistart = multistart(rbind(c(0, 0, 0), c(1, -1, 1)), chain, lower = lower,
                            upper = upper, control = list(rhoend = 1e-9))$best
  )
  for (name in names(runs)) {
    expect_identical(runs[[name]]$method, "bobyqa", info = name)
    expect_identical(runs[[name]]$par[2], 0.5, info = name)
    expect_close(runs[[name]]$par, c(0.75, 0.5, 0.5), 1e-6, info = name)
  }
  expect_identical(dim(latin_hypercube(4, lower, upper)), c(4L, 3L))
})

test_that("a problem whose every parameter is fixed is evaluated once and returned", {
  rec <- recorder(function(x) sum((x - 1)^2))
  res <- bobyqa(c(a = 0, b = 9), rec$fn, lower = c(2, -1), upper = c(2, -1), hessian = TRUE)
  expect_identical(rec$x, list(c(a = 2, b = -1)))
  expect_identical(res$par, c(a = 2, b = -1))
  expect_identical(res$value, 5)
  expect_identical(res$counts[["function"]], 1L)
  expect_identical(res$convergence, 0L)
  expect_identical(res$path$value, 5)
  # No room to difference in: the curvature is not known.
  expect_true(all(is.na(res$hessian)))
  expect_identical(dimnames(res$hessian), list(c("a", "b"), c("a", "b")))
  expect_output(print(res), "Convergence: 0")
  expect_output(print(summary(res)), "Convergence: 0")
  # The start's value must still be finite.
  expect_error(bobyqa(1, function(x) NaN, lower = 1, upper = 1),
               class = "quorvel_error_objective")
})

test_that("bounds that cross, or settings the solver cannot work in, are refused by class", {
  f <- function(x) sum(x^2)
  cases <- list(
    list(quote(bobyqa(c(1, 2), f, lower = c(0, 3), upper = 2)), "upper"),
    list(quote(bobyqa(c(1, 2), f, lower = c(0, 0, 0))), "lower"),
    list(quote(bobyqa(c(1, 2), f, upper = c(1, NA))), "upper"),
    list(quote(bobyqa(c(1, 2), f, lower = Inf)), "lower"),
    # npt counts the free parameters: from 3 to 3 for one.
    list(quote(bobyqa(c(1, 1, 1), f, lower = c(0, 1, 1), upper = c(2, 1, 1),
                      control = list(npt = 4))), "control$npt"),
    list(quote(bobyqa(c(1, 1), f, lower = 1e308, upper = Inf,
                      control = list(parscale = 1e-10))), "control$parscale"),
    list(quote(bobyqa(c(1, 1), f, upper = -1e308, control = list(parscale = 1e-10))),
         "control$parscale"),
    list(quote(newuoa(c(1e300, 1), f, control = list(parscale = 1e-10))), "control$parscale"),
    # The box collapses to a point in par / parscale.
    list(quote(bobyqa(c(0, 0), f, lower = 0, upper = 1e-300,
                      control = list(parscale = 1e300))), "control$parscale"),
    # The default rhoend, 1e-6 rhobeg, underflows to zero.
    list(quote(bobyqa(c(0, 0), f, lower = 0, upper = 1e-300,
                      control = list(parscale = 1e20))), "control$rhoend"),
    list(quote(newuoa(c(0, 0), f, control = list(rhobeg = 1e-320))), "control$rhoend"),
    # x + rhobeg rounds to x: the first points would coincide.
    list(quote(newuoa(c(1e10, 1), f, control = list(rhobeg = 1e-10))), "control$rhobeg"),
    list(quote(bobyqa(c(1, 1e10), f, lower = c(0, 1e10), upper = c(2, 1e10 + 2e-6))),
         "control$rhobeg"),
    # Half the gap underflows.
    list(quote(bobyqa(c(0, 0), f, lower = 0, upper = 5e-324)), "control$rhobeg")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "quorvel_error_bad_input",
                        info = deparse(case[[1]]))
    expect_identical(err$argument, case[[2]], info = deparse(case[[1]]))
  }
})

test_that("fn is never called outside the box, with parscale or for the Hessian", {
  ff <- function(x) (x[1] - 1)^2 + (x[2] - 1)^2
  g <- function(x) sum((x - 0.5)^2)
  cases <- list(
    # x / parscale * parscale rounds one step above the upper bound 0.7.
    list(name = "parscale", fn = ff, par = c(0.7, 0), lower = c(0, -1), upper = c(0.7, 1),
         control = list(parscale = c(0.3, 1)), hessian = FALSE),
    list(name = "parscale, both bounds active", fn = ff, par = c(0.1, 0.1),
         lower = c(0.1, 0.1), upper = c(0.7, 0.3), control = list(parscale = c(0.3, 0.03)),
         hessian = FALSE),
    # The box is narrower than two difference steps.
    list(name = "Hessian in a narrow box", fn = g, par = c(5e-5, 0.5), lower = c(0, 0),
         upper = c(1e-4, 1), control = list(), hessian = TRUE),
    list(name = "Hessian at a lower bound", fn = g, par = c(0.9, 0.9), lower = c(0.6, 0),
         upper = c(1, 1), control = list(), hessian = TRUE),
    list(name = "Hessian at an upper bound, with parscale", fn = g, par = c(0, 0),
         lower = c(-1, -1), upper = c(0.4, 0.45), control = list(parscale = c(10, 0.1)),
         hessian = TRUE),
    list(name = "Hessian with a fixed parameter", fn = g, par = c(0, 0.2, 0),
         lower = c(-1, 0.2, -1), upper = c(0.5, 0.2, 1), control = list(), hessian = TRUE)
  )
  for (case in cases) {
    rec <- recorder(case$fn)
    res <- bobyqa(case$par, rec$fn, lower = case$lower, upper = case$upper,
                  control = case$control, hessian = case$hessian)
    points <- do.call(rbind, rec$x)
    expect_identical(outside_box(points, case$lower, case$upper), integer(0), info = case$name)
    expect_true(all(res$par >= case$lower & res$par <= case$upper), info = case$name)
    if (case$hessian) {
      # g's Hessian is 2 I; a fixed parameter has none that can be measured.
      free <- case$lower < case$upper
      expect_close(res$hessian[free, free], 2 * diag(sum(free)), 1e-4, info = case$name)
      expect_true(all(is.na(res$hessian[!free, ])), info = case$name)
      expect_true(all(is.na(res$hessian[, !free])), info = case$name)
    }
  }
})

test_that("a fixed parameter costs the Hessian of the others no accuracy", {
  # Mixed third derivatives: one-sided cross differences would be off by
  # about 1e-3 here; central ones, as without fixed parameters, by 1e-6.
  f <- function(x) exp(x[1] + x[3]) + x[1]^2 + x[3]^2 - x[1] + x[2] * x[3]
  res <- bobyqa(c(0, 0.3, 0), f, lower = c(-2, 0.3, -2), upper = c(2, 0.3, 2),
                hessian = TRUE, control = list(rhoend = 1e-9))
  e <- exp(res$par[1] + res$par[3])
  expect_equal(res$hessian[c(1, 3), c(1, 3)], matrix(c(e + 2, e, e, e + 2), 2),
               tolerance = 1e-5)
  expect_true(all(is.na(res$hessian[2, ])) && all(is.na(res$hessian[, 2])))
})
