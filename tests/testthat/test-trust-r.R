# The .Call binding of the trust-region minimiser and the evaluator that
# calls and checks the R objective.

good_grad <- c(1, 2)
good_hess <- diag(2)

test_that("every malformed objective result is rejected with its own message", {
  cases <- list(
    list(3, "objfun returned object that is not a list"),
    list(NULL, "objfun returned list that does not have a component 'value'"),
    list(list(1, c(1, 2), diag(2)), "objfun returned list that does not have a component 'value'"),
    list(list(Value = 1, gradient = good_grad, hessian = good_hess),
         "objfun returned list that does not have a component 'value'"),
    list(list(value = "1"), "objfun returned value that is not numeric"),
    list(list(value = factor("a")), "objfun returned value that is not numeric"),
    list(list(value = c(1, 2)), "objfun returned value that is not scalar"),
    list(list(value = numeric(0)), "objfun returned value that is not scalar"),
    list(list(value = NA), "objfun returned value that is NA or NaN"),
    list(list(value = NA_integer_), "objfun returned value that is NA or NaN"),
    list(list(value = NaN), "objfun returned value that is NA or NaN"),
    list(list(value = -Inf), "objfun returned -Inf value in minimization"),
    list(list(value = Inf), "objfun returned +Inf value in maximization", FALSE),
    list(list(value = 1, hessian = good_hess),
         "objfun returned list without component 'gradient' when value is finite"),
    list(list(value = 1, gradient = c("1", "2"), hessian = good_hess),
         "objfun returned gradient that is not numeric"),
    list(list(value = 1, gradient = 1, hessian = good_hess),
         "objfun returned gradient that is not vector of length 2"),
    list(list(value = 1, gradient = c(1, Inf), hessian = good_hess),
         "objfun returned gradient not having all elements finite"),
    list(list(value = 1, gradient = c(NA_integer_, 1L), hessian = good_hess),
         "objfun returned gradient not having all elements finite"),
    list(list(value = 1, gradient = good_grad),
         "objfun returned list without component 'hessian' when value is finite"),
    list(list(value = 1, gradient = good_grad, hessian = matrix("a", 2, 2)),
         "objfun returned hessian that is not numeric"),
    list(list(value = 1, gradient = good_grad, hessian = c(1, 0, 0, 1)),
         "objfun returned hessian that is not matrix"),
    list(list(value = 1, gradient = good_grad, hessian = matrix(0, 2, 3)),
         "objfun returned hessian that is not 2 by 2 matrix"),
    # The size is judged before the entries.
    list(list(value = 1, gradient = good_grad, hessian = matrix(Inf, 3, 3)),
         "objfun returned hessian that is not 2 by 2 matrix"),
    list(list(value = 1, gradient = good_grad, hessian = matrix(c(1, NaN, 0, 1), 2, 2)),
         "objfun returned hessian not having all elements finite")
  )
  for (case in cases) {
    find_minimum <- if (length(case) > 2L) case[[3]] else TRUE
    err <- tryCatch(run_binding(returning(case[[1]]), parinit = c(1, 1),
                                find_minimum = find_minimum),
                    error = function(e) e)
    expect_identical(conditionMessage(err), case[[2]], info = deparse(case[[1]]))
    expect_identical(class(err), c("TrustValidationError", "C++Error", "error", "condition"))
  }
})

test_that("acceptable variants of the result are converted, extra components ignored", {
  # max_iter = 0: the start point is evaluated twice and handed back as read.
  cases <- list(
    list(list(value = TRUE, gradient = c(0, 0), hessian = diag(2)), 1, c(0, 0), diag(2)),
    list(list(value = 2L, gradient = matrix(c(1, 2), 2, 1), hessian = diag(2), note = "x"),
         2, c(1, 2), diag(2)),
    list(list(hessian = matrix(1:4, 2, 2), gradient = c(TRUE, FALSE), value = 3, value = NA),
         3, c(1, 0), matrix(as.double(1:4), 2, 2))
  )
  for (case in cases) {
    res <- run_binding(returning(case[[1]]), parinit = c(0, 0), max_iter = 0L)
    expect_identical(res$value, case[[2]])
    expect_identical(res$gradient, case[[3]])
    expect_identical(res$hessian, case[[4]])
  }
})

