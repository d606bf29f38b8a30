# What bobyqa() and newuoa() share: the native binding behind them (its
# control environment, its objective callback, its errors and its result)
# and the R helpers for control lists, exit messages and printing.

bobyqa_call <- function(par, fn, control, lower = rep(-Inf, length(par)),
                        upper = rep(Inf, length(par))) {
  env <- if (is.environment(control)) control else list2env(control)
  .Call(Quorvel:::`_Quorvel_dfo_bobyqa_r`, par, lower, upper, env, fn)
}

settings <- function(...) {
  modifyList(list(npt = 5L, rhobeg = 0.5, rhoend = 1e-6, iprint = 0L, maxfun = 2000L),
             list(...))
}

sphere <- function(x) sum((x - 0.25)^2)

test_that("the binding returns the four documented elements with their classes", {
  res <- bobyqa_call(c(1, 1), sphere, settings())
  expect_identical(names(res), c("par", "fval", "feval", "ierr"))
  expect_identical(class(res), c("bobyqa", "dfo"))
  expect_type(res$feval, "integer")
  expect_type(res$ierr, "integer")
  expect_identical(res$ierr, 0L)
  expect_equal(res$par, c(0.25, 0.25), tolerance = 1e-6)
})

test_that("fval comes from one extra evaluation that feval does not count", {
  calls <- 0L
  counting <- function(x) {
    calls <<- calls + 1L
    sphere(x)
  }
  res <- bobyqa_call(c(1, 1), counting, settings())
  expect_identical(calls, res$feval + 1L)
  expect_identical(res$fval, sphere(res$par))
})

test_that("control values are read from the environment's own frame only", {
  parent <- list2env(list(maxfun = 100L))
  env <- list2env(settings()[c("npt", "rhobeg", "rhoend", "iprint")], parent = parent)
  expect_error(bobyqa_call(c(1, 1), sphere, env), "Expecting a single value: [extent=0].",
               fixed = TRUE)
  expect_error(bobyqa_call(c(1, 1), sphere, settings(npt = 5:6)),
               "Expecting a single value: [extent=2].", fixed = TRUE)
  expect_error(bobyqa_call(c(1, 1), sphere, settings(rhobeg = "a")),
               "Not compatible with requested type", fixed = TRUE)
  # Values are coerced as Rcpp scalars: a double npt and a logical iprint.
  res <- bobyqa_call(c(1, 1), sphere, settings(npt = 6, iprint = FALSE))
  expect_identical(res$ierr, 0L)
})

test_that("settings the solver refuses become R errors or exit codes", {
  expect_error(bobyqa_call(c(1, 1), sphere, settings(rhobeg = 0)),
               "dfo solver failed with internal error code -3", fixed = TRUE)
  expect_error(bobyqa_call(c(1, 1), sphere, settings(rhoend = -1)),
               "dfo solver failed with internal error code -3", fixed = TRUE)
  expect_error(bobyqa_call(c(NaN, 1), sphere, settings()),
               "non-finite x values not allowed in calfun", fixed = TRUE)
  expect_error(bobyqa_call(c(1, 1), sphere, settings(), lower = 0),
               "'lower' and 'upper' must have the same length as 'par'", fixed = TRUE)
  codes <- list(
    list(settings(npt = 3L), 10L, 0L),
    list(settings(npt = 7L), 10L, 0L),
    list(settings(rhobeg = 0.6), 20L, 0L),
    list(settings(maxfun = 3L), 390L, 3L),
    list(settings(maxfun = 0L), 390L, 1L),
    list(settings(maxfun = -5L), 390L, 1L)
  )
  for (case in codes) {
    res <- bobyqa_call(c(0.5, 0.5), sphere, case[[1]], lower = c(0, 0), upper = c(1, 1))
    expect_identical(c(res$ierr, res$feval), c(case[[2]], case[[3]]))
  }
})

