# Pieces shared by the derivative-free minimisers bobyqa() and newuoa():
# the control list, its hand-over to the native code, the words for the exit
# codes and the print method of their results.

# Defaults of the control list for a problem with n variables.  rhobeg is a
# tenth of the largest start coordinate (at least 0.1 for a start near the
# origin) unless the caller gives one; rhoend is six orders of magnitude
# below it.
dfo_control_defaults <- function(par) {
  n <- length(par)
  list(
    npt = 2L * n + 1L,
    rhobeg = NULL,
    rhoend = NULL,
    iprint = 0L,
    maxfun = 10000L
  )
}

dfo_default_rhobeg <- function(par) max(0.1, 0.1 * max(abs(par)))

# Merges the user's control list into the defaults and checks every
# setting, naming it as `control$name` in the messages.  rhobeg and rhoend
# are filled in here when they were not given; `max_rhobeg` is the largest
# rhobeg the problem allows (half the smallest bound gap for bobyqa()).
dfo_control <- function(control, par, max_rhobeg = Inf) {
  n <- length(par)
  ctrl <- merge_control(control, dfo_control_defaults(par))
  arg <- function(name) sprintf("control$%s", name)

  npt_max <- (n + 1) * (n + 2) / 2
  check_whole_number(ctrl$npt, arg("npt"), lower = n + 2)
  if (ctrl$npt > npt_max) {
    stop(sprintf("`%s` must be between n + 2 = %d and (n + 1)(n + 2)/2 = %d for n = %d.",
                 arg("npt"), as.integer(n + 2), as.integer(npt_max), n), call. = FALSE)
  }

  if (is.null(ctrl$rhobeg)) {
    ctrl$rhobeg <- min(dfo_default_rhobeg(par), max_rhobeg)
  } else {
    check_number(ctrl$rhobeg, arg("rhobeg"), lower = 0, lower_open = TRUE)
    if (ctrl$rhobeg > max_rhobeg) {
      stop(sprintf(paste0("`%s` must not exceed half the smallest gap between `lower` ",
                          "and `upper` (%s)."), arg("rhobeg"), format(max_rhobeg)),
           call. = FALSE)
    }
  }
  if (is.null(ctrl$rhoend)) {
    ctrl$rhoend <- 1e-6 * ctrl$rhobeg
  } else {
    check_number(ctrl$rhoend, arg("rhoend"), lower = 0, lower_open = TRUE)
    if (ctrl$rhoend > ctrl$rhobeg) {
      stop(sprintf("`%s` must not exceed `%s` (%s).", arg("rhoend"), arg("rhobeg"),
                   format(ctrl$rhobeg)), call. = FALSE)
    }
  }
  check_whole_number(ctrl$iprint, arg("iprint"), lower = 0)
  check_whole_number(ctrl$maxfun, arg("maxfun"), lower = 1)

  ctrl$npt <- as.integer(ctrl$npt)
  ctrl$iprint <- as.integer(ctrl$iprint)
  ctrl$maxfun <- as.integer(ctrl$maxfun)
  ctrl$rhobeg <- as.double(ctrl$rhobeg)
  ctrl$rhoend <- as.double(ctrl$rhoend)
  ctrl
}

# The native routines read their settings from an environment.
dfo_control_env <- function(ctrl) {
  list2env(ctrl[c("npt", "rhobeg", "rhoend", "iprint", "maxfun")], parent = emptyenv())
}

# The objective as the native code calls it: one argument, the point;
# extra arguments of the user's function are bound here, and the names of
# the start point are put on every point, as optim() does.
dfo_objective <- function(fn, par_names, ...) {
  force(fn)
  if (is.null(par_names)) return(function(x) fn(x, ...))
  function(x) {
    names(x) <- par_names
    fn(x, ...)
  }
}

dfo_exit_messages <- c(
  "0" = "converged: the trust-region radius reached rhoend",
  "10" = "npt is outside [n + 2, (n + 1)(n + 2)/2]; nothing was done",
  "20" = "some upper - lower is less than 2 * rhobeg; nothing was done",
  "320" = "stopped: a denominator of the model update became too small",
  "390" = "stopped: the evaluation budget maxfun was used up",
  "430" = "stopped: a trust-region step failed to reduce the quadratic model",
  "3701" = "stopped: a trust-region step failed to reduce the quadratic model"
)

# Words for a raw exit code.
dfo_message <- function(ierr) {
  msg <- dfo_exit_messages[as.character(ierr)]
  if (is.na(msg)) sprintf("unknown exit code %d", as.integer(ierr)) else unname(msg)
}

# Adds what the R user reads to the native result: the names of the start
# point, `convergence` (0 for a normal end, otherwise the exit code) and
# `message`.
dfo_result <- function(res, par_names = NULL) {
  names(res$par) <- par_names
  res$convergence <- if (res$ierr == 0L) 0L else res$ierr
  res$message <- dfo_message(res$ierr)
  res
}

print.dfo <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  solver <- toupper(class(x)[1L])
  cat(solver, ": ", dfo_message(x$ierr), " (ierr ", x$ierr, ")\n", sep = "")
  cat("  value:       ", format(x$fval, digits = digits), "\n", sep = "")
  cat("  evaluations: ", x$feval, "\n", sep = "")
  cat("  par:         ", paste(format(x$par, digits = digits, trim = TRUE), collapse = " "), "\n", sep = "")
  invisible(x)
}
