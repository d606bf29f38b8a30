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
  expect_true(all(lengths(records) == 4L))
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
  lines[7] <- sub("^f [^ ]+", "f 0x1p+0", lines[7])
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

test_that("the journal setting is a path or NULL", {
  p <- rosen_problem()
  for (bad in list(1, c("a", "b"), NA_character_, "", tempdir())) {
    expect_error(newuoa(c(1, 1), p$fn, control = list(journal = bad)),
                 class = "quorvel_error_bad_input")
    expect_error(steihaug(c(1, 1), p$fn, p$gr, control = list(journal = bad)),
                 class = "quorvel_error_bad_input")
  }
})

# The derivative methods too: every call of fn, gr, hess and hessvec is a
# record.  Each case is code run in this session and in a child process,
# where `crash()` kills the process (here it raises an error) once the
# problem's functions have been called `kill_at` times in all.
journal_problem <- c(
  "calls <- 0",
  "log <- NULL",
  "tick <- function() {",
  "  calls <<- calls + 1",
  "  if (!is.null(log)) cat('.\\n', file = log, append = TRUE)",
  "  if (calls == kill_at) crash()",
  "}",
  "H <- function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2)",
  "G <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))",
  "F <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2",
  "fr <- function(x) { tick(); F(x) }",
  "gr <- function(x) { tick(); G(x) }",
  "hs <- function(x) { tick(); H(x) }",
  "hv <- function(x, v) { tick(); drop(H(x) %*% v) }",
  "fl <- function(x) { tick(); list(value = F(x), gradient = G(x), hessian = H(x)) }")

journal_cases <- c(
  trust_region = "trust_region(c(-1.2, 1), fl, control = list(journal = journal))",
  trust_region_separate = "trust_region(c(-1.2, 1), fr, gr, hs, control = list(journal = journal))",
  trust_region_traced = "trust_region(c(-1.2, 1), fr, gr, hs, control = list(journal = journal, history = TRUE))",
  trust_region_bounds = "trust_region(c(-1.2, 1), fl, lower = c(-2, -1), upper = c(0.8, 3), control = list(journal = journal))",
  steihaug_hessvec = "steihaug(c(-1.2, 1), fr, gr, hessvec = hv, control = list(journal = journal), hessian = TRUE)",
  steihaug_differences = "steihaug(c(-1.2, 1), fr, gr, control = list(journal = journal, parscale = c(2, 1)))",
  steihaug_bounds = "steihaug(c(-1.2, 1), fr, gr, hs, lower = c(-2, -1), upper = c(0.8, 3), control = list(journal = journal))",
  minimise_chosen = "minimise(c(-1.2, 1), fl, control = list(journal = journal))")

# Runs case `code` here with the journal `journal` and the functions
# crashing at call `kill_at` (never by default), each call also noted in
# the file `log` when given; returns the result and the number of calls
# made in this session.
run_journal_case <- function(code, journal = NULL, kill_at = Inf, log = NULL) {
  env <- new.env()
  env$journal <- journal
  env$kill_at <- kill_at
  env$crash <- function() stop("crash")
  eval(parse(text = journal_problem), env)
  env$log <- log
  res <- eval(parse(text = code), env)
  list(result = res, calls = env$calls)
}

test_that("every method killed at a chosen call and run again ends bit for bit as one never interrupted", {
  skip_on_os("windows")
  for (case in names(journal_cases)) {
    code <- journal_cases[[case]]
    whole <- run_journal_case(sub("journal = journal", "journal = NULL", code, fixed = TRUE))
    kill_at <- as.integer(whole$calls %/% 2L + 1L)
    journal <- tempfile(fileext = ".journal")
    on.exit(unlink(journal), add = TRUE)
    out <- run_child(c(
      "library(Quorvel)",
      sprintf("journal <- '%s'", journal),
      sprintf("kill_at <- %d", kill_at),
      "crash <- function() tools::pskill(Sys.getpid(), tools::SIGKILL)",
      journal_problem, code, "cat('not killed\\n')"), timeout = 60)
    expect_false(identical(out$stdout, "not killed"), label = case)
    records <- length(readLines(journal)) - 4L
    expect_identical(records, kill_at - 1L, label = case)
    resumed <- run_journal_case(code, journal)
    same_run(resumed$result, whole$result, case)
    expect_identical(resumed$calls, whole$calls - records, label = case)
    # The journal now holds the whole run: nothing is called again.
    again <- run_journal_case(code, journal)
    same_run(again$result, whole$result, case)
    expect_identical(again$calls, 0, label = case)
  }
})

test_that("a torn last record is ignored by the derivative methods too", {
  for (case in c("trust_region", "steihaug_hessvec", "steihaug_bounds")) {
    code <- journal_cases[[case]]
    whole <- run_journal_case(code)
    journal <- tempfile(fileext = ".journal")
    on.exit(unlink(journal), add = TRUE)
    expect_error(run_journal_case(code, journal, kill_at = 12), "crash", label = case)
    intact <- readLines(journal)
    expect_length(intact, 4L + 11L)
    # Half of the next record, as a write cut short leaves it.
    cat(substr(intact[15], 1L, nchar(intact[15]) %/% 2L), file = journal, append = TRUE)
    resumed <- run_journal_case(code, journal)
    same_run(resumed$result, whole$result, case)
    expect_identical(resumed$calls, whole$calls - 11, label = case)
    expect_identical(readLines(journal)[seq_along(intact)], intact, label = case)
  }
})

