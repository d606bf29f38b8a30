# Analytic derivatives against central differences: the table, and the
# check before a run.

# Rosenbrock's derivatives with one fault each.
rosen_faults <- function() {
  p <- rosen_problem()
  list(
    gr_sign = function(x) c(400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2)),
    hess_factor = function(x) 2 * p$hess(x),
    hessvec_diagonal = function(x, v) diag(p$hess(x)) * v,
    joint_gradient = function(x) list(value = p$fn(x), gradient = p$gr(x) * c(1, 0.5),
                                      hessian = p$hess(x))
  )
}

test_that("correct derivatives agree, at the start, at the minimum and beyond ten parameters", {
  p <- rosen_problem()
  q <- quad_problem(centre = seq(-2, 3, length.out = 12), w = seq(1, 100, length.out = 12))
  joint <- function(x) list(value = p$fn(x), gradient = p$gr(x), hessian = p$hess(x))
  set.seed(3)
  y <- rnorm(200, 3, 2)
  nll <- function(p) -sum(stats::dnorm(y, p[1], exp(p[2]), log = TRUE))
  nll_gr <- function(p) {
    s <- exp(p[2])
    r <- y - p[1]
    c(-sum(r) / s^2, length(y) - sum(r^2) / s^2)
  }
  cases <- list(
    list(par = p$start, fn = p$fn, gr = p$gr, hess = p$hess, hessvec = p$hessvec,
         checked = c("gr", "hess", "hessvec")),
    list(par = c(a = 1, b = 1), fn = p$fn, gr = p$gr, hess = p$hess, checked = c("gr", "hess")),
    list(par = p$start, fn = joint, checked = c("fn$gradient", "fn$hessian")),
    list(par = q$start, fn = q$fn, gr = q$gr, hessvec = q$hessvec, checked = c("gr", "hessvec")),
    list(par = c(mu = 1, log_sigma = 0), fn = nll, gr = nll_gr, checked = "gr"),
    # A value kept to six digits: its differences resolve little, and say so.
    list(par = p$start, fn = function(x) signif(p$fn(x), 6), gr = p$gr, checked = "gr")
  )
  for (case in cases) {
    table <- do.call(check_derivatives, case[c("par", "fn", intersect(names(case), c("gr", "hess", "hessvec")))])
    expect_identical(table$derivative, case$checked)
    expect_true(all(table$agrees), label = paste(case$checked, collapse = " "))
    expect_true(all(attr(table, "components")$agrees), label = paste(case$checked, collapse = " "))
  }
})

test_that("a wrong derivative is found, with its worst component and both numbers", {
  p <- rosen_problem()
  f <- rosen_faults()
  cases <- list(
    list(args = list(p$start, p$fn, f$gr_sign), derivative = "gr", component = "par[1]",
         analytic = 206.8, numeric = -215.6),
    list(args = list(c(a = -1.2, b = 1), p$fn, p$gr, f$hess_factor), derivative = "hess",
         component = "a, b", analytic = 960, numeric = 480),
    list(args = list(p$start, p$fn, p$gr, hessvec = f$hessvec_diagonal), derivative = "hessvec",
         component = "par[2], par[1]", analytic = 0, numeric = 480),
    list(args = list(p$start, f$joint_gradient), derivative = "fn$gradient",
         component = "par[2]", analytic = -44, numeric = -88)
  )
  for (case in cases) {
    table <- do.call(check_derivatives, case$args)
    row <- table[table$derivative == case$derivative, ]
    expect_false(row$agrees, label = case$derivative)
    # The Hessian's worst entry may be either of a symmetric pair.
    expect_true(row$component %in% c(case$component, paste(rev(strsplit(case$component, ", ")[[1]]),
                                                           collapse = ", ")),
                label = paste(case$derivative, row$component))
    expect_equal(row$analytic, case$analytic, tolerance = 1e-9, label = case$derivative)
    expect_equal(row$numeric, case$numeric, tolerance = 1e-6)
    expect_gt(row$error, 0.1)
  }
})

test_that("check_derivatives = TRUE stops a run with a wrong derivative before it starts", {
  p <- rosen_problem()
  f <- rosen_faults()
  calls <- 0L
  counted <- function(x) {
    calls <<- calls + 1L
    p$fn(x)
  }
  on <- list(check_derivatives = TRUE)
  cases <- list(
    # The reported fault: a sign error in the gradient is otherwise "converged".
    list(run = function() minimise(p$start, counted, f$gr_sign, control = on), derivative = "gr"),
    list(run = function() steihaug(p$start, counted, f$gr_sign, control = on), derivative = "gr"),
    list(run = function() steihaug(p$start, counted, p$gr, hessvec = f$hessvec_diagonal, control = on),
         derivative = "hessvec"),
    list(run = function() trust_region(p$start, counted, p$gr, f$hess_factor, control = on),
         derivative = "hess"),
    list(run = function() trust_region(p$start, f$joint_gradient, control = on),
         derivative = "fn$gradient"),
    list(run = function() minimise(p$start, counted, p$gr, f$hess_factor,
                                   control = list(check_derivatives = 1e-6)), derivative = "hess")
  )
  for (case in cases) {
    err <- expect_error(case$run(), class = "quorvel_error_derivatives")
    expect_identical(err$table$derivative[!err$table$agrees][1L], case$derivative)
    expect_match(conditionMessage(err), paste0("`", case$derivative, "` disagrees"), fixed = TRUE)
  }
  # Without the check the run finds out only after spending its evaluations,
  # ending as unable to move.
  expect_identical(minimise(p$start, p$fn, f$gr_sign)$convergence, 10L)
})

test_that("a run with correct derivatives is the same with the check as without", {
  p <- rosen_problem()
  on <- list(check_derivatives = TRUE)
  pairs <- list(
    list(function(control) trust_region(p$start, p$fn, p$gr, p$hess, control = control)),
    list(function(control) steihaug(p$start, p$fn, p$gr, hessvec = p$hessvec, control = control)),
    list(function(control) minimise(c(a = -1.2, b = 1), p$fn, p$gr, control = control))
  )
  for (run in pairs) {
    without <- run[[1]](list())
    with <- run[[1]](on)
    expect_identical(with[c("par", "value", "counts", "convergence")],
                     without[c("par", "value", "counts", "convergence")])
  }
})

test_that("bad arguments and settings of the check are refused by name", {
  p <- rosen_problem()
  cases <- list(
    list(call = function() check_derivatives(p$start, p$fn), argument = "gr"),
    list(call = function() check_derivatives(p$start, p$fn, hess = p$hess), argument = "gr"),
    list(call = function() check_derivatives(p$start, p$fn, p$gr, tolerance = -1), argument = "tolerance"),
    list(call = function() check_derivatives(p$start, p$fn, p$gr, parscale = c(1, 0)), argument = "parscale"),
    list(call = function() check_derivatives(p$start, p$fn, "gr"), argument = "gr"),
    list(call = function() steihaug(p$start, p$fn, p$gr, control = list(check_derivatives = "yes")),
         argument = "control$check_derivatives"),
    list(call = function() trust_region(p$start, p$fn, p$gr, p$hess, control = list(check_derivatives = -1)),
         argument = "control$check_derivatives")
  )
  for (case in cases) {
    err <- expect_error(case$call(), class = "quorvel_error_bad_input")
    expect_identical(err$argument, case$argument)
  }
})
