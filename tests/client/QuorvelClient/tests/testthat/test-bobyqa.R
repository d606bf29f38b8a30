# BOBYQA's C entry point as another package reaches it: through the
# registered C-callables, with C objectives, options records and result
# records of this package.

opts <- function(...) dfo_options(...)
or <- function(a, b) if (is.null(a)) b else a

test_that("the registered entry point minimises Rosenbrock and owns only par", {
  res <- client_bobyqa_solve("rosenbrock", options = opts(rhoend = 1e-8))
  expect_identical(res$rc, 0L)
  expect_identical(res$status, 0L)
  expect_identical(res$ierr, 0L)
  expect_equal(res$par, c(1, 1), tolerance = 1e-6)
  # fval comes from one more call that feval does not count.
  expect_identical(res$calls, res$feval + 1L)
  expect_equal(res$fval, 100 * (res$par[2] - res$par[1]^2)^2 + (1 - res$par[1])^2)
  expect_true(client_dfo_free_twice())
})

test_that("every outcome has its status, raw code and record contents", {
  gap <- c(-1, -1)
  cases <- list(
    list(name = "npt below n + 2", args = list(options = opts(npt = 3)),
         rc = 2L, ierr = 10L, feval = 0L, par = c(-1.2, 1)),
    list(name = "npt above (n+1)(n+2)/2", args = list(options = opts(npt = 7)),
         rc = 2L, ierr = 10L, feval = 0L, par = c(-1.2, 1)),
    list(name = "npt = (n+1)(n+2)/2", args = list(options = opts(npt = 6)),
         rc = 0L, ierr = 0L),
    # The start lies above the upper bound 0.99: refused and not evaluated.
    list(name = "bound gap below 2 rhobeg",
         args = list(lower = c(-2, 0), upper = c(2, 0.99), options = opts(rhobeg = 0.5)),
         rc = 4L, ierr = 20L, feval = 0L, calls = 0L, evaluated = FALSE),
    list(name = "bound gap exactly 2 rhobeg",
         args = list(lower = c(-2, 0), upper = c(2, 1), options = opts(rhobeg = 0.5)),
         rc = 0L, ierr = 0L),
    list(name = "maxfun below npt", args = list(options = opts(maxfun = 3)),
         rc = 1L, ierr = 390L, feval = 3L),
    list(name = "maxfun zero", args = list(options = opts(maxfun = 0)),
         rc = 1L, ierr = 390L, feval = 1L, par = c(-1.2, 1)),
    list(name = "budget used up in the main iteration", args = list(options = opts(maxfun = 40)),
         rc = 1L, ierr = 390L, feval = 40L),
    list(name = "model step not reducing (runaway linear objective)",
         args = list(scenario = "linear", x0 = c(0, 0),
                     options = opts(npt = 5, rhobeg = 1, rhoend = 1e-8, maxfun = 3000)),
         rc = 3L, ierr = 430L),
    list(name = "denominator with no rescue left (runaway linear objective)",
         args = list(scenario = "linear", x0 = c(0, 0),
                     options = opts(npt = 5, rhobeg = 0.1, rhoend = 1e-8, maxfun = 3000)),
         rc = 5L, ierr = 320L),
    list(name = "rhobeg zero", args = list(options = opts(rhobeg = 0)),
         rc = -3L, ierr = 0L, feval = 0L, null_par = TRUE),
    list(name = "rhobeg NaN", args = list(options = opts(rhobeg = NaN)),
         rc = -3L, ierr = 0L, feval = 0L, null_par = TRUE),
    list(name = "rhoend negative", args = list(options = opts(rhoend = -1)),
         rc = -3L, ierr = 0L, feval = 0L, null_par = TRUE),
    list(name = "x0 null with n > 0", args = list(x0 = NULL, n = 2),
         rc = -3L, ierr = 0L, feval = 0L, null_par = TRUE),
    list(name = "n negative", args = list(x0 = NULL, n = -1),
         rc = -3L, ierr = 0L, feval = 0L, null_par = TRUE),
    list(name = "no options and a zero start (rhobeg 0)",
         args = list(x0 = c(0, 0), options = NULL),
         rc = -3L, ierr = 0L, feval = 0L, null_par = TRUE),
    # The extremes of int are refused like any other npt, not taken for a
    # workspace size (NA_integer_ is INT_MIN in C).
    list(name = "npt = INT_MAX", args = list(options = opts(npt = .Machine$integer.max)),
         rc = 2L, ierr = 10L, feval = 0L, par = c(-1.2, 1)),
    list(name = "npt = INT_MIN", args = list(options = opts(npt = NA_integer_)),
         rc = 2L, ierr = 10L, feval = 0L, par = c(-1.2, 1)),
    list(name = "workspace too large to allocate",
         args = list(x0 = rep(1, 3e5), options = opts(npt = 3e5 + 2)),
         rc = -4L, ierr = 0L, feval = 0L, null_par = TRUE),
    list(name = "callback failing on its 7th call", args = list(fail_at = 7L),
         rc = -1L, ierr = 0L, feval = 7L, null_par = TRUE),
    list(name = "callback failing on its 1st call", args = list(fail_at = 1L),
         rc = -1L, ierr = 0L, feval = 1L, null_par = TRUE),
    list(name = "a NaN start coordinate", args = list(x0 = c(NaN, 1)),
         rc = -2L, ierr = 0L, feval = 1L, calls = 0L, null_par = TRUE)
  )
  for (case in cases) {
    args <- case$args  # may hold explicit NULLs (x0, options)
    if (!"scenario" %in% names(args)) args$scenario <- "rosenbrock"
    res <- do.call(client_bobyqa_solve, args)
    info <- case$name
    expect_identical(res$rc, case$rc, info = info)
    expect_identical(res$status, case$rc, info = info)
    expect_identical(res$ierr, case$ierr, info = info)
    expect_identical(res$n, as.integer(or(args$n, length(or(args$x0, c(-1.2, 1))))), info = info)
    if (!is.null(case$feval)) expect_identical(res$feval, case$feval, info = info)
    if (!is.null(case$calls)) expect_identical(res$calls, case$calls, info = info)
    if (!is.null(case$par)) expect_identical(res$par, case$par, info = info)
    if (isTRUE(case$null_par)) {
      expect_null(res$par, info = info)
      expect_identical(res$fval, 0, info = info)
    } else {
      expect_length(res$par, res$n)
      if (!isFALSE(case$evaluated)) expect_identical(res$calls, res$feval + 1L, info = info)
    }
  }
})

