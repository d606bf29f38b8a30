test_that("newuoa_solve_c minimises Rosenbrock through the C-callable", {
  res <- client_newuoa_solve("rosenbrock", options = dfo_options(rhoend = 1e-8))
  expect_identical(res[c("rc", "n", "status", "ierr")], list(rc = 0L, n = 2L, status = 0L, ierr = 0L))
  expect_equal(res$par, c(1, 1), tolerance = 1e-7)
  expect_lt(res$fval, 1e-14)
  # The finishing evaluation is not counted.
  expect_identical(res$calls, res$feval + 1L)
})

test_that("a null result record is refused without any call", {
  res <- client_newuoa_solve(null_result = TRUE)
  expect_identical(res$rc, -3L)
  expect_identical(res$calls, 0L)
})

test_that("null options use npt = n + 2, rhobeg from the start and 10000 evaluations", {
  res <- client_newuoa_solve("rosenbrock", options = NULL)
  expect_identical(res[c("rc", "status", "ierr")], list(rc = 0L, status = 0L, ierr = 0L))
  # rhoend = 1e-6 rhobeg = 2.4e-7
  expect_equal(res$par, c(1, 1), tolerance = 1e-5)

  zero <- client_newuoa_solve("quadratic", x0 = c(0, 0, 0), options = NULL)
  expect_identical(zero[c("rc", "n", "status", "ierr", "feval", "fval")],
                   list(rc = -3L, n = 3L, status = -3L, ierr = 0L, feval = 0L, fval = 0))
  expect_null(zero$par)
  expect_identical(zero$calls, 0L)
})

test_that("invalid arguments give -3 before any evaluation", {
  cases <- list(
    list(args = list(n = -1L), n = -1L),
    list(args = list(x0 = NULL, n = 2L), n = 2L),
    list(args = list(null_calfun = TRUE), n = 2L),
    list(args = list(options = dfo_options(rhobeg = 0)), n = 2L),
    list(args = list(options = dfo_options(rhobeg = NaN)), n = 2L),
    list(args = list(options = dfo_options(rhoend = -1e-6)), n = 2L),
    list(args = list(options = NULL, x0 = NULL, n = 2L), n = 2L),
    list(args = list(options = NULL, x0 = numeric(), n = 0L), n = 0L))
  for (case in cases) {
    res <- do.call(client_newuoa_solve, case$args)
    label <- deparse(case$args)
    expect_identical(res$rc, -3L, label = label)
    expect_identical(res[c("n", "status", "feval")], list(n = case$n, status = -3L, feval = 0L),
                     label = label)
    expect_null(res$par, label = label)
    expect_identical(res$calls, 0L, label = label)
  }
})

test_that("npt out of range is reported as status 2 after only the finishing evaluation", {
  # NA_integer_ is INT_MIN in C: the extremes of int are refused like any
  # other npt, not taken for a workspace size.
  for (npt in c(3L, 7L, -1L, .Machine$integer.max, NA_integer_)) {
    res <- client_newuoa_solve("rosenbrock", options = dfo_options(npt = npt))
    expect_identical(res[c("rc", "status", "ierr", "feval")],
                     list(rc = 2L, status = 2L, ierr = 10L, feval = 0L))
    expect_identical(res$par, c(-1.2, 1))
    expect_equal(res$fval, 24.2)
    expect_identical(res$calls, 1L)
  }
  # n = 0 passes the argument checks; the callback still sees the finishing call.
  empty <- client_newuoa_solve("silent", x0 = NULL, n = 0L, options = dfo_options(npt = 2L))
  expect_identical(empty[c("rc", "n", "status", "ierr", "feval", "fval", "calls", "last_n")],
                   list(rc = 2L, n = 0L, status = 2L, ierr = 10L, feval = 0L, fval = 0,
                        calls = 1L, last_n = 0L))
  expect_identical(empty$par, numeric())
})

