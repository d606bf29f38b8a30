# Printed output of a result and of its summary, per method, kept as
# snapshots.  The problem is a quadratic whose minimiser the gradient
# methods reach in exact binary arithmetic from this start (gradient
# exactly 0), and whose value at the answer is 3, not 0, so that no printed
# number is rounding noise that could differ between machines.

offset_quadratic <- function() {
  p <- quad_problem(centre = c(1, -2), w = c(2, 4))
  p$fn <- local({ f <- p$fn; function(x) f(x) + 3 })
  p$start <- c(a = 1.5, b = -1.75)
  p
}

for (m in c("trust_region", "steihaug", "bobyqa", "newuoa")) {
  test_that(paste("print() and summary() of a", m, "result"), {
    res <- run_method(m, offset_quadratic(), hessian = TRUE)
    expect_snapshot({
      print(res)
      summary(res)
    })
  })
}

test_that("a maximisation says so and forms standard errors from the negated Hessian", {
  res <- run_method("trust_region", negate_problem(offset_quadratic()),
                    control = list(fnscale = -1), hessian = TRUE)
  expect_snapshot({
    print(res)
    summary(res)
  })
})

test_that("a run stopped by its limit shows its code and message", {
  res <- run_method("newuoa", offset_quadratic(), control = list(maxit = 7))
  expect_snapshot({
    print(res)
    summary(res)
  })
})
