# How long trust_region() at n = 1000 takes to answer an interrupt:
#   Rscript bench/trust_interrupt.R [library]
#
# Runs extended Rosenbrock (n = 1000, tests/testthat/helper-mgh.R) in a
# child R process, sends it SIGINT at spread-out moments of the run, and
# reports the time from the signal to the child's exit (an interrupted
# non-interactive R ends), worst and median.  Needs processx.
if (!requireNamespace("processx", quietly = TRUE)) {
  cat("processx is not installed; nothing measured\n")
  quit(status = 0)
}
args <- commandArgs(TRUE)
lib <- if (length(args)) normalizePath(args[1]) else ""
bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
})
helper <- normalizePath(file.path(bench_dir, "..", "tests", "testthat", "helper-mgh.R"))
script <- tempfile(fileext = ".R")
writeLines(c(
  if (nzchar(lib)) sprintf(".libPaths(c('%s', .libPaths()))", lib),
  "library(Quorvel)",
  sprintf("source('%s')", helper),
  "p <- mgh_extended_rosenbrock(1000)",
  "cat('ready\\n')",
  "trust_region(p$start, p$fn, control = list(maxit = 1000))"
), script)

delays <- c(0.5, 1, 1.5, 2, 3, 4)
latencies <- vapply(delays, function(delay) {
  proc <- processx::process$new("Rscript", script, stdout = "|", stderr = "|")
  # Wait for the child to have loaded everything, then into the run.
  while (proc$is_alive() && !any(grepl("ready", proc$read_output_lines()))) Sys.sleep(0.05)
  Sys.sleep(delay)
  if (!proc$is_alive()) return(NA_real_)
  sent <- Sys.time()
  proc$interrupt()
  proc$wait(30000)
  if (proc$is_alive()) {
    proc$kill()
    return(Inf)
  }
  as.numeric(difftime(Sys.time(), sent, units = "secs"))
}, numeric(1))
cat(sprintf("signal %.1f s into the run: answered after %.3f s\n", delays, latencies), sep = "")
cat(sprintf("worst %.3f s, median %.3f s\n", max(latencies, na.rm = TRUE),
            stats::median(latencies, na.rm = TRUE)))
