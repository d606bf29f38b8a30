# Unconstrained derivative-free minimisation (NEWUOA).  Settings, the
# objective wrapper and the result are shared with bobyqa() (R/dfo.R).
newuoa <- function(par, fn, control = list(), ...) {
  check_start(par, "par")
  check_function(fn, "fn")
  ctrl <- dfo_control(control, par)
  res <- .Call(`_Quorvel_dfo_newuoa_r`, as.double(par), dfo_control_env(ctrl),
               dfo_objective(fn, names(par), ...))
  res <- dfo_result(res, names(par))
  res$control <- ctrl
  res
}
