# steihaug() and the .Call routine behind it.

rosen_fn <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
rosen_gr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
rosen_hess <- function(x) {
  matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2)
}
rosen_hessvec <- function(x, v) drop(rosen_hess(x) %*% v)

# Every key the routine reads, with the values steihaug() uses by default
# (without the trace).
full_control <- function(...) {
  control <- Quorvel:::steihaug_native_control(Quorvel:::method_settings("steihaug", list(), 2L))
  control$trace <- FALSE
  changes <- list(...)
  control[names(changes)] <- changes
  control
}

solve_r <- function(par = c(-1.2, 1), fn = rosen_fn, gr = rosen_gr, hess = rosen_hess,
                    hessvec = NULL, control = full_control()) {
  .Call(Quorvel:::`_Quorvel_steihaug_solve_r`, par, fn, gr, hess, hessvec, control)
}

test_that("steihaug() minimises Rosenbrock in both curvature modes", {
  dense <- steihaug(c(-1.2, 1), rosen_fn, rosen_gr, hess = rosen_hess)
  prod <- steihaug(c(-1.2, 1), rosen_fn, rosen_gr, hessvec = rosen_hessvec)
  fd <- steihaug(c(-1.2, 1), rosen_fn, rosen_gr)
  for (res in list(dense, prod, fd)) {
    expect_s3_class(res, c("steihaug", "quorvel_result"))
    expect_identical(res$convergence, 0L)
    expect_identical(res$stop_test, "GradientTolerance")
    expect_equal(res$par, c(1, 1), tolerance = 1e-7)
    expect_lte(sqrt(sum(res$gradient^2)), 1e-6)
  }
  # The same steps, up to the rounding of the two ways to form H v.
  expect_identical(dense$iterations, prod$iterations)
  expect_equal(dense$par, prod$par, tolerance = 1e-10)
  expect_identical(dense$counts[c("function", "gradient")], prod$counts[c("function", "gradient")])
  expect_identical(dense$counts[["hessian"]], dense$iterations)
  expect_identical(dense$hessvec_count, 0L)
  expect_identical(prod$counts[["hessian"]], NA_integer_)
  expect_gt(prod$hessvec_count, 0L)
  # Differences of the gradient cost one gradient call per product.
  expect_identical(fd$counts[["gradient"]] - fd$iterations - 1L, fd$hessvec_count)
  expect_output(print(prod), "gradient norm fell to grad_tol")
})

test_that("steihaug() passes ... to every user function and solves a quadratic", {
  set.seed(3)
  n <- 30
  M <- matrix(rnorm(n * n), n)
  A <- crossprod(M) + diag(n)
  b <- rnorm(n)
  fn <- function(x, A, b) sum(b * x) + 0.5 * sum(x * (A %*% x))
  gr <- function(x, A, b) b + drop(A %*% x)
  hess <- function(x, A, b) A
  hessvec <- function(x, v, A, b) drop(A %*% v)
  dense <- steihaug(rep(0, n), fn, gr, hess = hess, A = A, b = b,
                    control = list(grad_tol = 1e-10, rmax = 1e3))
  prod <- steihaug(rep(0, n), fn, gr, hessvec = hessvec, A = A, b = b,
                   control = list(grad_tol = 1e-10, rmax = 1e3))
  expect_equal(dense$par, -solve(A, b), tolerance = 1e-8)
  expect_equal(prod$par, -solve(A, b), tolerance = 1e-8)
})

