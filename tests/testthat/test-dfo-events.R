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

# Row i of points equal to x (all coordinates), or NA.
same_row <- function(points, x) {
  hits <- which(apply(points, 1L, function(row) identical(row, x)))
  if (length(hits)) hits[1L] else NA_integer_
}

# The checks every recorded run must pass; returns a named logical vector,
# one entry per property.
event_properties <- function(res) {
  it <- res$events$iterations
  ev <- res$events$evaluations
  k <- length(it$iteration)
  later <- seq_len(k)[-1L]
  trial <- later[it$step[later] %in% c("model", "geometry")]
  none <- later[it$step[later] == "none"]
  # The iterate of each event is a point evaluated before it, with the
  # value it was given.
  iterate_evaluated <- vapply(later, function(j) {
    row <- same_row(ev$point[seq_len(it$fn[j]), , drop = FALSE], it$point[j, ])
    !is.na(row) && identical(it$value[j], ev$value[row])
  }, TRUE)
  # A trial is the evaluation just made.
  trial_evaluated <- vapply(trial, function(j) {
    identical(it$trial[j, ], ev$point[it$fn[j], ]) && identical(it$trial_value[j], ev$value[it$fn[j]])
  }, TRUE)
  moved <- trial[it$accepted[trial] & trial < k]
  model <- trial[it$step[trial] == "model" & !is.na(it$ratio[trial])]
  c(numbered = identical(it$iteration, seq_len(k) - 1L),
    evaluations_counted = identical(ev$count, as.double(seq_len(res$feval))),
    start = identical(it$step[1L], "start") && identical(it$point[1L, ], ev$point[1L, ]) &&
      identical(c(it$value[1L], it$fn[1L]), c(ev$value[1L], 1)),
    known_steps = all(it$step[later] %in% c("model", "geometry", "none", "rescue")),
    counts_grow = !is.unsorted(it$fn),
    resolution_falls_at_none = !is.unsorted(rev(it$resolution)) &&
      all(it$resolution[none] < it$resolution[none - 1L]) &&
      all(it$resolution[trial] == it$resolution[trial - 1L]) && all(is.na(it$trial[none, ])),
    iterate_evaluated = all(iterate_evaluated),
    trial_evaluated = all(trial_evaluated),
    accepted_trial_is_next_iterate = all(vapply(moved, function(j) identical(it$point[j + 1L, ], it$trial[j, ]), TRUE)),
    failed_trials_rejected = !any(it$accepted[trial] & !is.finite(it$trial_value[trial])) &&
      all(is.na(it$ratio[trial[!is.finite(it$trial_value[trial])]])),
    geometry_without_ratio = all(is.na(it$ratio[trial[it$step[trial] == "geometry"]])),
    ratio_of_actual_to_predicted = length(model) > 0L &&
      isTRUE(all.equal(it$ratio[model], (it$trial_value[model] - it$value[model]) / it$predicted_change[model])),
    answer_no_worse = is.na(res$fval) || res$fval <= it$value[k])
}

test_that("iteration events follow the run: start, steps from evaluated iterates, rho reductions", {
  fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  outside_disc <- function(x) if (sum(x^2) > 2.5) NaN else fr(x)
  cases <- list(
    list(method = "bobyqa", par = c(-1.2, 1), fn = fr),
    list(method = "newuoa", par = c(-1.2, 1), fn = fr),
    list(method = "bobyqa", par = c(-1.2, 1), fn = fr, lower = c(-2, -2), upper = c(0.5, 2)),
    list(method = "newuoa", par = c(-1.2, 1), fn = fr, maxfun = 40L),
    list(method = "bobyqa", par = c(-1.2, 1), fn = fr, npt = 4L, maxfun = 40L),
    # Failed trials, reported with the value the objective returned.
    list(method = "bobyqa", par = c(-1.2, 0.8), fn = outside_disc, rhobeg = 0.3),
    list(method = "newuoa", par = c(-1.2, 0.8), fn = outside_disc, rhobeg = 0.3))
  for (case in cases) {
    res <- do.call(observed_run, case)
    properties <- event_properties(res)
    expect_true(all(properties), info = paste(case$method, deparse(case$par),
                                               paste(names(properties)[!properties], collapse = ", ")))
  }
  failed <- do.call(observed_run, cases[[7]])$events$iterations
  expect_true(any(is.nan(failed$trial_value)))
})

test_that("an observed run evaluates the same points as one without an observer", {
  fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  cases <- list(
    list(method = "bobyqa", par = c(-1.2, 1), fn = fr, lower = c(-2, -2), upper = c(0.5, 2)),
    list(method = "newuoa", par = c(-1.2, 0.8), rhobeg = 0.3,
         fn = function(x) if (sum(x^2) > 2.5) NaN else fr(x)),
    list(method = "bobyqa", par = c(-1.2, 0.8), rhobeg = 0.3,
         fn = function(x) if (sum(x^2) > 2.5) NaN else fr(x)),
    # Rescues of the interpolation set.
    list(method = "bobyqa", par = c(0, 0), fn = function(x) sum(x), npt = 4L, rhobeg = 0.1,
         rhoend = 1e-8, maxfun = 3000L))
  for (case in cases) {
    observed <- do.call(observed_run, case)
    points <- list()
    plain <- case
    plain$fn <- function(x) {
      points[[length(points) + 1L]] <<- x
      case$fn(x)
    }
    settings <- list2env(list(npt = if (is.null(case$npt)) 5L else case$npt,
                              rhobeg = if (is.null(case$rhobeg)) 0.5 else case$rhobeg,
                              rhoend = if (is.null(case$rhoend)) 1e-6 else case$rhoend,
                              iprint = 0L, maxfun = if (is.null(case$maxfun)) 500L else case$maxfun))
    res <- if (case$method == "bobyqa") {
      .Call(Quorvel:::`_Quorvel_dfo_bobyqa_r`, case$par,
            if (is.null(case$lower)) c(-Inf, -Inf) else case$lower,
            if (is.null(case$upper)) c(Inf, Inf) else case$upper, settings, plain$fn)
    } else {
      .Call(Quorvel:::`_Quorvel_dfo_newuoa_r`, case$par, settings, plain$fn)
    }
    evaluated <- observed$events$evaluations$point
    expect_identical(res$feval, observed$feval, info = case$method)
    expect_identical(do.call(rbind, points[seq_len(res$feval)]), evaluated, info = case$method)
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
    row <- same_row(ev$point[seq_len(it$fn[j]), , drop = FALSE], it$point[j, ])
    expect_identical(it$value[j], ev$value[row])
  }
})
