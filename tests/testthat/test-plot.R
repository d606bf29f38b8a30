# plot() of every result: the pictures, the calls they cost, what they keep.

# Draws plot(res, ...) into a PNG file and returns the file's path.
draw_png <- function(res, ..., name = "plot") {
  file <- tempfile(paste0(name, "-"), fileext = ".png")
  grDevices::png(file, width = 900, height = 420)
  on.exit(grDevices::dev.off())
  expect_identical(withVisible(plot(res, ...)), list(value = res, visible = FALSE))
  file
}

test_that("every method's result made with default settings plots to a PNG", {
  named <- rosen_problem()
  named$start <- c(a = -1.2, b = 1)
  wide <- quad_problem(centre = c(1, -2, 3, 0.5), w = c(1, 4, 9, 2))
  for (m in method_names) {
    two <- run_method(m, named)
    file <- draw_png(two, name = m)
    expect_gt(file.size(file), 5000)
    # Four parameters: the convergence picture alone, or the path of two.
    four <- run_method(m, wide)
    expect_gt(file.size(draw_png(four, name = m)), 3000)
    expect_gt(file.size(draw_png(four, pars = c(2, 4), grid = 15, name = m)), 5000)
  }
  # Every evaluated point, when kept; and bobyqa's bounds.
  res <- newuoa(c(a = -1.2, b = 1), named$fn, control = list(history = "points"))
  expect_gt(file.size(draw_png(res)), 5000)
  res <- bobyqa(c(a = -1.2, b = 1), named$fn, lower = -2, upper = c(0.5, 2))
  expect_gt(file.size(draw_png(res, which = "path")), 5000)
})

test_that("the contours of a two-parameter trust-region run cost at most grid^2 value calls", {
  calls <- c(fn = 0L, gr = 0L, hess = 0L)
  counted <- function(which, f) function(x, ...) {
    calls[[which]] <<- calls[[which]] + 1L
    f(x, ...)
  }
  p <- rosen_problem()
  res <- trust_region(p$start, counted("fn", p$fn), counted("gr", p$gr), counted("hess", p$hess))
  calls[] <- 0L
  draw_png(res, grid = 12)
  expect_lte(calls[["fn"]], 12^2 + nrow(res$path$par))
  expect_gt(calls[["fn"]], 0L)
  expect_identical(calls[c("gr", "hess")], c(gr = 0L, hess = 0L))
  # The default grid, 40 x 40 for a quick fn (two more calls time it).
  calls[] <- 0L
  draw_png(res)
  expect_lte(calls[["fn"]], 40^2 + nrow(res$path$par))
  expect_gt(calls[["fn"]], 30^2)

  # fn returning all three at once: one call per grid point all the same.
  joint <- function(x) list(value = p$fn(x), gradient = p$gr(x), hessian = p$hess(x))
  res <- trust_region(p$start, counted("fn", joint))
  calls[] <- 0L
  draw_png(res, grid = c(10, 7))
  expect_lte(calls[["fn"]], 10 * 7 + nrow(res$path$par))
  # The convergence picture alone needs no evaluation.
  calls[] <- 0L
  draw_png(res, which = "convergence")
  expect_identical(calls[["fn"]], 0L)
})

test_that("a slow fn gets a coarser default grid, and a message saying so", {
  # (The choice alone: drawing would take the seconds it saves.)
  calls <- 0L
  slow <- function(x) {
    calls <<- calls + 1L
    Sys.sleep(0.03)
    sum((x - 1)^2)
  }
  expect_message(grid <- default_grid(slow, c(0, 0)), class = "quorvel_message_coarse_grid")
  expect_true(grid[1] %in% 10:12 && grid[2] == grid[1])
  # Timing it costs a few calls, a tenth of a second.
  expect_lte(calls, 6L)
  expect_identical(expect_silent(default_grid(function(x) 0, c(0, 0))), c(40L, 40L))
})

test_that("the default grid keeps to its budget when the first calls are cheaper than the rest", {
  # Like an objective that allocates a Hessian per call: the garbage it
  # leaves is collected every few calls, so the calls after a collection
  # are the cheap ones.
  pause <- 0.01
  cases <- list(
    list(objective = function() {
      calls <- 0L
      plot_objective(function(x) {
        calls <<- calls + 1L
        if (calls > 2L) Sys.sleep(pause)
        sum(x^2)
      })
    }, joint = FALSE),
    list(objective = function() {
      calls <- 0L
      plot_objective(function(x) {
        calls <<- calls + 1L
        if (calls > 2L) Sys.sleep(pause)
        list(value = sum(x^2), gradient = 2 * x, hessian = diag(2, length(x)))
      })
    }, joint = TRUE)
  )
  for (case in cases) {
    msg <- expect_message(grid <- default_grid(case$objective(), c(0, 0)),
                          class = "quorvel_message_coarse_grid")
    # At least `pause` per point: within the budget, with a fifth to spare.
    expect_lte(prod(grid) * pause, 1.2 * contour_budget)
    expect_identical(grepl("`gr` and `hess`", conditionMessage(msg), fixed = TRUE), case$joint)
  }
})

