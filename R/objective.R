# How the user's functions are called.  The native solvers see only the
# functions built here: they put the names of `par` on every point, pass
# the user's further arguments, map the solver's coordinates y = x / parscale
# to the user's x, divide by fnscale, check what the user's functions
# return, and record or print each evaluation when asked.

# What a user function returned, in a few words, for error messages.
describe_value <- function(v) {
  if (is.null(v)) return("NULL")
  if (is.function(v)) return("a function")
  if (is.list(v)) {
    nm <- names(v)
    return(sprintf("a list of length %d%s", length(v),
                   if (length(nm)) sprintf(" (names %s)", paste(nm, collapse = ", ")) else ""))
  }
  type <- if (is.factor(v)) "factor" else typeof(v)
  if (length(v) == 0L) return(sprintf("%s(0)", type))
  shown <- paste(utils::head(deparse(v, width.cutoff = 40L, nlines = 1L), 1L), collapse = "")
  if (nchar(shown) > 40L) shown <- paste0(substr(shown, 1L, 37L), "...")
  if (length(v) == 1L) sprintf("%s", shown) else
    sprintf("a %s vector of length %d", type, length(v))
}

# The user's functions with the names of `par` put on their first argument
# and the user's further arguments bound after it, so that the runners below
# never see `...` (whose names could otherwise match their own arguments).
# The formals are dotted for the same reason.
bind_functions <- function(.par, .fn, .gr = NULL, .hess = NULL, .hessvec = NULL, ...) {
  par_names <- names(.par)
  # Nothing to bind, the usual case: the user's own functions serve as they are.
  if (is.null(par_names) && ...length() == 0L) {
    return(list(fn = .fn, gr = .gr, hess = .hess, hessvec = .hessvec))
  }
  list(fn = user_function(.fn, par_names, ...), gr = user_function(.gr, par_names, ...),
       hess = user_function(.hess, par_names, ...),
       hessvec = user_function2(.hessvec, par_names, ...))
}

user_function <- function(.f, .names, ...) {
  if (is.null(.f)) return(NULL)
  force(.f)
  if (is.null(.names)) {
    if (...length() == 0L) return(.f)
    return(function(x) .f(x, ...))
  }
  force(.names)
  if (...length() == 0L) {
    return(function(x) {
      names(x) <- .names
      .f(x)
    })
  }
  function(x) {
    names(x) <- .names
    .f(x, ...)
  }
}

# Same for a function of the point and a direction (Hessian-vector products).
user_function2 <- function(.f, .names, ...) {
  if (is.null(.f)) return(NULL)
  force(.f)
  force(.names)
  function(x, v) {
    names(x) <- .names
    .f(x, v, ...)
  }
}

# A value of `fn` as one double.  At the start point (`strict`) it must be
# finite; later only its shape is checked: NA, NaN and infinite values are
# the solvers' to handle as failed points.
as_value <- function(v, fn_name, strict) {
  if (!(is.numeric(v) || is.logical(v)) || length(v) != 1L || is.factor(v)) {
    quorvel_abort(sprintf("`%s` must return a single number, but %s it returned %s.", fn_name,
                 if (strict) "at the start point" else "during the run", describe_value(v)), "objective")
  }
  v <- as.double(v)
  if (strict && !is.finite(v)) {
    quorvel_abort(sprintf(paste("`%s` returned %s at the start point; the start must have",
                       "a finite value."), fn_name, format(v)), "objective")
  }
  v
}

# A finite start value that fnscale makes infinite would be reported as an
# infinite value of fn; say that the scale is at fault.
check_scaled_start <- function(v, fnscale, fn_name) {
  if (is.finite(v / fnscale)) return(invisible())
  quorvel_abort(sprintf(paste("`%s` returned %s at the start point, which divided by",
                              "`control$fnscale` (%s) is not finite: use a larger fnscale."),
                        fn_name, format(v), format(fnscale)), "bad_input",
                argument = "control$fnscale")
}

# A gradient of length n (or a Hessian of order n) as doubles.
# `element`: the gradient is an element of fn's list rather than gr's result.
as_gradient <- function(g, n, gr_name, strict, element = FALSE) {
  if (!(is.numeric(g) || is.logical(g)) || length(g) != n) {
    quorvel_abort(sprintf("`%s` must return %s%d number%s (one per parameter), but %s it returned %s.",
                 gr_name, if (element) "a gradient of " else "", n, if (n == 1L) "" else "s",
                 if (strict) "at the start point" else "during the run", describe_value(g)), "objective")
  }
  g <- as.double(g)
  if (strict && !all(is.finite(g))) {
    quorvel_abort(sprintf("`%s` returned a gradient with NA, NaN or infinite elements at the start point.",
                 gr_name), "objective")
  }
  g
}

as_hessian <- function(h, n, hess_name, strict, element = FALSE) {
  d <- dim(h)
  if (!(is.numeric(h) || is.logical(h)) || length(d) != 2L || d[1L] != n || d[2L] != n) {
    quorvel_abort(sprintf("`%s` must return %sa %d by %d numeric matrix, but %s it returned %s.",
                 hess_name, if (element) "as Hessian " else "", n, n, if (strict) "at the start point" else "during the run",
                 if (length(d) == 2L) sprintf("a %d by %d matrix", d[1L], d[2L]) else describe_value(h)), "objective")
  }
  storage.mode(h) <- "double"
  if (strict && !all(is.finite(h))) {
    quorvel_abort(sprintf("`%s` returned a Hessian with NA, NaN or infinite elements at the start point.",
                 hess_name), "objective")
  }
  h
}

# Value-only objective in the solver's coordinates, for the derivative-free
# methods and the Steihaug-Toint value calls.  `first`, when given, is the
# already checked value at the start point, returned for the first call
# instead of evaluating `fn` again there.  `to_user`, when given, maps the
# solver's point to the user's in place of y * parscale.
solver_value_function <- function(f, n, settings, monitor, first = NULL, fn_name = "fn",
                                  to_user = NULL) {
  parscale <- settings$parscale
  fnscale <- settings$fnscale
  checked <- !is.null(first)
  function(y) {
    x <- if (!is.null(to_user)) to_user(y) else if (is.null(parscale)) y else y * parscale
    if (!is.null(first)) {
      v <- first
      first <<- NULL
    } else {
      v <- as_value(f(x), fn_name, strict = !checked)
      if (!checked && fnscale != 1) check_scaled_start(v, fnscale, fn_name)
      checked <<- TRUE
      if (!is.null(monitor)) monitor$add(x, v)
    }
    if (fnscale == 1) v else v / fnscale
  }
}

# A setting passed as a further argument (`maxit = 5` instead of
# `control = list(maxit = 5)`) would reach the user's function; unless one of
# those functions takes an argument of that name, say where it belongs.
check_dots <- function(method, functions, ...) {
  given <- ...names()
  if (is.null(given)) return(invisible())
  for (i in which(given %in% setting_names(method))) {
    nm <- given[i]
    takes <- vapply(functions, function(f) {
      if (is.null(f) || is.primitive(f)) return(FALSE)
      args <- names(formals(f))
      nm %in% args || "..." %in% args
    }, logical(1))
    if (!any(takes)) {
      value <- paste(deparse(...elt(i), width.cutoff = 30L, nlines = 1L), collapse = "")
      quorvel_abort(sprintf("`%s` is a setting, not an argument of `fn`: give it as control = list(%s = %s).",
                   nm, nm, value), "bad_input", argument = nm)
    }
  }
  invisible()
}