test_that("each error of the routine reaches R with its message", {
  bad_int <- function(x) 1L:2L
  cases <- list(
    list(args = list(fn = function(x) c(1, 2)), msg = "'fn' must return a single numeric value"),
    list(args = list(fn = function(x) "a"), msg = "'fn' must return a single numeric value"),
    list(args = list(gr = function(x) 1), msg = "'gr' must return a numeric of length 2"),
    list(args = list(gr = function(x) c("a", "b")), msg = "'gr' must return a numeric of length 2"),
    list(args = list(hess = function(x) diag(3)), msg = "'hess' must return a 2 by 2 numeric matrix"),
    list(args = list(hess = function(x) c(1, 0, 0, 1)),
         msg = "'hess' must return a 2 by 2 numeric matrix"),
    list(args = list(hessvec = function(x, v) 1:3),
         msg = "'hessvec' must return a numeric of length 2"),
    list(args = list(hess = NULL),
         msg = "Cannot convert object to a function: [type=NULL; target=CLOSXP, SPECIALSXP, or BUILTINSXP]."),
    list(args = list(hessvec = 3),
         msg = "Cannot convert object to a function: [type=double; target=CLOSXP, SPECIALSXP, or BUILTINSXP]."),
    list(args = list(control = full_control(rinit = -1)), msg = "invalid steihaug() control settings"),
    list(args = list(control = full_control(eta = 0.25)), msg = "invalid steihaug() control settings"),
    list(args = list(par = numeric(0)), msg = "invalid steihaug() control settings"),
    list(args = list(control = full_control()[-1]), msg = "Index out of bounds: [index='rinit']."),
    list(args = list(control = full_control()[names(full_control()) != "trace"]),
         msg = "Index out of bounds: [index='trace']."),
    list(args = list(control = unname(full_control())), msg = "Object was created without names."),
    list(args = list(control = full_control(maxit = 1:2)), msg = "Expecting a single value: [extent=2]."),
    list(args = list(control = full_control(gradTol = c(1, 2))),
         msg = "Expecting a single value: [extent=2].")
  )
  for (case in cases) {
    err <- tryCatch(do.call(solve_r, case$args), error = function(e) e)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case$msg)
  }
  # Checks of a callback's result are plain Rcpp errors without a call.
  err <- tryCatch(solve_r(fn = function(x) c(1, 2)), error = function(e) e)
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_null(conditionCall(err))
  # The NULL-able keys are all looked up before any is converted.
  ctl <- full_control(maxCostEvals = 1:2)
  ctl$targetCost <- NULL
  err <- tryCatch(solve_r(control = ctl[names(ctl) != "targetCost"]), error = function(e) e)
  expect_identical(conditionMessage(err), "Index out of bounds: [index='targetCost'].")
})

test_that("callback results are converted as documented", {
  # An integer gradient is accepted.
  res <- solve_r(par = c(1, 1), gr = function(x) c(0L, 0L))
  expect_identical(res$status, 4L)
  # maxCostEvals is truncated toward zero; NULL means no limit.
  a <- solve_r(control = full_control(maxCostEvals = 2.9, gradTol = NULL))
  b <- solve_r(control = full_control(maxCostEvals = 2, gradTol = NULL))
  expect_identical(a, b)
  expect_identical(a$message, "MaxCostEvals")
  c <- solve_r(control = full_control(maxCostEvals = NULL, maxit = 5L, gradTol = NULL))
  expect_identical(c$message, "MaxIter")
  # A non-symmetric Hessian is applied as written, row by row: with H = [1 2; 0 1]
  # the first CG product from -g = (-1, 0) is (-1, 0), so the step is exact.
  res <- solve_r(par = c(0, 0), fn = function(x) x[1] + 0.5 * x[1]^2, gr = function(x) c(1 + x[1], 0),
                 hess = function(x) matrix(c(1, 0, 2, 1), 2),
                 control = full_control(maxit = 1L, gradTol = NULL, rinit = 10))
  expect_identical(res$par, c(-1, 0))
})