test_that("with more than two parameters the others are held at the answer", {
  p <- quad_problem(centre = c(1, -2, 3, 0.5), w = c(1, 4, 9, 2))
  for (m in c("trust_region", "newuoa")) {
    res <- run_method(m, p)
    recorder <- point_recorder(p$fn)
    attr(res, "objective") <- local({
      f <- attr(res, "objective")
      function(x) {
        recorder$fn(x)
        f(x)
      }
    })
    draw_png(res, which = "path", pars = c(3, 1), grid = 6)
    seen <- do.call(rbind, recorder$points())
    expect_identical(nrow(seen), 36L)
    expect_true(all(seen[, 2] == res$par[[2]]) && all(seen[, 4] == res$par[[4]]), label = m)
    expect_length(unique(seen[, 3]), 6L)
  }
})

test_that("bobyqa()'s contours never evaluate fn outside the bounds", {
  lower <- c(-2, -0.5)
  upper <- c(0.5, 2)
  outside <- 0L
  fn <- function(x) {
    if (any(x < lower | x > upper)) outside <<- outside + 1L
    rosen_problem()$fn(x)
  }
  res <- bobyqa(c(-1.2, 1), fn, lower = lower, upper = upper)
  outside <- 0L
  draw_png(res, grid = 20)
  expect_identical(outside, 0L)
})

test_that("the result keeps the user's objective for the contours and nothing of the run", {
  # A run with a large Hessian: the start's and the answer's Hessians, the
  # path and the native result must not be reachable from the result's
  # objective.
  # (fn's own environment holds only n, so what else is kept is the run's.)
  n <- 300L
  fn <- local(function(x) list(value = sum((x - 1)^2), gradient = 2 * (x - 1),
                               hessian = diag(2, n)),
              envir = list2env(list(n = n), parent = globalenv()))
  res <- trust_region(rep(0, n), fn, hessian = TRUE)
  kept <- length(serialize(attr(res, "objective"), NULL)) - length(serialize(fn, NULL))
  expect_lt(kept, 2e4)
  expect_gt(length(serialize(res$hessian, NULL)), 5e5)
  expect_identical(attr(res, "objective")(rep(1, n)), 0)
})

test_that("a derivative-free result keeps its objective and nothing of the run", {
  # The run's frame holds the monitor with every point evaluated.
  fn <- local(function(x) sum((x - 1)^2), envir = new.env(parent = globalenv()))
  runs <- list(newuoa = function() newuoa(rep(0, 10), fn, control = list(history = "points")),
               bobyqa = function() bobyqa(rep(0, 10), fn, lower = -5,
                                          control = list(history = "points")))
  for (method in names(runs)) {
    res <- runs[[method]]()
    kept <- length(serialize(attr(res, "objective"), NULL)) - length(serialize(fn, NULL))
    expect_lt(kept, 2e4, label = method)
  }
})

test_that("plot() arguments are checked and missing records are named", {
  res <- trust_region(c(a = -1.2, b = 1), rosen_problem()$fn, rosen_problem()$gr,
                      rosen_problem()$hess)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(
    list(args = list(which = "contour"), msg = '`which` must be "convergence", "path" or both.'),
    list(args = list(pars = c("a", "c")), msg = "`pars` names 'c', which is not among the parameters (a, b)."),
    list(args = list(pars = c(1, 1)), msg = "`pars` must be two different parameters, by name or by position in 1..2."),
    list(args = list(pars = c(1, NA)), msg = "`pars` must be two different parameters"),
    list(args = list(pars = c(1, Inf)), msg = "`pars` must be two different parameters"),
    list(args = list(pars = c("a", NA)), msg = "`pars` names 'NA', which is not among"),
    list(args = list(pars = 1:3), msg = "`pars` must be two different parameters"),
    list(args = list(grid = 1), msg = "`grid` must be one or two whole numbers of at least 2."),
    list(args = list(levels = 0), msg = "`levels` must be a single whole number of at least 1.")
  )
  for (case in cases) {
    err <- expect_error(do.call(plot, c(list(res), case$args)), case$msg, fixed = TRUE)
    expect_s3_class(err, "quorvel_error_bad_input")
    expect_identical(err$argument, names(case$args))
  }
  one <- newuoa(c(x = 2), function(x) (x - 1)^2 + 1, control = list(rhobeg = 0.5, npt = 3))
  expect_error(plot(one, which = "path"), "the path needs two parameters; this run had one.",
               fixed = TRUE)
  expect_identical(plot(one), one)
  # Beyond 100 parameters the path's points are kept only when asked for.
  wide <- steihaug(rep(0.5, 101), function(x) sum((x - 1)^2), function(x) 2 * (x - 1))
  expect_error(plot(wide, pars = 1:2), 'control$history = "points"', fixed = TRUE)
  expect_identical(plot(steihaug(rep(0.5, 101), function(x) sum((x - 1)^2),
                                 function(x) 2 * (x - 1), control = list(history = "points")),
                        pars = 1:2, grid = 5)$method, "steihaug")
  expect_error(plot(newuoa(c(1, 2), function(x) sum(x^2), control = list(path = FALSE))),
               "no path was recorded: run newuoa() with `control$path = TRUE`", fixed = TRUE)
})