test_that("a run resumed with other settings of what it reports, not of its course, replays its journal", {
  for (case in c("trust_region_separate", "steihaug_hessvec", "steihaug_bounds")) {
    code <- journal_cases[[case]]
    whole <- run_journal_case(code)
    journal <- tempfile(fileext = ".journal")
    on.exit(unlink(journal), add = TRUE)
    expect_error(run_journal_case(code, journal, kill_at = 20), "crash", label = case)
    reporting <- sub("list(journal = journal", paste(
      "list(journal = journal, trace = 1, history = 'points', path = FALSE,",
      "on_error = 'return'"), code, fixed = TRUE)
    utils::capture.output(resumed <- run_journal_case(reporting, journal))
    same_run(resumed$result, whole$result, case)
    expect_identical(resumed$calls, whole$calls - 19, label = case)
  }
})

test_that("a journal of another problem is refused by the derivative methods before the file changes", {
  journal <- tempfile(fileext = ".journal")
  on.exit(unlink(journal))
  run_journal_case(journal_cases[["steihaug_hessvec"]], journal)
  before <- readBin(journal, "raw", file.size(journal))
  lines <- readLines(journal)
  # A record whose direction of the product is not the run's.
  tampered <- tempfile(fileext = ".journal")
  on.exit(unlink(tampered), add = TRUE)
  product <- grep("^hv ", lines)[1L]
  fields <- strsplit(lines[product], " ")[[1L]]
  fields[4L] <- "0x1p+0"
  lines[product] <- paste(fields, collapse = " ")
  writeLines(lines, tampered)
  tampered_before <- readBin(tampered, "raw", file.size(tampered))
  code <- journal_cases[["steihaug_hessvec"]]
  refusals <- list(
    start = list(sub("c(-1.2, 1)", "c(-1, 1)", code, fixed = TRUE), journal),
    setting = list(sub("list(journal = journal)", "list(journal = journal, eta = 0.1)", code,
                       fixed = TRUE), journal),
    method = list(journal_cases[["trust_region_separate"]], journal),
    bounds = list(sub("hessvec = hv,", "hessvec = hv, lower = -5,", code, fixed = TRUE), journal),
    record = list(code, tampered),
    record_returning = list(sub("list(journal = journal)",
                                "list(journal = journal, on_error = 'return')", code,
                                fixed = TRUE), tampered))
  for (case in names(refusals)) {
    file <- refusals[[case]][[2L]]
    file_before <- readBin(file, "raw", file.size(file))
    err <- expect_error(run_journal_case(refusals[[case]][[1L]], file),
                        class = "quorvel_error_bad_input", label = case)
    expect_identical(err$argument, "control$journal", label = case)
    expect_identical(readBin(file, "raw", file.size(file)), file_before, label = case)
  }
  expect_identical(readBin(journal, "raw", file.size(journal)), before)
  expect_identical(readBin(tampered, "raw", file.size(tampered)), tampered_before)
})

test_that("multistart() killed partway and run again with its journal directory ends as one never interrupted", {
  skip_on_os("windows")
  code <- paste("multistart(rbind(c(-1.2, 1), c(2, 2), c(-0.5, 0.5)), fr, gr,",
                "control = list(journal = journal), chunk_size = chunk_size)")
  whole <- run_journal_case(sub("chunk_size = chunk_size", "chunk_size = NULL",
                                sub("journal = journal", "journal = NULL", code, fixed = TRUE),
                                fixed = TRUE))
  kill_at <- as.integer(whole$calls %/% 2L + 1L)
  dir <- tempfile("journals")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  out <- run_child(c(
    "library(Quorvel)",
    sprintf("journal <- '%s'", dir),
    sprintf("kill_at <- %d", kill_at),
    "chunk_size <- NULL",
    "crash <- function() tools::pskill(Sys.getpid(), tools::SIGKILL)",
    journal_problem, code, "cat('not killed\\n')"), timeout = 60)
  expect_false(identical(out$stdout, "not killed"))
  journals <- list.files(dir, full.names = TRUE)
  expect_true(all(basename(journals) %in% sprintf("start-%d.journal", 1:3)))
  records <- sum(vapply(journals, function(f) length(readLines(f)) - 4L, 1L))
  expect_identical(records, kill_at - 1L)
  same_starts <- function(a, b, label) {
    expect_identical(computed_columns(a), computed_columns(b), label = label)
    same_run(a$best, b$best, label)
  }
  # Resumed on two workers, one future per start, where the calls are
  # counted in a file; then, every journal whole, in this session, calling
  # nothing.
  skip_if_not_installed("future")
  log <- tempfile()
  on.exit(unlink(log), add = TRUE)
  file.create(log)
  resumed <- with_plan(future::multisession, workers = 2L, run_journal_case(
    sub("chunk_size = chunk_size", "chunk_size = 1", code, fixed = TRUE), dir, log = log))
  same_starts(resumed$result, whole$result, "resumed on workers")
  expect_identical(length(readLines(log)), as.integer(whole$calls) - records)
  again <- run_journal_case(sub("chunk_size = chunk_size", "chunk_size = NULL", code,
                                fixed = TRUE), dir)
  same_starts(again$result, whole$result, "replayed")
  expect_identical(again$calls, 0)
})

test_that("a journal keeps a setting given as a word, and replays it", {
  p <- rosen_problem()
  journal <- tempfile(fileext = ".journal")
  on.exit(unlink(journal))
  first <- expect_silent(trust_region(p$start, p$fn, p$gr, p$hess,
                                      control = list(rinit = "cauchy", journal = journal)))
  expect_true(any(grepl("rinit cauchy", readLines(journal), fixed = TRUE)))
  calls <- 0L
  counted <- function(x) {
    calls <<- calls + 1L
    p$fn(x)
  }
  again <- trust_region(p$start, counted, p$gr, p$hess,
                        control = list(rinit = "cauchy", journal = journal))
  expect_identical(calls, 0L)
  expect_identical(again[c("par", "value", "counts")], first[c("par", "value", "counts")])
})
