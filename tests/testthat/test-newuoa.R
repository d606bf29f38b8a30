# newuoa(): the unconstrained derivative-free minimiser.

# Sorted minimisers of Chebyquad (the function is symmetric in its
# variables), computed independently by Newton's method on the residuals
# (n <= 7, where they vanish) and on the gradient (n = 8).
chebyquad_minimisers <- list(
  `2` = c(0.2113248654, 0.7886751346),
  `3` = c(0.1464466094, 0.5, 0.8535533906),
  `4` = c(0.1026727639, 0.4062037630, 0.5937962370, 0.8973272361),
  `5` = c(0.0837512565, 0.3127292952, 0.5, 0.6872707048, 0.9162487435),
  `6` = c(0.0668765909, 0.2887406731, 0.3666822992, 0.6333177008, 0.7112593269, 0.9331234091),
  `7` = c(0.0580691496, 0.2351716124, 0.3380440947, 0.5, 0.6619559053, 0.7648283876,
          0.9419308504),
  `8` = c(0.0431527602, 0.1930908404, 0.2663287069, 0.5, 0.5, 0.7336712931, 0.8069091596,
          0.9568472398))

unconstrained_problems <- function() {
  trig <- trig_problem(8, 42)
  probs <- list(
    list(name = "Rosenbrock", fn = chained_rosenbrock, start = c(-1.2, 1), x_star = c(1, 1)),
    list(name = "extended Rosenbrock n = 10", fn = extended_rosenbrock,
         start = rep(c(-1.2, 1), 5), x_star = rep(1, 10)),
    list(name = "extended Rosenbrock n = 20", fn = extended_rosenbrock,
         start = rep(c(-1.2, 1), 10), x_star = rep(1, 20)),
    # A singular Hessian at the solution: the quartic terms alone fix x, so
    # x is only determined to about the fourth root of the final value.
    list(name = "Powell singular", fn = powell_singular, start = c(3, -1, 0, 1),
         x_star = rep(0, 4), tol = 2e-3),
    list(name = "Wood", fn = wood, start = c(-3, -1, -3, -1), x_star = rep(1, 4)),
    list(name = "trigonometric sum n = 8", fn = trig$fn, start = trig$start,
         x_star = trig$x_star),
    list(name = "badly scaled quadratic", fn = badly_scaled, start = rep(0, 6),
         x_star = rep(1, 6)))
  for (n in 2:8) {
    probs[[length(probs) + 1]] <- list(
      name = sprintf("Chebyquad n = %d", n), fn = chebyquad, start = seq_len(n) / (n + 1),
      x_star = chebyquad_minimisers[[as.character(n)]], sorted = TRUE)
  }
  probs
}

test_that("the unconstrained problem set reaches the known minimisers", {
  rhoend <- 1e-8
  for (p in unconstrained_problems()) {
    rhobeg <- 0.1 * max(1, abs(p$start))
    res <- newuoa(p$start, p$fn, control = list(rhobeg = rhobeg, rhoend = rhoend))
    par <- if (isTRUE(p$sorted)) sort(res$par) else res$par
    tol <- if (is.null(p$tol)) 1e3 * rhoend else p$tol
    expect_identical(res$exit_code, 0L, label = p$name)
    expect_lt(max(abs(par - p$x_star)), tol, label = p$name)
    expect_equal(res$value, p$fn(p$x_star), tolerance = 1e-8, label = p$name)
    expect_equal(res$value, p$fn(res$par), label = p$name)
  }
})

test_that("npt from n + 2 up to (n + 1)(n + 2)/2 all converge", {
  # (For some seeds the system has another zero nearer the start than
  # x_star; with this one x_star is the nearest.)
  trig <- trig_problem(5, 1)
  cases <- list(list(fn = wood, start = c(-3, -1, -3, -1), x_star = rep(1, 4)),
                list(fn = trig$fn, start = trig$start, x_star = trig$x_star))
  for (p in cases) {
    n <- length(p$start)
    for (npt in c(n + 2, 2 * n + 1, (n + 1) * (n + 2) / 2)) {
      res <- newuoa(p$start, p$fn, control = list(npt = npt, rhobeg = 0.3, rhoend = 1e-8))
      label <- sprintf("n = %d, npt = %d", n, npt)
      expect_identical(res$exit_code, 0L, label = label)
      expect_gt(res$iterations, npt)
      expect_lt(max(abs(res$par - p$x_star)), 1e-5, label = label)
    }
  }
})