test_that("a callback failing on its k-th call gives -1 with k evaluations counted", {
  for (k in c(1L, 4L, 6L, 30L)) {
    res <- client_newuoa_solve("rosenbrock", fail_at = k)
    expect_identical(res[c("rc", "status", "ierr", "feval", "fval")],
                     list(rc = -1L, status = -1L, ierr = 0L, feval = k, fval = 0))
    expect_null(res$par)
    expect_identical(res$calls, k)
  }
})

test_that("a failing finishing evaluation gives -1 with the answer kept", {
  res <- client_newuoa_solve("rosenbrock", options = dfo_options(maxfun = 12L), fail_at = 13L)
  expect_identical(res[c("rc", "status", "ierr", "feval", "fval")],
                   list(rc = -1L, status = -1L, ierr = 390L, feval = 12L, fval = 0))
  expect_length(res$par, 2)
  expect_true(all(is.finite(res$par)))
})

test_that("a non-finite start coordinate aborts with -2 before the callback runs", {
  for (x0 in list(c(NaN, 1), c(1, Inf))) {
    res <- client_newuoa_solve("rosenbrock", x0 = x0)
    expect_identical(res[c("rc", "status", "ierr", "feval")],
                     list(rc = -2L, status = -2L, ierr = 0L, feval = 1L))
    expect_null(res$par)
    expect_identical(res$calls, 0L)
  }
})

test_that("the budget counts every evaluation, with one at least", {
  for (maxfun in c(-5L, 0L, 3L, 40L)) {
    res <- client_newuoa_solve("rosenbrock", options = dfo_options(maxfun = maxfun))
    expect_identical(res[c("status", "ierr", "feval")],
                     list(status = 1L, ierr = 390L, feval = max(1L, maxfun)))
  }
})

test_that("the trace goes to the caller's sink at the requested level", {
  one <- client_newuoa_trace(1L)
  expect_match(one$text, sprintf("^At return\neval: +%d fn: +[-0-9.e+]+ par: +[-0-9.]+ +[-0-9.]+\n$",
                                 one$feval))
  three <- client_newuoa_trace(3L, maxfun = 20L)
  lines <- strsplit(three$text, "\n", fixed = TRUE)[[1]]
  expect_identical(lines[1], "  1:     24.200000: -1.20000  1.00000")
  expect_length(grep("^ *[0-9]+:", lines), 20L)
  expect_identical(client_newuoa_trace(0L)$text, "")
})

test_that("a start with a non-finite coordinate is never evaluated, even when npt is refused", {
  res <- client_newuoa_solve("rosenbrock", x0 = c(NaN, 1), options = dfo_options(npt = 3L))
  expect_identical(res[c("rc", "status", "feval", "calls")],
                   list(rc = -2L, status = -2L, feval = 0L, calls = 0L))
  expect_null(res$par)
})

test_that("non-finite values: a start that has one ends the run, later ones are failed trials", {
  # NaN everywhere: the start's value ends the run with status 6, no
  # further call.
  res <- client_newuoa_solve("nan", options = dfo_options())
  expect_identical(res[c("rc", "status", "ierr", "feval", "calls")],
                   list(rc = 6L, status = 6L, ierr = 450L, feval = 1L, calls = 1L))
  expect_identical(res$par, c(-1.2, 1))
  expect_true(is.nan(res$fval))
  # NaN outside a disc that holds the minimum: the run converges to it.
  res <- client_newuoa_solve("nan_outside_disc", x0 = c(-1, 1),
                             options = dfo_options(rhoend = 1e-8))
  expect_identical(res$rc, 0L)
  expect_equal(res$par, c(1, 1), tolerance = 1e-6)
  # NaN right of x1 = 0.5, where the least value lies on that edge: status
  # 6 at the best finite point, its value the one found there.
  res <- client_newuoa_solve("nan_right", options = dfo_options(rhoend = 1e-8))
  expect_identical(res[c("rc", "status", "ierr")], list(rc = 6L, status = 6L, ierr = 450L))
  expect_identical(res$calls, res$feval)
  expect_lte(res$par[1], 0.5)
  expect_gt(res$par[1], 0.5 - 1e-6)
  expect_equal(res$fval, 100 * (res$par[2] - res$par[1]^2)^2 + (1 - res$par[1])^2,
               tolerance = 1e-14)
})
