# The shape every method shares, and minimise() over them.

test_that("every method returns the shared result shape and solves the same problems", {
  problems <- list(quadratic = quad_problem(), rosenbrock = rosen_problem())
  for (method in method_names) {
    for (name in names(problems)) {
      p <- problems[[name]]
      res <- run_method(method, p, hessian = TRUE)
      label <- paste(method, name)
      expect_s3_class(res, "quorvel_result")
      expect_true(all(c("par", "value", "counts", "convergence", "message", "iterations",
                        "method", "hessian") %in% names(res)), label = label)
      expect_identical(class(res), c(res$method, "quorvel_result"), label = label)
      if (method != "minimise") expect_identical(res$method, method, label = label)
      expect_identical(res$convergence, 0L, label = label)
      expect_type(res$message, "character")
      expect_length(res$message, 1L)
      expect_type(res$iterations, "integer")
      expect_named(res$counts, c("function", "gradient", "hessian"))
      expect_type(res$counts, "integer")
      expect_equal(res$par, p$solution, tolerance = 1e-5, label = label)
      expect_equal(res$value, p$fn(res$par), tolerance = 1e-10, label = label)
      expect_equal(res$hessian, p$hessian, tolerance = 1e-3, label = label)
    }
  }
})

test_that("fnscale = -1 maximises, reporting values in fn's own sign", {
  p <- negate_problem(quad_problem())
  for (method in method_names) {
    res <- run_method(method, p, control = list(fnscale = -1), hessian = TRUE)
    expect_identical(res$convergence, 0L, label = method)
    expect_equal(res$par, p$solution, tolerance = 1e-5, label = method)
    expect_equal(res$value, 0, tolerance = 1e-9, label = method)
    expect_equal(res$hessian, p$hessian, tolerance = 1e-3, label = method)
  }
  # A larger fnscale only rescales: same answer, value in fn's units.
  q <- quad_problem()
  q$fn <- function(x) 1000 + sum((x - q$solution)^2)
  for (method in method_names) {
    res <- run_method(method, q, control = list(fnscale = 100))
    expect_equal(res$value, 1000, label = method)
  }
})

test_that("names of par reach every user function and label the result", {
  centre <- c(a = 1, b = -2)
  named <- function(f) function(x, ...) {
    stopifnot(identical(names(x), c("a", "b")))
    f(x, ...)
  }
  p <- list(
    fn = named(function(x) sum((x - centre)^2)),
    gr = named(function(x) 2 * (x - centre)),
    hess = named(function(x) diag(2, 2)),
    hessvec = named(function(x, v) 2 * v),
    start = c(a = 0, b = 0), solution = centre
  )
  for (method in method_names) {
    res <- run_method(method, p, hessian = TRUE)
    expect_named(res$par, c("a", "b"))
    expect_equal(res$par, centre, tolerance = 1e-6, label = method)
    expect_identical(dimnames(res$hessian), list(c("a", "b"), c("a", "b")), label = method)
  }
  # Without a Hessian function steihaug() differentiates the named gradient.
  res <- steihaug(c(a = 0, b = 0), p$fn, p$gr, hessian = TRUE)
  expect_equal(res$par, centre, tolerance = 1e-6)
  expect_named(res$gradient, c("a", "b"))
})

test_that("further arguments reach fn, and settings are never matched partially", {
  # Each extra argument is a prefix of an argument or setting of ours.
  p <- list(fn = function(x, u, co, me, lo) sum((x - u)^2) + co + me + lo,
            gr = function(x, u, co, me, lo) 2 * (x - u),
            hess = function(x, u, co, me, lo) diag(2, length(x)),
            hessvec = function(x, v, u, co, me, lo) 2 * v,
            start = c(0, 0))
  for (method in method_names) {
    res <- run_method(method, p, u = 3, co = 1, me = 2, lo = 0)
    expect_equal(res$par, c(3, 3), tolerance = 1e-6, label = method)
    expect_equal(res$value, 3, label = method)
  }
  expect_equal(bobyqa(c(0, 0), function(x, u) sum((x - u)^2), u = 3)$par, c(3, 3),
               tolerance = 1e-5)
})

test_that("a setting given as an argument is refused with a pointer to control", {
  f <- function(x) sum(x^2)
  err <- expect_bad_input(newuoa(c(1, 2), f, maxit = 5), "maxit")
  expect_match(conditionMessage(err), "control = list(maxit = 5)", fixed = TRUE)
  expect_bad_input(trust_region(c(1, 2), function(x) list(value = 1, gradient = x, hessian = diag(2)),
                                rinit = 2), "rinit")
  # An objective that takes the name itself gets it.
  g <- function(x, maxit) sum((x - maxit)^2)
  expect_equal(newuoa(c(0, 0), g, maxit = 2)$par, c(2, 2), tolerance = 1e-5)
})