test_that("the result list and the trace data frame have their documented shape", {
  res <- solve_r()
  expect_named(res, c("par", "value", "gradient", "iterations", "converged", "status", "message",
                      "radius", "counts"))
  expect_type(res$iterations, "integer")
  expect_type(res$status, "integer")
  expect_type(res$converged, "logical")
  expect_named(res$counts, c("fn", "gr", "hess", "hessvec"))
  expect_type(res$counts, "double")

  res <- solve_r(control = full_control(trace = TRUE))
  expect_identical(names(res)[10], "trace")
  tr <- res$trace
  expect_s3_class(tr, "data.frame")
  types <- c(iter = "integer", radius = "double", value = "double", gradnorm = "double",
             trialValue = "double", preddiff = "double", rho = "double", stepnorm = "double",
             accept = "logical", hitBoundary = "logical", cgIter = "integer")
  expect_identical(vapply(tr, typeof, ""), types)
  expect_identical(tr$iter[1], 0L)
  expect_identical(max(tr$iter), res$iterations - 1L)
  expect_identical(sum(tr$accept), res$iterations)

  # A run that stops at the first test still gets its (empty) trace.
  res <- solve_r(control = full_control(trace = TRUE, gradTol = 1e6))
  expect_length(res, 10L)
  expect_identical(nrow(res$trace), 0L)
  expect_identical(vapply(res$trace, typeof, ""), types)
})

test_that("each status word belongs to its status", {
  words <- c("MaxIter", "MaxCostEvals", "MaxGradientEvals", "TargetCost", "GradientTolerance",
             "RelativeGradientTolerance", "ParamTolerance", "RelativeParamTolerance",
             "CostTolerance", "RelativeCostTolerance", "SolverConverged")
  off <- list(gradTol = NULL, stepTol = NULL)
  controls <- list(
    list(maxit = 2L), list(maxCostEvals = 1), list(maxGradEvals = 1), list(targetCost = 1),
    list(gradTol = 1e-6), list(relGradTol = 1e-3), list(stepTol = 1e6), list(relStepTol = 1e6),
    list(costTol = 1e6), list(relCostTol = 1e6)
  )
  for (k in seq_along(controls)) {
    ctl <- do.call(full_control, utils::modifyList(off, controls[[k]]))
    res <- solve_r(control = ctl)
    expect_identical(res$status, k - 1L)
    expect_identical(res$message, words[k])
    expect_identical(res$converged, k - 1L >= 3L)
  }
  # A start at the minimiser of a quadratic: zero gradient, nothing to do.
  res <- solve_r(par = c(0, 0), fn = function(x) sum(x^2), gr = function(x) 2 * x,
                 hess = function(x) diag(2, 2), control = full_control(gradTol = NULL))
  expect_identical(res$message, words[11])
  expect_true(res$converged)
})

test_that("non-finite values switch a rule off or shrink the radius, never fail the run", {
  # From (3, 4) on f = |x|^2 / 2 the first step is the boundary step (-0.6, -0.8) of
  # length 1. A NaN trial value is rejected; -Inf gives the ratio +Inf and is
  # accepted. Either way the radius becomes a quarter of the step.
  half_sq <- function(trial) function(x) if (identical(x, c(3, 4))) 12.5 else trial
  ctl <- full_control(gradTol = NULL, stepTol = NULL, maxInner = 1L, maxit = 1L, trace = TRUE)
  cases <- list(
    list(trial = NaN, accept = FALSE, par = c(3, 4), value = 12.5),
    list(trial = -Inf, accept = TRUE, par = c(2.4, 3.2), value = -Inf)
  )
  for (case in cases) {
    res <- solve_r(par = c(3, 4), fn = half_sq(case$trial), gr = function(x) x,
                   hess = function(x) diag(2), control = ctl)
    label <- format(case$trial)
    expect_identical(res$message, "MaxIter", label = label)
    expect_identical(res$trace$accept, case$accept, label = label)
    expect_identical(res$trace$radius, 1, label = label)
    expect_identical(res$radius, 0.25, label = label)
    expect_equal(res$par, case$par, tolerance = 1e-15, label = label)
    expect_identical(res$value, case$value, label = label)
  }
  # |x| overflows here: the relative step test then measures |relStepTol * x|, so
  # with relStepTol = 0 an iteration that did not move still stops the run.
  res <- solve_r(par = c(1e200, -1e200), fn = function(x) 1, gr = function(x) c(1, 1),
                 hess = function(x) diag(2),
                 control = full_control(gradTol = NULL, stepTol = NULL, relStepTol = 0,
                                        maxInner = 1L, maxit = 5L))
  expect_identical(res$message, "RelativeParamTolerance")
  expect_identical(res$iterations, 1L)
})

