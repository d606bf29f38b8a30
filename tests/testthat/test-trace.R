# Live trace, evaluation history and the default record of each method.

# The trace of one run: its output lines and its result.
traced <- function(which_method, problem, trace, ..., control = list()) {
  out <- capture.output(
    res <- run_method(which_method, problem, ..., control = c(list(trace = trace), control)))
  list(lines = out, res = res)
}

test_that("trace 0 prints nothing and trace 1 prints a header, a line per iteration and the end", {
  # Lines per iteration: trust_region one per iteration after the start's;
  # steihaug one per accepted step after the start's; the derivative-free
  # methods the native 'rho:' line at each reduction of rho.
  cases <- list(
    list(method = "trust_region", header = "^ *iter +evals +value +radius +ratio +step +par$",
         row = "^ +[0-9]+ +[0-9]+ ", rows = function(res) res$iterations + 1L),
    list(method = "steihaug", header = "^ *step +evals +value +\\|gradient\\| +trials +length +par$",
         row = "^ +[0-9]+ +[0-9]+ ", rows = function(res) sum(res$path$accepted) + 1L),
    list(method = "newuoa", header = "^Each 'rho:' line: ", row = "^rho: ", rows = NULL),
    list(method = "bobyqa", header = "^Each 'rho:' line: ", row = "^rho: ", rows = NULL)
  )
  for (case in cases) {
    quiet <- traced(case$method, rosen_problem(), 0)
    expect_identical(quiet$lines, character(0), label = case$method)
    run <- traced(case$method, rosen_problem(), 1)
    out <- run$lines
    expect_match(out[1], sprintf("^%s: n = 2, ", case$method), label = case$method)
    expect_true(any(grepl(case$header, out)), label = case$method)
    rows <- grep(case$row, out)
    if (is.null(case$rows)) {
      expect_gt(length(rows), 3L)
      expect_false(any(grepl("^ *[0-9]+:", out)), label = case$method)
    } else {
      expect_length(rows, case$rows(run$res))
    }
    expect_identical(tail(out, 2L), c(run$res$message, sprintf(
      "iterations %d, evaluations of fn %d, value %s", run$res$iterations,
      run$res$counts[["function"]], format(run$res$value, digits = 8L))), label = case$method)
  }
})

test_that("the trust-region lines give the radius and the decision the engine recorded", {
  # The engine's iteration events against its own record, also when
  # maximising and with parscale.
  neg <- negate_problem(rosen_problem())
  runs <- list(
    plain = list(problem = rosen_problem(), control = list()),
    maximise = list(problem = neg, control = list(fnscale = -1)),
    scaled = list(problem = rosen_problem(), control = list(parscale = c(2, 0.5), rinit = 0.1)),
    indefinite = list(problem = list(
      fn = function(x) x[1]^2 - x[2]^2 + x[2]^4 / 4,
      gr = function(x) c(2 * x[1], -2 * x[2] + x[2]^3),
      hess = function(x) diag(c(2, -2 + 3 * x[2]^2)), start = c(0.5, 0.01)), control = list()),
    # Trials outside the positive quadrant get NaN (minimising) or an
    # infinite value of the wrong sign (maximising): rejected.
    barrier = list(problem = list(
      fn = function(x) suppressWarnings(sum(x - 2 * log(x))),
      gr = function(x) 1 - 2 / x, hess = function(x) diag(2 / x^2, 2), start = c(0.2, 5)),
      control = list(rinit = 10)),
    barrier_max = list(problem = list(
      fn = function(x) if (any(x <= 0)) Inf else -sum(x - 2 * log(x)),
      gr = function(x) -(1 - 2 / x), hess = function(x) -diag(2 / x^2, 2), start = c(0.2, 5)),
      control = list(rinit = 10, fnscale = -1))
  )
  for (nm in names(runs)) {
    run <- traced("trust_region", runs[[nm]]$problem, 1, control = runs[[nm]]$control)
    rows <- grep("^ +[0-9]+ +[0-9]+ ", run$lines, value = TRUE)[-1L]
    cells <- strsplit(trimws(rows), " +")
    radius <- as.numeric(vapply(cells, `[`, "", 4L))
    decision <- vapply(cells, `[`, "", 6L)
    expect_equal(radius, run$res$path$radius, tolerance = 1e-3, label = nm)
    expect_identical(decision == "accepted", run$res$path$accepted, label = nm)
    expect_true(any(decision == "rejected"), label = nm)
  }
})

