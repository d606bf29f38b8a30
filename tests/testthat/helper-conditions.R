# Expects `expr` to fail with the package's bad-input error naming
# `argument`; returns the condition for further checks.
expect_bad_input <- function(expr, argument) {
  err <- tryCatch(expr, quorvel_error_bad_input = function(e) e)
  testthat::expect_s3_class(err, "quorvel_error_bad_input")
  if (inherits(err, "quorvel_error_bad_input")) testthat::expect_identical(err$argument, argument)
  invisible(err)
}
