# trust_region(), the function users call.

quadratic <- function(x, centre = 0, curvature = 1) {
  d <- x - centre
  list(value = sum(curvature * d^2) / 2, gradient = curvature * d,
       hessian = diag(curvature, length(x)))
}

test_that("it minimises from the list form and from three functions alike", {
  listed <- trust_region(c(-1.2, 1), rosenbrock)
  p <- rosen_problem()
  separate <- trust_region(c(-1.2, 1), p$fn, p$gr, p$hess)
  expect_s3_class(listed, c("trust_region", "quorvel_result"))
  expect_identical(listed$convergence, 0L)
  expect_equal(listed$par, c(1, 1), tolerance = 1e-8)
  expect_equal(separate$par, listed$par, tolerance = 1e-8)
  # One evaluation at the start, one per iteration, one at the end.
  expect_identical(listed$counts, c("function" = listed$iterations + 2L,
                                    gradient = listed$iterations + 2L,
                                    hessian = listed$iterations + 2L))
})

test_that("the run is the native engine's, step for step", {
  res <- trust_region(c(-1.2, 1), rosenbrock, control = list(rinit = 1, rmax = 5, maxit = 100,
                                                             value_tol = 2^-26, pred_tol = 2^-26))
  native <- run_binding(rosenbrock, record_path = TRUE)
  expect_identical(unname(res$par), native$argument)
  expect_identical(res$value, native$value)
  expect_identical(res$path$par, native$argpath)
  expect_identical(res$path$step_type, native$steptype)
  expect_identical(res$path$accepted, native$accept)
  expect_identical(res$path$radius, native$r)
})

