# The journal of a derivative-free run (control$journal): every evaluation
# of fn is appended to a file, and a run started again with the same
# journal replays the recorded values instead of calling fn, then goes on.
# BOBYQA and NEWUOA are deterministic: given the same values they ask for
# the same points, so a resumed run ends exactly as one never interrupted.
#
# Format: text, one line per record, every number written as a C99
# hexadecimal float (sprintf("%a"), read back by as.numeric() bit for bit;
# NA, NaN, Inf and -Inf as those words), fields separated by one blank:
#   quorvel-journal 1
#   method <bobyqa|newuoa> n <n>
#   start <x_1> ... <x_n>
#   settings <name> <values> ...     (those that shape the run)
#   <x_1> ... <x_n> <value>          one line per evaluation, in order
# Each evaluation's line is written and flushed before its value goes back
# to the method.  A last line without its newline (a write cut short) is
# ignored and replaced by the next record.

journal_version <- "quorvel-journal 1"

# A number for the journal.
journal_number <- function(v) sprintf("%a", as.double(v))

# The header lines of a run: what must match for a journal to be replayed.
journal_header <- function(method, x0, settings, lower, upper) {
  shaping <- list(npt = settings$npt, rhobeg = settings$rhobeg, rhoend = settings$rhoend,
                  maxit = settings$maxit, fnscale = settings$fnscale,
                  parscale = if (is.null(settings$parscale)) 1 else settings$parscale,
                  lower = if (is.null(lower)) -Inf else lower,
                  upper = if (is.null(upper)) Inf else upper)
  fields <- unlist(lapply(names(shaping), function(nm) c(nm, journal_number(shaping[[nm]]))))
  c(journal_version,
    sprintf("method %s n %d", method, length(x0)),
    paste(c("start", journal_number(x0)), collapse = " "),
    paste(c("settings", fields), collapse = " "))
}

# Opens the journal at `path` for a run with these header lines: reads the
# records of an earlier run of the same problem, or refuses a journal of
# another one before touching it.  Returns the journal's state.
open_journal <- function(path, header, n) {
  journal <- new.env(parent = emptyenv())
  journal$path <- path
  journal$n <- n
  journal$records <- matrix(numeric(0), 0L, n + 1L)
  journal$replayed <- 0L
  journal$torn <- FALSE
  journal$con <- NULL
  if (!file.exists(path) || file.size(path) == 0) {
    journal$fresh <- TRUE
    journal$header <- header
    return(journal)
  }
  journal$fresh <- FALSE
  lines <- read_journal_lines(path, journal)
  if (length(lines) < length(header) || !identical(lines[seq_along(header)], header)) {
    quorvel_abort(sprintf(paste("`control$journal` (%s) records another problem (another method,",
                                "start point or settings); give a new file, or remove this one."),
                          path), "bad_input", argument = "control$journal")
  }
  body <- lines[-seq_along(header)]
  if (length(body)) {
    fields <- strsplit(body, " ", fixed = TRUE)
    ok <- lengths(fields) == n + 1L
    if (!all(ok)) {
      quorvel_abort(sprintf("`control$journal` (%s) has a damaged record at line %d.", path,
                            length(header) + which(!ok)[1L]),
                    "bad_input", argument = "control$journal")
    }
    journal$records <- matrix(suppressWarnings(as.numeric(unlist(fields))), ncol = n + 1L,
                              byrow = TRUE)
  }
  journal
}

# The journal's complete lines; a last line without its newline is dropped
# (and noted, so that the first record written replaces it).
read_journal_lines <- function(path, journal) {
  bytes <- readBin(path, "raw", file.size(path))
  complete <- bytes[length(bytes)] == as.raw(10L)
  lines <- strsplit(rawToChar(bytes), "\n", fixed = TRUE)[[1L]]
  if (!complete) {
    lines <- lines[-length(lines)]
    journal$torn <- TRUE
  }
  lines
}

# fn with the journal: the recorded values first, each for the point the
# method asks for (a different point means the journal is not this run's),
# then fn itself, each evaluation written before its value is used.
journaled_function <- function(f, journal) {
  force(f)
  n <- journal$n
  function(x) {
    k <- journal$replayed + 1L
    if (k <= nrow(journal$records)) {
      record <- journal$records[k, ]
      if (!identical(as.double(x), record[seq_len(n)])) {
        quorvel_abort(sprintf(paste("`control$journal` (%s) records another run: evaluation %d",
                                    "was at another point. Give a new file, or remove this one."),
                              journal$path, k),
                      "bad_input", argument = "control$journal")
      }
      journal$replayed <- k
      return(record[[n + 1L]])
    }
    v <- f(x)
    if ((is.numeric(v) || is.logical(v)) && length(v) == 1L) {
      write_journal(journal, c(journal_number(x), journal_number(v)))
      journal$replayed <- k
    }
    v
  }
}

write_journal <- function(journal, fields) {
  if (is.null(journal$con)) start_writing(journal)
  writeLines(paste(fields, collapse = " "), journal$con)
  flush(journal$con)
}

# The first write: a new journal gets its header; an old one loses a torn
# last line first (rewritten whole, which only a journal cut short needs).
start_writing <- function(journal) {
  if (journal$fresh) {
    journal$con <- file(journal$path, open = "w")
    writeLines(journal$header, journal$con)
  } else {
    if (journal$torn) {
      bytes <- readBin(journal$path, "raw", file.size(journal$path))
      ends <- which(bytes == as.raw(10L))
      writeBin(bytes[seq_len(max(c(0L, ends)))], journal$path)
    }
    journal$con <- file(journal$path, open = "a")
  }
}

close_journal <- function(journal) {
  if (!is.null(journal) && !is.null(journal$con)) {
    close(journal$con)
    journal$con <- NULL
  }
}

check_journal_setting <- function(v, arg, n) {
  if (!is.null(v) && !(is.character(v) && length(v) == 1L && !is.na(v) && nzchar(v))) {
    arg_error(arg, "NULL or the path of a file")
  }
}
