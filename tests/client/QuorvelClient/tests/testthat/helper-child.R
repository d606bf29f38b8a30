# Runs `code` (lines of R) in a child Rscript with this session's
# libraries.  Returns its stdout lines and its stderr read from the file
# descriptor, which catches what native code writes past R's connections.
run_child <- function(code) {
  script <- tempfile(fileext = ".R")
  err <- tempfile()
  on.exit(unlink(c(script, err)), add = TRUE)
  writeLines(code, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 stderr = err, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  list(stdout = out, stderr = readLines(err), status = attr(out, "status"))
}
