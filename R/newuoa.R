# NEWUOA: Powell's derivative-free minimiser for unconstrained problems.

# Minimises fn over R^n from par without derivatives (man/newuoa.Rd).
newuoa <- function(par, fn, control = list(), ...) {
  check_start(par, "par")
  check_function(fn, "fn")
  n <- length(par)
  control <- dfo_control(control, par)
  objective <- dfo_objective(fn, par, ...)
  env <- list2env(control[c("npt", "rhobeg", "rhoend", "iprint", "maxfun")])
  res <- .Call(`_Quorvel_dfo_newuoa_r`, as.double(par), env, objective)
  if (!is.null(names(par))) names(res$par) <- names(par)
  res
}

# Settings shared by the derivative-free minimisers: the defaults, the
# user's overrides, and their checks.  npt defaults to 2n + 1, the choice
# Powell recommends; rhobeg to a fifth of the largest start coordinate
# (capped at 0.95, and 0.95 when the start is all zero); rhoend to 1e-6 rhobeg.
dfo_control <- function(control, par) {
  n <- length(par)
  largest <- max(abs(par))
  defaults <- list(npt = 2L * n + 1L,
                   rhobeg = if (largest > 0) min(0.95, 0.2 * largest) else 0.95,
                   rhoend = NULL, iprint = 0L, maxfun = 10000L)
  control <- merge_control(control, defaults)
  npt_max <- (n + 1) * (n + 2) / 2
  if (!is.numeric(control$npt) || length(control$npt) != 1L || is.na(control$npt) ||
      control$npt != round(control$npt) || control$npt < n + 2 || control$npt > npt_max) {
    arg_error("control$npt", sprintf("a whole number between %d and %s (n + 2 and (n + 1)(n + 2)/2)",
                                     n + 2L, format(npt_max)))
  }
  check_number(control$rhobeg, "control$rhobeg", lower = 0, lower_open = TRUE)
  if (is.null(control$rhoend)) control$rhoend <- 1e-6 * control$rhobeg
  check_number(control$rhoend, "control$rhoend", lower = 0, lower_open = TRUE)
  check_whole_number(control$iprint, "control$iprint", lower = 0)
  check_whole_number(control$maxfun, "control$maxfun", lower = 0)
  control$npt <- as.integer(control$npt)
  control$iprint <- as.integer(control$iprint)
  control$maxfun <- as.integer(control$maxfun)
  control$rhobeg <- as.double(control$rhobeg)
  control$rhoend <- as.double(control$rhoend)
  control
}

# The one-argument function the solver calls: passes the extra arguments
# and restores the names of the start point.
dfo_objective <- function(fn, par, ...) {
  nms <- names(par)
  extra <- list(...)
  if (is.null(nms) && length(extra) == 0L) return(fn)
  function(x) {
    names(x) <- nms
    fn(x, ...)
  }
}

# What each raw exit code of the derivative-free cores means.
dfo_exit_message <- function(ierr) {
  switch(as.character(ierr),
         "0" = "rho reached rhoend",
         "10" = "npt outside [n + 2, (n + 1)(n + 2)/2]",
         "20" = "a bound gap is smaller than 2 rhobeg",
         "320" = "an updating denominator vanished",
         "390" = "the evaluation budget maxfun was used up",
         "430" = , "3701" = "a trust-region step did not reduce the model",
         sprintf("exit code %d", ierr))
}

print.dfo <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  solver <- toupper(class(x)[1L])
  cat(solver, " minimisation: ", dfo_exit_message(x$ierr), " (ierr ", x$ierr, ")\n", sep = "")
  cat("Evaluations: ", x$feval, "\n", sep = "")
  cat("Value:       ", format(x$fval, digits = digits), "\n", sep = "")
  cat("Parameters:\n")
  print(x$par, digits = digits, ...)
  invisible(x)
}
