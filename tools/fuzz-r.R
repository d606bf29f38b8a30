# Throws random bad input at Quorvel's exported functions and at its .Call
# routines, each case in a forked child process, for a bounded time.
#
#   Rscript tools/fuzz-r.R SECONDS FINDINGS_DIR [SEED]
#
# An R error is a fine answer to bad input.  A finding is a child that
# crashes (a signal, a sanitizer report), runs past the time limit, or
# returns a result outside the documented set: a status or code that does
# not exist, or convergence reported at a value that is not finite.  Each
# finding's case is saved as an .rds file (function name and arguments) for
# replaying.  Prints the number of cases per target and exits non-zero on a
# finding.
args <- commandArgs(TRUE)
seconds <- if (length(args) >= 1L) as.numeric(args[[1L]]) else 60
findings_dir <- if (length(args) >= 2L) args[[2L]] else "build/fuzz/findings"
seed <- if (length(args) >= 3L) as.integer(args[[3L]]) else 20261215L
case_limit <- 10  # seconds per case: slower is a hang
dir.create(findings_dir, recursive = TRUE, showWarnings = FALSE)
suppressPackageStartupMessages(library(Quorvel))
set.seed(seed)

ns <- asNamespace("Quorvel")
routines <- getDLLRegisteredRoutines("Quorvel")$.Call

# Random values of many shapes, the ordinary ones included.
wild_number <- function() {
  sample(list(NaN, NA_real_, Inf, -Inf, 0, -0, 1e308, -1e308, 5e-324, 1, -1, 0.5, 2L,
              .Machine$integer.max, -2L, 1e10, runif(1, -10, 10)), 1L)[[1L]]
}
wild_vector <- function(n = sample(0:4, 1L)) {
  v <- vapply(seq_len(n), function(i) as.double(wild_number()), 0)
  if (runif(1) < 0.5) v <- runif(n, -3, 3)
  v
}
wild_object <- function() {
  switch(sample(14L, 1L),
         NULL, wild_number(), wild_vector(), "a", c("1", "2"), TRUE, NA, list(),
         list(a = 1, 2), matrix(1:4, 2), new.env(), function(x) x, quote(x + 1),
         as.pairlist(list(a = 1)))
}

# An objective that misbehaves in one way on one of its calls.
wild_function <- function(n_out = 1L) {
  k <- sample(1:6, 1L)
  bad <- wild_object()
  mode <- sample(c("ok", "bad_at_k", "stop_at_k", "always_bad", "slow_ok"), 1L,
                 prob = c(3, 3, 2, 1, 1))
  calls <- 0L
  function(x, ...) {
    calls <<- calls + 1L
    good <- if (n_out == 1L) sum((x - 0.5)^2) else rep_len(2 * (x - 0.5), length(x))
    switch(mode,
           ok = good, slow_ok = good,
           bad_at_k = if (calls == k) bad else good,
           stop_at_k = if (calls == k) stop("user error at call ", k) else good,
           always_bad = bad)
  }
}

wild_control <- function() {
  keys <- c("maxit", "trace", "fnscale", "parscale", "rinit", "rmax", "eta", "max_inner",
            "cg_maxit", "kappa", "theta", "grad_tol", "step_tol", "value_tol", "npt",
            "rhobeg", "rhoend", "maxfun", "iprint", "history", "path", "target_value",
            "max_fn_evals", "nonsense")
  chosen <- sample(keys, sample(0:3, 1L))
  out <- lapply(chosen, function(k) if (runif(1) < 0.5) wild_number() else wild_object())
  names(out) <- chosen
  # Budgets stay small so that a slow case is a hang, not a big budget.
  if (runif(1) < 0.8) out$maxit <- sample(c(0L, 1L, 5L, 50L), 1L)
  out
}

# One case: the function to call and its arguments.
exported_case <- function() {
  fun <- sample(c("trust_region", "steihaug", "bobyqa", "newuoa", "minimise"), 1L)
  n <- sample(0:4, 1L)
  par <- if (runif(1) < 0.8) runif(n, -2, 2) else wild_object()
  a <- list(par = par, fn = if (runif(1) < 0.9) wild_function(1L) else wild_object())
  if (fun %in% c("trust_region", "steihaug", "minimise") && runif(1) < 0.8) {
    a$gr <- if (runif(1) < 0.9) wild_function(2L) else wild_object()
  }
  if (fun == "trust_region" && runif(1) < 0.7) {
    a$hess <- function(x, ...) diag(2, length(x))
  }
  if (fun == "steihaug" && runif(1) < 0.5) {
    a$hessvec <- function(x, v, ...) if (runif(1) < 0.2) c(NaN, v[-1]) else 2 * v
  }
  if (fun == "bobyqa" && runif(1) < 0.6) {
    a$lower <- if (runif(1) < 0.8) rep(-1, length(par)) else wild_vector()
    a$upper <- if (runif(1) < 0.8) rep(1, length(par)) else wild_vector()
  }
  if (runif(1) < 0.7) a$control <- wild_control()
  list(target = fun, fun = fun, args = a)
}

routine_case <- function() {
  name <- sample(names(routines), 1L)
  nargs <- routines[[name]]$numParameters
  a <- lapply(seq_len(nargs), function(i) {
    switch(sample(4L, 1L), wild_object(), wild_function(sample(1:2, 1L)), wild_vector(),
           sample(c(1L, 2L, 3L), 1L))
  })
  list(target = name, fun = name, args = a, routine = TRUE)
}