test_that("the objective's result is converted like a scalar double", {
  cases <- list(
    list(function(x) c(sphere(x), 100, -100), "first element of a vector"),
    list(function(x) "2.5", "character converted by as.double"),
    list(function(x) TRUE, "logical counts as 1"),
    list(function(x) 3L, "integer")
  )
  values <- c(sphere(c(0.25, 0.25)), 2.5, 1, 3)
  for (i in seq_along(cases)) {
    res <- bobyqa_call(c(0.5, 0.5), cases[[i]][[1]], settings(maxfun = 10L))
    expect_equal(res$fval, values[i], info = cases[[i]][[2]])
  }
  # Values that cannot be used (NA, or text that is not a number) are failed
  # trials: the run goes on to a normal end away from them.
  hits <- 0L
  odd <- function(x) {
    if (x[1] > 0.65 || x[2] > 0.65) hits <<- hits + 1L
    if (x[1] > 0.65) NA else if (x[2] > 0.65) "x" else sphere(x)
  }
  res <- suppressWarnings(bobyqa_call(c(0.5, 0.5), odd, settings(rhobeg = 0.2, rhoend = 1e-8)))
  expect_gt(hits, 0L)
  expect_identical(res$ierr, 0L)
  expect_true(all(res$par <= 0.65))
  expect_lt(res$fval, sphere(c(0.5, 0.5)))
})

test_that("failures inside the objective are replayed after the solver returned", {
  # An R error keeps its condition object; nothing is returned.
  boom <- structure(class = c("boom", "error", "condition"),
                    list(message = "boom", call = NULL))
  calls <- 0L
  failing <- function(x) {
    calls <<- calls + 1L
    if (calls == 3L) stop(boom)
    sphere(x)
  }
  expect_identical(tryCatch(bobyqa_call(c(1, 1), failing, settings()), boom = identity), boom)
  # A failure of as.double inside the callback is an R error as well.
  expect_error(bobyqa_call(c(1, 1), function(x) new.env(), settings()),
               "cannot coerce type 'environment' to vector of type 'double'")
  # A non-local exit other than an error (a restart) travels too.
  jumped <- withRestarts(
    bobyqa_call(c(1, 1), function(x) invokeRestart("leave", sum(x)), settings()),
    leave = function(value) value
  )
  expect_identical(jumped, 2)
})

test_that("trace lines follow their printf layouts character for character", {
  rho_sequence <- function(rhobeg, rhoend) {
    rho <- rhobeg
    out <- numeric()
    while (rho > rhoend) {
      r <- rho / rhoend
      rho <- if (r <= 16) rhoend else if (r <= 250) sqrt(r) * rhoend else 0.1 * rho
      out <- c(out, rho)
    }
    out
  }
  run <- function(iprint, n = 3L) {
    log <- new.env()
    log$x <- list()
    log$f <- numeric()
    fn <- function(x) {
      value <- sum((x - c(0.3, -0.2, 0.1)[seq_len(n)])^2) + x[1]^4
      log$x[[length(log$x) + 1L]] <- x
      log$f <- c(log$f, value)
      value
    }
    text <- capture.output(
      res <- bobyqa_call(rep(0.5, n), fn, settings(npt = 2L * n + 1L, rhoend = 1e-5,
                                                   iprint = iprint))
    )
    list(text = text, res = res, x = log$x, f = log$f)
  }
  eval_line <- function(k, f, x) {
    paste0(sprintf("%3d:%#14.8g:", k, f), paste0(sprintf(" %#8g", x), collapse = ""))
  }
  rho_line <- function(rho, nf, f, x) {
    best <- which.min(f[seq_len(nf)])
    paste0(sprintf("rho: %#8.2g eval: %3d fn: %#12g par:", rho, nf, f[best]),
           paste0(sprintf("%#8g ", x[[best]]), collapse = ""))
  }
  final_lines <- function(r) {
    feval <- r$res$feval
    c("At return",
      paste0(sprintf("eval: %3d fn: %#14.8g par:", feval, min(r$f[seq_len(feval)])),
             paste0(sprintf(" %#8g", r$res$par), collapse = "")))
  }

  expect_identical(run(0L)$text, character())

  r1 <- run(1L)
  expect_identical(r1$text, final_lines(r1))

  r2 <- run(2L)
  rhos <- rho_sequence(0.5, 1e-5)
  body <- head(r2$text, -2L)
  expect_length(body, length(rhos))
  nfs <- as.integer(sub("^rho: +[^ ]+ eval: +([0-9]+) .*$", "\\1", body))
  expected <- vapply(seq_along(rhos), function(i) rho_line(rhos[i], nfs[i], r2$f, r2$x), "")
  expect_identical(body, expected)
  expect_identical(tail(r2$text, 2L), final_lines(r2))

  for (k in c(3L, 5L)) {
    r <- run(k)
    feval <- r$res$feval
    shown <- seq(k, feval, by = k)
    if (k == 3L) shown <- seq_len(feval)
    evals <- grep("^ *[0-9]+:", r$text, value = TRUE)
    expect_identical(evals, vapply(shown, function(i) eval_line(i, r$f[i], r$x[[i]]), ""))
    expect_identical(sum(startsWith(r$text, "rho: ")), length(rhos))
    expect_identical(tail(r$text, 2L), final_lines(r))
    expect_length(r$text, length(shown) + length(rhos) + 2L)
  }
})

