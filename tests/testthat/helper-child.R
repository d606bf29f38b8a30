# Runs `code` (R source lines) in a child Rscript with this session's
# libraries, for runs that could hang or crash the process, or whose output
# past R's connections matters.  Returns its stdout lines, its stderr as
# read from the file descriptor (which catches what native code writes
# there) and its exit status (NULL when it ended normally; 124 after
# `timeout` seconds).
run_child <- function(code, timeout = 0) {
  script <- tempfile(fileext = ".R")
  err <- tempfile()
  on.exit(unlink(c(script, err)), add = TRUE)
  writeLines(code, script)
  out <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE, stderr = err,
    timeout = timeout, env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))))
  list(stdout = out, stderr = readLines(err), status = attr(out, "status"))
}
