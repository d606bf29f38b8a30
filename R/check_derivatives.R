# Analytic derivatives compared with central differences, on request or
# before a run (`control$check_derivatives`): a wrong gradient otherwise
# goes unnoticed, the method stopping where the wrong gradient vanishes.

#' Compare analytic derivatives with finite differences
#'
#' Compares the derivatives you supply with central differences at `par`:
#' the gradient (`gr`, or the `gradient` element of `fn`'s list) with
#' differences of `fn`'s value, and the Hessian (`hess`, or the `hessian`
#' element) and Hessian-vector products (`hessvec`) with differences of the
#' gradient. A sign error, a missing factor or a swapped component shows as
#' a large error in the table. [trust_region()], [steihaug()] and
#' [minimise()] run the same check before the run with
#' `control$check_derivatives = TRUE`.
#'
#' Each derivative is differenced with steps `h` and `2h` along each
#' parameter, `h = .Machine$double.eps^(1/3) * max(abs(par[i]), parscale[i])`;
#' the difference of the two estimates measures how far differences can be
#' trusted there (`resolution`), so that a component counts as disagreeing
#' only when `abs(analytic - numeric) > tolerance * max(abs(analytic),
#' abs(numeric)) + resolution`. Hessian-vector products are compared along
#' the coordinate directions for up to 10 parameters, and along three fixed
#' directions beyond (`(1, ..., 1)`, alternating signs and `cos(1:n)`, each
#' times `parscale`; components `"par[i], v1"` to `"par[i], v3"`). The
#' check costs `4 n` calls of `fn` for the gradient and `4 n` calls of the
#' gradient for the Hessian (`12` for products beyond 10 parameters); these
#' calls are not counted in a run's `counts`.
#'
#' @param par the point at which to compare, a numeric vector (its names
#'   label the components, as in a run).
#' @param fn the objective, `fn(x, ...)`: a number, or
#'   `list(value, gradient, hessian)` as [trust_region()] takes it.
#' @param gr,hess,hessvec the derivatives to check, as the methods take
#'   them: `gr(x, ...)`, `hess(x, ...)`, `hessvec(x, v, ...)`. `NULL` for
#'   those not given; at least one derivative is needed.
#' @param ... further arguments passed to every user function.
#' @param tolerance the relative error allowed beyond the resolution of the
#'   differences (default `1e-3`: a wrong derivative is usually wrong by
#'   far more, while an objective computed to fewer digits than a double
#'   holds makes its differences less exact than they seem).
#' @param parscale the typical size of each parameter (as
#'   `control$parscale`): it sets the smallest difference step.
#'
#' @return A data frame with one row per derivative checked: `derivative`
#'   (`"gr"`, `"hess"`, `"hessvec"`, `"fn$gradient"` or `"fn$hessian"`), its
#'   worst `component`, the `analytic` and the `numeric` value there, their
#'   relative `error` (`abs(analytic - numeric) / max(abs(analytic),
#'   abs(numeric))`), the `resolution` of the differences, and `agrees`
#'   (`NA` where a difference was not finite). The comparison of every
#'   component is in its attribute `"components"`.
#'
#'   With `control$check_derivatives`, the first derivative that disagrees
#'   (in the order of the table: a wrong gradient spoils the differences the
#'   Hessian is compared with) stops the run before it starts with an error
#'   of class `quorvel_error_derivatives` (see [quorvel_conditions]) naming
#'   the derivative, the component and both numbers; the condition's `table`
#'   field holds the table.
#'
#' @seealso [quorvel_control] for `check_derivatives`.
#' @examples
#' fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
#' gr_wrong <- function(x) c(400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
#'                           200 * (x[2] - x[1]^2))
#' check_derivatives(c(-1.2, 1), fr, gr_wrong)
#' try(minimise(c(-1.2, 1), fr, gr_wrong, control = list(check_derivatives = TRUE)))
#' @export
check_derivatives <- function(par, fn, gr = NULL, hess = NULL, hessvec = NULL, ...,
                              tolerance = 1e-3, parscale = 1) {
  check_common_args(par, fn)
  check_optional_function(gr, "gr")
  check_optional_function(hess, "hess")
  check_optional_function(hessvec, "hessvec")
  check_number(tolerance, "tolerance", lower = 0)
  common_checks$parscale(parscale, "parscale", length(par))
  funs <- bind_functions(par, fn, gr, hess, hessvec, ...)
  derivative_table(par, funs, tolerance, rep_len(as.double(parscale), length(par)))
}