test_that("a user's condition raised in any callback reaches the caller unchanged", {
  cond <- structure(class = c("myProblem", "error", "condition"),
                    list(message = "user trouble", call = quote(my_call())))
  third_call_fails <- function() {
    calls <- 0
    function(x) {
      calls <<- calls + 1
      if (calls == 3) stop(cond)
      rosen_fn(x)
    }
  }
  got <- tryCatch(steihaug(c(-1.2, 1), third_call_fails(), rosen_gr, hess = rosen_hess),
                  myProblem = function(e) e)
  expect_identical(got, cond)
  # Through steihaug() the checks name the user's function.
  expect_error(steihaug(c(-1.2, 1), rosen_fn, function(x) 1, hess = rosen_hess),
               "`gr` must return 2 numbers")
  # The same from the gradient, the Hessian and the product callback.
  raise <- function(...) stop(cond)
  for (args in list(list(gr = raise), list(hess = raise), list(hessvec = raise, hess = NULL))) {
    got <- tryCatch(do.call(solve_r, args), myProblem = function(e) e)
    expect_identical(got, cond)
  }
  # A plain stop() keeps its message.
  err <- tryCatch(steihaug(c(1, 2), function(x) stop("plain failure"), rosen_gr, hess = rosen_hess),
                  error = function(e) e)
  expect_identical(conditionMessage(err), "plain failure")
  # Warnings inside the user's function are still just warnings.
  seen <- 0
  res <- withCallingHandlers(
    steihaug(c(-1.2, 1), function(x) { warning("noisy"); rosen_fn(x) }, rosen_gr,
             hess = rosen_hess, control = list(maxit = 1L)),
    warning = function(w) {
      seen <<- seen + 1
      invokeRestart("muffleWarning")
    })
  expect_equal(seen, res$counts[["function"]])
  expect_s3_class(res, "steihaug")
})

test_that("repeated failing runs leave nothing preserved behind", {
  failing <- function(x) stop("again")
  run_failures <- function(times) {
    for (i in seq_len(times)) {
      tryCatch(solve_r(fn = failing), error = function(e) NULL)
      tryCatch(solve_r(fn = function(x) "no"), error = function(e) NULL)
    }
  }
  run_failures(50)
  gc()
  before <- gc()[1, "used"]
  run_failures(500)
  gc()
  after <- gc()[1, "used"]
  # Each leaked continuation or condition would hold several cells.
  expect_lt(after - before, 200)
  # And the next normal run works.
  expect_true(solve_r()$converged)
})

