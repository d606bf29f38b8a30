# A derivative-free run kept in a journal survives a killed process: run
# again with the same journal, it replays the recorded evaluations and ends
# exactly as a run never interrupted.

journal_runs <- list(
  bobyqa = function(fn, journal = NULL, start = c(-1.2, 1)) {
    bobyqa(start, fn, lower = c(-2, -1), upper = c(2, 3), control = list(journal = journal))
  },
  newuoa = function(fn, journal = NULL, start = c(-1.2, 1)) {
    newuoa(start, fn, control = list(journal = journal))
  })

counting <- function(f) {
  calls <- 0L
  list(f = function(x) {
    calls <<- calls + 1L
    f(x)
  }, calls = function() calls)
}

same_run <- function(a, b, label) {
  expect_identical(a$par, b$par, label = label)
  expect_identical(a$value, b$value, label = label)
  expect_identical(a$counts, b$counts, label = label)
  expect_identical(a$convergence, b$convergence, label = label)
}

test_that("a run killed at a chosen evaluation and run again ends bit for bit as one never interrupted", {
  skip_on_os("windows")
  fn <- rosen_problem()$fn
  for (method in names(journal_runs)) {
    whole <- counting(fn)
    expected <- journal_runs[[method]](whole$f)
    journal <- tempfile(fileext = ".journal")
    on.exit(unlink(journal), add = TRUE)
    # The child kills itself with SIGKILL at its 40th evaluation.
    out <- run_child(c(
      "library(Quorvel)",
      "k <- 0",
      "fn <- function(x) { k <<- k + 1; if (k == 40) tools::pskill(Sys.getpid(), tools::SIGKILL); 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2 }",
      sprintf(if (method == "bobyqa") {
        "bobyqa(c(-1.2, 1), fn, lower = c(-2, -1), upper = c(2, 3), control = list(journal = '%s'))"
      } else {
        "newuoa(c(-1.2, 1), fn, control = list(journal = '%s'))"
      }, journal),
      "cat('not killed\\n')"), timeout = 60)
    expect_false(identical(out$stdout, "not killed"), label = method)
    expect_identical(length(readLines(journal)), 4L + 39L, label = method)
    resumed <- counting(fn)
    res <- journal_runs[[method]](resumed$f, journal = journal)
    same_run(res, expected, method)
    expect_identical(resumed$calls(), whole$calls() - 39L, label = method)
    # Run a third time, the journal holds the whole run: fn is not called.
    again <- counting(fn)
    same_run(journal_runs[[method]](again$f, journal = journal), expected, method)
    expect_identical(again$calls(), 0L, label = method)
  }
})

test_that("a record cut short at the end of the journal is ignored", {
  fn <- rosen_problem()$fn
  expected <- journal_runs$newuoa(fn)
  journal <- tempfile(fileext = ".journal")
  on.exit(unlink(journal))
  stopping <- function(x) {
    if (file.exists(journal) && length(readLines(journal)) >= 4L + 25L) stop("crash")
    fn(x)
  }
  expect_error(journal_runs$newuoa(stopping, journal = journal), "crash")
  cat("0x1.3333333333333p+0 0x1.4", file = journal, append = TRUE)
  resumed <- counting(fn)
  same_run(journal_runs$newuoa(resumed$f, journal = journal), expected, "torn")
  expect_identical(resumed$calls(), expected$counts[["function"]] - 25L)
  records <- strsplit(readLines(journal)[-(1:4)], " ")
  expect_true(all(lengths(records) == 3L))
})

test_that("a journal of another problem is refused before the file is changed", {
  fn <- rosen_problem()$fn
  journal <- tempfile(fileext = ".journal")
  on.exit(unlink(journal))
  journal_runs$newuoa(fn, journal = journal)
  before <- readBin(journal, "raw", file.size(journal))
  # Another start, another method, another setting; and a journal whose
  # records are not the points this run asks for.
  tampered <- tempfile(fileext = ".journal")
  on.exit(unlink(tampered), add = TRUE)
  lines <- readLines(journal)
  lines[7] <- sub("^[^ ]+", "0x1p+0", lines[7])
  writeLines(lines, tampered)
  tampered_before <- readBin(tampered, "raw", file.size(tampered))
  refusals <- list(
    start = function() journal_runs$newuoa(fn, journal = journal, start = c(0, 0)),
    method = function() journal_runs$bobyqa(fn, journal = journal),
    setting = function() newuoa(c(-1.2, 1), fn, control = list(journal = journal, rhoend = 1e-4)))
  for (case in names(refusals)) {
    err <- expect_error(refusals[[case]](), class = "quorvel_error_bad_input", label = case)
    expect_identical(err$argument, "control$journal", label = case)
    expect_identical(readBin(journal, "raw", file.size(journal)), before, label = case)
  }
  expect_error(journal_runs$newuoa(fn, journal = tampered), class = "quorvel_error_bad_input")
  expect_identical(readBin(tampered, "raw", file.size(tampered)), tampered_before)
})

test_that("minimise() keeps a journal through the derivative-free method it chooses", {
  fn <- rosen_problem()$fn
  journal <- tempfile(fileext = ".journal")
  on.exit(unlink(journal))
  first <- minimise(c(-1.2, 1), fn, control = list(journal = journal))
  expect_identical(first$method, "newuoa")
  again <- counting(fn)
  same_run(minimise(c(-1.2, 1), again$f, control = list(journal = journal)), first, "minimise")
  expect_identical(again$calls(), 0L)
})

test_that("the journal setting is a path or NULL, and methods without one refuse it", {
  for (bad in list(1, c("a", "b"), NA_character_, "")) {
    expect_error(newuoa(c(1, 1), rosen_problem()$fn, control = list(journal = bad)),
                 class = "quorvel_error_bad_input")
  }
  expect_error(trust_region(c(1, 1), rosen_problem()$fn, rosen_problem()$gr, rosen_problem()$hess,
                            control = list(journal = tempfile())),
               class = "quorvel_error_bad_input")
})