test_that("an asymmetric Hessian gives one warning naming the function that returned it", {
  H <- matrix(c(2, 1e-9, 0, 2), 2)
  listed <- function(x) list(value = sum(x^2), gradient = 2 * x, hessian = H)
  cases <- list(
    list(culprit = "fn", run = function() trust_region(c(30, -20), listed)),
    list(culprit = "hess", run = function() {
      trust_region(c(30, -20), function(x) sum(x^2), function(x) 2 * x, function(x) H)
    })
  )
  for (case in cases) {
    warnings <- list()
    res <- withCallingHandlers(case$run(), warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    expect_length(warnings, 1L)
    expect_s3_class(warnings[[1]], "quorvel_warning_asymmetric_hessian")
    expect_match(conditionMessage(warnings[[1]]), paste0("`", case$culprit, "`"), fixed = TRUE)
    expect_null(conditionCall(warnings[[1]]))
    expect_gt(res$iterations, 1L)
    expect_equal(unname(res$par), c(0, 0), tolerance = 1e-8)
  }
})

test_that("further arguments reach the objective and are evaluated once", {
  res <- trust_region(c(5, 5), quadratic, centre = c(1, 2), curvature = c(3, 0.5))
  expect_equal(res$par, c(1, 2))
  evaluations <- 0L
  centre_once <- function() {
    evaluations <<- evaluations + 1L
    c(2, 2)
  }
  res <- trust_region(c(0, 0), quadratic, centre = centre_once())
  expect_equal(res$par, c(2, 2))
  expect_identical(evaluations, 1L)
})

test_that("its own settings are checked and named", {
  cases <- list(
    list(list(rinit = 0), "`control$rinit` must be a single positive finite number"),
    list(list(rmax = Inf), "`control$rmax` must be a single positive finite number"),
    list(list(rinit = 2, rmax = 1), "`control$rinit` (2) must not exceed `control$rmax` (1)"),
    list(list(value_tol = -1e-8), "`control$value_tol` must be a single non-negative finite number"),
    list(list(pred_tol = NA_real_), "`control$pred_tol` must be a single non-negative finite number"),
    list(list(path = "yes"), "`control$path` must be TRUE or FALSE")
  )
  for (case in cases) {
    expect_error(trust_region(c(-1.2, 1), rosenbrock, control = case[[1]]), case[[2]], fixed = TRUE)
  }
  expect_error(trust_region(c(-1.2, 1), "f"), "`fn` must be a function", fixed = TRUE)
  expect_error(trust_region(c(-1.2, 1), rosenbrock, hessian = NA), "`hessian` must be TRUE or FALSE")
  expect_error(trust_region(c(1, 2), rosen_problem()$fn, rosen_problem()$gr),
               "needs both `gr` and `hess`", fixed = TRUE)
})

test_that("the defaults converge on Brown's badly scaled function", {
  brown <- function(x) {
    list(value = (x[1] - 1e6)^2 + (x[2] - 2e-6)^2 + (x[1] * x[2] - 2)^2,
         gradient = c(2 * (x[1] - 1e6) + 2 * (x[1] * x[2] - 2) * x[2],
                      2 * (x[2] - 2e-6) + 2 * (x[1] * x[2] - 2) * x[1]),
         hessian = matrix(c(2 + 2 * x[2]^2, 4 * x[1] * x[2] - 4,
                            4 * x[1] * x[2] - 4, 2 + 2 * x[1]^2), 2))
  }
  res <- trust_region(c(1, 1), brown)
  expect_identical(res$convergence, 0L)
  expect_equal(res$par, c(1e6, 2e-6), tolerance = 1e-9)
})

test_that("an error after the start reaches the caller instead of a partial result", {
  broken <- failing_on_call(rosenbrock, 5L)
  expect_error(trust_region(c(-1.2, 1), broken), "objective broke on call 5")
  # A time limit is an error like any other.
  slow <- function(x) {
    Sys.sleep(0.05)
    rosenbrock(x)
  }
  setTimeLimit(elapsed = 0.3, transient = TRUE)
  on.exit(setTimeLimit(elapsed = Inf))
  expect_error(trust_region(c(-1.2, 1), slow), "time limit")
})

test_that("a trial point the objective cannot evaluate is rejected, recorded or not", {
  # Each result makes the first trial point infeasible; the run must shrink
  # the radius, go on to the answer, and do exactly the same whether the
  # evaluations pass through the recording monitor or not.
  bad_results <- list(
    "NaN value" = list(value = NaN),
    "NA value" = list(value = NA),
    "value of the wrong infinity" = list(value = -Inf),
    "NA in the gradient" = list(value = 1, gradient = c(NA, 1), hessian = diag(2)),
    "Inf in the Hessian" = list(value = 1, gradient = c(1, 1), hessian = matrix(c(1, Inf, Inf, 1), 2))
  )
  bad_on_second_call <- function(bad, sign = 1) {
    calls <- 0L
    function(x) {
      calls <<- calls + 1L
      if (calls == 2L) return(bad)
      v <- rosenbrock(x)
      list(value = sign * v$value, gradient = sign * v$gradient, hessian = sign * v$hessian)
    }
  }
  for (case in names(bad_results)) {
    for (sign in c(1, -1)) {
      bad <- bad_results[[case]]
      if (sign < 0 && identical(bad$value, -Inf)) bad$value <- Inf
      control <- list(fnscale = sign)
      plain <- trust_region(c(-1.2, 1), bad_on_second_call(bad, sign), control = control)
      recorded <- trust_region(c(-1.2, 1), bad_on_second_call(bad, sign),
                               control = c(control, history = "values"))
      label <- sprintf("%s, fnscale %g", case, sign)
      expect_false(plain$path$accepted[1], label = label)
      expect_identical(plain$path$trial_value[1], sign * Inf, label = label)
      expect_identical(plain$path$radius[2], plain$path$radius[1] / 4, label = label)
      expect_identical(plain$convergence, 0L, label = label)
      expect_equal(unname(plain$par), c(1, 1), tolerance = 1e-6, label = label)
      fields <- c("par", "value", "counts", "convergence", "iterations", "gradient", "path")
      expect_identical(plain[fields], recorded[fields], label = label)
    }
  }
})

# The two routes a run can take: straight to the objective, or through the
# monitor that records the evaluations.
routes <- list(direct = list(), recorded = list(history = "values"))

# An objective that behaves on every call but the k-th, where `odd()` says
# what it does instead.
odd_on_call <- function(k, odd) {
  calls <- 0L
  function(x) {
    calls <<- calls + 1L
    if (calls == k) return(odd())
    list(value = sum((x - 1)^2), gradient = 2 * (x - 1), hessian = diag(2, length(x)))
  }
}

test_that("both routes build the same result object", {
  # The direct route builds its result natively, the recorded one in R.
  settings <- list(list(), list(fnscale = -1), list(parscale = c(2, 0.5), maxit = 3))
  for (control in settings) {
    for (par in list(c(-1.2, 1), c(a = -1.2, b = 1))) {
      sign <- if (is.null(control$fnscale)) 1 else control$fnscale
      objective <- function(x) lapply(rosenbrock(x), `*`, sign)
      direct <- trust_region(par, objective, control = control, hessian = TRUE)
      recorded <- trust_region(par, objective, control = c(control, history = TRUE),
                               hessian = TRUE)
      label <- paste(deparse(control), if (is.null(names(par))) "unnamed" else "named")
      expect_identical(class(direct), class(recorded), label = label)
      expect_identical(names(direct), setdiff(names(recorded), "history"), label = label)
      shared <- setdiff(names(direct), "control")
      expect_identical(direct[shared], recorded[shared], label = label)
      expect_identical(direct$control[names(direct$control) != "history"],
                       recorded$control[names(recorded$control) != "history"], label = label)
      expect_identical(attr(direct, "objective")(c(0, 0)), sign, label = label)
    }
  }
})

test_that("a start result in another numeric form is converted, as later ones are", {
  # The usual form (doubles under the exact names) is taken as it is; any
  # other goes through the checks that convert it.
  forms <- list(
    "integer gradient" = function(v) { v$gradient <- as.integer(round(v$gradient)); v },
    "integer Hessian" = function(v) { storage.mode(v$hessian) <- "integer"; v },
    "elements in another order, with an extra one" = function(v) c(v[3:1], note = "x")
  )
  start <- c(2, 3)
  quad <- function(x) list(value = sum((x - 1)^2), gradient = 2 * (x - 1), hessian = diag(2, 2))
  reference <- trust_region(start, quad)
  for (form in names(forms)) {
    calls <- 0L
    odd_start <- function(x) {
      calls <<- calls + 1L
      if (calls == 1L) forms[[form]](quad(x)) else quad(x)
    }
    res <- trust_region(start, odd_start)
    expect_identical(res[c("par", "value", "counts", "path")],
                     reference[c("par", "value", "counts", "path")], label = form)
    expect_identical(calls, reference$counts[["function"]], label = form)
  }
})

test_that("an answer the objective finds infeasible on the final call has NA derivatives", {
  # With maxit = 1 the third call is the final evaluation at the answer.
  for (route in names(routes)) {
    for (par in list(c(0, 0, 0), c(a = 0, b = 0, c = 0))) {
      res <- trust_region(par, odd_on_call(3L, function() list(value = NA)),
                          control = c(routes[[route]], maxit = 1), hessian = TRUE)
      label <- paste(route, if (is.null(names(par))) "unnamed" else "named")
      expect_identical(res$value, Inf, label = label)
      expect_identical(res$convergence, 10L, label = label)
      expect_match(res$message, "not finite", label = label)
      expect_identical(res$gradient, stats::setNames(rep(NA_real_, 3), names(par)), label = label)
      expect_identical(dim(res$hessian), c(3L, 3L), label = label)
      expect_true(all(is.na(res$hessian)), label = label)
      expect_identical(dimnames(res$hessian)[[1]], names(par), label = label)
    }
  }
})

test_that("a value that overflows in the user's units is never reported as converged", {
  # The engine works on fn / |fnscale|; the result's value is scaled back.
  flat <- function(x) list(value = .Machine$double.xmax, gradient = c(0, 0), hessian = diag(2))
  for (route in names(routes)) {
    res <- trust_region(c(2, 3), flat, control = c(routes[[route]], fnscale = 3))
    expect_identical(res$value, Inf, label = route)
    expect_identical(res$convergence, 10L, label = route)
  }
})

test_that("an objective that fails or misbehaves during the run is reported alike on both routes", {
  cases <- list(
    # The objective's own error, with the call it was made by.
    list(label = "an R error", objective = function() failing_on_call(rosenbrock, 3L),
         message = "objective broke on call 3", call = quote(fn(x)), class = "simpleError"),
    list(label = "an R error at the start",
         objective = function() failing_on_call(rosenbrock, 1L),
         message = "objective broke on call 1", call = quote(fn(x)), class = "simpleError"),
    list(label = "a try-error value",
         objective = function() odd_on_call(3L, function() try(stop("inner"), silent = TRUE)),
         message = "`fn` returned object that is not a list during the run.", call = NULL,
         class = "quorvel_error_objective"),
    list(label = "a gradient too long",
         objective = function() {
           odd_on_call(3L, function() list(value = 1, gradient = 1:3, hessian = diag(2)))
         },
         message = "`fn` returned gradient that is not vector of length 2 during the run.",
         call = NULL, class = "quorvel_error_objective")
  )
  for (case in cases) {
    for (route in names(routes)) {
      label <- paste(case$label, route)
      err <- tryCatch(trust_region(c(-1.2, 1), case$objective(), control = routes[[route]]),
                      error = function(e) e)
      expect_s3_class(err, case$class)
      expect_identical(conditionMessage(err), case$message, label = label)
      expect_identical(conditionCall(err), case$call, label = label)
    }
  }
})

test_that("a run draws no random numbers and leaves the generator alone", {
  # A user's own parallel backend checks that no unseeded random numbers
  # were used; a run that merely touched the generator's state would fail it.
  had_seed <- exists(".Random.seed", globalenv(), inherits = FALSE)
  if (had_seed) old_seed <- get(".Random.seed", globalenv())
  on.exit(if (had_seed) assign(".Random.seed", old_seed, globalenv()))
  if (had_seed) rm(".Random.seed", envir = globalenv())
  trust_region(c(-1.2, 1), rosenbrock)
  expect_false(exists(".Random.seed", globalenv(), inherits = FALSE))
})

test_that("an objective returning a malformed result later names fn", {
  calls <- 0L
  turns_bad <- function(x) {
    calls <<- calls + 1L
    if (calls > 2L) list(value = 1, gradient = 1:3, hessian = diag(2)) else rosenbrock(x)
  }
  expect_error(trust_region(c(-1.2, 1), turns_bad),
               "`fn` returned gradient that is not vector of length 2 during the run", fixed = TRUE)
})

test_that("the path records every iteration and summary shows the run", {
  res <- trust_region(c(-1.2, 1), rosenbrock)
  path <- res$path
  expect_identical(nrow(path$par), res$iterations)
  expect_identical(nrow(path$trial), res$iterations)
  expect_true(all(path$step_type %in% c("Newton", "easy-easy", "hard-easy", "hard-hard")))
  expect_null(trust_region(c(-1.2, 1), rosenbrock, control = list(path = FALSE))$path)
  s <- summary(res)
  expect_equal(s$parameters$par, unname(res$par))
  expect_null(s$hessian_eigenvalues)
  s <- summary(trust_region(c(-1.2, 1), rosenbrock, hessian = TRUE))
  expect_equal(sort(s$hessian_eigenvalues), sort(eigen(rosen_problem()$hessian)$values))
  expect_output(print(s), "Hessian eigenvalues")
  limited <- trust_region(c(-1.2, 1), rosenbrock, control = list(maxit = 3))
  expect_identical(limited$convergence, 1L)
  expect_output(print(limited), "iteration limit maxit")
})

test_that("plot draws the path in two dimensions and the values otherwise", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  two <- trust_region(c(-1.2, 1), rosenbrock)
  expect_identical(plot(two), two)
  three <- trust_region(c(3, 2, 1), quadratic, control = list(rinit = 0.5))
  expect_identical(plot(three), three)
  expect_error(plot(trust_region(c(-1.2, 1), rosenbrock, control = list(path = FALSE))),
               "path = TRUE", fixed = TRUE)
  expect_error(plot(trust_region(c(-1.2, 1), rosenbrock, control = list(maxit = 0))),
               "no iteration to plot")
})