test_that("an infinite value in the permitted direction needs no derivatives", {
  # At the start point it makes the start infeasible...
  for (find_minimum in c(TRUE, FALSE)) {
    bad <- list(value = if (find_minimum) Inf else -Inf)
    err <- tryCatch(run_binding(returning(bad), find_minimum = find_minimum),
                    error = function(e) e)
    expect_identical(conditionMessage(err), "parinit not feasible")
    expect_identical(class(err),
                     c("TrustInfeasibleStartError", "C++Error", "error", "condition"))
  }
  # ...and at a trial point it rejects the step and quarters the radius.
  walled <- function(x) if (x[1] > 0.5) list(value = Inf) else {
    list(value = -x[1], gradient = c(-1, 0), hessian = diag(0, 2))
  }
  res <- run_binding(walled, parinit = c(0, 0), rinit = 1, max_iter = 2L, record_path = TRUE)
  expect_identical(res$valtry[1], Inf)
  expect_identical(res$rho[1], -Inf)
  expect_identical(res$accept, c(FALSE, TRUE))
  expect_identical(res$r, c(1, 0.25))
  expect_identical(res$argpath[2, ], c(0, 0))
  expect_equal(res$argument, c(0.25, 0))
})

test_that("a successful run returns six elements, or sixteen with the path", {
  res <- run_binding(rosenbrock)
  expect_named(res, c("value", "gradient", "hessian", "argument", "converged", "iterations"))
  expect_type(res$value, "double")
  expect_null(dim(res$gradient))
  expect_identical(dim(res$hessian), c(2L, 2L))
  expect_true(res$converged)
  expect_type(res$iterations, "integer")

  res <- run_binding(rosenbrock, record_path = TRUE)
  path_names <- c("argpath", "argtry", "steptype", "accept", "r", "rho", "valpath",
                  "valtry", "preddiff", "stepnorm")
  expect_named(res, c("value", "gradient", "hessian", "argument", "converged", "iterations",
                      path_names))
  k <- res$iterations
  expect_identical(dim(res$argpath), c(k, 2L))
  expect_identical(dim(res$argtry), c(k, 2L))
  expect_type(res$steptype, "character")
  expect_true(all(res$steptype %in% c("Newton", "easy-easy", "hard-easy", "hard-hard")))
  expect_type(res$accept, "logical")
  expect_identical(lengths(res[path_names[-(1:2)]]), setNames(rep(k, 8L), path_names[-(1:2)]))
  expect_identical(res$argpath[1, ], c(-1.2, 1))

  # No iteration: empty path of the right shapes.
  res <- run_binding(rosenbrock, max_iter = 0L, record_path = TRUE)
  expect_identical(res$iterations, 0L)
  expect_false(res$converged)
  expect_identical(dim(res$argpath), c(0L, 2L))
  expect_identical(dim(res$argtry), c(0L, 2L))
  expect_identical(unname(lengths(res[path_names[-(1:2)]])), rep(0L, 8L))
})

test_that("a failure at the start point warns and returns the four-element list", {
  for (record_path in c(FALSE, TRUE)) {
    start <- c(-1L, 2L)  # integer start: handed back converted to double
    expect_warning(res <- run_binding(failing_on_call(rosenbrock, 1L), parinit = start,
                                      record_path = record_path),
                   "^error in first call to objfun$")
    expect_named(res, c("error", "argument", "converged", "iterations"))
    expect_s3_class(res$error, "try-error")
    expect_match(res$error, "objective broke on call 1")
    expect_identical(res$argument, c(-1, 2))
    expect_false(res$converged)
    expect_identical(res$iterations, 0L)
  }
})

test_that("a failure at a trial point returns that point without a warning", {
  # Call 2 is the first trial point.
  expect_no_warning(res <- run_binding(failing_on_call(rosenbrock, 2L), record_path = TRUE))
  expect_named(res, c("error", "argument", "converged", "iterations", "argpath", "argtry",
                      "steptype", "accept", "r", "rho", "valpath", "valtry", "preddiff",
                      "stepnorm"))
  expect_s3_class(res$error, "try-error")
  full <- run_binding(rosenbrock, record_path = TRUE)
  expect_identical(res$argument, full$argtry[1, ])
  expect_false(res$converged)
  expect_identical(res$iterations, 1L)
  expect_identical(res$argpath, full$argpath[1, , drop = FALSE])
  expect_identical(dim(res$argtry), c(0L, 2L))
  expect_equal(res$valpath, 24.2)
  expect_length(res$steptype, 0L)
})

