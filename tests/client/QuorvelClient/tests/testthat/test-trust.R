# trust_solve_c through R_GetCCallable, with this package's C objectives.

`%||%` <- function(a, b) if (is.null(a)) b else a

rosen_fail_final <- function() {
  calls <- client_trust_solve("rosenbrock")$calls
  client_trust_solve("fail_at", fail_at = calls)
}

test_that("every return code of the entry point is reached with the record it promises", {
  cases <- list(
    list(name = "callback fails at the start", res = client_trust_solve("fail_always"),
         rc = 1L, iterations = 0L, argument = "null"),
    list(name = "callback fails at the first trial point",
         res = client_trust_solve("fail_at", fail_at = 2L), rc = 2L, iterations = 1L,
         argument = "trial"),
    list(name = "callback fails in the final evaluation", res = rosen_fail_final(),
         rc = 3L, argument = "solution"),
    list(name = "finite value without derivatives",
         res = client_trust_solve("value_only", value = 3), rc = -2L, argument = "null"),
    list(name = "+Inf start value when minimising",
         res = client_trust_solve("value_only", value = Inf), rc = -3L, argument = "null"),
    list(name = "-Inf start value when minimising",
         res = client_trust_solve("value_only", value = -Inf), rc = -2L, argument = "null"),
    list(name = "-Inf start value when maximising",
         res = client_trust_solve("value_only", value = -Inf,
                                  options = trust_options(find_minimum = FALSE)),
         rc = -3L, argument = "null"),
    list(name = "+Inf start value when maximising",
         res = client_trust_solve("value_only", value = Inf,
                                  options = trust_options(find_minimum = FALSE)),
         rc = -2L, argument = "null"),
    list(name = "NaN in the Hessian", res = client_trust_solve("nan_hessian"), rc = -2L,
         argument = "null"),
    list(name = "callback code 2 means all filled", res = client_trust_solve("return_two"),
         rc = 0L, argument = "solution"),
    list(name = "Rosenbrock asked for three variables",
         res = client_trust_solve("rosenbrock", x0 = c(0, 0, 0)), x0 = c(0, 0, 0), rc = 1L,
         argument = "null"),
    # Zero scale factors would make the model infinite: refused up front.
    list(name = "scale factors of zero",
         res = client_trust_solve("rosenbrock", options = trust_options(scale = c(0, 0))),
         rc = -5L, argument = "null")
  )
  for (case in cases) {
    res <- case$res
    expect_identical(res$rc, case$rc, label = case$name)
    expect_identical(res$status, case$rc, label = case$name)
    if (!is.null(case$iterations)) expect_identical(res$iterations, case$iterations, label = case$name)
    switch(case$argument,
      null = expect_null(res$argument, label = case$name),
      trial = expect_false(isTRUE(all.equal(res$argument, c(-1.2, 1))), label = case$name),
      solution = expect_equal(res$argument, c(1, 1), tolerance = 1e-6, label = case$name)
    )
    if (case$rc != 0L) {
      expect_null(res$gradient, label = case$name)
      expect_null(res$hessian, label = case$name)
      expect_identical(res$value, 0, label = case$name)
    }
    if (case$rc %in% c(1L, 2L, -2L, -3L, -5L, -99L)) expect_identical(res$converged, 0L, label = case$name)
    if (case$rc != -4L) expect_identical(res$n, length(case$x0 %||% c(-1.2, 1)), label = case$name)
  }
})

test_that("a failure in the final evaluation keeps the converged flag and the solution", {
  res <- rosen_fail_final()
  expect_identical(res$converged, 1L)
  expect_gt(res$iterations, 10L)
})

test_that("a callback that fails at once is called once and leaves only n", {
  res <- client_trust_solve("fail_always")
  expect_identical(res$calls, 1L)
  expect_identical(res$n, 2L)
  expect_identical(res$n_argpath, 0L)
})

test_that("without path recording the ten path arrays stay null after many iterations", {
  res <- client_trust_solve("rosenbrock")
  expect_gt(res$iterations, 10L)
  expect_identical(c(res$n_argpath, res$n_argtry), c(0L, 0L))
  for (field in c("argpath", "argtry", "steptype", "accept", "r", "rho", "valpath", "valtry",
                  "preddiff", "stepnorm")) {
    expect_null(res[[field]], label = field)
  }
})

test_that("the recorded path is consistent with the run", {
  res <- client_trust_solve("rosenbrock", options = trust_options(record_path = TRUE))
  k <- res$iterations
  expect_identical(c(res$n_argpath, res$n_argtry), c(k, k))
  argpath <- matrix(res$argpath, ncol = 2, byrow = TRUE)
  argtry <- matrix(res$argtry, ncol = 2, byrow = TRUE)
  expect_equal(argpath[1, ], c(-1.2, 1))
  expect_equal(res$valpath[1], 24.2)
  expect_equal(res$r[1], 1)
  # Each start point is the previous one or the previous trial, as accepted.
  for (i in seq_len(k - 1)) {
    expect_equal(argpath[i + 1, ], if (res$accept[i] == 1L) argtry[i, ] else argpath[i, ])
  }
  expect_true(all(res$steptype %in% 0:3))
  expect_true(all(res$preddiff <= 0))
  expect_equal(res$stepnorm, sqrt(rowSums((argtry - argpath)^2)))
})