test_that("every trial step of the standard test problems stays inside its radius", {
  # Biggs EXP6 sits near the hard case (Hessian eigenvalues of about +-1e-8);
  # its trial steps once left the region by a factor of a hundred.
  for (problem in mgh_problems()) {
    res <- trust_region(problem$start, problem$fn,
                        control = list(maxit = 1000, value_tol = 1e-14, pred_tol = 1e-14))
    expect_lte(mgh_step_ratio(res), 1 + 1e-10, label = problem$name)
    # Solved, or honestly not converged.
    expect_true(mgh_solved(problem, res) || res$convergence != 0L, label = problem$name)
  }
})

test_that("Biggs EXP6 from its symmetric start is solved from the Cauchy step's radius", {
  # From a first radius of 1 (7.4 times the Cauchy step there) the second
  # step overshoots, the fourth meets the hard case of the symmetric start
  # (x1 = x5, x3 = x6) and the run follows a valley to infinity, ending at
  # the iteration limit near f = 0.2427.
  problem <- mgh_biggs_exp6()
  res <- trust_region(problem$start, problem$fn,
                      control = list(maxit = 1000, value_tol = 1e-14, pred_tol = 1e-14,
                                     rinit = "cauchy"))
  expect_true(mgh_solved(problem, res))
  expect_identical(res$convergence, 0L)
  expect_lt(res$value, 1e-20)
})

