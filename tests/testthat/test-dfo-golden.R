# The recorded evaluation sequences of both methods (helper-dfo-golden.R):
# a change inside the cores that is meant to keep their behaviour must
# reproduce every sequence exactly, bit for bit.

test_that("every recorded evaluation sequence is reproduced exactly", {
  expected <- read_dfo_golden()
  cases <- dfo_golden_cases()
  keys <- vapply(cases, dfo_golden_key, "")
  expect_setequal(keys, names(expected))
  actual <- stats::setNames(vapply(cases, dfo_golden_digest, ""), keys)
  changed <- keys[actual != expected[keys]]
  expect_identical(changed, character(0))
  expect_identical(actual, expected[keys])
})
