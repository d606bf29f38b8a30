# The package's own conditions carry a specific class and a general one, so
# that callers can react to a kind of problem without matching its wording.

fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2

test_that("each kind of problem raises its own class", {
  cases <- list(
    list(quote(minimise("a", fr)), "quorvel_error_bad_input"),
    list(quote(bobyqa(c(1, 1), fr, control = list(rhobeg = -1))), "quorvel_error_bad_input"),
    list(quote(newuoa(c(1, 1), fr, control = list(no_such = 1))), "quorvel_error_bad_input"),
    list(quote(bobyqa(c(1, 1), fr, lower = c(0, 2), upper = c(2, 1))), "quorvel_error_bad_input"),
    list(quote(bobyqa(c(1, 1), function(x) c(1, 2))), "quorvel_error_objective"),
    list(quote(newuoa(c(1, 1), function(x) NaN)), "quorvel_error_objective"),
    list(quote(minimise(c(1, 1), fr, method = "steihaug")), "quorvel_error_unsupported"),
    list(quote(minimise(c(1, 1), fr, lower = 0, method = "newuoa")), "quorvel_error_unsupported"),
    list(quote(trust_region(c(1, 1), fr)), "quorvel_error_unsupported")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = case[[2]])
    expect_s3_class(err, "quorvel_error")
    expect_null(conditionCall(err))
  }
})

test_that("an argument error names the argument in a field", {
  err <- tryCatch(minimise(c(1, NA), fr), quorvel_error_bad_input = identity)
  expect_identical(err$argument, "par")
})

test_that("plotting what was not recorded is its own class", {
  res <- bobyqa(c(1, 1), fr, control = list(path = FALSE))
  expect_error(plot(res), class = "quorvel_error_no_record")
})

test_that("the user's own conditions pass through unwrapped", {
  mine <- structure(class = c("my_failure", "error", "condition"),
                    list(message = "mine", call = NULL))
  err <- expect_error(bobyqa(c(1, 1), function(x) stop(mine)), class = "my_failure")
  expect_false(inherits(err, "quorvel_error"))
})

test_that("a scale that makes a finite start value infinite is refused naming fnscale", {
  f <- function(x) sum((x - 1)^2) + 8
  q <- function(x) list(value = f(x), gradient = 2 * (x - 1), hessian = diag(2, length(x)))
  big <- function(x) f(x) + 1e10
  cases <- list(
    quote(minimise(c(0, 0), f, method = "newuoa", control = list(fnscale = 1e-320))),
    quote(bobyqa(c(0, 0), f, control = list(fnscale = -1e-320))),
    quote(trust_region(c(3, 3), q, control = list(fnscale = 1e-320))),
    quote(newuoa(c(0, 0), big, control = list(fnscale = 1e-300))),
    quote(minimise(c(0, 0), big, control = list(fnscale = 1e-300)))
  )
  for (case in cases) {
    err <- expect_error(eval(case), class = "quorvel_error_bad_input", label = deparse(case))
    expect_identical(err$argument, "control$fnscale")
  }
})