test_that("rinit = \"cauchy\" starts from the Cauchy step's length", {
  # ||g||^3 / g'Hg in the coordinates par / parscale; ||g|| / ||H||_F where
  # g'Hg <= 0; 1 where neither exists; capped at rmax; a given rinit is
  # used as it is.
  H <- matrix(c(4, 1, 1, 2), 2)
  b <- c(1, -3)
  convex <- function(x) list(value = sum(x * (H %*% x)) / 2 - sum(b * x),
                             gradient = drop(H %*% x) - b, hessian = H)
  saddle <- function(x) list(value = (x[1]^2 - x[2]^2) / 2 + x[2]^4,
                             gradient = c(x[1], -x[2] + 4 * x[2]^3),
                             hessian = diag(c(1, -1 + 12 * x[2]^2)))
  flat <- function(x) list(value = sum((x - 1)^4), gradient = 4 * (x - 1)^3,
                           hessian = diag(12 * (x - 1)^2, length(x)))
  g <- -b
  cauchy <- sum(g^2)^1.5 / sum(g * (H %*% g))
  ps <- c(2, 0.5)
  gs <- g * ps
  Hs <- H * outer(ps, ps)
  cases <- list(
    default = list(fn = convex, start = c(0, 0), control = list(), radius = 1),
    convex = list(fn = convex, start = c(0, 0), control = list(), radius = cauchy),
    # f times 1000 keeps the radius.
    value_scale = list(fn = function(x) lapply(convex(x), `*`, 1000), start = c(0, 0),
                       control = list(), radius = cauchy),
    # x = 10 y: the radius in y is ten times the one in x.
    point_scale = list(fn = function(y) {
      v <- convex(y / 10)
      list(value = v$value, gradient = v$gradient / 10, hessian = v$hessian / 100)
    }, start = c(0, 0), control = list(), radius = 10 * cauchy),
    parscale = list(fn = convex, start = c(0, 0), control = list(parscale = ps),
                    radius = sum(gs^2)^1.5 / sum(gs * (Hs %*% gs))),
    maximise = list(fn = function(x) lapply(convex(x), `-`), start = c(0, 0),
                    control = list(fnscale = -1), radius = cauchy),
    # g'Hg < 0 at (0.01, 0.2).
    negative_curvature = list(fn = saddle, start = c(0.01, 0.2), control = list(),
                              radius = sqrt(sum(saddle(c(0.01, 0.2))$gradient^2)) /
                                sqrt(sum(saddle(c(0.01, 0.2))$hessian^2))),
    zero_gradient = list(fn = flat, start = c(1, 1), control = list(), radius = 1),
    capped = list(fn = convex, start = c(0, 0), control = list(rmax = 0.01), radius = 0.01),
    given = list(fn = convex, start = c(0, 0), control = list(rinit = 0.3), radius = 0.3)
  )
  for (nm in names(cases)) {
    case <- cases[[nm]]
    for (route in c("native", "recorded")) {
      control <- c(case$control, maxit = 1L)
      if (!nm %in% c("default", "given")) control$rinit <- "cauchy"
      if (route == "recorded") control$history <- TRUE
      res <- trust_region(case$start, case$fn, control = control)
      expect_equal(res$path$radius[1], case$radius, tolerance = 1e-12,
                   label = paste(nm, route))
    }
  }
  expect_error(trust_region(c(0, 0), convex, control = list(rinit = "auto")),
               class = "quorvel_error_bad_input")
  expect_error(trust_region(c(0, 0), convex, lower = -1, control = list(rinit = "cauchy")),
               class = "quorvel_error_unsupported")
})