test_that("steihaug() checks its arguments and names them", {
  # Each bad argument: the class of its error and the argument it names
  # (in the condition's `argument` field and in its message).
  bad <- function(args, argument) list(args = args, class = "bad_input", argument = argument)
  cases <- list(
    bad(list(par = "a"), "par"),
    bad(list(par = c(1, NA)), "par"),
    bad(list(fn = 1), "fn"),
    list(args = list(gr = NULL), class = "unsupported", argument = "gr"),
    bad(list(gr = 1), "gr"),
    bad(list(hess = "h"), "hess"),
    bad(list(hessvec = "v"), "hessvec"),
    bad(list(hessian = NA), "hessian"),
    bad(list(control = list(rinit = 0)), "control$rinit"),
    bad(list(control = list(rinit = 10, rmax = 5)), "control$rinit"),
    bad(list(control = list(eta = 0.25)), "control$eta"),
    bad(list(control = list(kappa = 1)), "control$kappa"),
    bad(list(control = list(max_inner = 0)), "control$max_inner"),
    bad(list(control = list(maxit = 2.5)), "control$maxit"),
    bad(list(control = list(grad_tol = -1)), "control$grad_tol"),
    bad(list(control = list(max_fn_evals = 0)), "control$max_fn_evals"),
    bad(list(control = list(path = NA)), "control$path"),
    bad(list(control = list(rinti = 1)), "control$rinti"),
    bad(list(control = list(maxit = 5, maxit = 6)), "control"),
    bad(list(control = 1), "control"),
    bad(list(max_inner = 3), "max_inner")
  )
  base <- list(par = c(-1.2, 1), fn = rosen_fn, gr = rosen_gr, hess = rosen_hess)
  for (case in cases) {
    args <- base
    args[names(case$args)] <- case$args
    err <- tryCatch(do.call(steihaug, args), error = function(e) e)
    label <- paste(deparse(case$args), collapse = "")
    expect_s3_class(err, paste0("quorvel_error_", case$class))
    if (case$class == "bad_input") expect_identical(err$argument, case$argument, label = label)
    expect_true(grepl(paste0("`", case$argument), conditionMessage(err), fixed = TRUE),
                label = conditionMessage(err))
  }
  # NULL switches a test off; every default is documented and complete.
  res <- steihaug(c(-1.2, 1), rosen_fn, rosen_gr, hess = rosen_hess,
                  control = list(grad_tol = NULL, step_tol = NULL, maxit = 3L))
  expect_identical(res$stop_test, "MaxIter")
  expect_identical(res$convergence, 1L)
  # Each stop test's own settings, in the user's scale.
  expect_identical(steihaug(c(-1.2, 1), rosen_fn, rosen_gr, hess = rosen_hess,
                            control = list(max_fn_evals = 3))$convergence, 2L)
  res <- steihaug(c(-1.2, 1), function(x) -rosen_fn(x), function(x) -rosen_gr(x),
                  hess = function(x) -rosen_hess(x), control = list(fnscale = -1, target_value = -1))
  expect_identical(res$stop_test, "TargetCost")
  expect_gte(res$value, -1)
})

test_that("plot() draws the path and refuses a run without one", {
  res <- steihaug(c(-1.2, 1), rosen_fn, rosen_gr, hessvec = rosen_hessvec)
  expect_s3_class(res$path, "data.frame")
  expect_identical(sum(res$path$accepted), res$iterations)
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(res), res)
  untraced <- steihaug(c(-1.2, 1), rosen_fn, rosen_gr, hessvec = rosen_hessvec,
                       control = list(path = FALSE))
  expect_error(plot(untraced), "no path was recorded")
})

test_that("a dense Hessian too large for memory fails only when an iteration needs it", {
  # 10^5 variables need an 8e10-byte Hessian buffer.  Only run where the
  # kernel refuses such an allocation outright instead of promising memory
  # that the zero-fill would then exhaust.
  overcommit <- tryCatch(readLines("/proc/sys/vm/overcommit_memory", warn = FALSE),
                         error = function(e) "")
  skip_if_not(overcommit %in% c("0", "2"), "the kernel may overcommit this allocation")
  # valgrind cannot throw std::bad_alloc from a failed new; it aborts.
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD")), "running under valgrind")
  # Nor can AddressSanitizer, which reports a failed new and stops the process.
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")), "running under AddressSanitizer")
  n <- 1e5
  never <- function(x) stop("the Hessian must not be evaluated")
  # The start already satisfies the gradient tolerance: no iteration starts.
  res <- solve_r(par = numeric(n), fn = function(x) 0, gr = function(x) numeric(n), hess = never)
  expect_identical(res$message, "GradientTolerance")
  expect_identical(unname(res$counts), c(1, 1, 0, 0))
  # Otherwise the first iteration runs out of memory before asking for H.
  err <- tryCatch(solve_r(par = numeric(n), fn = function(x) 0, gr = function(x) rep(1, n),
                          hess = never),
                  error = function(e) e)
  expect_identical(conditionMessage(err), "steihaug solver failed with internal error code -4")
})