test_that("an early return still reports the start point and its value", {
  res <- client_bobyqa_solve("rosenbrock", options = opts(npt = 3))
  expect_identical(res$calls, 1L)
  expect_equal(res$fval, 24.2, tolerance = 1e-15)
  # n = 0 with a null x0 passes the checks; the finishing call sees n = 0.
  res <- client_bobyqa_solve("rosenbrock", x0 = NULL, n = 0)
  expect_identical(c(res$rc, res$ierr, res$feval, res$calls, res$last_n), c(2L, 10L, 0L, 1L, 0L))
})

test_that("the bound check moves earlier coordinates before it fails", {
  res <- client_bobyqa_solve("rosenbrock", x0 = c(-1.95, 1), lower = c(-2, 0),
                             upper = c(2, 0.99), options = opts(rhobeg = 0.5))
  expect_identical(res$ierr, 20L)
  # -1.95 is within rhobeg of its lower bound: moved to rhobeg inside it.
  expect_identical(res$par, c(-1.5, 1))
})

test_that("a refused start is never evaluated outside the box or at a non-finite point", {
  lower <- c(-1, -1)
  cases <- list(
    list(name = "npt refused, start outside", x0 = c(5, -5), upper = c(1, 1), npt = 3L),
    list(name = "bounds too close, start outside", x0 = c(5, -5), upper = c(1, -0.5), npt = 5L),
    list(name = "npt refused, start on the boundary", x0 = c(1, -1), upper = c(1, 1), npt = 3L,
         evaluated = TRUE))
  for (case in cases) {
    res <- client_bobyqa_solve("rosenbrock", x0 = case$x0, lower = lower, upper = case$upper,
                               options = opts(npt = case$npt))
    info <- case$name
    expect_identical(res$outside, 0L, info = info)
    expect_identical(res$feval, 0L, info = info)
    expect_length(res$par, 2L)
    if (isTRUE(case$evaluated)) {
      expect_identical(res$calls, 1L, info = info)
      expect_identical(res$fval, 400)
    } else {
      expect_identical(res$calls, 0L, info = info)
      expect_true(is.nan(res$fval), info = info)
    }
  }
  res <- client_bobyqa_solve("rosenbrock", x0 = c(NaN, 1), options = opts(npt = 3L))
  expect_identical(c(res$rc, res$status, res$feval, res$calls, res$nonfinite), c(-2L, -2L, 0L, 0L, 0L))
  expect_null(res$par)
})

test_that("a start value that is not finite ends the run at once with status 6", {
  # The start and its value come back as the objective gave it, with no
  # further call; the trace shows the value as it came.
  cases <- list(list(scenario = "nan", x0 = c(-1.2, 1), fval = NaN),
                list(scenario = "inf_first", x0 = c(1, 1), fval = -Inf))
  for (case in cases) {
    res <- client_bobyqa_solve(case$scenario, x0 = case$x0,
                               options = opts(iprint = 3, trace = TRUE))
    expect_identical(res[c("rc", "status", "ierr", "feval", "calls")],
                     list(rc = 6L, status = 6L, ierr = 450L, feval = 1L, calls = 1L),
                     info = case$scenario)
    expect_identical(res$par, case$x0, info = case$scenario)
    expect_identical(res$fval, case$fval, info = case$scenario)
  }
  expect_identical(res$trace, paste0("  1:          -inf:  1.00000  1.00000\nAt return\n",
                                     "eval:   1 fn:           -inf par:  1.00000  1.00000\n"))
})