test_that("unknown settings are errors that name them, with the setting meant where it is known", {
  f <- function(x) sum(x^2)
  cases <- list(
    list(quote(bobyqa(c(1, 2), f, control = list(maxfun = 10))), "control$maxfun", "use 'maxit'"),
    list(quote(steihaug(c(1, 2), f, function(x) 2 * x, control = list(gradTol = 1))),
         "control$gradTol", "use 'grad_tol'"),
    list(quote(trust_region(c(1, 2), f, control = list(colour = 1))), "control$colour", NA),
    list(quote(trust_region(c(1, 2), f, control = list(colour = 1, size = 2))), "control", NA),
    list(quote(newuoa(c(1, 2), f, control = list(1))), "control", NA),
    list(quote(newuoa(c(1, 2), f, control = list(maxit = 1, maxit = 2))), "control", NA)
  )
  for (case in cases) {
    err <- expect_bad_input(eval(case[[1]]), case[[2]])
    if (!is.na(case[[3]])) expect_match(conditionMessage(err), case[[3]], fixed = TRUE)
  }
})

test_that("bad common settings are refused, naming the setting", {
  f <- function(x) sum(x^2)
  cases <- list(list(trace = -1), list(maxit = 2.5), list(fnscale = 0), list(fnscale = NA),
                list(parscale = c(1, 0)), list(parscale = c(1, 1, 1)), list(history = "all"))
  for (control in cases) {
    expect_bad_input(newuoa(c(1, 2), f, control = control), paste0("control$", names(control)))
  }
})

test_that("parscale changes the coordinates the method works in, not the answer", {
  # Parameters of sizes 1e3 and 1e-3.
  centre <- c(2000, 0.003)
  f <- function(x) ((x[1] - centre[1]) / 1e3)^2 + ((x[2] - centre[2]) / 1e-3)^2
  g <- function(x) c(2 * (x[1] - centre[1]) / 1e6, 2 * (x[2] - centre[2]) / 1e-6)
  h <- function(x) diag(c(2 / 1e6, 2 / 1e-6))
  p <- list(fn = f, gr = g, hess = h, hessvec = function(x, v) h(x) %*% v,
            start = c(1000, 0.001))
  for (method in method_names) {
    res <- run_method(method, p, control = list(parscale = c(1e3, 1e-3)))
    expect_equal(res$par, centre, tolerance = 1e-6, label = method)
  }
})

test_that("an error in a user function reaches the caller as the user's own condition", {
  fails_on <- function(f, call) {
    force(f)
    calls <- 0L
    function(x, ...) {
      calls <<- calls + 1L
      if (calls == call) {
        stop(structure(class = c("domain_problem", "error", "condition"),
                       list(message = "outside the model's domain", call = NULL)))
      }
      f(x, ...)
    }
  }
  for (method in method_names) {
    p <- rosen_problem()
    p$fn <- fails_on(p$fn, 3L)
    caught <- tryCatch(run_method(method, p), domain_problem = function(e) e)
    expect_s3_class(caught, "domain_problem")
    expect_identical(conditionMessage(caught), "outside the model's domain")
  }
  for (method in c("trust_region", "steihaug")) {
    p <- rosen_problem()
    p$gr <- fails_on(p$gr, 2L)
    expect_error(run_method(method, p), class = "domain_problem")
  }
})

test_that("an objective that does not return one number is an error naming fn and its return", {
  cases <- list(
    list(value = "a", message = "`fn` must return a single number, but at the start point it returned \"a\""),
    list(value = NULL, message = "`fn` must return a single number, but at the start point it returned NULL"),
    list(value = numeric(0), message = "it returned double(0)"),
    list(value = c(1, 2), message = "it returned a double vector of length 2"),
    list(value = NA, message = "`fn` returned NA at the start point"),
    list(value = NaN, message = "`fn` returned NaN at the start point"),
    list(value = Inf, message = "`fn` returned Inf at the start point"),
    list(value = list(value = 1), message = "it returned a list of length 1")
  )
  p <- quad_problem()
  for (case in cases) {
    p$fn <- local({ v <- case$value; function(x) v })
    for (method in setdiff(method_names, "minimise")) {
      expect_error(run_method(method, p), case$message, fixed = TRUE,
                   label = paste(method, case$message))
    }
  }
  # The same in the list form of trust_region().
  expect_error(trust_region(c(1, 2), function(x) "a"),
               "`fn` must return list(value =, gradient =, hessian =)", fixed = TRUE)
  expect_error(trust_region(c(1, 2), function(x) list(value = 1, gradient = 1:2)),
               "without 'hessian'", fixed = TRUE)
  expect_error(trust_region(c(1, 2), function(x) list(value = NA, gradient = 1:2, hessian = diag(2))),
               "`fn` returned NA at the start point", fixed = TRUE)
  expect_error(trust_region(c(1, 2), function(x) list(value = 1, gradient = 1:3, hessian = diag(2))),
               "`fn` must return a gradient of 2 numbers", fixed = TRUE)
  expect_error(trust_region(c(1, 2), function(x) sum(x)),
               "trust_region() needs derivatives", fixed = TRUE)
  # Derivatives of the wrong shape name their function.
  q <- quad_problem()
  expect_error(trust_region(q$start, q$fn, function(x) 1, q$hess), "`gr` must return 3 numbers")
  expect_error(trust_region(q$start, q$fn, q$gr, function(x) diag(2)),
               "`hess` must return a 3 by 3 numeric matrix, but at the start point it returned a 2 by 2 matrix")
  expect_error(steihaug(q$start, q$fn, function(x) c(1, NA, 1)), "`gr` returned a gradient with NA")
})