test_that("max_iter 0 evaluates the start twice and hands out empty path arrays", {
  res <- client_trust_solve("rosenbrock", options = trust_options(max_iter = 0L, record_path = TRUE))
  expect_identical(res$rc, 0L)
  expect_identical(c(res$iterations, res$converged, res$n_argpath, res$n_argtry),
                   c(0L, 0L, 0L, 0L))
  expect_identical(res$calls, 2L)
  for (field in c("argpath", "argtry", "r", "rho", "valpath", "valtry", "preddiff", "stepnorm")) {
    expect_identical(res[[field]], numeric(0), label = field)
  }
  expect_identical(res$steptype, integer(0))
  expect_identical(res$accept, integer(0))
  expect_equal(res$value, 24.2)
  expect_equal(res$argument, c(-1.2, 1))
})

test_that("a null start point means the origin", {
  res <- client_trust_solve("rosenbrock", x0 = NULL,
                            options = trust_options(record_path = TRUE))
  expect_equal(matrix(res$argpath, ncol = 2, byrow = TRUE)[1, ], c(0, 0))
  expect_identical(res$valpath[1], 1)
  expect_equal(res$argument, c(1, 1), tolerance = 1e-6)
})

test_that("maximising -f repeats minimising f step for step, in the caller's sign", {
  opts_min <- trust_options(record_path = TRUE)
  opts_max <- trust_options(record_path = TRUE, find_minimum = FALSE)
  mn <- client_trust_solve("rosenbrock", options = opts_min)
  mx <- client_trust_solve("neg_rosenbrock", options = opts_max)
  for (field in c("argument", "iterations", "converged", "argpath", "argtry", "steptype",
                  "accept", "r", "rho", "stepnorm")) {
    expect_identical(mx[[field]], mn[[field]], label = field)
  }
  for (field in c("value", "gradient", "hessian", "valpath", "valtry", "preddiff")) {
    expect_identical(mx[[field]], -mn[[field]], label = field)
  }
  expect_true(all(mx$preddiff >= 0))
})

test_that("unit scale factors change nothing and other factors act in scaled coordinates", {
  A <- matrix(c(4, 1, 1, 3), 2)
  b <- c(-1, 2)
  x0 <- c(3, -4)
  plain <- client_trust_solve("quadratic", x0 = x0, A = A, b = b,
                              options = trust_options(record_path = TRUE))
  ones <- client_trust_solve("quadratic", x0 = x0, A = A, b = b,
                             options = trust_options(record_path = TRUE, scale = c(1, 1)))
  expect_identical(ones, plain)

  s <- c(5, 0.2)
  scaled <- client_trust_solve("quadratic", x0 = x0, A = A, b = b,
                               options = trust_options(record_path = TRUE, scale = s, rinit = 0.5))
  argpath <- matrix(scaled$argpath, ncol = 2, byrow = TRUE)
  argtry <- matrix(scaled$argtry, ncol = 2, byrow = TRUE)
  step_scaled <- sweep(argtry - argpath, 2, s, `*`)
  expect_equal(scaled$stepnorm, sqrt(rowSums(step_scaled^2)))
  expect_false(isTRUE(all.equal(scaled$stepnorm, sqrt(rowSums((argtry - argpath)^2)))))
  expect_equal(scaled$argument, -solve(A, b), tolerance = 1e-6)
})

test_that("the four step kinds arise where the model calls for them", {
  # f = b'x + x'Ax/2 from the origin with radius 1: the first step's kind
  # depends only on the curvature and on where the gradient has weight.
  cases <- data.frame(
    kind = c(0L, 1L, 2L, 3L),
    a11 = c(1, -1, -1, -1), a22 = c(2, 2, 2, 2),
    b1 = c(0.1, 1, 0, 0), b2 = c(0.1, 1, 10, 1)
  )
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    res <- client_trust_solve("quadratic", x0 = c(0, 0), A = diag(c(cs$a11, cs$a22)),
                              b = c(cs$b1, cs$b2),
                              options = trust_options(record_path = TRUE, max_iter = 1L))
    expect_identical(res$steptype, cs$kind, label = paste("kind", cs$kind))
    if (cs$kind > 0L) expect_equal(res$stepnorm, 1, tolerance = 1e-3, label = paste("kind", cs$kind))
  }
  # The hard case moves along the negative-curvature axis the gradient ignores.
  hard <- client_trust_solve("quadratic", x0 = c(0, 0), A = diag(c(-1, 2)), b = c(0, 1),
                             options = trust_options(record_path = TRUE, max_iter = 1L))
  expect_equal(abs(hard$argtry), c(sqrt(1 - 1 / 9), 1 / 3))
})