test_that("a non-finite curvature ends the inner CG at once with SolverFailed", {
  # The first product along -g is NaN: no CG test can end the loop on it, so
  # without its own stop the CG ran to the cap, one product per iteration.
  nan_product <- function(x, v) c(NaN, 2 * v[2])
  calls <- 0
  counting <- function(x, v) {
    calls <<- calls + 1
    nan_product(x, v)
  }
  res <- steihaug(c(3, 4), function(x) sum(x^2), function(x) 2 * x, hessvec = counting,
                  control = list(cg_maxit = 1e5))
  expect_identical(res$stop_test, "SolverFailed")
  expect_identical(res$convergence, 10L)
  expect_lte(calls, 2)
  # Through the routine, with the cap at the largest int and a product that
  # is NaN only along -g, so that the product with the zero step is finite:
  # the zero step must not pass for a converged "no decrease possible".
  along_gradient_only <- function(x, v) if (v[1] != 0) c(NaN, v[2]) else v
  for (hv in list(nan_product, along_gradient_only)) {
    res <- solve_r(par = c(3, 4), fn = function(x) sum(x^2), gr = function(x) 2 * x,
                   hess = NULL, hessvec = hv,
                   control = full_control(cgMaxit = .Machine$integer.max, gradTol = NULL))
    expect_identical(res$message, "SolverFailed")
    expect_false(res$converged)
    expect_lte(res$counts[["hessvec"]], 2)
  }
})

test_that("no convergence is reported at a non-finite value or gradient", {
  # Each run would end on a convergence test: a NaN start value rejects every
  # trial, so the step test sees no move; -Inf is accepted and then meets the
  # target; so does the first accepted point (value 1.53), whose gradient
  # is NaN.
  quad_gr <- function(x) 2 * x
  nan_gr_after_start <- function(x) if (identical(x, c(1, 2))) 2 * x else c(NaN, 1)
  cases <- list(
    list(label = "NaN value", fn = function(x) NaN, gr = quad_gr, control = full_control()),
    list(label = "-Inf value", fn = function(x) if (identical(x, c(1, 2))) 5 else -Inf,
         gr = quad_gr, control = full_control(targetCost = 0)),
    list(label = "NaN gradient", fn = function(x) sum(x^2), gr = nan_gr_after_start,
         control = full_control(targetCost = 2))
  )
  for (case in cases) {
    res <- solve_r(par = c(1, 2), fn = case$fn, gr = case$gr, hess = function(x) diag(2, 2),
                   control = case$control)
    expect_identical(res$message, "SolverFailed", label = case$label)
    expect_false(res$converged, label = case$label)
    expect_identical(res$status, 11L, label = case$label)
  }
  # steihaug() itself refuses a start point without a finite value.
  expect_error(steihaug(c(1, 2), function(x) NaN, quad_gr, hess = function(x) diag(2, 2)),
               "finite value")
})

test_that("the routine calls no function of the user's workspace", {
  # The trace frame and the conversion of a control that is not a list use
  # base R only: globals of these names must not be reached.
  hijack <- function(...) stop("a global function was called")
  for (name in c("as.data.frame", "as.list", "data.frame")) {
    assign(name, hijack, envir = globalenv())
  }
  on.exit(rm(list = c("as.data.frame", "as.list", "data.frame"), envir = globalenv()))
  res <- solve_r(control = full_control(trace = TRUE))
  expect_s3_class(res$trace, "data.frame")
  expect_identical(nrow(res$trace), length(res$trace$iter))
  expect_identical(res$message, "GradientTolerance")
  pairs <- as.pairlist(full_control())
  expect_identical(solve_r(control = pairs)$par, solve_r()$par)
})