test_that("a run reports convergence only where the gradient is small", {
  # Default tolerances: code 0 only with a scaled gradient norm of at most
  # 1e-4 max(1, |f|); a run that can get no further says so (code 10).
  for (problem in mgh_problems()) {
    res <- trust_region(problem$start, problem$fn, control = list(maxit = 1000))
    gnorm <- sqrt(sum(problem$fn(res$par)$gradient^2))
    if (res$convergence == 0L) {
      expect_lte(gnorm, 1e-4 * max(1, abs(res$value)), label = problem$name)
    } else {
      expect_true(res$convergence %in% c(1L, 10L), label = problem$name)
    }
  }
})

test_that("zero tolerances end the run normally", {
  problems <- list(mgh_watson(), mgh_brown_dennis(), mgh_gulf())
  for (problem in problems) {
    res <- trust_region(problem$start, problem$fn,
                        control = list(maxit = 1000, value_tol = 0, pred_tol = 0))
    expect_s3_class(res, "trust_region")
    expect_true(mgh_solved(problem, res), label = problem$name)
    expect_lte(mgh_step_ratio(res), 1 + 1e-10, label = problem$name)
  }
})

test_that("settings the method cannot work with are refused by name", {
  q <- function(x) list(value = sum((x - 1)^2), gradient = 2 * (x - 1), hessian = diag(2, length(x)))
  cases <- list(
    list(list(rinit = 5e-324), "control$rinit"),
    list(list(rinit = 1e-310, rmax = 1e-309), "control$rinit"),
    list(list(parscale = c(1e200, 1)), "control$parscale"),
    list(list(parscale = c(1, 1e-160)), "control$parscale")
  )
  for (case in cases) {
    err <- expect_error(trust_region(c(3, 3), q, control = case[[1]]),
                        class = "quorvel_error_bad_input")
    expect_identical(err$argument, case[[2]])
  }
})