# Records every point the objective is asked for.
recording <- function(fn) {
  env <- new.env()
  env$points <- list()
  env$values <- numeric()
  env$fn <- function(x) {
    v <- fn(x)
    env$points[[length(env$points) + 1]] <- x
    env$values <- c(env$values, v)
    v
  }
  env
}

test_that("the initial points are x0 +- rhobeg e_i, then pairs signed toward the lower value", {
  # Along x1 the value falls to the left, along x2 to the right, along x3 to
  # the left: the pair points must move x1 and x3 by -rho and x2 by +rho.
  fn <- function(x) (x[1] + 1)^2 + (x[2] - 1)^2 + (x[3] + 1)^2 + 0.1 * x[1] * x[2]
  x0 <- c(0.1, 0.2, 0.3)
  rho <- 0.25
  rec <- recording(fn)
  newuoa(x0, rec$fn, control = list(npt = 10, rhobeg = rho, rhoend = 0.1, maxit = 10))
  pts <- do.call(rbind, rec$points)[1:10, ]
  e <- diag(3)
  expected <- rbind(x0, t(x0 + rho * e), t(x0 - rho * e),
                    # pairs in the order (2,1), (3,2), (3,1)
                    x0 + rho * (c(-1, 1, 0)), x0 + rho * (c(0, 1, -1)), x0 + rho * (c(-1, 0, -1)))
  expect_equal(unname(pts), unname(expected), tolerance = 1e-15)

  # With npt = 2n + 1 there are no pair points: point 2n + 2 is a step.
  rec <- recording(fn)
  newuoa(x0, rec$fn, control = list(rhobeg = rho, rhoend = 0.1, maxit = 7))
  expect_equal(unname(do.call(rbind, rec$points)[1:7, ]), unname(expected[1:7, ]),
               tolerance = 1e-15)
})

test_that("the budget allows exactly maxfun evaluations (at least one) and returns the best point", {
  # Through the registered routine: newuoa() itself asks for maxfun >= 1.
  for (maxfun in c(0, 1, 3, 7, 40)) {
    rec <- recording(chained_rosenbrock)
    settings <- list2env(list(npt = 5L, rhobeg = 0.1, rhoend = 1e-10, iprint = 0L,
                              maxfun = as.integer(maxfun)))
    res <- .Call(Quorvel:::`_Quorvel_dfo_newuoa_r`, c(-1.2, 1), settings, rec$fn)
    made <- max(1, maxfun)
    expect_identical(res$ierr, 390L)
    expect_identical(res$feval, as.integer(made))
    # One more call computes fval at the returned point.
    expect_length(rec$values, made + 1)
    best <- which.min(rec$values[seq_len(made)])
    expect_equal(res$par, rec$points[[best]], tolerance = 1e-14)
    expect_equal(res$fval, rec$values[[best]], tolerance = 1e-12)
  }
})

test_that("rhoend = rhobeg ends at the first reduction of rho", {
  res <- newuoa(c(-1.2, 1), chained_rosenbrock, control = list(rhobeg = 0.1, rhoend = 0.1))
  expect_identical(res$exit_code, 0L)
  expect_lt(res$iterations, 30L)
  expect_lt(res$value, chained_rosenbrock(c(-1.2, 1)))
})

test_that("a step that cannot reduce the model ends with 3701 and the best point", {
  # Curvatures 2e8 and 2e-8: along the flat direction the predicted reduction
  # falls below the rounding errors of the model, and Q(x_opt + d) - Q(x_opt)
  # comes out non-negative.
  valley <- function(x) 1e8 * (x[1] - x[2])^2 + 1e-8 * (x[1] + x[2])^2
  rec <- recording(valley)
  res <- newuoa(c(1, 0), rec$fn, control = list(rhobeg = 0.5, rhoend = 1e-14, maxit = 20000))
  expect_identical(res$exit_code, 3701L)
  expect_equal(res$value, min(rec$values), tolerance = 1e-12)
  expect_lt(res$value, valley(c(1, 0)) * 1e-10)
  expect_output(print(res), "did not reduce the model")
  expect_identical(res$convergence, 10L)
})

