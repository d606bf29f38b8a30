# The result shape every method returns, and the words for how a run ended.

#' Results of the Quorvel minimisers
#'
#' Every minimiser of the package ([trust_region()], [steihaug()],
#' [bobyqa()], [newuoa()], and [minimise()] over them) returns a list of class
#' `c("<method>", "quorvel_result")` shaped like the result of
#' [stats::optim()], so that code written for one method (or for `optim()`)
#' reads the others too.
#'
#' @section Elements every result has:
#' \describe{
#'   \item{`par`}{the best point found, named like the start point.}
#'   \item{`value`}{the objective's value at `par`, in the objective's own
#'     scale and sign (also when maximising with `fnscale < 0`).}
#'   \item{`counts`}{named integer vector: the calls of `fn` (`"function"`),
#'     of `gr` (`"gradient"`) and of `hess` (`"hessian"`) the run made; `NA`
#'     where the method uses no such function. Evaluations made for
#'     `hessian = TRUE` are not counted, as in `optim()`.}
#'   \item{`convergence`}{an integer code: `0` for a normal end, see below.}
#'   \item{`message`}{one sentence saying how the run ended.}
#'   \item{`iterations`}{the method's iterations; for [bobyqa()] and
#'     [newuoa()], which make one evaluation per iteration, the number of
#'     evaluations the solver made.}
#'   \item{`method`}{the method's name, e.g. `"trust_region"`.}
#'   \item{`hessian`}{only when asked for with `hessian = TRUE`: the Hessian
#'     of `fn` at `par` (exact where the method has it, otherwise by finite
#'     differences).}
#'   \item{`history`}{only with `control$history`: a data frame of the
#'     evaluations, see [quorvel_control].}
#' }
#' Each method adds its own elements; see its help page.
#'
#' `print()` shows the run in a few lines, with long parameter vectors cut
#' to the console width; `summary()` adds a table of the parameters (with
#' the gradient and standard errors where known) and a line on how the
#' method went; [plot()][plot.quorvel_result] draws the convergence and the
#' path.
#'
#' @section Convergence codes:
#' \describe{
#'   \item{`0`}{normal end: the method's convergence test was met.}
#'   \item{`1`}{the limit `control$maxit` was reached (iterations; evaluations
#'     for [bobyqa()] and [newuoa()]).}
#'   \item{`2`}{another evaluation limit was reached ([steihaug()]'s
#'     `max_fn_evals` or `max_gr_evals`).}
#'   \item{`3`}{with `control$on_error = "return"`: an error or an interrupt
#'     raised by `fn`, `gr`, `hess` or `hessvec` ended the run; `par` is the
#'     best point found so far, `message` names the function and the
#'     condition, and the result's `condition` holds it.}
#'   \item{`10`}{the method stopped without converging: its model could not
#'     be reduced further, or a value it needed was not finite.}
#'   \item{`11`}{[bobyqa()]: the interpolation points became degenerate and
#'     could not be rescued.}
#'   \item{`20`}{the native solver refused the settings before evaluating
#'     anything.}
#' }
#' Codes `1` to `3` end a run early (raise the limit, or fix the failure, and
#' run on from `par`); codes
#' `10` and above are failures. A run whose final value is not finite is
#' never reported with code `0`.
#'
#' @name quorvel_result
NULL

convergence_code <- c(converged = 0L, maxit = 1L, eval_limit = 2L, stopped = 3L, no_progress = 10L,
                      degenerate = 11L, refused = 20L)

# Assembles the shared shape; `extra` holds the method's own elements, which
# follow the shared ones.
new_result <- function(method, par, value, counts, convergence, message, iterations,
                       extra = list()) {
  if (convergence == 0L && !is.finite(value)) {
    convergence <- convergence_code[["no_progress"]]
    message <- "stopped: the value at the answer is not finite"
  }
  res <- c(list(par = par, value = value, counts = counts, convergence = convergence,
                message = message, iterations = iterations, method = method),
           extra)
  class(res) <- c(method, "quorvel_result")
  res
}

eval_counts <- function(fn, gr = NA_integer_, hess = NA_integer_) {
  c("function" = as.integer(fn), gradient = as.integer(gr), hessian = as.integer(hess))
}

method_labels <- c(
  trust_region = "Exact trust-region",
  steihaug = "Steihaug-Toint truncated-CG trust-region",
  bobyqa = "BOBYQA (derivative-free, bounds)",
  newuoa = "NEWUOA (derivative-free)"
)

# Methods ------------------------------------------------------------------