# The check before a run, when `control$check_derivatives` asks for it.
check_start_derivatives <- function(par, funs, settings) {
  wanted <- settings$check_derivatives
  if (isFALSE(wanted)) return(invisible())
  # TRUE: the function's own default.
  tolerance <- if (isTRUE(wanted)) formals(check_derivatives)$tolerance else wanted
  parscale <- if (is.null(settings$parscale)) rep(1, length(par)) else settings$parscale
  table <- derivative_table(par, funs, tolerance, parscale)
  bad <- which(table$agrees %in% FALSE)
  if (length(bad) == 0L) return(invisible(table))
  row <- table[bad[1L], ]
  others <- table$derivative[bad[-1L]]
  quorvel_abort(
    sprintf(paste0("`%s` disagrees with central differences at the start point: at %s it ",
                   "gives %s where the differences give %s (relative error %s; tolerance %s ",
                   "beyond the differences' resolution %s)%s. Fix `%s`, or see ",
                   "check_derivatives() for the comparison."),
            row$derivative, if (grepl(",", row$component)) paste0("(", row$component, ")") else row$component,
            format(row$analytic, digits = 7L),
            format(row$numeric, digits = 7L), format(row$error, digits = 3L),
            format(tolerance), format(row$resolution, digits = 2L),
            if (length(others)) sprintf("; %s disagree%s too", paste0("`", others, "`", collapse = " and "),
                                        if (length(others) == 1L) "s" else "") else "",
            sub("\\$.*", "", row$derivative)),
    "derivatives", table = table)
}

# Every supplied derivative against differences: one row per derivative
# (its worst component), every component in the attribute "components".
derivative_table <- function(par, funs, tolerance, parscale) {
  x <- as.double(par)
  n <- length(x)
  labels <- names_or_index(par)
  start <- funs$fn(x)
  joint <- is.list(start)
  value_of <- if (joint) function(x) as_value(funs$fn(x)$value, "fn", strict = FALSE) else
    function(x) as_value(funs$fn(x), "fn", strict = FALSE)
  gradient_of <- if (!is.null(funs$gr)) function(x) as_gradient(funs$gr(x), n, "gr", FALSE) else
    if (joint) function(x) as_gradient(funs$fn(x)$gradient, n, "fn", FALSE, element = TRUE)
  steps <- .Machine$double.eps^(1 / 3) * pmax(abs(x), parscale)
  hessian <- if (!is.null(funs$hess)) list("hess", as_hessian(funs$hess(x), n, "hess", FALSE)) else
    if (joint && !is.null(start$hessian) && is.null(funs$gr)) {
      list("fn$hessian", as_hessian(start$hessian, n, "fn", FALSE, element = TRUE))
    }
  if (is.null(gradient_of)) {
    arg_error("gr", if (is.null(hessian) && is.null(funs$hessvec)) {
      "given (or `fn` must return a gradient): there is no derivative to check"
    } else {
      "given to check a Hessian, which is compared with differences of the gradient"
    })
  }
  parts <- list()
  parts[[if (!is.null(funs$gr)) "gr" else "fn$gradient"]] <-
    compare(gradient_of(x), differences(value_of, x, diag(steps, n), steps), labels, tolerance)
  if (!is.null(hessian)) {
    parts[[hessian[[1L]]]] <- compare(hessian[[2L]],
                                      differences(gradient_of, x, diag(steps, n), steps),
                                      outer(labels, labels, paste, sep = ", "), tolerance)
  }
  if (!is.null(funs$hessvec)) {
    parts[["hessvec"]] <- compare_products(funs$hessvec, gradient_of, x, steps, parscale, labels,
                                           tolerance)
  }
  worst_components(parts)
}