test_that("a non-finite value after the start is a failed point, never convergence", {
  # x - log(x) has its minimum at 1; the first Newton step from 3 lands at -3.
  f <- function(x) if (x[1] <= 0) NaN else x[1] - log(x[1])
  g <- function(x) if (x[1] <= 0) NaN else 1 - 1 / x[1]
  h <- function(x) matrix(if (x[1] <= 0) NaN else 1 / x[1]^2, 1, 1)
  res <- trust_region(3, f, g, h, control = list(rinit = 10))
  expect_identical(res$convergence, 0L)
  expect_equal(res$par, 1, tolerance = 1e-6)
  expect_false(all(res$path$accepted))
  expect_true(any(is.infinite(res$path$rho)))

  res <- steihaug(3, f, g, h, control = list(rinit = 10))
  expect_identical(res$convergence, 0L)
  expect_equal(res$par, 1, tolerance = 1e-6)

  # Infinite or NA values and non-finite derivatives are treated alike.
  for (bad in list(NA, Inf, -Inf)) {
    f2 <- function(x) if (x[1] <= 0) bad else x[1] - log(x[1])
    res <- trust_region(3, f2, g, h, control = list(rinit = 10))
    expect_equal(res$par, 1, tolerance = 1e-6, label = format(bad))
  }
  g2 <- function(x) if (x[1] <= 0) NA else 1 - 1 / x[1]
  expect_equal(trust_region(3, function(x) x - log(abs(x)), g2, h, control = list(rinit = 10))$par,
               1, tolerance = 1e-6)

  res <- newuoa(c(3, 3), function(x) if (any(x <= 0)) NA else sum(x - log(x)),
                control = list(rhobeg = 2))
  expect_identical(res$convergence, 0L)
  expect_equal(res$par, c(1, 1), tolerance = 1e-5)
})

test_that("minimise() chooses the method from what it is given", {
  p <- rosen_problem()
  list_form <- function(x) list(value = p$fn(x), gradient = p$gr(x), hessian = p$hess(x))
  cases <- list(
    list(quote(minimise(p$start, p$fn, p$gr, p$hess)), "trust_region"),
    list(quote(minimise(p$start, p$fn, p$gr)), "steihaug"),
    list(quote(minimise(p$start, p$fn, p$gr, hessvec = p$hessvec)), "steihaug"),
    list(quote(minimise(p$start, p$fn)), "newuoa"),
    list(quote(minimise(p$start, list_form)), "trust_region"),
    list(quote(minimise(p$start, p$fn, lower = -2)), "bobyqa"),
    list(quote(minimise(p$start, p$fn, p$gr, p$hess, upper = c(0.5, 2))), "trust_region"),
    list(quote(minimise(p$start, p$fn, p$gr, upper = c(0.5, 2))), "steihaug"),
    list(quote(minimise(p$start, list_form, upper = c(0.5, 2))), "trust_region")
  )
  for (case in cases) {
    res <- eval(case[[1]])
    expect_identical(res$method, case[[2]], label = deparse(case[[1]]))
    expect_identical(res$convergence, 0L, label = deparse(case[[1]]))
  }
  # The evaluation made to tell a list from a number is the run's first.
  rec <- point_recorder(p$fn)
  res <- minimise(p$start, rec$fn)
  expect_identical(res$counts[["function"]], length(rec$points()))
  rec <- point_recorder(list_form)
  res <- minimise(p$start, rec$fn)
  expect_identical(res$counts[["function"]], length(rec$points()))
})