# Base functions that native code might be tempted to look up by name; a
# case may shadow one of them in the global environment, as a user's
# workspace could.  The package must not reach the shadowing copy.
shadowed_names <- c("as.double", "as.numeric", "as.list", "as.environment", "as.data.frame",
                    "data.frame", "sys.calls", "sys.call", "stop", "identity", "tryCatch",
                    "evalq", "simpleError", "as.character", "list2env")
shadow <- function() {
  name <- sample(shadowed_names, 1L)
  body <- sample(list(function(...) 42, function(...) stop("shadowed ", name),
                      function(...) NULL), 1L)[[1L]]
  list(name = name, fun = body)
}

# Runs one case in the child; returns a short verdict.
run_case <- function(case) {
  if (!is.null(case$shadow)) assign(case$shadow$name, case$shadow$fun, envir = globalenv())
  result <- tryCatch({
    out <- NULL
    utils::capture.output(out <- suppressWarnings(
      if (isTRUE(case$routine)) do.call(.Call, c(list(get(case$fun, envir = ns)), case$args))
      else do.call(get(case$fun, envir = ns), case$args)))
    out
  }, error = function(e) structure(list(message = conditionMessage(e)), class = "case_error"),
     interrupt = function(e) structure(list(), class = "case_error"))
  if (inherits(result, "case_error")) return("error")
  check_result(result)
}

# The documented set of answers: "ok", or a description of what is wrong.
check_result <- function(res) {
  if (inherits(res, "quorvel_result")) {
    if (!is.null(res$convergence) && identical(res$convergence, 0L) && !is.finite(res$value)) {
      return(sprintf("convergence 0 with value %s", format(res$value)))
    }
    return("ok")
  }
  if (is.list(res) && !is.null(res$status) && !is.null(res$message) && !is.null(res$converged)) {
    words <- c("MaxIter", "MaxCostEvals", "MaxGradientEvals", "TargetCost", "GradientTolerance",
               "RelativeGradientTolerance", "ParamTolerance", "RelativeParamTolerance",
               "CostTolerance", "RelativeCostTolerance", "SolverConverged", "SolverFailed")
    if (!(res$status %in% 0:11) || !identical(res$message, words[res$status + 1L])) {
      return(sprintf("status %s with message %s", format(res$status), format(res$message)))
    }
    if (isTRUE(res$converged) && !(is.finite(res$value) && all(is.finite(res$gradient)))) {
      return(sprintf("converged (%s) at a non-finite value or gradient", res$message))
    }
  }
  if (inherits(res, "dfo") && !(res$ierr %in% c(0L, 10L, 20L, 320L, 390L, 430L, 3701L))) {
    return(sprintf("ierr %d", res$ierr))
  }
  if (is.list(res) && !is.null(res$converged) && isTRUE(res$converged) && !is.null(res$value) &&
      is.numeric(res$value) && length(res$value) == 1L && !is.finite(res$value)) {
    return(sprintf("converged at value %s", format(res$value)))
  }
  "ok"
}

label <- function(case) {
  if (is.null(case$shadow)) case$target
  else sprintf("%s with a global `%s`", case$target, case$shadow$name)
}

# The harness's own look-ups must not meet the shadowing copies either.
harness <- list2env(list(check_result = check_result, ns = ns), parent = baseenv())
environment(run_case) <- harness
environment(harness$check_result) <- harness

counts <- list()
findings <- 0L
started <- Sys.time()
while (as.numeric(difftime(Sys.time(), started, units = "secs")) < seconds) {
  case <- if (runif(1) < 0.5) exported_case() else routine_case()
  if (runif(1) < 0.2) case$shadow <- shadow()
  job <- parallel::mcparallel(run_case(case), silent = TRUE)
  verdict <- parallel::mccollect(job, wait = FALSE, timeout = case_limit)
  if (is.null(verdict)) {
    # Still running after the limit: stop the child we started.
    tools::pskill(job$pid, tools::SIGKILL)
    parallel::mccollect(job, wait = TRUE)
    problem <- sprintf("%s: no answer after %d s", label(case), case_limit)
  } else {
    v <- verdict[[1L]]
    problem <- if (is.null(v) || inherits(v, "try-error")) {
      sprintf("%s: the child process died (%s)", label(case),
              if (is.null(v)) "no result" else trimws(as.character(v)))
    } else if (v %in% c("ok", "error")) {
      NULL
    } else {
      paste0(label(case), ": ", v)
    }
  }
  counts[[case$target]] <- (if (is.null(counts[[case$target]])) 0L else counts[[case$target]]) + 1L
  if (!is.null(problem)) {
    findings <- findings + 1L
    file <- file.path(findings_dir, sprintf("r-case-%03d.rds", findings))
    saveRDS(case, file)
    cat(sprintf("fuzz R FINDING: %s (case in %s)\n", problem, file))
  }
}
for (target in sort(names(counts))) cat(sprintf("fuzz R %s: %d cases\n", target, counts[[target]]))
cat(sprintf("fuzz R: %d cases in %.0f s, %d finding(s)\n", sum(unlist(counts)),
            as.numeric(difftime(Sys.time(), started, units = "secs")), findings))
quit(status = if (findings > 0L) 1L else 0L)
