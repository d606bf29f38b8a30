# An interrupt that arrives while a method's own native code runs (here the
# eigen-decomposition of a dense indefinite Hessian of 1200 parameters,
# seconds of LAPACK, or a truncated CG of 2000 iterations with a dense
# Hessian) is answered within a fraction of that time, and reaches R as an
# interrupt arriving in the objective would.

interrupt_run_code <- function(call) {
  c("library(Quorvel)",
    "note <- function(...) cat(..., '\\n', file = note_file, append = TRUE)",
    "now <- function() format(as.numeric(Sys.time()), digits = 17)",
    "note('pid', Sys.getpid())",
    "n <- 1200L",
    "set.seed(1)",
    "A <- matrix(rnorm(n * n), n); A <- (A + t(A)) / 2",
    "b <- rnorm(n)",
    "fn <- function(x) {",
    "  note('evaluated', now())",
    "  Ax <- as.vector(A %*% x)",
    "  list(value = sum(x * Ax) / 2 + sum(b * x), gradient = Ax + b, hessian = A)",
    "}",
    "out <- tryCatch(",
    call,
    "  interrupt = function(e) { note('caught', now(), class(e)[1]); NULL })",
    "if (!is.null(out)) note('returned', now(), out$convergence, length(out$par), out$message)")
}

test_that("an interrupt during a long native stage is answered promptly, as one in fn", {
  skip_on_cran()
  skip_on_os("windows")
  cases <- list(
    list(call = "  trust_region(numeric(n), fn, control = list(maxit = 50)),",
         answer = "caught", detail = "interrupt"),
    list(call = "  trust_region(numeric(n), fn, control = list(maxit = 50, on_error = 'return')),",
         answer = "returned", detail = c("3", "1200", "stopped:")),
    list(call = "  trust_region(numeric(n), fn, lower = -10, upper = 10, control = list(maxit = 50)),",
         answer = "caught", detail = "interrupt"),
    list(call = paste(
      "  local({ d <- 10^seq(0, 6, length.out = 2000)",
      "  steihaug(rep(1, 2000), function(x) { note('evaluated', now()); sum(d * x^2) / 2 },",
      "           function(x) d * x, hess = function(x) diag(d),",
      "           control = list(rinit = 1e6, rmax = 1e6, maxit = 1, kappa = 1e-12)) }),",
      sep = "\n"),
         answer = "caught", detail = "interrupt")
  )
  for (case in cases) {
    run <- interrupt_child(interrupt_run_code(case$call), after = "evaluated", delay = 0.3,
                           answers = c("caught", "returned"))
    answer <- Find(function(l) l[1] %in% c("caught", "returned"), run$lines)
    expect_identical(answer[1], case$answer, info = case$call)
    expect_identical(answer[seq_along(case$detail) + 2L], case$detail, info = case$call)
    # The decomposition, or the CG, alone takes well over a second here.
    expect_lt(run$latency, 1, label = case$call)
  }
})
