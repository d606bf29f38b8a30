test_that("the registered trust-region entry point minimises Rosenbrock", {
  res <- client_trust_solve("rosenbrock")
  expect_identical(res$rc, 0L)
  expect_identical(res$converged, 1L)
  expect_equal(res$argument, c(1, 1), tolerance = 1e-6)
})
