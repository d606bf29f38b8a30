# What a failure of the user's functions does to a run: a run that has ended
# survives a failure of the evaluation made after it, and with
# control$on_error = "return" any run survives with its best point.

rosen <- rosen_problem()

# fn (or gr) counting its calls, keeping its values, and failing at call
# `at` with `condition` (a function of the call number giving the condition).
failing <- function(f, at = Inf, condition = function(k) simpleError(paste("failed at call", k))) {
  calls <- 0L
  raised <- NULL
  values <- numeric(0)
  points <- list()
  list(
    f = function(x, ...) {
      calls <<- calls + 1L
      if (calls == at) {
        cond <- raised <<- condition(calls)
        if (inherits(cond, "interrupt")) signalCondition(cond) else stop(cond)
      }
      v <- f(x, ...)
      value <- if (is.list(v)) v$value else v
      if (length(value) == 1L) values[calls] <<- value
      points[[calls]] <<- x
      v
    },
    calls = function() calls,
    raised = function() raised,
    values = function() values,
    points = function() points)
}

# One run per method with fn, gr and hess given apart (fn returns only the
# value).
runners <- list(
  trust_region = function(fn, gr = rosen$gr, ...) trust_region(rosen$start, fn, gr, rosen$hess, ...),
  # A recorded run, which goes through an R caller of the objective.
  trust_region_recorded = function(fn, gr = rosen$gr, ..., control = list()) {
    trust_region(rosen$start, fn, gr, rosen$hess, ...,
                 control = utils::modifyList(list(history = TRUE), control))
  },
  steihaug = function(fn, gr = rosen$gr, ...) steihaug(rosen$start, fn, gr, ...),
  bobyqa = function(fn, gr = NULL, ...) bobyqa(rosen$start, fn, lower = -5, upper = 5, ...),
  newuoa = function(fn, gr = NULL, ...) newuoa(rosen$start, fn, ...),
  minimise = function(fn, gr = NULL, ...) minimise(rosen$start, fn, ...)
)

test_that("a run whose final call or Hessian fails is returned with a warning carrying the condition", {
  # (method, function that fails, hessian asked for, the call that fails:
  # the last the run makes, or the first after it)
  cases <- list(
    list("bobyqa", "fn", FALSE, "last"), list("newuoa", "fn", FALSE, "last"),
    # With fn, gr and hess apart the final call needs only the derivatives.
    list("trust_region", "gr", FALSE, "last"), list("trust_region", "gr", TRUE, "last"),
    list("trust_region_recorded", "gr", TRUE, "last"),
    list("bobyqa", "fn", TRUE, "after"), list("newuoa", "fn", TRUE, "after"),
    list("steihaug", "gr", TRUE, "after"), list("minimise", "fn", TRUE, "after"))
  for (case in cases) {
    method <- case[[1]]
    culprit <- case[[2]]
    hessian <- case[[3]]
    label <- paste(unlist(case), collapse = " ")
    run <- function(wrapped, hessian) {
      if (culprit == "fn") runners[[method]](wrapped$f, hessian = hessian)
      else runners[[method]](rosen$fn, gr = wrapped$f, hessian = hessian)
    }
    plain <- failing(if (culprit == "fn") rosen$fn else rosen$gr)
    expected <- run(plain, hessian = FALSE)
    at <- plain$calls() + if (case[[4]] == "after") 1L else 0L
    wrapped <- failing(if (culprit == "fn") rosen$fn else rosen$gr, at = at)
    w <- NULL
    res <- withCallingHandlers(run(wrapped, hessian = hessian),
                               quorvel_warning_final_call = function(cond) {
                                 w <<- cond
                                 invokeRestart("muffleWarning")
                               })
    expect_s3_class(w, "quorvel_warning_final_call")
    expect_s3_class(w$condition, "simpleError")
    expect_identical(conditionMessage(w$condition), paste("failed at call", at), label = label)
    expect_identical(w$condition, wrapped$raised(), label = label)
    expect_identical(res$par, expected$par, label = label)
    expect_identical(res$value, expected$value, label = label)
    expect_identical(res$convergence, expected$convergence, label = label)
    if (hessian && case[[4]] == "after") {
      expect_true(all(is.na(res$hessian)), label = label)
    } else if (hessian) {
      expect_equal(res$hessian, rosen$hess(res$par), label = label)
    }
  }
})

test_that("with on_error = \"return\" an error or an interrupt ends the run at its best point", {
  interrupt <- function(k) structure(class = c("interrupt", "condition"), list())
  error <- function(k) structure(class = c("my_failure", "error", "condition"),
                                 list(message = "no value here", call = NULL))
  for (method in names(runners)) {
    for (kind in c("error", "interrupt")) {
      label <- paste(method, kind)
      wrapped <- failing(rosen$fn, at = 12L, condition = if (kind == "error") error else interrupt)
      res <- runners[[method]](wrapped$f, control = list(on_error = "return", history = TRUE))
      expect_s3_class(res, "quorvel_result")
      expect_identical(res$convergence, 3L, label = label)
      expect_s3_class(res$condition, if (kind == "error") "my_failure" else "interrupt")
      values <- wrapped$values()
      best <- which.min(values)
      expect_identical(res$value, values[[best]], label = label)
      expect_equal(unname(res$par), wrapped$points()[[best]], label = label)
      expect_identical(res$counts[["function"]], 12L, label = label)
      expect_identical(res$history$value, values, label = label)
      expect_match(res$message, "`fn`", fixed = TRUE, label = label)
      expect_true(res$iterations >= 0L, label = label)
      # It plots like any result.
      expect_equal(kept_objective(res)(c(1, 1)), 0, label = label)
    }
  }
})