test_that("infinite or NaN values are stepped back from: the run converges, or ends at the best finite point", {
  # Inf outside a disc that holds the minimum: the run goes on to it.  NaN
  # right of x1 = 0.5: the least finite value lies on that edge, where the
  # steps keep failing, so the run ends with code 450 at the best finite
  # point and its value.
  outside_disc <- function(x) if (sum(x^2) > 2.5) Inf else chained_rosenbrock(x)
  right_nan <- function(x) if (x[1] > 0.5) NaN else chained_rosenbrock(x)
  cases <- list(list(fn = outside_disc, exit = 0L, convergence = 0L),
                list(fn = right_nan, exit = 450L, convergence = 10L))
  for (case in cases) {
    rec <- recording(case$fn)
    res <- newuoa(c(-1.2, 1), rec$fn, control = list(rhobeg = 0.1, rhoend = 1e-8))
    expect_identical(res$exit_code, case$exit)
    expect_identical(res$convergence, case$convergence)
    finite <- rec$values[is.finite(rec$values)]
    expect_equal(res$value, min(finite), tolerance = 1e-12)
    expect_true(all(is.finite(res$par)))
  }
  expect_equal(newuoa(c(-1.2, 1), outside_disc, control = list(rhoend = 1e-8))$par, c(1, 1),
               tolerance = 1e-6)
})

test_that("the binding takes the objective's first element, as.double'd, non-finite meaning huge", {
  # A constant objective makes no progress, so each run ends normally; fval
  # is the objective's own value at the end, unreplaced.  An objective that
  # is NA everywhere, the start included, ends at once with code 450 and
  # the start's value.
  cases <- list(list(fn = function(x) c(1.5, 5, 6), fval = 1.5, ierr = 0L),
                list(fn = function(x) "2.5", fval = 2.5, ierr = 0L),
                list(fn = function(x) TRUE, fval = 1, ierr = 0L),
                list(fn = function(x) NA, fval = NA_real_, ierr = 450L))
  settings <- function() list2env(list(npt = 5L, rhobeg = 0.1, rhoend = 1e-4, iprint = 0L,
                                       maxfun = 500L))
  for (case in cases) {
    res <- .Call(Quorvel:::`_Quorvel_dfo_newuoa_r`, c(0.5, 0.5), settings(), case$fn)
    expect_s3_class(res, c("newuoa", "dfo"), exact = TRUE)
    expect_identical(res$ierr, case$ierr)
    expect_identical(res$fval, case$fval)
  }
  # newuoa() itself asks for one number: a logical is one, NA at the start is not.
  expect_identical(newuoa(c(0.5, 0.5), function(x) TRUE, control = list(rhoend = 1e-4))$value, 1)
  err <- expect_error(newuoa(c(0.5, 0.5), function(x) NA), class = "quorvel_error_objective")
  # The message names the culprit function and the point.
  expect_match(conditionMessage(err), "`fn` returned NA at the start point", fixed = TRUE)
})

test_that("extra arguments reach fn and the start point's names are kept", {
  target <- c(a = 1, b = -2, c = 3)
  seen <- NULL
  fn <- function(x, centre, scale) {
    seen <<- names(x)
    scale * sum((x - centre)^2)
  }
  res <- newuoa(c(a = 0.1, b = 0.2, c = 0.3), fn, centre = target, scale = 2,
                control = list(rhoend = 1e-8))
  expect_identical(seen, c("a", "b", "c"))
  expect_equal(res$par, target, tolerance = 1e-6)
  expect_named(res, c("par", "value", "counts", "convergence", "message", "iterations", "method",
                      "exit_code", "control", "path"))
})

