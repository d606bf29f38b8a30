# Side-by-side timing against an earlier revision.  R cannot load two
# versions of one package into a session, so each build runs in child R
# processes with its own library, and the children of the two builds
# alternate: the machine's drift then hits both alike.
#
#   source("bench/baseline.R")
#   libs <- c(baseline = baseline_library("5e380e6"), current = current_library())
#   times <- interleaved(libs, "bench/snippets/foo.R", reps = 5)
#
# A snippet is an R file run with Rscript; it prints nothing and ends by
# calling `bench_result(value)`, which hands `value` back to the parent.

bench_root <- function() {
  root <- tryCatch(system2("git", c("rev-parse", "--show-toplevel"), stdout = TRUE, stderr = FALSE),
                   error = function(e) character(0), warning = function(w) character(0))
  if (length(root) == 1L && nzchar(root)) root else normalizePath(".")
}

# The work tree's own installation (make install / make client).
current_library <- function(root = bench_root()) {
  lib <- file.path(root, "build", "lib")
  if (!dir.exists(file.path(lib, "Quorvel"))) {
    stop("no installed Quorvel in ", lib, ": run `make client` first.", call. = FALSE)
  }
  normalizePath(lib)
}

# Installs revision `rev` (any name git understands) with its client package
# into build/baseline/<rev>/lib, once; later calls reuse it.
baseline_library <- function(rev = Sys.getenv("QUORVEL_BASELINE", "5e380e6"),
                             root = bench_root(), client = TRUE) {
  lib <- file.path(root, "build", "baseline", rev, "lib")
  done <- file.path(lib, if (client) "QuorvelClient" else "Quorvel")
  if (dir.exists(done)) return(normalizePath(lib))
  src <- tempfile("quorvel-baseline-")
  dir.create(src)
  on.exit(unlink(src, recursive = TRUE), add = TRUE)
  tarball <- file.path(src, "tree.tar")
  if (system2("git", c("-C", root, "archive", "--format=tar", "-o", tarball, rev)) != 0L) {
    stop("git archive of revision ", rev, " failed.", call. = FALSE)
  }
  utils::untar(tarball, exdir = file.path(src, "tree"))
  dir.create(lib, recursive = TRUE, showWarnings = FALSE)
  log <- file.path(dirname(lib), "install.log")
  install <- function(pkg_dir) {
    env <- c(paste0("R_LIBS=", normalizePath(lib)), "MAKEFLAGS=-j2")
    status <- system2("R", c("CMD", "INSTALL", "--no-multiarch", "-l", shQuote(lib), shQuote(pkg_dir)),
                      env = env, stdout = log, stderr = log)
    if (status != 0L) stop("installing ", pkg_dir, " of revision ", rev, " failed; see ", log, call. = FALSE)
  }
  message("Building revision ", rev, " into ", lib, " (once) ...")
  install(file.path(src, "tree"))
  if (client) install(file.path(src, "tree", "tests", "client", "QuorvelClient"))
  normalizePath(lib)
}

# Runs `snippet` once under each library of `libs` (a named character
# vector), alternating, `reps` times.  Returns a list, one element per
# library name, of the `reps` values the snippet handed back.  `args` are
# passed to the snippet (commandArgs(trailingOnly = TRUE)).
interleaved <- function(libs, snippet, reps = 5L, args = character(0)) {
  out <- stats::setNames(rep(list(list()), length(libs)), names(libs))
  helper <- normalizePath(file.path(bench_root(), "bench", "baseline.R"))
  for (k in seq_len(reps)) {
    for (name in names(libs)) {
      result <- tempfile(fileext = ".rds")
      env <- c(paste0("R_LIBS=", libs[[name]]), paste0("QUORVEL_BENCH_RESULT=", result),
               paste0("QUORVEL_BENCH_HELPER=", helper))
      status <- system2("Rscript", c("--vanilla", shQuote(snippet), shQuote(args)), env = env)
      if (status != 0L || !file.exists(result)) {
        stop("the snippet ", snippet, " failed under ", name, call. = FALSE)
      }
      out[[name]][[k]] <- readRDS(result)
      unlink(result)
    }
  }
  out
}

# Called by a snippet to return its value to interleaved().
bench_result <- function(value) {
  path <- Sys.getenv("QUORVEL_BENCH_RESULT")
  if (!nzchar(path)) print(value) else saveRDS(value, path)
  invisible(value)
}