test_that("settings are completed from the start point and checked", {
  res <- newuoa(c(2, -4), function(x) sum(x^2), control = list(maxit = 50))
  expect_identical(res$control$npt, 5L)
  expect_equal(res$control$rhobeg, 0.4)
  expect_equal(res$control$rhoend, 0.4e-6)
  expect_identical(res$control$maxit, 50)
  expect_equal(newuoa(c(0, 0), function(x) sum(x^2))$control$rhobeg, 0.1)
  expect_equal(bobyqa(c(0, 0), function(x) sum(x^2), lower = 0, upper = 0.04)$control$rhobeg, 0.02)
  expect_error(newuoa(c(1, 1), function(x) sum(x^2), control = list(maxit = 2.5)),
               "`control$maxit` must be a single whole number", fixed = TRUE)
})

test_that("every exit code has its convergence code and words", {
  exits <- Quorvel:::dfo_exits
  expect_setequal(names(exits), c("0", "10", "20", "320", "390", "430", "450", "3701"))
  codes <- vapply(exits, `[[`, 0L, 1L)
  expect_identical(unname(codes[c("0", "390", "430", "3701", "320", "450", "10", "20")]),
                   c(0L, 1L, 10L, 10L, 11L, 10L, 20L, 20L))
  words <- vapply(exits, `[[`, "", 2L)
  expect_false(anyDuplicated(words[names(words) != "3701"]) > 0)
  expect_match(words[["0"]], "^converged")
})

test_that("a control that is not an environment is converted by base R or refused", {
  newuoa_routine <- function(control) {
    .Call(Quorvel:::`_Quorvel_dfo_newuoa_r`, c(1, 2), control, sphere)
  }
  bobyqa_routine <- function(control) {
    .Call(Quorvel:::`_Quorvel_dfo_bobyqa_r`, c(1, 2), c(-5, -5), c(5, 5), control, sphere)
  }
  for (routine in list(newuoa_routine, bobyqa_routine)) {
    # as.environment() returns a matrix as a list, which was then read as an
    # environment and crashed the process.
    expect_error(routine(matrix(1:4, 2)), "Cannot convert object to an environment")
    expect_error(routine(0.644), "invalid 'pos' argument")
    # A named list becomes an environment, as before, with no global
    # `as.environment` involved.
    assign("as.environment", function(x) stop("a global function was called"),
           envir = globalenv())
    res <- routine(settings())
    rm("as.environment", envir = globalenv())
    expect_equal(res$par, c(0.25, 0.25), tolerance = 1e-6)
  }
})

test_that("a non-numeric objective value is converted by base's as.double", {
  assign("as.double", function(x, ...) 42, envir = globalenv())
  on.exit(rm("as.double", envir = globalenv()))
  as_text <- function(x) format(sphere(x), digits = 17)
  res <- bobyqa_call(c(1, 1), as_text, settings())
  expect_equal(res$par, c(0.25, 0.25), tolerance = 1e-6)
  expect_lt(res$fval, 1e-10)
  res <- bobyqa(c(1, 1), sphere)
  expect_lt(res$value, 1e-10)
})