test_that("bad arguments are rejected with errors that name them", {
  fn <- function(x) sum(x^2)
  # `detail`, where given, is what the message must say besides the
  # argument: the setting or the range at fault.
  cases <- list(
    list(call = quote(newuoa("a", fn)), argument = "par"),
    list(call = quote(newuoa(numeric(), fn)), argument = "par"),
    list(call = quote(newuoa(c(1, NA), fn)), argument = "par"),
    list(call = quote(newuoa(c(1, 2), "fn")), argument = "fn"),
    list(call = quote(newuoa(c(1, 2), fn, control = 3)), argument = "control"),
    list(call = quote(newuoa(c(1, 2), fn, control = list(rhobig = 1))), argument = "control$rhobig",
         detail = "unknown setting `control$rhobig`"),
    list(call = quote(newuoa(c(1, 2), fn, control = list(npt = 3))), argument = "control$npt"),
    list(call = quote(newuoa(c(1, 2), fn, control = list(npt = 7))), argument = "control$npt",
         detail = "between n + 2 = 4 and (n + 1)(n + 2)/2 = 6 for n = 2"),
    list(call = quote(newuoa(c(1, 2), fn, control = list(npt = 4.5))), argument = "control$npt"),
    list(call = quote(newuoa(c(1, 2), fn, control = list(rhobeg = 0))),
         argument = "control$rhobeg"),
    list(call = quote(newuoa(c(1, 2), fn, control = list(rhoend = -1))),
         argument = "control$rhoend"),
    list(call = quote(newuoa(c(1, 2), fn, control = list(trace = -1))),
         argument = "control$trace"),
    list(call = quote(newuoa(c(1, 2), fn, control = list(maxit = 2.5))),
         argument = "control$maxit"))
  for (case in cases) {
    label <- deparse(case$call)
    err <- expect_error(eval(case$call), class = "quorvel_error_bad_input", label = label)
    expect_identical(err$argument, case$argument, label = label)
    if (!is.null(case$detail)) {
      expect_match(conditionMessage(err), case$detail, fixed = TRUE, label = label)
    }
  }
})

test_that("an error raised by fn reaches the caller's handler unchanged", {
  calls <- 0
  failing <- function(x) {
    calls <<- calls + 1
    if (calls == 3) {
      stop(structure(class = c("my_failure", "error", "condition"),
                     list(message = "third call fails", call = sys.call())))
    }
    sum(x^2)
  }
  caught <- tryCatch(newuoa(c(1, 2), failing), my_failure = function(e) e)
  expect_s3_class(caught, "my_failure")
  expect_identical(conditionMessage(caught), "third call fails")
  expect_identical(calls, 3)
  # A plain stop() keeps its message, and the next run is unaffected.
  expect_error(newuoa(c(1, 2), function(x) stop("no value here")), "no value here")
  expect_identical(newuoa(c(1, 2), function(x) sum(x^2), control = list(rhoend = 1e-8))$exit_code, 0L)
})

test_that("the binding's trace follows iprint", {
  fn <- function(x) sum((x - 1)^2)
  run <- function(iprint) {
    settings <- list2env(list(npt = 5L, rhobeg = 0.1, rhoend = 1e-4, iprint = as.integer(iprint),
                              maxfun = 500L))
    lines <- capture.output(res <- .Call(Quorvel:::`_Quorvel_dfo_newuoa_r`, c(0.5, 0.5),
                                         settings, fn))
    list(lines = lines, res = res)
  }
  quiet <- run(0)
  expect_length(quiet$lines, 0)
  one <- run(1)
  expect_identical(one$lines[1], "At return")
  expect_match(one$lines[2], sprintf("^eval: +%d fn: ", one$res$feval))
  expect_length(one$lines, 2)
  two <- run(2)
  rho_lines <- grep("^rho: ", two$lines, value = TRUE)
  # rho goes 0.1 -> 0.01 -> 0.001 -> 1e-4 (ratio 1000 > 250, then 100, then 10)
  expect_length(rho_lines, 3)
  expect_match(rho_lines[1], "^rho: +0\\.010 eval: ")
  three <- run(3)
  eval_lines <- grep("^ *[0-9]+:", three$lines, value = TRUE)
  expect_length(eval_lines, three$res$feval)
  expect_match(eval_lines[1], "^  1: +0\\.50000000: 0\\.500000 0\\.500000$")
  five <- run(5)
  expect_length(grep("^ *[0-9]+:", five$lines), five$res$feval %/% 5)
})

