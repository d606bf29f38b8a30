# Where multistart() starts from: the start matrix, the Latin hypercube it
# can draw, one stream of random numbers per start, and the cutting of the
# starts into chunks.

#' Space-filling start points: a Latin hypercube
#'
#' Draws `k` points in the box `[lower, upper]` so that, along every
#' coordinate, each of the `k` equal slices of the interval holds exactly
#' one point: the slices are assigned to the points by an independent random
#' permutation per coordinate, and each point lies uniformly at random within
#' its slice. Unlike `k` uniform draws, this never leaves a whole band of
#' one coordinate unexplored. The points follow from R's random number
#' generator, so `set.seed()` makes them reproducible.
#'
#' @param k the number of points, a whole number of at least 1.
#' @param lower,upper finite bounds; the longer one gives the number of
#'   coordinates, the shorter is recycled. Names of either name the columns.
#' @return A `k`-row matrix, one point per row.
#' @references McKay, M. D., Beckman, R. J. and Conover, W. J. (1979). A
#'   comparison of three methods for selecting values of input variables in
#'   the analysis of output from a computer code. Technometrics 21, 239-245.
#' @examples
#' set.seed(1)
#' latin_hypercube(5, lower = c(a = 0, b = -1), upper = c(1, 1))
#' @export
latin_hypercube <- function(k, lower, upper) {
  check_whole_number(k, "k", lower = 1)
  n <- max(length(lower), length(upper))
  bounds <- check_bounds(lower, upper, n)
  if (!all(is.finite(c(bounds$lower, bounds$upper)))) {
    bad <- if (all(is.finite(bounds$lower))) "upper" else "lower"
    quorvel_abort("`lower` and `upper` must be finite to draw points between them.",
                  argument = bad)
  }
  k <- as.integer(k)
  unit <- vapply(seq_len(n), function(j) (sample.int(k) - stats::runif(k)) / k, numeric(k))
  unit <- matrix(unit, k, n)
  out <- sweep(sweep(unit, 2L, bounds$upper - bounds$lower, `*`), 2L, bounds$lower, `+`)
  colnames(out) <- names(lower) %||% names(upper)
  out
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The starts as a numeric matrix, one per row; a number k draws k of them.
start_matrix <- function(starts, lower, upper) {
  if (is.data.frame(starts)) starts <- as.matrix(starts)
  if (is.numeric(starts) && is.null(dim(starts)) && length(starts) == 1L) {
    check_whole_number(starts, "starts", lower = 1)
    if (!is.numeric(lower) || !is.numeric(upper) || anyNA(lower) || anyNA(upper) ||
        !all(is.finite(c(lower, upper)))) {
      quorvel_abort(paste("`starts` is a number of starts to draw in [lower, upper], so",
                          "`lower` and `upper` must be finite: give finite bounds, one per",
                          "parameter, or a matrix of starts."), argument = "starts")
    }
    return(latin_hypercube(starts, lower, upper))
  }
  if (!is.numeric(starts) || !is.matrix(starts) || nrow(starts) < 1L || ncol(starts) < 1L) {
    arg_error("starts", "a numeric matrix with one start per row, or a number of starts")
  }
  if (!all(is.finite(starts))) arg_error("starts", "finite (no NA, NaN or Inf)")
  storage.mode(starts) <- "double"
  starts
}

# One L'Ecuyer-CMRG stream per start, seeded from the session's generator
# so that set.seed() fixes them all; the session's kind is put back.
start_seeds <- function(k) {
  seed0 <- sample.int(.Machine$integer.max, 1L)
  old_seed <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", old_seed, envir = globalenv()))
  # Putting .Random.seed back restores the kind as well.
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed0)
  seeds <- vector("list", k)
  s <- get(".Random.seed", envir = globalenv())
  for (i in seq_len(k)) {
    seeds[[i]] <- s
    s <- parallel::nextRNGStream(s)
  }
  seeds
}

# The starts `index` in consecutive chunks: of `chunk_size` starts (the
# last may be shorter), or else one chunk per worker, of near-equal size.
# Each future costs a round trip and a set-up on its worker, and after a
# timing round the starts are about as long as each other, so more chunks
# than workers would only add round trips (bench/multistart.R).
start_chunks <- function(index, chunk_size, workers) {
  k <- length(index)
  if (k == 0L) return(list())
  if (!is.null(chunk_size)) return(unname(split(index, ceiling(seq_len(k) / chunk_size))))
  n_chunks <- min(k, workers)
  unname(split(index, ceiling(seq_len(k) * n_chunks / k)))
}