test_that("a run that cannot move from its start ends with a failure that says why", {
  # Every value after the start not finite, or a gradient pointing uphill: no
  # trial lowers the value, so the run must not claim convergence there.
  nan_after_start <- function(bad) {
    calls <- 0
    function(x) {
      calls <<- calls + 1
      if (calls > 1) bad else rosen_fn(x)
    }
  }
  uphill <- function(x) -rosen_gr(x)
  cases <- list(
    list(label = "NaN, differences of gr", fn = nan_after_start(NaN), gr = rosen_gr,
         curvature = list(), why = "not finite"),
    list(label = "Inf, dense Hessian", fn = nan_after_start(Inf), gr = rosen_gr,
         curvature = list(hess = rosen_hess), why = "not finite"),
    list(label = "NA, products", fn = nan_after_start(NA), gr = rosen_gr,
         curvature = list(hessvec = rosen_hessvec), why = "not finite"),
    list(label = "wrong gr, differences of gr", fn = rosen_fn, gr = uphill,
         curvature = list(), why = "`gr`"),
    list(label = "wrong gr, dense Hessian", fn = rosen_fn, gr = uphill,
         curvature = list(hess = rosen_hess), why = "`gr`"),
    list(label = "wrong gr, products", fn = rosen_fn, gr = uphill,
         curvature = list(hessvec = rosen_hessvec), why = "`gr`"),
    list(label = "wrong gr, no step test", fn = rosen_fn, gr = uphill,
         curvature = list(hess = rosen_hess), control = list(step_tol = NULL), why = "`gr`"),
    list(label = "wrong gr, value test", fn = rosen_fn, gr = uphill,
         curvature = list(hess = rosen_hess), control = list(value_tol = 1e-8), why = "`gr`")
  )
  for (case in cases) {
    res <- do.call(steihaug, c(list(c(-1.2, 1), case$fn, case$gr), case$curvature,
                               list(control = c(case$control, list(maxit = 200L)))))
    expect_identical(res$convergence, 10L, label = case$label)
    expect_true(startsWith(res$message, "stopped:"), label = case$label)
    expect_true(grepl(case$why, res$message, fixed = TRUE), label = res$message)
    expect_identical(res$par, c(-1.2, 1), label = case$label)
    expect_identical(res$value, rosen_fn(c(-1.2, 1)), label = case$label)
    # It went on shrinking the region: far more trials than one iteration's ten.
    expect_gt(sum(!res$path$accepted), 10L, label = case$label)
    expect_false(any(res$path$accepted), label = case$label)
  }
})

test_that("a trial that fails only shrinks the radius, and the run goes on from there", {
  # One trial per iteration: a rejected or non-finite trial is an iteration
  # without a move, which must not end the run as a small step.
  nan_once <- function() {
    calls <- 0
    function(x) {
      calls <<- calls + 1
      if (calls == 2) NaN else rosen_fn(x)
    }
  }
  cases <- list(
    list(label = "rejected trial", fn = rosen_fn, control = list(max_inner = 1L)),
    list(label = "NaN trial", fn = nan_once(), control = list(max_inner = 1L)),
    list(label = "NaN trial, relative step and value tests",
         fn = nan_once(), control = list(max_inner = 1L, step_tol = NULL, rel_step_tol = 1e-10,
                                         rel_value_tol = 1e-14))
  )
  for (case in cases) {
    res <- steihaug(c(-1.2, 1), case$fn, rosen_gr, hess = rosen_hess, control = case$control)
    expect_identical(res$convergence, 0L, label = case$label)
    expect_equal(res$par, c(1, 1), tolerance = 1e-6, label = case$label)
    expect_gt(sum(!res$path$accepted), 0L, label = case$label)
    # The record reads as one run: iterations numbered on, one move each.
    expect_identical(res$path$iteration, sort(res$path$iteration), label = case$label)
    expect_identical(sum(res$path$accepted), nrow(res$iterates) - 1L, label = case$label)
    expect_identical(max(res$path$iteration) + 1L, res$iterations, label = case$label)
    expect_identical(res$counts[["function"]], nrow(res$path) + 1L, label = case$label)
  }
  # The relative gradient test still measures against the start's gradient,
  # after the rejected trials too: the run stops at the first iterate where
  # it holds.
  for (rel in c(1e-3, 1e-4)) {
    res <- steihaug(c(-1.2, 1), rosen_fn, rosen_gr, hess = rosen_hess,
                    control = list(max_inner = 1L, grad_tol = NULL, rel_grad_tol = rel))
    limit <- rel * sqrt(sum(rosen_gr(c(-1.2, 1))^2))
    expect_identical(res$stop_test, "RelativeGradientTolerance")
    expect_lte(sqrt(sum(res$gradient^2)), limit)
    expect_true(all(res$path$gradient_norm > limit))
    expect_gt(sum(!res$path$accepted), 1L)
  }
})

