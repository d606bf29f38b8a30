# Recorded evaluation sequences of BOBYQA and NEWUOA.  Each case runs a
# native routine directly and records, bit for bit, every point the
# objective is given and the value it returned, the exit code, the number
# of evaluations, the answer and the trace lines.  A case is reduced to
# the md5 digest of that record written with hexadecimal floats, so the
# digests in golden/dfo-digests.txt pin down every sequence exactly: any
# reordering of a floating-point sum inside the cores changes them.
#
# write_dfo_golden("tests/testthat/golden/dfo-digests.txt"), run from the
# package root with the helpers sourced, regenerates the file; it is for a
# deliberate change of behaviour only, and the commit that uses it says why.

golden_case <- function(method, name, fn, par, lower = NULL, upper = NULL, npt = 2L * length(par) + 1L,
                        rhobeg = 0.1, rhoend = 1e-8, maxfun = 1000L, iprint = 2L) {
  list(method = method, name = name, fn = fn, par = as.double(par),
       lower = if (is.null(lower)) NULL else rep_len(as.double(lower), length(par)),
       upper = if (is.null(upper)) NULL else rep_len(as.double(upper), length(par)),
       npt = as.integer(npt), rhobeg = rhobeg, rhoend = rhoend, maxfun = as.integer(maxfun),
       iprint = as.integer(iprint))
}

dfo_golden_cases <- function() {
  cases <- list()
  add <- function(...) cases[[length(cases) + 1L]] <<- golden_case(...)
  trig3 <- trig_problem(3, 11)
  trig4 <- trig_problem(4, 12)
  trig8 <- trig_problem(8, 13)

  # The benchmark problems (bench/dfo_problems.R), each method on each.
  bench <- list(
    list("Rosenbrock", chained_rosenbrock, c(-1.2, 1)),
    list("extended Rosenbrock 10", extended_rosenbrock, rep(c(-1.2, 1), 5)),
    list("extended Rosenbrock 20", extended_rosenbrock, rep(c(-1.2, 1), 10)),
    list("Powell singular", powell_singular, c(3, -1, 0, 1)),
    list("Wood", wood, c(-3, -1, -3, -1)),
    list("trigonometric 8", trig8$fn, trig8$start),
    list("badly scaled", badly_scaled, rep(0, 6))
  )
  for (p in bench) {
    for (m in c("bobyqa", "newuoa"))
      add(m, p[[1]], p[[2]], p[[3]], rhobeg = 0.5, maxfun = 600L)
  }
  for (n in 2:8) {
    add("bobyqa", sprintf("Chebyquad %d", n), chebyquad, seq_len(n) / (n + 1), lower = 0, upper = 1,
        maxfun = 600L)
    add("newuoa", sprintf("Chebyquad %d", n), chebyquad, seq_len(n) / (n + 1), maxfun = 600L)
  }
  add("bobyqa", "active-bound quadratic", active_quadratic, c(0, 0, 0, 0), lower = -1, upper = 2)
  add("bobyqa", "Rosenbrock, x1 <= 0.5", chained_rosenbrock, c(-1.2, 1), lower = c(-2, -2),
      upper = c(0.5, 2))

  # Every npt on small problems, bounds inactive and active, for both.
  for (n in 2:4) {
    p <- switch(as.character(n), "2" = list(chained_rosenbrock, c(-1.2, 1)),
                "3" = list(trig3$fn, trig3$start), "4" = list(wood, c(-3, -1, -3, -1)))
    for (npt in (n + 2L):((n + 1L) * (n + 2L) / 2L)) {
      tag <- sprintf("n = %d, npt = %d", n, npt)
      add("newuoa", tag, p[[1]], p[[2]], npt = npt, rhobeg = 0.3, maxfun = 400L)
      add("bobyqa", paste(tag, "free"), p[[1]], p[[2]], npt = npt, rhobeg = 0.3, maxfun = 400L)
      add("bobyqa", paste(tag, "bounded"), p[[1]], p[[2]], lower = p[[2]] - 0.5,
          upper = p[[2]] + rep_len(c(0.2, 0.7), n), npt = npt, rhobeg = 0.1, maxfun = 400L)
    }
  }

  # Starts outside the box, on a bound, and closer than rhobeg to one.
  add("bobyqa", "start outside the box", active_quadratic, c(-3, 5, 0.5, 2.5), lower = -1,
      upper = 2, rhobeg = 0.2)
  add("bobyqa", "start on bounds", active_quadratic, c(-1, 2, 0, 2), lower = -1, upper = 2,
      rhobeg = 0.2)
  add("bobyqa", "start near bounds", active_quadratic, c(-0.95, 1.9, 0, 1.99), lower = -1,
      upper = 2, rhobeg = 0.2, npt = 14L)

  # Larger n, up to 50.
  trig20 <- trig_problem(20, 14)
  add("bobyqa", "trigonometric 20, npt max", trig20$fn, trig20$start, npt = 231L, maxfun = 400L)
  add("newuoa", "trigonometric 20, npt max", trig20$fn, trig20$start, npt = 231L, maxfun = 400L)
  x50 <- rep(c(-1.2, 1), 25)
  for (m in c("bobyqa", "newuoa")) {
    add(m, "extended Rosenbrock 50, npt 2n+1", extended_rosenbrock, x50, rhobeg = 0.5,
        maxfun = 500L)
    add(m, "extended Rosenbrock 50, npt n+2", extended_rosenbrock, x50, npt = 52L, rhobeg = 0.5,
        maxfun = 300L)
  }
  add("bobyqa", "extended Rosenbrock 50, bounded", extended_rosenbrock, x50, lower = -1.5,
      upper = 0.9, rhobeg = 0.2, maxfun = 500L)

  # Exit codes other than convergence and the budget, with a full trace.
  add("bobyqa", "npt too small", chained_rosenbrock, c(-1.2, 1), npt = 3L)
  add("newuoa", "npt too large", chained_rosenbrock, c(-1.2, 1), npt = 7L)
  add("bobyqa", "bounds too close", chained_rosenbrock, c(-1.2, 1), lower = c(-2, 0.95),
      upper = c(2, 1.1))
  add("bobyqa", "budget inside the initial set", chained_rosenbrock, c(-1.2, 1), maxfun = 3L)
  add("newuoa", "budget inside the initial set", chained_rosenbrock, c(-1.2, 1), maxfun = 3L)
  for (m in c("bobyqa", "newuoa")) {
    add(m, "unbounded linear", function(x) sum(x), c(1, 2, 3), rhobeg = 1, maxfun = 300L)
    add(m, "non-finite values", function(x) if (sum(x^2) > 2) NaN else chained_rosenbrock(x),
        c(-1.2, 1), maxfun = 400L)
    # Non-finite values after the start: failed trials kept out of the
    # model, barrier values in the initial set, and a run they stop.
    add(m, "NaN beyond a circle, start inside",
        function(x) if (sum(x^2) > 2.5) NaN else chained_rosenbrock(x), c(-1.2, 0.8),
        rhobeg = 0.3, maxfun = 400L)
    add(m, "NA on a band", function(x) if (x[1] > 0.2 && x[1] < 0.3) NA else chained_rosenbrock(x),
        c(-1.2, 1), rhobeg = 0.3, maxfun = 400L)
    add(m, "Inf in the initial set", function(x) if (x[1] > 1.05) Inf else chained_rosenbrock(x),
        c(0.9, 0.5), rhobeg = 0.2, maxfun = 400L)
    add(m, "least value on a NaN edge", function(x) if (x[1] > 0.5) NaN else chained_rosenbrock(x),
        c(-1.2, 1), rhobeg = 0.3, maxfun = 400L)
    add(m, "evaluation trace", chained_rosenbrock, c(-1.2, 1), maxfun = 60L, iprint = 3L)
  }
  add("bobyqa", "bounded unbounded-below", function(x) -sum(x^2), c(0.5, -0.5, 0.2),
      lower = -2, upper = 1.5, rhobeg = 0.3, maxfun = 300L)
  cases
}