test_that("print shows the exit, the evaluations, the value and the point", {
  res <- newuoa(c(-1.2, 1), chained_rosenbrock, control = list(rhoend = 1e-8))
  out <- capture.output(print(res))
  expect_identical(out[1], "NEWUOA (derivative-free) minimisation")
  expect_identical(out[2], "Convergence: 0 (converged: the trust-region radius reached rhoend)")
  expect_match(out[3], "^Value: ")
  expect_identical(out[5], sprintf("Evaluations: function %d", res$iterations + 1L))
  expect_identical(out[7], "[1] 1 1")
  budget <- newuoa(c(-1.2, 1), chained_rosenbrock, control = list(maxit = 10))
  expect_output(print(budget), "Convergence: 1 \\(stopped: the evaluation limit maxit was reached\\)")
})

test_that("trace prints a header and the native lines, live", {
  out <- capture.output(res <- newuoa(c(0.5, 0.5), function(x) sum((x - 1)^2),
                                      control = list(trace = 1, rhobeg = 0.1, rhoend = 1e-4)))
  expect_match(out[1], "^newuoa: n = 2, npt = 5, rhobeg = 0.1, rhoend = 1e-04")
  expect_length(grep("^rho: ", out), 3L)
  expect_identical(tail(out, 4)[1], "At return")
  expect_identical(tail(out, 2)[1], res$message)
  out <- capture.output(res <- newuoa(c(0.5, 0.5), function(x) sum((x - 1)^2),
                                      control = list(trace = 2, rhobeg = 0.1, rhoend = 1e-4)))
  expect_match(out[3], "count: value: point")
  expect_true(any(grepl("^  1: +0\\.50000000: 0\\.500000 0\\.500000$", out)))
})

test_that("the registered routine reads the control environment's own frame only", {
  routine <- getNativeSymbolInfo("_Quorvel_dfo_newuoa_r", "Quorvel")
  control <- function(...) list2env(modifyList(
    list(npt = 5L, rhobeg = 0.1, rhoend = 1e-6, iprint = 0L, maxfun = 500L), list(...)))
  fn <- function(x) sum((x - 1)^2)

  # npt outside [n + 2, (n + 1)(n + 2)/2] comes back as exit code 10,
  # without any evaluation by the solver.
  for (npt in c(3L, 7L)) {
    res <- .Call(routine, c(0.5, 0.5), control(npt = npt), fn)
    expect_identical(unclass(res), list(par = c(0.5, 0.5), fval = 0.5, feval = 0L, ierr = 10L))
  }
  expect_error(.Call(routine, c(0.5, 0.5), control(rhobeg = 0), fn),
               "dfo solver failed with internal error code -3", fixed = TRUE)

  parent <- list2env(list(maxfun = 500L))
  child <- new.env(parent = parent)
  for (nm in c("npt", "rhobeg", "rhoend", "iprint")) assign(nm, get(nm, control()), child)
  expect_error(.Call(routine, c(0.5, 0.5), child, fn), "Expecting a single value: [extent=0].",
               fixed = TRUE)
})

test_that("bounds are refused, pointing to bobyqa(), unless fn takes them by name", {
  with_dots <- function(x, ...) sum(x^2)
  plain <- function(x) sum(x^2)
  takes_lower <- function(x, lower) sum((x - lower)^2)
  refused <- list(
    list(quote(newuoa(c(1, 1), with_dots, lower = 0)), "lower"),
    list(quote(newuoa(c(1, 1), with_dots, upper = 2)), "upper"),
    list(quote(newuoa(c(1, 1), plain, lower = 0, upper = 2)), "lower"),
    list(quote(newuoa(c(1, 1), takes_lower, lower = 0.5, upper = 2)), "upper")
  )
  for (case in refused) {
    err <- expect_error(eval(case[[1]]), class = "quorvel_error_unsupported",
                        info = deparse(case[[1]]))
    expect_identical(err$argument, case[[2]], info = deparse(case[[1]]))
  }
  # An argument of fn that happens to be called `lower` is fn's own.
  res <- newuoa(c(1, 1), takes_lower, lower = 0.5, control = list(rhoend = 1e-9))
  expect_equal(res$par, c(0.5, 0.5), tolerance = 1e-6)
})
