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

# Runs `code` in a child Rscript that notes what it does in a file (the
# variable `note_file` holds its path there; each line is a word and
# numbers): once the child has noted `after`, waits `delay` seconds, sends
# it SIGINT and waits for a line starting with one of `answers`.  Returns
# the lines noted and the seconds from the signal to the time the answering
# line carries as its second field (Sys.time() as a number), NA when no
# answer came within `timeout` seconds.
interrupt_child <- function(code, after, delay, answers, timeout = 120) {
  notes <- tempfile()
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(notes, script)), add = TRUE)
  file.create(notes)
  writeLines(c(sprintf("note_file <- '%s'", notes), code), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), wait = FALSE,
          stdout = FALSE, stderr = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))
  lines <- function() strsplit(readLines(notes, warn = FALSE), " ")
  first <- function(word) Find(function(l) l[1] %in% word, lines())
  wait_for <- function(word) {
    end <- Sys.time() + timeout
    while (is.null(line <- first(word)) && Sys.time() < end) Sys.sleep(0.02)
    line
  }
  pid <- as.integer(wait_for("pid")[2])
  if (is.null(wait_for(after))) {
    tools::pskill(pid)
    return(list(lines = lines(), latency = NA_real_))
  }
  Sys.sleep(delay)
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  answer <- wait_for(answers)
  if (is.null(answer)) tools::pskill(pid)
  list(lines = lines(), latency = if (is.null(answer)) NA_real_ else as.numeric(answer[2]) - sent)
}
