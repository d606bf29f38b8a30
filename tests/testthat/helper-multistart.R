# Problems with several minima, a progress handler that counts, and future
# plans set up for one test, shared by the tests of multistart().

# Two minima, at (-1, 0) and (1, 0), of equal value 0.
double_well <- function(x) (x[1]^2 - 1)^2 + x[2]^2

# Six-hump camel back: six local minima in [-2, 2] x [-1, 1], the two best
# at about (0.0898, -0.7126) and (-0.0898, 0.7126) with value -1.0316.
camel <- function(x) {
  (4 - 2.1 * x[1]^2 + x[1]^4 / 3) * x[1]^2 + x[1] * x[2] + (-4 + 4 * x[2]^2) * x[2]^2
}

# A value with noise drawn from R's generator: equal results from equal
# streams of random numbers, and only then.
noisy_bowl <- function(x, scale = 1e-3) sum((x - 0.3)^2) + scale * stats::rnorm(1)

# The columns that depend on what was computed, not on how long it took.
computed_columns <- function(res) res$table[setdiff(names(res$table), "time")]

# A progressr handler that counts the steps it is told of.  `count()` gives
# the number of updates that advanced the bar, `last()` the final step.
counting_handler <- function() {
  state <- new.env()
  state$updates <- 0L
  state$step <- 0L
  handler <- progressr::make_progression_handler("counter", reporter = list(
    update = function(config, state_now, progression, ...) {
      if (progression$amount > 0) state$updates <- state$updates + 1L
      state$step <- state_now$step
    }
  ), enable = TRUE, interval = 0, times = Inf)
  list(handler = handler, count = function() state$updates, last = function() state$step)
}

# Runs `code` with progress reported to `h`, a counting_handler().
with_counted_progress <- function(h, code) {
  progressr::with_progress(code, handlers = list(h$handler), enable = TRUE)
}

# Evaluates `code` under a future plan and puts the previous plan back
# (shutting the new workers down) afterwards.  Skips where the plan cannot
# be set up (no local sockets or processes for plan(multisession)).
with_plan <- function(strategy, code, ...) {
  old <- tryCatch(future::plan(strategy, ...), error = function(e) e)
  if (inherits(old, "error")) testthat::skip(paste("no such future plan here:", conditionMessage(old)))
  on.exit(future::plan(old))
  code
}

# Evaluates `code` on two local PSOCK workers started the way remote hosts
# are, by name.  They inherit R_LIBS, which is set to this session's library
# paths, the ones the tests run against.  Skips where sockets cannot be
# opened.
with_localhost_cluster <- function(code) {
  testthat::skip_if_not_installed("parallelly")
  old_libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old <- tryCatch(future::plan(future::cluster, workers = rep("localhost", 2L)),
                  error = function(e) e)
  if (is.na(old_libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = old_libs)
  if (inherits(old, "error")) {
    testthat::skip(paste("no local socket cluster:", conditionMessage(old)))
  }
  on.exit(future::plan(old))
  code
}

# The character strings a plot drew (titles, axis labels, legend), read from
# the recorded display list of a null device.
drawn_strings <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(code)
  strings <- function(x) {
    if (is.character(x)) x else if (is.list(x) || is.pairlist(x)) unlist(lapply(as.list(x), strings))
  }
  unname(strings(grDevices::recordPlot()[[1L]]))
}