# Products with the coordinate directions for up to 10 parameters (the
# Hessian's columns), with three fixed directions beyond.
compare_products <- function(hessvec, gradient_of, x, steps, parscale, labels, tolerance) {
  n <- length(x)
  if (n <= 10L) {
    directions <- diag(n)
    size <- steps
    column <- labels
  } else {
    directions <- cbind(1, rep_len(c(1, -1), n), cos(seq_len(n))) * parscale
    size <- rep(.Machine$double.eps^(1 / 3) * max(1, abs(x) / parscale), 3L)
    column <- paste0("v", 1:3)
  }
  analytic <- vapply(seq_len(ncol(directions)), function(k) {
    as_gradient(hessvec(x, directions[, k]), n, "hessvec", FALSE)
  }, numeric(n))
  compare(analytic, differences(gradient_of, x, sweep(directions, 2L, size, "*"), size),
          outer(labels, column, paste, sep = ", "), tolerance)
}

# One row per derivative: the component that exceeds its allowance most.
worst_components <- function(parts) {
  tagged <- Map(function(name, d) cbind(derivative = name, d, stringsAsFactors = FALSE),
                names(parts), parts)
  components <- do.call(rbind, tagged)
  worst <- do.call(rbind, lapply(tagged, function(d) {
    badness <- d$excess
    badness[is.na(badness)] <- -Inf
    d[which.max(badness), , drop = FALSE]
  }))
  rownames(components) <- rownames(worst) <- NULL
  components$excess <- worst$excess <- NULL
  attr(worst, "components") <- components
  worst
}

# Central differences of `f` (vector- or number-valued) along each column
# of `moves`, with the step and twice the step: the estimate with the step,
# and the distance between the two, which bounds its truncation error
# (three times it for a smooth f) and shows rounding noise.  `size` is the
# length of each move, by which the change is divided.
differences <- function(f, x, moves, size) {
  size <- rep_len(size, ncol(moves))
  one <- lapply(seq_len(ncol(moves)), function(k) {
    m <- moves[, k]
    up <- f(x + m)
    down <- f(x - m)
    up2 <- f(x + 2 * m)
    down2 <- f(x - 2 * m)
    near <- (up - down) / (2 * size[k])
    far <- (up2 - down2) / (4 * size[k])
    # Rounding in the values themselves, which the two estimates may share.
    noise <- 8 * .Machine$double.eps * pmax(abs(up), abs(down), abs(up2), abs(down2)) / size[k]
    cbind(near, abs(far - near) + noise)
  })
  list(estimate = do.call(cbind, lapply(one, function(o) o[, 1L])),
       resolution = do.call(cbind, lapply(one, function(o) o[, 2L])))
}

# Componentwise comparison: the relative error, the resolution, and by how
# much the disagreement exceeds what is allowed (above 1: it disagrees).
compare <- function(analytic, numeric, labels, tolerance) {
  a <- as.vector(analytic)
  d <- as.vector(numeric$estimate)
  resolution <- as.vector(numeric$resolution)
  gap <- abs(a - d)
  size <- pmax(abs(a), abs(d))
  allowed <- tolerance * size + resolution
  excess <- ifelse(gap == 0, 0, gap / allowed)
  data.frame(component = as.vector(labels), analytic = a, numeric = d,
             error = ifelse(size == 0, 0, gap / size), resolution = resolution,
             agrees = ifelse(is.finite(excess), excess <= 1, NA), excess = excess,
             stringsAsFactors = FALSE)
}