test_that("with on_error = \"return\" a failing gradient ends a derivative method's run", {
  for (method in c("trust_region", "steihaug")) {
    wrapped <- failing(rosen$gr, at = 5L)
    res <- runners[[method]](rosen$fn, gr = wrapped$f, control = list(on_error = "return"))
    expect_identical(res$convergence, 3L, label = method)
    expect_identical(res$counts[["gradient"]], 5L, label = method)
    expect_match(res$message, "`gr`", fixed = TRUE, label = method)
    expect_lt(res$value, rosen$fn(rosen$start))
  }
})

test_that("with on_error = \"return\" the derivative methods keep their path up to the stop", {
  list_fn <- function(x) list(value = rosen$fn(x), gradient = rosen$gr(x), hessian = rosen$hess(x))
  hessvec <- function(x, v) drop(rosen$hess(x) %*% v)
  separate <- function(fn, gr, ...) trust_region(rosen$start, fn, gr, rosen$hess, ...)
  # (run, the function that fails)
  cases <- list(
    trust_region = list(function(fn, gr, ...) trust_region(rosen$start, fn, ...), "list"),
    trust_region_fn = list(separate, "fn"),
    trust_region_gr = list(separate, "gr"),
    steihaug = list(function(fn, gr, ...) steihaug(rosen$start, fn, gr, hessvec = hessvec, ...),
                    "fn"),
    steihaug_differences = list(function(fn, gr, ...) steihaug(rosen$start, fn, gr, ...), "gr"))
  for (case in names(cases)) {
    run <- cases[[case]][[1L]]
    culprit <- cases[[case]][[2L]]
    target <- if (culprit == "list") list_fn else rosen[[culprit]]
    call_run <- function(wrapped, control = list()) {
      if (culprit == "gr") run(rosen$fn, wrapped$f, control = control)
      else run(wrapped$f, rosen$gr, control = control)
    }
    plain <- failing(target)
    whole <- call_run(plain)
    stopped <- call_run(failing(target, at = plain$calls() %/% 2L),
                        control = list(on_error = "return"))
    expect_identical(stopped$convergence, 3L, label = case)
    # The iterations up to the stop, as the run never stopped made them.
    if (is.data.frame(stopped$path)) {
      done <- nrow(stopped$path)
      expect_lt(done, nrow(whole$path), label = case)
      expect_identical(as.list(stopped$path), as.list(whole$path[seq_len(done), ]), label = case)
    } else {
      done <- length(stopped$path$accepted)
      expect_lt(done, length(whole$path$accepted), label = case)
      expect_identical(stopped$path$par, whole$path$par[seq_len(done), , drop = FALSE],
                       label = case)
      expect_identical(stopped$path$trial, whole$path$trial[seq_len(done), , drop = FALSE],
                       label = case)
      for (part in setdiff(names(stopped$path), c("par", "trial"))) {
        expect_identical(stopped$path[[part]], whole$path[[part]][seq_len(done)],
                         label = paste(case, part))
      }
    }
    expect_gt(done, 0L, label = case)
  }
})

test_that("by default the user's condition reaches the caller unchanged and nothing is returned", {
  raised <- structure(class = c("my_failure", "error", "condition"),
                      list(message = "no value here", call = NULL))
  for (method in names(runners)) {
    wrapped <- failing(rosen$fn, at = 12L, condition = function(k) raised)
    caught <- tryCatch(runners[[method]](wrapped$f), my_failure = function(e) e)
    expect_identical(caught, raised, label = method)
  }
})

test_that("on_error must be \"stop\" or \"return\"", {
  for (bad in list("continue", NA_character_, c("stop", "return"), TRUE)) {
    expect_error(newuoa(c(1, 1), rosen$fn, control = list(on_error = bad)),
                 class = "quorvel_error_bad_input")
  }
})

test_that("an interrupt from the operating system ends a run with on_error = \"return\"", {
  skip_on_os("windows")
  out <- run_child(c(
    "k <- 0",
    "f <- function(x) { k <<- k + 1; if (k == 20) { tools::pskill(Sys.getpid(), tools::SIGINT); Sys.sleep(5) }; sum((x - 1)^2) }",
    "res <- Quorvel::newuoa(c(0, 0), f, control = list(on_error = 'return'))",
    "cat(res$convergence, class(res$condition)[1], res$counts[['function']], '\\n')"), timeout = 60)
  expect_null(out$status)
  expect_identical(trimws(out$stdout), "3 interrupt 20")
})

test_that("a trust-region run without a path that a failure ends returns its best point", {
  calls <- 0L
  failing <- function(x) {
    calls <<- calls + 1L
    if (calls > 3L) stop("no more")
    list(value = sum((x - 1)^2), gradient = 2 * (x - 1), hessian = diag(2, 2))
  }
  res <- trust_region(c(3, 3), failing, control = list(on_error = "return", path = FALSE))
  expect_identical(res$convergence, 3L)
  expect_null(res$path)
})