# The record of one case as text: every call the objective saw (hexadecimal
# floats, exact), then the native routine's answer and the trace.
dfo_golden_record <- function(case) {
  calls <- character()
  fn <- function(x) {
    value <- case$fn(x)
    calls[length(calls) + 1L] <<- paste(sprintf("%a", c(x, value)), collapse = " ")
    value
  }
  control <- list2env(list(npt = case$npt, rhobeg = case$rhobeg, rhoend = case$rhoend,
                           iprint = case$iprint, maxfun = case$maxfun), parent = emptyenv())
  trace <- utils::capture.output(
    res <- if (case$method == "bobyqa") {
      lower <- if (is.null(case$lower)) rep(-Inf, length(case$par)) else case$lower
      upper <- if (is.null(case$upper)) rep(Inf, length(case$par)) else case$upper
      .Call(Quorvel:::`_Quorvel_dfo_bobyqa_r`, case$par, lower, upper, control, fn)
    } else {
      .Call(Quorvel:::`_Quorvel_dfo_newuoa_r`, case$par, control, fn)
    })
  c(calls, sprintf("ierr %d feval %d fval %a", res$ierr, res$feval, res$fval),
    paste(sprintf("%a", res$par), collapse = " "), trace)
}

dfo_golden_digest <- function(case) {
  path <- tempfile()
  on.exit(unlink(path))
  writeLines(dfo_golden_record(case), path)
  unname(tools::md5sum(path))
}

dfo_golden_key <- function(case) paste(case$method, case$name, sep = ": ")

dfo_golden_path <- function() test_path("golden", "dfo-digests.txt")

# Digest file: one "digest<TAB>method: case" line per case.
read_dfo_golden <- function(path = dfo_golden_path()) {
  lines <- readLines(path)
  parts <- strsplit(lines, "\t", fixed = TRUE)
  stats::setNames(vapply(parts, `[[`, "", 1L), vapply(parts, `[[`, "", 2L))
}

write_dfo_golden <- function(path = dfo_golden_path()) {
  cases <- dfo_golden_cases()
  digests <- vapply(cases, dfo_golden_digest, "")
  keys <- vapply(cases, dfo_golden_key, "")
  stopifnot(!anyDuplicated(keys))
  dir.create(dirname(path), showWarnings = FALSE, recursive = TRUE)
  writeLines(paste(digests, keys, sep = "\t"), path)
  invisible(stats::setNames(digests, keys))
}
