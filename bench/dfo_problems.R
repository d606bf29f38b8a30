# The derivative-free benchmarks' objectives (value only), sourced by
# bench/bobyqa.R and bench/newuoa.R.  They are the definitions the tests use
# (tests/testthat/helper-problems.R), so that a benchmark row and a test
# case of the same name measure the same function.
local({
  arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  here <- if (length(arg)) dirname(normalizePath(sub("^--file=", "", arg[1]))) else "bench"
  sys.source(file.path(here, "..", "tests", "testthat", "helper-problems.R"), envir = globalenv())
})