test_that("a run that cannot progress ends with its own code, not an internal error", {
  fr <- function(x) rosenbrock(x)
  calls <- 0L
  nan_after_start <- function(x) {
    calls <<- calls + 1L
    v <- fr(x)
    if (calls > 1L) v$value <- NaN
    v
  }
  for (history in c(FALSE, TRUE)) {
    calls <- 0L
    res <- trust_region(c(-1.2, 1), nan_after_start,
                        control = list(maxit = 1000, history = history))
    expect_identical(res$convergence, 10L, label = paste("history", history))
    expect_identical(res$par, c(-1.2, 1), label = paste("history", history))
    expect_lt(res$iterations, 1000L)
  }
})

test_that("separate gradient and Hessian are evaluated only where the run may move", {
  # Wood's function from its standard start rejects several trial steps.
  wood <- mgh_wood()
  starts <- list(c(-3, -1, -3, -1), c(-1.2, 1, -1.2, 1))
  for (control in list(list(), list(fnscale = -1))) {
    sign <- if (is.null(control$fnscale)) 1 else -1
    for (start in starts) {
      label <- paste(deparse(control), paste(start, collapse = " "))
      fn_points <- list()
      gr_points <- list()
      hess_calls <- 0L
      f <- function(x) {
        fn_points[[length(fn_points) + 1L]] <<- x
        sign * wood$fn(x)$value
      }
      g <- function(x) {
        gr_points[[length(gr_points) + 1L]] <<- x
        sign * wood$fn(x)$gradient
      }
      h <- function(x) {
        hess_calls <<- hess_calls + 1L
        sign * wood$fn(x)$hessian
      }
      lazy <- trust_region(start, f, g, h, control = control)
      eager <- trust_region(start, function(x) lapply(wood$fn(x), `*`, sign), control = control)
      # The same run as with all three at once ...
      expect_identical(lazy[c("par", "value", "iterations", "path")],
                       eager[c("par", "value", "iterations", "path")], label = label)
      # ... with derivatives only at the start and at points the run moved to.
      visited <- unique(rbind(lazy$path$par, lazy$par))
      at_visited <- vapply(gr_points, function(x) any(apply(visited, 1L, identical, x)), NA)
      expect_true(all(at_visited), label = label)
      expect_lt(length(gr_points), length(fn_points), label = label)
      expect_identical(hess_calls, length(gr_points), label = label)
      expect_identical(unname(lazy$counts),
                       c(length(fn_points), length(gr_points), hess_calls), label = label)
    }
  }
})