test_that("a failure in the finishing call keeps par and counts only the run", {
  full <- client_bobyqa_solve("rosenbrock")
  res <- client_bobyqa_solve("rosenbrock", fail_at = full$feval + 1L)
  expect_identical(res$rc, -1L)
  expect_identical(res$status, -1L)
  expect_identical(res$ierr, 0L)
  expect_identical(res$feval, full$feval)
  expect_identical(res$par, full$par)
  expect_identical(res$fval, 0)
})

test_that("a null result record is refused without any call", {
  expect_identical(client_bobyqa_null_result(), -3L)
})

test_that("without options the defaults are npt = n + 2, 10000 calls, rhoend 1e-6 rhobeg", {
  x0 <- c(-1.2, 1)
  rhobeg <- min(0.95, 0.2 * max(abs(x0)))
  implicit <- client_bobyqa_solve("rosenbrock", x0 = x0, options = NULL)
  explicit <- client_bobyqa_solve("rosenbrock", x0 = x0,
                                  options = opts(npt = 4, rhobeg = rhobeg,
                                                 rhoend = 1e-6 * rhobeg, maxfun = 10000))
  expect_identical(implicit$rc, 0L)
  expect_identical(implicit[c("feval", "par", "fval")], explicit[c("feval", "par", "fval")])
})

test_that("non-finite values after the start are failed trials and the run goes on", {
  # NaN outside a disc that holds the minimum: the run converges to it.
  res <- client_bobyqa_solve("nan_outside_disc", x0 = c(-1, 1), options = opts(rhoend = 1e-8))
  expect_identical(res$rc, 0L)
  expect_equal(res$par, c(1, 1), tolerance = 1e-6)
  # NaN right of x1 = 0.5, where the least value lies on that edge: the
  # steps there keep failing, so the run ends with status 6 at the best
  # finite point, its value the one found there (no further call).
  res <- client_bobyqa_solve("nan_right", options = opts(rhoend = 1e-8))
  expect_identical(res[c("rc", "status", "ierr")], list(rc = 6L, status = 6L, ierr = 450L))
  expect_identical(res$calls, res$feval)
  expect_lte(res$par[1], 0.5)
  expect_gt(res$par[1], 0.5 - 1e-6)
  expect_equal(res$fval, 100 * (res$par[2] - res$par[1]^2)^2 + (1 - res$par[1])^2,
               tolerance = 1e-14)
  # The finishing call's value is stored as it comes, NaN included.
  full <- client_bobyqa_solve("rosenbrock")
  res <- client_bobyqa_solve("nan_at", fail_at = full$feval + 1L)
  expect_identical(res$rc, 0L)
  expect_identical(res$par, full$par)
  expect_true(is.nan(res$fval))
  # A callback that succeeds without writing leaves the preset 0.
  res <- client_bobyqa_solve("silent", options = opts(maxfun = 30))
  expect_identical(c(res$rc, res$fval), c(0, 0))
})

test_that("the objective is never called outside the bounds", {
  lower <- c(-1.5, -0.5, 0)
  upper <- c(0.5, 1.5, 2)
  starts <- list(c(-1.2, 1, 0.3), c(-1.5, 1.5, 2), c(5, -5, 1), c(0.5, -0.4, 1.9))
  for (x0 in starts) {
    for (npt in c(5L, 7L, 10L)) {
      res <- client_bobyqa_solve("rosenbrock", x0 = x0, lower = lower, upper = upper,
                                 options = opts(npt = npt, rhobeg = 0.4, rhoend = 1e-7))
      expect_identical(res$outside, 0L, info = paste(c(x0, npt), collapse = " "))
      expect_true(all(res$par >= lower & res$par <= upper))
    }
  }
})

test_that("with rhoend >= rhobeg the first reduction of rho ends the run", {
  for (rhoend in c(0.5, 2)) {
    res <- client_bobyqa_solve("rosenbrock", options = opts(rhoend = rhoend, iprint = 2,
                                                           trace = TRUE))
    expect_identical(res$rc, 0L)
    expect_false(grepl("rho:", res$trace, fixed = TRUE))
    expect_lt(res$feval, 20L)
  }
})

test_that("trace levels write their pieces through the sink and nothing without one", {
  run <- function(iprint, trace = TRUE) {
    client_bobyqa_solve("rosenbrock", options = opts(iprint = iprint, trace = trace,
                                                     rhoend = 1e-4))
  }
  silent <- run(0L)
  expect_identical(silent$trace, "")
  expect_identical(run(3L, trace = FALSE)$trace_pieces, 0L)
  final <- run(1L)
  expect_identical(final$trace_pieces, 2L)
  expect_match(final$trace, "^At return\neval: +[0-9]+ fn: ")
  every <- run(3L)
  # One piece per evaluation, one per reduction of rho, two at the end.
  lines <- strsplit(every$trace, "\n", fixed = TRUE)[[1]]
  expect_identical(sum(grepl("^ *[0-9]+:", lines)), every$feval)
  expect_identical(every$trace_pieces, length(lines))
})

test_that("freeing a null derivative-free record does nothing", {
  expect_true(client_dfo_free_null())
})
