# The two ways of reaching Quorvel's entry points agree.
test_that("R_GetCCallable and trust_ptr give the same seven functions", {
  ptrs <- Quorvel:::trust_ptr()
  for (name in names(ptrs)) {
    expect_identical(client_ccallable(name), ptrs[[name]], label = name)
  }
})

test_that("exported functions outside the list are not registered", {
  for (name in c("trust_result_zero", "dfo_result_zero", "steihaug_result_zero",
                 "trust_test_rosenbrock")) {
    expect_error(client_ccallable(name), "not provided by package 'Quorvel'", label = name)
  }
})