test_that("the path says which factorisation each step came from", {
  # Positive definite at n = 40: boundary steps from factorisations of the
  # shifted Hessian; a Hessian with negative curvature (a double-well term)
  # needs the eigen-decomposition.  Small problems always use the latter
  # for boundary steps.
  set.seed(7)
  Q <- qr.Q(qr(matrix(stats::rnorm(1600), 40)))
  A <- Q %*% diag(seq(0.5, 50, length.out = 40)) %*% t(Q)
  convex40 <- function(x) {
    list(value = sum(x * (A %*% x)) / 2 + sum(log(cosh(x - 3))),
         gradient = drop(A %*% x) + tanh(x - 3),
         hessian = A + diag(1 - tanh(x - 3)^2, 40))
  }
  well40 <- function(x) {
    list(value = sum((x^2 - 1)^2) + sum(x) / 10, gradient = 4 * x * (x^2 - 1) + 0.1,
         hessian = diag(12 * x^2 - 4, 40))
  }
  positive_definite <- function(h) !inherits(try(chol(h), silent = TRUE), "try-error")
  cases <- list(
    list(label = "convex, n = 40", fn = convex40, start = rep(c(20, -15), 20)),
    list(label = "indefinite, n = 40", fn = well40, start = rep(0.1, 40)),
    list(label = "Rosenbrock, n = 2", fn = rosenbrock, start = c(-1.2, 1))
  )
  solvers <- character(0)
  for (case in cases) {
    for (history in c(FALSE, TRUE)) {
      label <- paste(case$label, if (history) "recorded" else "direct")
      res <- trust_region(case$start, case$fn, control = list(history = history))
      p <- res$path
      expect_identical(length(p$solver), length(p$step_type), label = label)
      expect_true(all(p$solver[p$step_type == "Newton"] == "cholesky"), label = label)
      for (k in which(p$step_type != "Newton")) {
        factored <- length(case$start) >= 32 && positive_definite(case$fn(p$par[k, ])$hessian)
        expect_identical(p$solver[k], if (factored) "cholesky" else "eigen",
                         label = paste(label, "step", k))
        solvers <- c(solvers, paste(p$solver[k], p$step_type[k]))
      }
      expect_lte(max(p$step_norm / p$radius), 1 + 1e-10, label = label)
    }
  }
  # Boundary steps of both origins are met.
  expect_true(all(c("cholesky easy-easy", "eigen easy-easy") %in% solvers))
})
