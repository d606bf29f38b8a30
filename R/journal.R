# The journal of a run (control$journal): every call of the user's
# functions is appended to a file, and a run started again with the same
# journal replays the recorded results instead of calling them, then goes
# on.  Every method is deterministic: given the same results it asks for
# the same evaluations, so a resumed run ends exactly as one never
# interrupted.  One implementation serves all four methods: the runners
# wrap the user's functions (as bind_functions() returns them) with
# journal_functions().
#
# Format: text, one line per record, every number written as a C99
# hexadecimal float (sprintf("%a"), read back by as.numeric() bit for bit;
# NA, NaN, Inf and -Inf as those words), fields separated by one blank:
#   quorvel-journal 2
#   method <bobyqa|newuoa|trust_region|steihaug> n <n>
#   start <x_1> ... <x_n>
#   settings <name> <values> ...     (those that shape the run)
# then one line per call of a user function, in the order of the calls,
# opening with the kind of record:
#   f   <x> <value>                         fn returned a number
#   fgh <x> <value> <gradient> <Hessian>    fn returned list(value, gradient,
#                                           hessian); the Hessian by columns
#   g   <x> <gradient>                      gr
#   h   <x> <Hessian>                       hess, by columns
#   hv  <x> <v> <product>                   hessvec(x, v)
# where <x> is the point (n numbers).  Each record is written and flushed
# before its result goes back to the method.  A last line without its
# newline (a write cut short) is ignored and replaced by the next record.
# A result none of these can hold (of the wrong form, which the method
# then refuses) is not recorded, and nothing after it is.

journal_version <- "quorvel-journal 2"

# How many numbers follow each kind of record, for n parameters.
journal_kinds <- list(f = function(n) n + 1L, fgh = function(n) 2L * n + 1L + n * n,
                      g = function(n) 2L * n, h = function(n) n + n * n,
                      hv = function(n) 3L * n)

# The settings that shape each method's run, beyond the common maxit,
# fnscale and parscale (and the bounds, which every header gives).
journal_shaping <- list(
  bobyqa = c("npt", "rhobeg", "rhoend"),
  newuoa = c("npt", "rhobeg", "rhoend"),
  trust_region = c("rinit", "rmax", "value_tol", "pred_tol"),
  steihaug = c("rinit", "rmax", "eta", "max_inner", "cg_maxit", "kappa", "theta", "grad_tol",
               "rel_grad_tol", "step_tol", "rel_step_tol", "value_tol", "rel_value_tol",
               "target_value", "max_fn_evals", "max_gr_evals"))

# A number for the journal; a setting that is off (NULL) is NA.
journal_number <- function(v) sprintf("%a", if (is.null(v)) NA_real_ else as.double(v))

# A setting for the journal's header: numbers as above, a word as itself.
journal_setting <- function(v) if (is.character(v)) v else journal_number(v)

# The header lines of a run: what must match for a journal to be replayed.
journal_header <- function(method, x0, settings, lower = NULL, upper = NULL) {
  shaping <- c(settings[journal_shaping[[method]]],
               list(maxit = settings$maxit, fnscale = settings$fnscale,
                    parscale = if (is.null(settings$parscale)) 1 else settings$parscale,
                    lower = if (is.null(lower)) -Inf else lower,
                    upper = if (is.null(upper)) Inf else upper))
  fields <- unlist(lapply(names(shaping), function(nm) c(nm, journal_setting(shaping[[nm]]))))
  c(journal_version,
    sprintf("method %s n %d", method, length(x0)),
    paste(c("start", journal_number(x0)), collapse = " "),
    paste(c("settings", fields), collapse = " "))
}

# The journal of a run of `method` from `par` when the settings ask for
# one, else NULL; the caller closes it with close_journal().
open_run_journal <- function(method, par, settings, lower = NULL, upper = NULL) {
  if (is.null(settings$journal)) return(NULL)
  open_journal(settings$journal,
               journal_header(method, as.double(par), settings, lower, upper),
               length(par))
}

# Opens the journal at `path` for a run with these header lines: reads the
# records of an earlier run of the same problem, or refuses a journal of
# another one before touching it.  Returns the journal's state.
open_journal <- function(path, header, n) {
  journal <- new.env(parent = emptyenv())
  journal$path <- path
  journal$n <- n
  journal$tags <- character(0)
  journal$records <- list()
  journal$replayed <- 0L
  journal$torn <- FALSE
  journal$writing <- TRUE
  journal$pending <- NULL
  journal$con <- NULL
  if (dir.exists(path)) {
    quorvel_abort(sprintf("`control$journal` (%s) is a directory; give the path of a file.", path),
                  "bad_input", argument = "control$journal")
  }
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
  read_journal_records(lines[-seq_along(header)], journal, length(header))
  journal
}

