# Every solver, run from two plain C++ threads at once through the
# C-callables, gives each thread its own correct answer, and the same answer
# as a run on the main thread.
test_that("each solver runs from two threads at once", {
  for (solver in c("trust", "bobyqa", "newuoa", "steihaug", "steihaug_hessvec")) {
    res <- client_two_threads(solver, c(-1.2, 1, -1.2, 1), c(1.5, 2, 1, 1.2))
    expect_gte(res$first$status, 0L)
    expect_gte(res$second$status, 0L)
    expect_equal(res$first$par, rep(1, 4), tolerance = 1e-4, label = paste(solver, "first"))
    expect_equal(res$second$par, rep(1, 4), tolerance = 1e-4, label = paste(solver, "second"))
    expect_identical(res$first, res$first_alone, label = solver)
  }
})

test_that("trust_solve_c with an asymmetric Hessian runs from many threads at once", {
  # The engine must neither call R nor write to a stream from these threads;
  # a child process's stderr shows anything written.
  child <- run_child(c(
    "suppressPackageStartupMessages(library(QuorvelClient))",
    "res <- QuorvelClient:::client_trust_asymmetric_threads(8L, 200L)",
    "cat(res$status, res$mismatches, '\\n')"
  ))
  expect_identical(child$stderr, character(0))
  expect_identical(child$stdout, "0 0 ")
})