test_that("a failure in the final evaluation keeps the answer and warns after the list", {
  full <- run_binding(rosenbrock, record_path = TRUE)
  final_call <- full$iterations + 2L
  expect_warning(res <- run_binding(failing_on_call(rosenbrock, final_call), record_path = TRUE),
                 "^error in last call to objfun$")
  expect_named(res, c("error", "argument", "converged", "iterations", "argpath", "argtry",
                      "steptype", "accept", "r", "rho", "valpath", "valtry", "preddiff",
                      "stepnorm"))
  expect_identical(res$argument, full$argument)
  expect_true(res$converged)
  expect_identical(res$iterations, full$iterations)
  expect_identical(res$argtry, full$argtry)
  # Without the path, and stopped by the iteration limit.
  expect_warning(res <- run_binding(failing_on_call(rosenbrock, 2L), max_iter = 0L),
                 "^error in last call to objfun$")
  expect_named(res, c("error", "argument", "converged", "iterations"))
  expect_false(res$converged)
  expect_identical(res$argument, c(-1.2, 1))
})

test_that("the user's own conditions reach the caller's handlers unchanged", {
  cond <- structure(class = c("my_objective_error", "error", "condition"),
                    list(message = "from the objective", call = NULL))
  throwing <- function(x) stop(cond)

  # An error escaping the caller (no try) ends the run as that very condition.
  bare_caller <- function(objfun, x) objfun(x)
  caught <- tryCatch(run_binding(throwing, caller = bare_caller), error = function(e) e)
  expect_identical(caught, cond)

  # Under the package's try, the error becomes the failure result; try keeps
  # the very condition object.
  expect_warning(res <- run_binding(throwing), "error in first call to objfun")
  expect_identical(attr(res$error, "condition"), cond)

  # A condition stop() signals without the "error" class is not try's to
  # catch: it reaches the caller's handler for its own class.
  abort <- structure(class = c("my_abort", "condition"),
                     list(message = "user abort", call = NULL))
  calls <- 0L
  aborting <- function(x) {
    calls <<- calls + 1L
    if (calls == 3L) stop(abort)
    rosenbrock(x)
  }
  caught <- tryCatch(run_binding(aborting), my_abort = function(c) c)
  expect_identical(caught, abort)

  # A warning from inside the objective, taken by an exiting handler.
  warned <- function(x) {
    warning(structure(class = c("my_warning", "warning", "condition"),
                      list(message = "careful", call = NULL)))
    rosenbrock(x)
  }
  caught <- tryCatch(run_binding(warned), my_warning = function(w) w)
  expect_identical(conditionMessage(caught), "careful")

  # The package's own warning, taken by an exiting handler or made an error.
  caught <- tryCatch(run_binding(throwing), warning = function(w) w)
  expect_identical(conditionMessage(caught), "error in first call to objfun")
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(run_binding(throwing), "error in first call to objfun")
  options(old)

  # Nothing is left over: the next run is normal.
  expect_true(run_binding(rosenbrock)$converged)
})

test_that("the binding and the C entry point make the same run on Rosenbrock", {
  settings <- list(
    list(start = c(-1.2, 1), rinit = 1, rmax = 5, max_iter = 100L, find_minimum = TRUE),
    list(start = c(2, -1), rinit = 0.1, rmax = 1, max_iter = 100L, find_minimum = TRUE),
    list(start = c(-1.2, 1), rinit = 1, rmax = 5, max_iter = 4L, find_minimum = TRUE),
    list(start = c(0.5, 0.5), rinit = 0.5, rmax = 5, max_iter = 3L, find_minimum = FALSE)
  )
  same <- c("argument", "value", "gradient", "hessian", "converged", "iterations", "argpath",
            "argtry", "steptype", "accept", "r", "rho", "valpath", "valtry", "stepnorm")
  for (s in settings) {
    c_run <- Quorvel:::trust_solve_c_rosenbrock_test(s$start, s$rinit, s$rmax, s$max_iter,
                                                     2^-26, 2^-26, s$find_minimum, TRUE)
    r_run <- run_binding(rosenbrock, s$start, s$rinit, s$rmax, NULL, s$max_iter, 2^-26, 2^-26,
                         s$find_minimum, TRUE)
    expect_identical(c_run$rc, 0L)
    expect_gt(r_run$iterations, 2L)
    for (nm in same) expect_identical(r_run[[nm]], c_run[[nm]], info = nm)
    # The C record reports predicted changes in the caller's sign, the R
    # binding in the engine's minimisation sign.
    sign <- if (s$find_minimum) 1 else -1
    expect_identical(r_run$preddiff, sign * c_run$preddiff)
  }
})