#' @export
print.quorvel_result <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  label <- method_labels[[x$method]]
  label <- paste(label, if (maximising(x)) "maximisation" else "minimisation")
  cat_wrapped(label)
  cat_wrapped("Convergence: ", x$convergence, " (", x$message, ")")
  cat("Value:       ", format(x$value, digits = digits), "\n", sep = "")
  cat("Iterations:  ", x$iterations, "\n", sep = "")
  cat_wrapped("Evaluations: ", format_counts(x$counts))
  cat("Parameters:\n")
  print_vector(x$par, digits = digits)
  invisible(x)
}

# Text pasted together and wrapped to the console width, later lines
# indented under the first.
cat_wrapped <- function(...) {
  text <- paste0(...)
  cat(strwrap(text, width = getOption("width") - 1L, exdent = 13L), sep = "\n")
}

format_counts <- function(counts) {
  shown <- counts[!is.na(counts)]
  paste(names(shown), shown, collapse = ", ")
}

# Prints a named vector the way print() does but shows at most as many
# elements as fit on `lines` console lines, saying how many were left out.
print_vector <- function(v, digits, lines = 4L, width = getOption("width")) {
  n <- length(v)
  formatted <- format(v, digits = digits)
  cell <- max(nchar(c(formatted, names(v)), type = "width"), 1L) + 1L
  per_line <- max(1L, (width - 2L) %/% cell)
  keep <- min(n, per_line * lines)
  if (keep < n) {
    keep <- max(1L, keep - 1L)
  }
  print(v[seq_len(keep)], digits = digits)
  if (keep < n) cat(sprintf("  ... and %d more (%d in all)\n", n - keep, n))
  invisible(v)
}

#' Summary of a run
#'
#' `summary()` gathers what a statistician quotes from a fit: how the run
#' ended, the value at the answer (printed with 10 significant digits, so
#' that two fits of the same data can be compared), and a table of the
#' parameters with the gradient at the answer (where the method has it)
#' and standard errors (where the result has a Hessian).
#'
#' @section Standard errors:
#' The standard errors are `sqrt(diag(vcov(object)))` (see
#' [vcov()][coef.quorvel_result]): the square roots of the diagonal of the
#' inverse Hessian at the answer. They are the usual asymptotic standard
#' errors of maximum-likelihood estimates **only when `fn` is a negative
#' log-likelihood** (or, when maximising with `control$fnscale < 0`, a
#' log-likelihood: the Hessian is then negated), evaluated at a converged
#' answer; for any other objective they need rescaling (see
#' [vcov()][coef.quorvel_result]). They are shown only when the run was
#' made with `hessian = TRUE` and the Hessian (negated when maximising) is
#' positive definite; otherwise the printed summary says why there are
#' none.
#'
#' @param object a [quorvel_result].
#' @param x a `summary.quorvel_result`.
#' @param digits significant digits of the parameter table; the value is
#'   shown with at least 10.
#' @param ... not used.
#' @return An object of class `summary.quorvel_result`: a list with the
#'   run's `method`, `maximise` (`TRUE` when `control$fnscale < 0`),
#'   `convergence`, `message`, `value`, `iterations`,
#'   `counts`, `details` (lines on how the method went), `parameters` (a
#'   data frame with columns `par`, `gradient` and `std_error` where
#'   known, one row per parameter, named by the parameter; a parameter
#'   without a name or with a name used twice is shown by its position,
#'   e.g. `par[2]` or `a (par[2])`), `hessian_eigenvalues` (of the
#'   Hessian as returned, where it is finite) and `std_error_note` (why
#'   there are no standard errors, or how they were formed).
#' @seealso [coef()][coef.quorvel_result] and [vcov()][coef.quorvel_result];
#'   [quorvel_result].
#' @examples
#' set.seed(1)
#' y <- rnorm(100, mean = 3, sd = 2)
#' nll <- function(p) -sum(dnorm(y, p[1], exp(p[2]), log = TRUE))
#' summary(minimise(c(mu = 0, log_sd = 0), nll, hessian = TRUE))
#' @export
summary.quorvel_result <- function(object, ...) {
  table <- data.frame(par = unname(object$par), row.names = names_or_index(object$par))
  if (!is.null(object$gradient)) table$gradient <- unname(object$gradient)
  ev <- NULL
  note <- NULL
  if (!is.null(object$hessian) && length(object$par) > 0L) {
    if (all(is.finite(object$hessian))) {
      ev <- eigen(object$hessian, symmetric = TRUE, only.values = TRUE)$values
    }
    cov <- hessian_covariance(object)
    if (!is.null(cov$vcov)) {
      table$std_error <- sqrt(diag(cov$vcov))
      note <- sprintf("Standard errors from the inverse of the %sHessian (they assume fn is a %slog-likelihood)",
                      if (maximising(object)) "negated " else "",
                      if (maximising(object)) "" else "negative ")
      if (any(cov$held)) {
        note <- paste0(note, sprintf(
          "; none for %s, held on a bound or fixed, and the others' are conditional on %s",
          paste(rownames(table)[cov$held], collapse = ", "),
          if (sum(cov$held) > 1L) "their values" else "its value"))
      }
    } else {
      note <- paste("No standard errors:", cov$reason)
    }
  }
  out <- list(method = object$method, maximise = maximising(object),
              convergence = object$convergence,
              message = object$message, value = object$value,
              iterations = object$iterations, counts = object$counts,
              details = summary_details(object), parameters = table, hessian_eigenvalues = ev,
              std_error_note = note)
  class(out) <- "summary.quorvel_result"
  out
}