test_that("minimise() refuses what the chosen method cannot honour", {
  p <- rosen_problem()
  cases <- list(
    list(quote(minimise(p$start, p$fn, method = "newuoa", lower = 0)),
         'method = "newuoa" cannot honour bounds'),
    list(quote(minimise(p$start, p$fn, method = "steihaug")), 'method = "steihaug" needs the gradient'),
    list(quote(minimise(p$start, p$fn, p$gr, method = "trust_region")),
         "trust_region() needs both `gr` and `hess`"),
    list(quote(minimise(p$start, p$fn, method = "newton")), "`method` must be NULL or one of"),
    list(quote(minimise(p$start, p$fn, p$gr, hessvec = p$hessvec, method = "trust_region")),
         'method = "trust_region" needs the Hessian')
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("optim()'s method names are refused with the method of ours that does the job", {
  p <- rosen_problem()
  interval <- function(x) (x - 2)^2
  cases <- list(
    list(args = list(p$start, p$fn, p$gr, method = "BFGS"), ours = "steihaug"),
    list(args = list(p$start, p$fn, p$gr, p$hess, method = "BFGS"), ours = "trust_region"),
    list(args = list(p$start, p$fn, method = "BFGS"), ours = "newuoa"),
    list(args = list(p$start, p$fn, p$gr, method = "CG"), ours = "steihaug"),
    list(args = list(p$start, p$fn, p$gr, method = "L-BFGS-B"), ours = "steihaug"),
    list(args = list(p$start, p$fn, p$gr, method = "L-BFGS-B", lower = -2, upper = 2), ours = "bobyqa"),
    list(args = list(p$start, p$fn, method = "Nelder-Mead"), ours = "newuoa"),
    list(args = list(p$start, p$fn, method = "nelder-mead", lower = -2), ours = "bobyqa"),
    list(args = list(1, interval, method = "Brent", lower = 0, upper = 5), ours = "bobyqa"),
    list(args = list(p$start, p$fn, method = "SANN"), ours = NULL)
  )
  for (case in cases) {
    err <- expect_error(do.call(minimise, case$args), class = "quorvel_error_bad_input")
    expect_identical(err$argument, "method")
    if (is.null(case$ours)) {
      expect_match(conditionMessage(err), "multistart()", fixed = TRUE)
      next
    }
    expect_match(conditionMessage(err), sprintf('method = "%s"', case$ours), fixed = TRUE)
    # The advice works for the same call.
    res <- do.call(minimise, utils::modifyList(case$args, list(method = case$ours)))
    expect_identical(res$convergence, 0L, label = paste(case$args$method, case$ours))
  }
})

test_that("code written for optim() reads a minimise() result", {
  fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
  grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
  ours <- minimise(c(-1.2, 1), fr, grr, hessian = TRUE)
  theirs <- optim(c(-1.2, 1), fr, grr, method = "BFGS", hessian = TRUE)
  for (nm in c("par", "value", "counts", "convergence", "message", "hessian")) {
    expect_true(nm %in% names(ours), label = nm)
  }
  expect_identical(names(ours$counts)[1:2], names(theirs$counts))
  expect_equal(ours$par, theirs$par, tolerance = 1e-3)
  expect_equal(ours$hessian, theirs$hessian, tolerance = 1e-2)
})

test_that("print and summary show the run with names, abbreviating long vectors", {
  res <- minimise(c(a = -1.2, b = 1), rosen_problem()$fn, rosen_problem()$gr)
  out <- capture.output(print(res))
  expect_match(out[1], "Steihaug-Toint")
  expect_true(any(grepl("Convergence: 0", out)))
  expect_true(any(grepl("^ *a +b *$", out)))
  s <- summary(res)
  expect_s3_class(s, "summary.quorvel_result")
  expect_identical(rownames(s$parameters), c("a", "b"))
  expect_output(print(s), "Hessian|gradient")

  wide <- newuoa(seq(0.1, 5, length.out = 60), function(x) sum((x - seq_len(60) / 7)^2),
                 control = list(maxit = 200))
  out <- withr_width(40, capture.output(print(wide)))
  expect_true(all(nchar(out) <= 40))
  expect_true(any(grepl("more \\(60 in all\\)", out)))
})

test_that("with several bad arguments the first in the signature is named", {
  q <- function(x) sum(x^2)
  cases <- list(
    list(quote(trust_region(1, q, gr = 1, hessian = NA)), "`gr` must be a function"),
    list(quote(steihaug(1, q, hessian = NA)), "needs the gradient `gr`"),
    list(quote(minimise(1, q, hess = "h", hessian = NA)), "`hess` must be a function"),
    list(quote(newuoa("a", q, hessian = NA)), "`par` must be a non-empty numeric vector")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})