test_that("maximising the negated function retraces minimisation step for step", {
  mn <- run_binding(rosenbrock, record_path = TRUE)
  mx <- run_binding(negated(rosenbrock), find_minimum = FALSE, record_path = TRUE)
  for (nm in c("argument", "converged", "iterations", "argpath", "argtry", "steptype",
               "accept", "r", "rho", "stepnorm", "preddiff")) {
    expect_identical(mx[[nm]], mn[[nm]], info = nm)
  }
  for (nm in c("value", "gradient", "hessian", "valpath", "valtry")) {
    expect_identical(mx[[nm]], -mn[[nm]], info = nm)
  }
  expect_true(all(mx$preddiff <= 0))
})

test_that("scale NULL and scale of ones make the same run; other scales act per coordinate", {
  plain <- run_binding(rosenbrock, record_path = TRUE)
  ones <- run_binding(rosenbrock, scale = c(1, 1), record_path = TRUE)
  expect_identical(ones, plain)

  s <- c(4, 0.5)
  scaled <- run_binding(rosenbrock, scale = s, record_path = TRUE)
  expect_true(scaled$converged)
  expect_equal(scaled$argument, c(1, 1), tolerance = 1e-6)
  # Steps are taken in scaled coordinates: x_try = x + p / s, |p| recorded.
  p <- (scaled$argtry - scaled$argpath) * rep(s, each = nrow(scaled$argtry))
  expect_equal(sqrt(rowSums(p^2)), scaled$stepnorm, tolerance = 1e-12)
  expect_false(identical(scaled$argtry, plain$argtry))
})

test_that("arguments the binding cannot convert are refused before the run", {
  called <- counting(rosenbrock)
  cases <- list(
    list(scale = "a", "Not compatible with requested type"),
    list(max_iter = 1:2, "Expecting a single value"),
    list(objfun = "rosenbrock", "Cannot convert object to a function")
  )
  for (case in cases) {
    args <- list(objfun = called)
    args[names(case)[1]] <- case[1]
    expect_error(do.call(run_binding, args), case[[2]], fixed = TRUE)
  }
  expect_identical(attr(called, "count")(), 0L)
})

test_that("a run that ends in an R condition keeps nothing of it alive", {
  bare_caller <- function(objfun, x) objfun(x)
  endings <- list(
    # an R error escaping the objective's caller
    list(function(x) stop("boom"), bare_caller, function(e) NULL),
    # a malformed result
    list(function(x) list(value = "boom"), Quorvel:::objfun_caller, function(e) NULL),
    # the failure warning, taken by an exiting handler
    list(function(x) stop("boom"), Quorvel:::objfun_caller, NULL)
  )
  for (ending in endings) {
    finalized <- FALSE
    local({
      holder <- new.env()
      reg.finalizer(holder, function(e) finalized <<- TRUE)
      objfun <- ending[[1]]
      environment(objfun) <- holder
      if (is.null(ending[[3]])) {
        tryCatch(run_binding(objfun, caller = ending[[2]]), warning = function(w) NULL)
      } else {
        tryCatch(run_binding(objfun, caller = ending[[2]]), error = ending[[3]])
      }
    })
    gc()
    expect_true(finalized)
  }
})

test_that("an infeasible value at the final evaluation is never reported as convergence", {
  # The run converges after three evaluations; the objective then turns
  # infeasible (as one with state or noise can) at the final evaluation.
  for (maximise in c(FALSE, TRUE)) {
    sign <- if (maximise) -1 else 1
    calls <- 0
    obj <- function(x) {
      calls <<- calls + 1
      if (calls >= 4) return(list(value = sign * Inf))
      list(value = sign * sum(x^2), gradient = sign * 2 * x, hessian = sign * diag(2, 2))
    }
    res <- Quorvel:::trust_solve_r(obj, function(f, x) f(x), c(1, 2), 10, 100, NULL, 50L,
                                   1e-8, 1e-8, !maximise, FALSE)
    expect_identical(calls, 4)
    expect_identical(res$value, sign * Inf)
    expect_false(res$converged)
  }
})