test_that("an infinite trial value rejects the step and quarters the radius", {
  res <- client_trust_solve("rosenbrock_in_disc", x0 = c(-1.2, 1),
                            options = trust_options(record_path = TRUE, rinit = 10, rmax = 10))
  first_inf <- which(res$valtry == Inf)[1]
  expect_false(is.na(first_inf))
  expect_identical(res$rho[first_inf], -Inf)
  expect_identical(res$accept[first_inf], 0L)
  expect_identical(res$r[first_inf + 1], res$r[first_inf] / 4)
  expect_identical(res$rc, 0L)
  expect_equal(res$argument, c(1, 1), tolerance = 1e-6)
})

test_that("trust_result_free zeroes the record and is harmless twice", {
  expect_true(client_trust_free_twice())
})

test_that("memory exhaustion is reported as -4 with an all-zero record", {
  # 10^5 variables need an 8e10-byte Hessian buffer.  Only run where the
  # kernel refuses such an allocation outright instead of promising memory
  # that the zero-fill would then exhaust.
  overcommit <- tryCatch(readLines("/proc/sys/vm/overcommit_memory", warn = FALSE),
                         error = function(e) "")
  skip_if_not(overcommit %in% c("0", "2"), "the kernel may overcommit this allocation")
  # valgrind cannot throw std::bad_alloc from a failed new; it aborts.
  skip_if(grepl("vgpreload", Sys.getenv("LD_PRELOAD")), "running under valgrind")
  # Nor can AddressSanitizer, which reports a failed new and stops the process.
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")), "running under AddressSanitizer")
  res <- client_trust_solve("fail_always", x0 = numeric(1e5))
  expect_identical(res$rc, -4L)
  expect_identical(res$status, -4L)
  expect_identical(res$n, 0L)
  expect_identical(res$calls, 0L)
  expect_null(res$argument)
})

test_that("arguments the engine cannot run with are refused with -5 before any work", {
  cases <- data.frame(
    what = c("n_negative", "n_int_min", "fn_null", "options_null", "rinit_zero",
             "rinit_negative", "rinit_nan", "rinit_inf", "rmax_zero", "rmax_nan", "scale_null",
             "scale_zero", "scale_negative", "scale_inf",
             # Subnormal radii and factors whose squares overflow or vanish.
             "rinit_subnormal", "rmax_subnormal", "rmax_inf", "scale_huge", "scale_tiny"),
    # INT_MIN, stored as n, reads as NA in R.
    n = c(-1L, NA_integer_, rep(2L, 17))
  )
  for (i in seq_len(nrow(cases))) {
    what <- cases$what[i]
    res <- client_trust_invalid(what)
    expect_identical(res$rc, -5L, label = what)
    expect_identical(res$status, -5L, label = what)
    expect_identical(res$n, cases$n[i], label = what)
    expect_true(res$rest_zero, label = what)
    expect_identical(res$calls, 0L, label = what)
  }
  # The same options with valid positive scale factors run normally.
  valid <- client_trust_invalid("valid")
  expect_identical(valid$rc, 0L)
  expect_gt(valid$calls, 2L)
})

test_that("a null result record is refused and freeing one does nothing", {
  res <- client_trust_invalid("result_null")
  expect_identical(res$rc, -5L)
  expect_identical(res$calls, 0L)
  expect_true(client_trust_free_null())
})

test_that("a problem of size 0 runs and ends at once", {
  res <- client_trust_solve("constant", x0 = numeric(0),
                            options = trust_options(record_path = TRUE))
  expect_identical(res$rc, 0L)
  expect_identical(c(res$n, res$converged, res$iterations), c(0L, 1L, 1L))
  expect_identical(res$argument, numeric(0))
  expect_identical(res$steptype, 0L)
  expect_identical(res$stepnorm, 0)
})

test_that("a slightly asymmetric Hessian writes nothing to the error stream", {
  # In a child process, whose stderr is read at the file-descriptor level.
  child <- run_child(c(
    "suppressPackageStartupMessages(library(QuorvelClient))",
    "A <- matrix(c(4, 1 + 1e-10, 1, 3), 2)",
    "for (x0 in list(c(3, -4), c(0.1, 0.1))) {",
    "  res <- QuorvelClient:::client_trust_solve('quadratic', x0 = x0, A = A, b = c(-1, 2),",
    "                                            options = QuorvelClient:::trust_options(rinit = 0.5))",
    "  cat(res$rc, sprintf('%.17g', res$argument), '\\n')",
    "}"
  ))
  expect_identical(child$stderr, character(0))
  expect_length(child$stdout, 2L)
  # Both runs end at the minimiser of the symmetric part's model.
  for (line in child$stdout) {
    v <- as.numeric(strsplit(trimws(line), " +")[[1]])
    expect_identical(v[1], 0)
    expect_equal(v[2:3], -solve(matrix(c(4, 1, 1, 3), 2), c(-1, 2)), tolerance = 1e-6)
  }
})
