# What BOBYQA's and NEWUOA's drivers report to a run observer: a run with an
# observer that records every iteration and evaluation event, checked
# against the evaluations themselves.

observed_run <- function(method, par, fn, lower = -Inf, upper = Inf, npt = 2L * length(par) + 1L,
                         rhobeg = 0.5, rhoend = 1e-6, maxfun = 500L) {
  n <- length(par)
  .Call(Quorvel:::`_Quorvel_dfo_kernel_test`, "observed_run",
        list(method = method, par = as.double(par), lower = rep_len(as.double(lower), n),
             upper = rep_len(as.double(upper), n), fn = fn, npt = as.integer(npt),
             rhobeg = rhobeg, rhoend = rhoend, maxfun = as.integer(maxfun)))
}

# The row of the evaluations matrix equal to x (all coordinates), or NA.
evaluated_row <- function(evaluated, x) {
  hits <- which(apply(evaluated, 1L, function(row) identical(row, x)))
  if (length(hits)) hits[1L] else NA_integer_
}

test_that("iteration events follow the run: start, steps from evaluated iterates, rho reductions", {
  fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  cases <- list(
    list(method = "bobyqa", par = c(-1.2, 1)),
    list(method = "newuoa", par = c(-1.2, 1)),
    list(method = "bobyqa", par = c(-1.2, 1), lower = c(-2, -2), upper = c(0.5, 2)),
    list(method = "newuoa", par = c(-1.2, 1), maxfun = 40L),
    list(method = "bobyqa", par = c(-1.2, 1), npt = 4L, maxfun = 40L))
  for (case in cases) {
    info <- paste(case$method, deparse(case[-1]))
    res <- do.call(observed_run, c(case, list(fn = fr)))
    it <- res$events$iterations
    ev <- res$events$evaluations
    k <- length(it$iteration)
    expect_identical(it$iteration, seq_len(k) - 1L, info = info)
    expect_identical(ev$count, as.double(seq_len(res$feval)), info = info)
    # Iteration 0: the start, evaluated first, with the initial radius.
    expect_identical(it$step[1], "start", info = info)
    expect_identical(it$point[1, ], ev$point[1, ], info = info)
    expect_identical(c(it$value[1], it$fn[1], it$radius[1]), c(ev$value[1], 1, 0.5), info = info)

    steps <- it$step[-1]
    expect_true(all(steps %in% c("model", "geometry", "none")), info = info)
    expect_false(is.unsorted(it$fn), info = info)
    expect_false(is.unsorted(rev(it$resolution)), info = info)
    later <- seq_len(k)[-1]
    for (j in later) {
      # The iterate is an evaluated point, with the value it was given.
      row <- evaluated_row(ev$point[seq_len(it$fn[j]), , drop = FALSE], it$point[j, ])
      expect_false(is.na(row), info = info)
      expect_identical(it$value[j], ev$value[row], info = info)
      if (it$step[j] == "none") {
        # A reduction of rho, with no trial.
        expect_lt(it$resolution[j], it$resolution[j - 1L])
        expect_true(all(is.na(it$trial[j, ])), info = info)
        next
      }
      expect_identical(it$resolution[j], it$resolution[j - 1L], info = info)
      # The trial is the evaluation just made.
      expect_identical(it$trial[j, ], ev$point[it$fn[j], ], info = info)
      expect_identical(it$trial_value[j], ev$value[it$fn[j]], info = info)
      if (j < k && it$accepted[j]) expect_identical(it$point[j + 1L, ], it$trial[j, ], info = info)
      if (it$step[j] == "geometry") expect_true(is.na(it$ratio[j]), info = info)
    }
    model <- it$step == "model" & !is.na(it$ratio)
    expect_gt(sum(model), 0)
    expect_equal(it$ratio[model],
                 (it$trial_value[model] - it$value[model]) / it$predicted_change[model],
                 info = info)
    # The best value reported last is the answer's (the final short step
    # may still have improved on it).
    expect_lte(res$fval, it$value[k])
  }
})

test_that("a rescue of BOBYQA's interpolation set is reported as an iteration without a trial", {
  res <- observed_run("bobyqa", c(0, 0), function(x) sum(x), npt = 4L, rhobeg = 0.1,
                      rhoend = 1e-8, maxfun = 3000L)
  it <- res$events$iterations
  rescues <- which(it$step == "rescue")
  expect_gt(length(rescues), 0L)
  expect_true(all(is.na(it$trial[rescues, ])))
  # Its iterate is the best point after the rescue: an evaluated point.
  ev <- res$events$evaluations
  for (j in rescues) {
    row <- evaluated_row(ev$point[seq_len(it$fn[j]), , drop = FALSE], it$point[j, ])
    expect_identical(it$value[j], ev$value[row])
  }
})