#' @rdname summary.quorvel_result
#' @export
print.summary.quorvel_result <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat_wrapped(method_labels[[x$method]], if (isTRUE(x$maximise)) " maximisation" else " minimisation")
  cat_wrapped("Convergence: ", x$convergence, " (", x$message, ")")
  cat("Value:       ", format(x$value, digits = max(10L, digits)), "\n", sep = "")
  cat_wrapped("Iterations:  ", x$iterations, "; evaluations: ", format_counts(x$counts))
  for (line in x$details) cat_wrapped(line)
  cat("\n")
  shown <- utils::head(x$parameters, 20L)
  print(shown, digits = digits)
  if (nrow(x$parameters) > nrow(shown)) {
    cat(sprintf("... %d more parameters (all of them: summary(fit)$parameters)\n",
                nrow(x$parameters) - nrow(shown)))
  }
  if (length(x$std_error_note)) {
    cat("\n")
    cat(strwrap(x$std_error_note, width = getOption("width") - 1L, exdent = 2L), sep = "\n")
  }
  if (length(x$hessian_eigenvalues)) {
    cat("Hessian eigenvalues from", format(min(x$hessian_eigenvalues), digits = digits),
        "to", format(max(x$hessian_eigenvalues), digits = digits), "\n")
  }
  invisible(x)
}

# A line or two on how the method went, from what its result holds.
summary_details <- function(x) {
  g <- function(v) format(v, digits = 4L)
  switch(x$method,
    trust_region = if (length(x$path$radius)) {
      kinds <- table(factor(x$path$step_type, c("Newton", "easy-easy", "hard-easy", "hard-hard")))
      kinds <- kinds[kinds > 0L]
      c(sprintf("Steps: %d of %d accepted; radius from %s to %s", sum(x$path$accepted),
                length(x$path$accepted), g(x$path$radius[1L]), g(utils::tail(x$path$radius, 1L))),
        if (length(kinds)) paste0("Step kinds: ", paste(names(kinds), kinds, collapse = ", ")))
    },
    steihaug = c(
      sprintf("Stop test: %s; final radius %s", x$stop_test, g(x$radius)),
      if (!is.na(x$hessvec_count) && x$hessvec_count > 0L) {
        sprintf("Hessian-vector products: %d", x$hessvec_count)
      },
      if (!is.null(x$path) && nrow(x$path)) {
        sprintf("Trials: %d, %d accepted; conjugate-gradient iterations %d",
                nrow(x$path), sum(x$path$accepted), sum(x$path$cg_iterations))
      }),
    bobyqa = ,
    newuoa = sprintf("Radius rho: from %s to %s; %d interpolation points; exit code %d",
                     g(x$control$rhobeg), g(x$control$rhoend), as.integer(x$control$npt),
                     as.integer(x$exit_code)),
    NULL)
}

maximising <- function(x) isTRUE(x$control$fnscale < 0)

# Labels of the parameters, one each and all different: the names, with a
# parameter that has none shown by its position and a name used twice
# followed by the position.
names_or_index <- function(x) {
  nm <- names(x)
  index <- paste0("par[", seq_along(x), "]")
  if (is.null(nm)) return(index)
  missing <- is.na(nm) | !nzchar(nm)
  twice <- !missing & (duplicated(nm) | duplicated(nm, fromLast = TRUE))
  nm[missing] <- index[missing]
  nm[twice] <- paste0(nm[twice], " (", index[twice], ")")
  nm
}