test_that("steps that vanish at a wall where fn stops being finite are no convergence", {
  # The run walks up to x1 = 0, beyond which fn is NaN; its steps shrink to
  # nothing there while the gradient stays far from zero.
  walled <- function(x) if (x[1] < 0) NaN else (x[1] + 1)^2 + x[2]^2
  walled_gr <- function(x) c(2 * (x[1] + 1), 2 * x[2])
  modes <- list(differences = list(), dense = list(hess = function(x) diag(2, 2)),
                products = list(hessvec = function(x, v) 2 * v))
  for (mode in names(modes)) {
    res <- do.call(steihaug, c(list(c(2, 1), walled, walled_gr), modes[[mode]]))
    expect_identical(res$convergence, 10L, label = mode)
    expect_true(startsWith(res$message, "stopped"), label = res$message)
    expect_gte(res$par[[1]], 0)
    expect_lt(res$par[[1]], 1e-6)
    expect_gt(sqrt(sum(res$gradient^2)), 1)
  }
  # Where nothing stops it, the same problem converges as before.
  open <- steihaug(c(2, 1), function(x) (x[1] + 1)^2 + x[2]^2, walled_gr)
  expect_identical(open$convergence, 0L)
  expect_equal(open$par, c(-1, 0), tolerance = 1e-6)
})

test_that("a run stopped by rounding at its answer still converges", {
  # Near the minimiser of 1e8 + |x - 1|^4 no step can lower the value by more
  # than its rounding while the gradient is still above grad_tol: all trials
  # fail there, in every curvature mode, and that is the answer.
  fn <- function(x) 1e8 + sum((x - 1)^4)
  gr <- function(x) 4 * (x - 1)^3
  modes <- list(dense = list(hess = function(x) diag(12 * (x - 1)^2, 2)),
                products = list(hessvec = function(x, v) 12 * (x - 1)^2 * v),
                differences = list())
  for (mode in names(modes)) {
    res <- do.call(steihaug, c(list(c(3, -2), fn, gr), modes[[mode]]))
    expect_identical(res$convergence, 0L, label = mode)
    expect_identical(res$stop_test, "ParamTolerance", label = mode)
    expect_gt(sqrt(sum(res$gradient^2)), 1e-6)
    expect_false(tail(res$path$accepted, 1L), label = mode)
    expect_equal(res$par, c(1, 1), tolerance = 1e-2, label = mode)
  }
})

test_that("the path is in the objective's own scale and sign", {
  # Maximising -f with fnscale = -2 takes the same steps as minimising f.
  min_run <- steihaug(c(-1.2, 1), rosen_fn, rosen_gr, hess = rosen_hess)
  max_run <- steihaug(c(-1.2, 1), function(x) -rosen_fn(x), function(x) -rosen_gr(x),
                      hess = function(x) -rosen_hess(x), control = list(fnscale = -2))
  expect_identical(names(max_run$path), names(min_run$path))
  expect_equal(max_run$path$value, -min_run$path$value)
  expect_equal(max_run$path$trial_value, -min_run$path$trial_value)
  expect_equal(max_run$path$gradient_norm, min_run$path$gradient_norm)
  expect_equal(max_run$path$predicted_reduction, min_run$path$predicted_reduction)
  expect_identical(max_run$path$accepted, min_run$path$accepted)
  expect_identical(max_run$iterates, min_run$iterates)
})