# The records after the header, each checked for its kind and length.
read_journal_records <- function(body, journal, offset) {
  if (!length(body)) return(invisible())
  fields <- strsplit(body, " ", fixed = TRUE)
  tags <- vapply(fields, function(f) f[1L], "")
  expected <- vapply(tags, function(tag) {
    size <- journal_kinds[[tag]]
    if (is.null(size)) -1L else size(journal$n) + 1L
  }, 1L, USE.NAMES = FALSE)
  ok <- lengths(fields) == expected
  if (!all(ok)) {
    quorvel_abort(sprintf("`control$journal` (%s) has a damaged record at line %d.", journal$path,
                          offset + which(!ok)[1L]),
                  "bad_input", argument = "control$journal")
  }
  journal$tags <- tags
  journal$records <- lapply(fields, function(f) suppressWarnings(as.numeric(f[-1L])))
  invisible()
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

# The method a journal at `path` records, or NULL when there is none yet
# (or it is not a journal): minimise() takes it from there rather than
# calling fn to choose.
journal_method <- function(path) {
  if (is.null(path) || !file.exists(path) || file.size(path) == 0) return(NULL)
  lines <- readLines(path, n = 2L, warn = FALSE)
  if (length(lines) < 2L || !identical(lines[1L], journal_version)) return(NULL)
  sub("^method (\\S+) n .*$", "\\1", lines[2L])
}

# A result the caller has already (minimise() evaluates fn at the start to
# choose the method) becomes the journal's first record: the run, given no
# start value, gets it back from its first call of fn, and a resumed run
# replays it from the journal.  It is used only by a journal without
# records.  Returns NULL, the start value the run is given instead.
journal_pending <- function(journal, first) {
  if (!is.null(journal) && !is.null(first) && !length(journal$tags)) journal$pending <- first
  if (is.null(journal)) first
}

# The user's functions (as bind_functions() returns them) with the
# journal: the recorded results first, each for the call the run makes (a
# different call means the journal is not this run's), then the functions
# themselves, each result written before it goes back.
journal_functions <- function(funs, journal) {
  if (is.null(journal)) return(funs)
  funs$fn <- journaled_function(funs$fn, "fn", journal)
  if (!is.null(funs$gr)) funs$gr <- journaled_function(funs$gr, "g", journal)
  if (!is.null(funs$hess)) funs$hess <- journaled_function(funs$hess, "h", journal)
  if (!is.null(funs$hessvec)) funs$hessvec <- journaled_product(funs$hessvec, journal)
  funs
}

journaled_function <- function(f, kind, journal) {
  force(f)
  force(kind)
  function(x) {
    key <- as.double(x)
    recorded <- journal_replay(journal, kind, key)
    if (!is.null(recorded)) return(recorded[[1L]])
    v <- if (kind == "fn" && !is.null(journal$pending)) journal$pending else f(x)
    journal$pending <- NULL
    journal_keep(journal, kind, key, v)
    v
  }
}

journaled_product <- function(f, journal) {
  force(f)
  function(x, v) {
    key <- c(as.double(x), as.double(v))
    recorded <- journal_replay(journal, "hv", key)
    if (!is.null(recorded)) return(recorded[[1L]])
    out <- f(x, v)
    journal_keep(journal, "hv", key, out)
    out
  }
}

# The next record as list(result) when it answers this call; NULL when the
# journal has no more records.  A record of another call is refused.
journal_replay <- function(journal, kind, key) {
  k <- journal$replayed + 1L
  if (k > length(journal$tags)) return(NULL)
  tag <- journal$tags[[k]]
  record <- journal$records[[k]]
  matches <- if (kind == "fn") tag %in% c("f", "fgh") else tag == kind
  if (!matches || !identical(record[seq_along(key)], key)) {
    quorvel_abort(sprintf(paste("`control$journal` (%s) records another run: its record %d is",
                                "not the evaluation this run asks for. Give a new file, or",
                                "remove this one."), journal$path, k),
                  "bad_input", argument = "control$journal")
  }
  journal$replayed <- k
  list(journal_result(tag, record[-seq_along(key)], journal$n))
}

# A record's result in the form the user's function returned it.
journal_result <- function(tag, numbers, n) {
  switch(tag,
         f = numbers,
         fgh = list(value = numbers[1L], gradient = numbers[1L + seq_len(n)],
                    hessian = matrix(numbers[-seq_len(n + 1L)], n, n)),
         g = numbers,
         h = matrix(numbers, n, n),
         hv = numbers)
}

# Writes the record of a call made, unless its result is of a form no
# record holds: then the journal ends there.
journal_keep <- function(journal, kind, key, v) {
  if (!journal$writing) return(invisible())
  numbers <- journal_numbers(kind, v, journal$n)
  if (is.null(numbers)) {
    journal$writing <- FALSE
    return(invisible())
  }
  write_journal(journal, c(names(numbers), journal_number(key), journal_number(numbers[[1L]])))
  journal$replayed <- journal$replayed + 1L
  invisible()
}

# A result as the numbers of its record, named by the kind of record;
# NULL for a result no record holds.
journal_numbers <- function(kind, v, n) {
  numeric_like <- function(a, size) {
    (is.numeric(a) || is.logical(a)) && !is.factor(a) && length(a) == size
  }
  square <- function(a) numeric_like(a, n * n) && identical(as.integer(dim(a)), c(n, n))
  if (kind == "fn" && numeric_like(v, 1L)) return(list(f = as.double(v)))
  if (kind == "fn" && is.list(v) && numeric_like(v$value, 1L) && numeric_like(v$gradient, n) &&
      square(v$hessian)) {
    return(list(fgh = as.double(c(v$value, v$gradient, v$hessian))))
  }
  if (kind %in% c("g", "hv") && numeric_like(v, n)) return(stats::setNames(list(as.double(v)), kind))
  if (kind == "h" && square(v)) return(list(h = as.double(v)))
  NULL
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
