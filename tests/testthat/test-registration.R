# What R sees of the library once it is loaded.

routine_table <- c(
  "_Quorvel_bounded_solve_r" = 8L,
  "_Quorvel_dfo_bobyqa_r" = 5L,
  "_Quorvel_dfo_newuoa_r" = 3L,
  "_Quorvel_dfo_kernel_test" = 2L,
  "_Quorvel_solver_openmp_stress_test" = 4L,
  "_Quorvel_solver_c_api_edge_test" = 0L,
  "_Quorvel_steihaug_solve_r" = 6L,
  "_Quorvel_trust_solve_r" = 11L,
  "_Quorvel_trust_minimise_r" = 15L,
  "_Quorvel_trust_check_numeric_output_test" = 5L,
  "_Quorvel_trust_solve_lagrange_multiplier_test" = 6L,
  "_Quorvel_trust_solve_subproblem_test" = 4L,
  "_Quorvel_trust_model_step_test" = 5L,
  "_Quorvel_trust_ptr" = 0L,
  "_Quorvel_trust_solve_c_rosenbrock_test" = 8L,
  "_Quorvel_trust_openmp_stress_test" = 2L,
  "_Quorvel_weak_reference_make" = 1L,
  "_Quorvel_weak_reference_get" = 1L
)

test_that("exactly the routines of the table are registered, with their argument counts", {
  registered <- getDLLRegisteredRoutines("Quorvel")
  calls <- registered$.Call
  counts <- vapply(calls, function(r) r$numParameters, integer(1))
  expect_identical(counts, routine_table)
  expect_length(registered$.C, 0L)
  expect_length(registered$.Fortran, 0L)
  expect_length(registered$.External, 0L)
  expect_false(getLoadedDLLs()[["Quorvel"]][["dynamicLookup"]])
})

test_that("only registered routines can be called by name", {
  expect_type(.Call("_Quorvel_trust_ptr", PACKAGE = "Quorvel"), "list")
  for (symbol in c("trust_solve_c", "trust_result_zero", "steihaug_solve_c", "R_init_Quorvel",
                   "trust_test_rosenbrock")) {
    expect_error(.Call(symbol, PACKAGE = "Quorvel"), "not available", label = symbol)
  }
})

test_that("R rejects a call with the wrong number of arguments before the routine runs", {
  expect_error(.Call("_Quorvel_trust_solve_r", 1, 2, PACKAGE = "Quorvel"),
               "Incorrect number of arguments (2), expecting 11", fixed = TRUE)
  expect_error(.Call("_Quorvel_solver_c_api_edge_test", 1L, PACKAGE = "Quorvel"),
               "Incorrect number of arguments (1), expecting 0", fixed = TRUE)
})

test_that("trust_ptr hands out the seven entry points in their published order", {
  ptrs <- Quorvel:::trust_ptr()
  expect_identical(names(ptrs), c("trust_solve_c", "trust_result_free", "bobyqa_solve_c",
                                  "newuoa_solve_c", "dfo_result_free", "steihaug_solve_c",
                                  "steihaug_result_free"))
  expect_null(attr(ptrs, "class"))
  for (p in ptrs) expect_identical(typeof(p), "externalptr")
})

test_that("arguments are converted or rejected by their declared types", {
  stress <- function(...) .Call("_Quorvel_solver_openmp_stress_test", ..., PACKAGE = "Quorvel")
  expect_error(stress(c("bobyqa", "newuoa"), 2L, 1L, 1L),
               "Expecting a single string value: [type=character; extent=2].", fixed = TRUE)
  expect_error(.Call("_Quorvel_dfo_newuoa_r", c(1, 2), new.env(), "not a function",
                     PACKAGE = "Quorvel"),
               "Cannot convert object to a function: [type=character; target=CLOSXP, SPECIALSXP, or BUILTINSXP].",
               fixed = TRUE)
  expect_error(.Call("_Quorvel_trust_solve_subproblem_test", c(1, 2), c(1, 0, 0, 1), c(1, 1), 1,
                     PACKAGE = "Quorvel"), "Not a matrix.", fixed = TRUE)
  expect_error(.Call("_Quorvel_trust_solve_lagrange_multiplier_test", c(0, 1), c(1, 1), c(1, 2),
                     0, 1, 2, PACKAGE = "Quorvel"),
               "Expecting a single value: [extent=2].", fixed = TRUE)
})

test_that("trust_region()'s routine refuses result parts it cannot use, before running", {
  calls <- 0L
  fn <- function(x) {
    calls <<- calls + 1L
    list(value = sum(x^2), gradient = 2 * x, hessian = diag(2, 2))
  }
  good <- list(control = list(), hessian = FALSE, objective = function(x) 0,
               codes = c(0L, 1L, 10L, 10L), messages = c("a", "b", "c", "d"))
  minimise_r <- function(parts) {
    .Call("_Quorvel_trust_minimise_r", fn, NULL, c(1, 2), 1, 10, NULL, 10L, 1e-8, 1e-8, TRUE,
          FALSE, NULL, 1, FALSE, parts, PACKAGE = "Quorvel")
  }
  expect_s3_class(minimise_r(good), "trust_region")
  broken <- list(
    "not a list" = "parts",
    "no names" = unname(good),
    "codes missing" = good[names(good) != "codes"],
    "two codes" = modifyList(good, list(codes = c(0L, 1L))),
    "NA hessian flag" = modifyList(good, list(hessian = NA)),
    "messages not character" = modifyList(good, list(messages = 1:4))
  )
  calls <- 0L
  for (case in names(broken)) {
    expect_error(minimise_r(broken[[case]]), "parts must", label = case)
  }
  expect_identical(calls, 0L)
})

test_that("an exception from an implementation becomes an R error of its class", {
  bad <- function(x) list(value = NaN)
  err <- tryCatch(Quorvel:::trust_solve_r(bad, function(f, x) f(x), c(1, 2), 1, 5, NULL, 10L,
                                          1e-8, 1e-8, TRUE, FALSE),
                  error = function(e) e)
  expect_identical(class(err), c("TrustValidationError", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(err), "objfun returned value that is NA or NaN")
})

test_that("a routine's error evaluates nothing the user defined globally", {
  # Run in a child process: turning the error into a condition once ran the
  # user's global `sys.calls`, and one returning a non-list crashed R.
  child <- run_child(c(
    "sys.calls <- function() 42",
    "err <- tryCatch(.Call(Quorvel:::`_Quorvel_trust_check_numeric_output_test`, 1, NULL, NULL, -1L, TRUE),",
    "                error = function(e) e)",
    "cat(class(err)[3], conditionMessage(err) != '', '\\n')"))
  expect_null(child$status)
  expect_identical(trimws(tail(child$stdout, 1L)), "error TRUE")
})
