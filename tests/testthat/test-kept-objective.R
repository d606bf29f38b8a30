# A result keeps a reference to the objective for plot(), never the user's data.

# A 2-parameter problem whose functions close over a data set of 16 MB.
big_data_problem <- function() {
  big <- data.frame(a = stats::runif(1e6), b = stats::runif(1e6))
  rows <- nrow(big)
  p <- quad_problem(centre = c(1, -2), w = c(1, 4))
  list(
    fn = function(x) p$fn(x) + 0 * rows + 0 * big$a[1],
    gr = function(x) p$gr(x) + 0 * big$a[1],
    hess = function(x) p$hess(x) + 0 * big$a[1],
    hessvec = function(x, v) p$hessvec(x, v) + 0 * big$a[1],
    start = c(0, 0), data = big
  )
}

test_that("a result's serialised size does not grow with the objective's data", {
  p <- big_data_problem()
  expect_gt(length(serialize(p$fn, NULL)), 1.6e7)
  runs <- list(
    trust_region = function() trust_region(p$start, p$fn, p$gr, p$hess),
    trust_region_dots = function() trust_region(p$start, function(x, d) p$fn(x),
                                                function(x, d) p$gr(x),
                                                function(x, d) p$hess(x), d = p$data),
    steihaug = function() steihaug(p$start, p$fn, p$gr),
    trust_region_bounds = function() trust_region(p$start, p$fn, p$gr, p$hess, lower = -5, upper = 5),
    steihaug_bounds = function() steihaug(p$start, p$fn, p$gr, lower = -5, upper = 5),
    bobyqa = function() bobyqa(p$start, p$fn, lower = -5, upper = 5),
    newuoa = function() newuoa(p$start, p$fn),
    newuoa_dots = function() newuoa(p$start, function(x, d) p$fn(x), d = p$data),
    minimise = function() minimise(p$start, p$fn),
    traced = function() trust_region(p$start, p$fn, p$gr, p$hess,
                                     control = list(history = "points"))
  )
  for (name in names(runs)) {
    res <- runs[[name]]()
    kept <- res[setdiff(names(res), c("path", "history"))]
    attributes(kept) <- attributes(res)[c("class", "objective")]
    names(kept) <- setdiff(names(res), c("path", "history"))
    expect_lt(length(serialize(kept, NULL)), 1e5, label = name)
    expect_lt(length(serialize(res, NULL)), 1e5, label = name)
    # In this session plot() still finds the objective.
    expect_equal(kept_objective(res)(c(1, -2)), 0, label = name)
  }
})

test_that("a result read back refers to no objective and plots without contours", {
  p <- big_data_problem()
  res <- newuoa(p$start, p$fn)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(res, file)
  expect_lt(file.size(file), 1e5)
  expect_null(kept_objective(readRDS(file)))
  expect_error(attr(readRDS(file), "objective")(c(0, 0)), "not available")
  out <- run_child(c(
    sprintf("res <- readRDS('%s')", file),
    "stopifnot(is.null(Quorvel:::kept_objective(res)))",
    "grDevices::pdf(NULL); plot(res); cat('plotted\\n')"))
  expect_null(out$status)
  expect_identical(out$stdout, "plotted")
})

test_that("the reference does not keep the objective alive once the result is gone", {
  # The objective's environment holds the result: a cycle through the
  # reference that must not make either immortal.
  collected <- new.env()
  collected$done <- FALSE
  local({
    env <- new.env()
    reg.finalizer(env, function(e) collected$done <- TRUE)
    env$fn <- local(function(x) sum((x - 1)^2), envir = env)
    env$res <- newuoa(c(0, 0), env$fn)
    expect_equal(kept_objective(env$res)(c(1, 1)), 0)
  })
  gc()
  gc()
  expect_true(collected$done)
})