test_that("trace 2 adds one line per evaluation, and long points are cut to the console width", {
  n <- 30L
  problem <- quad_problem(centre = seq_len(n) / n, w = rep(1, n))
  problem$start <- stats::setNames(rep(0.5, n), paste0("beta", seq_len(n)))
  for (m in c("trust_region", "steihaug", "newuoa", "bobyqa")) {
    run <- withr_width(70, traced(m, problem, 2, control = if (m %in% c("newuoa", "bobyqa")) list(rhoend = 1e-3)))
    out <- run$lines
    evals <- grep("^ *[0-9]+: *[-0-9.e+]+:", out, value = TRUE)
    expect_length(evals, run$res$counts[["function"]])
    expect_match(evals[1], "^  1:     1.2527778: 0.500000 0.500000 .* \\.\\.\\. [0-9]+ more$",
                 label = m)
    # Lines in R's own layout fit; the native lines keep theirs (every
    # coordinate on the line).
    native <- grepl("^(rho|eval): ", out)
    expect_true(all(nchar(out[!native]) <= 70), label = m)
    if (any(native)) {
      expect_length(strsplit(sub(".*par: ?", "", out[native][1]), " +")[[1]], n)
    }
  }
})

test_that("the history holds every evaluation for every method", {
  for (m in method_names) {
    recorder <- point_recorder(rosen_problem()$fn)
    problem <- rosen_problem()
    problem$fn <- recorder$fn
    problem$start <- c(a = -1.2, b = 1)
    res <- run_method(m, problem, control = list(history = "points"))
    h <- res$history
    seen <- do.call(rbind, recorder$points())
    expect_identical(nrow(h), as.integer(res$counts[["function"]]), label = m)
    expect_identical(names(h), c("evaluation", "value", "a", "b"), label = m)
    expect_equal(unname(as.matrix(h[, c("a", "b")])), unname(seen[seq_len(nrow(h)), ]),
                 label = m)
    expect_equal(h$value, apply(seen[seq_len(nrow(h)), ], 1, rosen_problem()$fn), label = m)
    values_only <- run_method(m, rosen_problem(), control = list(history = TRUE))$history
    expect_identical(names(values_only), c("evaluation", "value"), label = m)
    expect_equal(values_only$value, h$value, label = m)
    expect_null(run_method(m, rosen_problem())$history, label = m)
  }
})

test_that("the derivative-free methods record each new best value and point by default", {
  for (m in c("newuoa", "bobyqa")) {
    res <- run_method(m, rosen_problem())
    p <- res$path
    expect_true(all(diff(p$evaluation) > 0), label = m)
    expect_true(all(diff(p$value) < 0), label = m)
    expect_equal(apply(p$par, 1, rosen_problem()$fn), p$value, label = m)
    expect_equal(p$value[length(p$value)], res$value, tolerance = 1e-12, label = m)
    expect_null(run_method(m, rosen_problem(), control = list(path = FALSE))$path, label = m)
  }
  # Above 100 parameters the points cost too much to keep unasked.
  wide <- newuoa(rep(0.5, 101), function(x) sum((x - 1)^2), control = list(maxit = 300))
  expect_null(wide$path$par)
  expect_true(length(wide$path$value) > 1L)
})

test_that("steihaug() keeps the points it moved to, from the start to the answer", {
  res <- run_method("steihaug", rosen_problem())
  it <- res$iterates
  expect_identical(nrow(it), sum(res$path$accepted) + 1L)
  expect_equal(it[1, ], rosen_problem()$start)
  expect_equal(it[nrow(it), ], unname(res$par))
  expect_null(run_method("steihaug", rosen_problem(), control = list(path = FALSE))$iterates)
})

test_that("a traced run prints its header before a start it cannot use is refused", {
  # minimise() evaluates the start itself to choose the method.
  bad_gradient <- function(x) list(value = sum(x^2), gradient = 1, hessian = diag(2))
  out <- capture.output(err <- tryCatch(
    minimise(c(1, 2), bad_gradient, control = list(trace = 1)), error = function(e) e))
  expect_match(out[1], "^trust_region: n = 2")
  expect_s3_class(err, "quorvel_error_objective")
  # The message names the function at fault and what it returned wrongly.
  expect_match(conditionMessage(err), "`fn` must return a gradient of 2 numbers", fixed = TRUE)
})

test_that("a traced or recorded trust-region run takes the steps of an untraced one", {
  # One route: tracing and history only watch the run.
  p <- rosen_problem()
  list_form <- function(x) list(value = p$fn(x), gradient = p$gr(x), hessian = p$hess(x))
  forms <- list(separate = function(control) trust_region(p$start, p$fn, p$gr, p$hess, control = control),
                list = function(control) trust_region(p$start, list_form, control = control))
  watched <- list(list(trace = 2), list(history = "points"), list(trace = 1, history = "values"))
  for (form in names(forms)) {
    plain <- forms[[form]](list())
    for (control in watched) {
      out <- capture.output(res <- forms[[form]](control))
      expect_identical(res[c("par", "value", "counts", "iterations", "path")],
                       plain[c("par", "value", "counts", "iterations", "path")], label = form)
      if (!is.null(control$history)) {
        expect_identical(nrow(res$history), as.integer(res$counts[["function"]]), label = form)
      }
    }
  }
})
