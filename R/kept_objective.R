# The objective a result keeps for plot(), without the user's data.
#
# A result must not carry what the objective closes over (a data set of
# many megabytes would travel with every saved or returned result).  So the
# result keeps a handle: a small function whose environment holds only a
# weak reference to the objective.  The reference keeps the objective alive
# exactly as long as the handle is reachable (also when the objective's own
# environment reaches the result, as a function defined next to it does),
# and it is written without its contents when the result is serialised: a
# result read back refers to no objective, and plot() then draws the path
# without contours.

# A handle for `objective` (a value-only function of the point, such as
# plot_objective() makes); its "bounds" attribute, small, is copied.
keep_objective <- function(objective) {
  home <- new.env(parent = environment(keep_objective))
  home$reference <- .Call(`_Quorvel_weak_reference_make`, objective)
  # Called directly, the handle evaluates the objective while it is there.
  handle <- function(x) {
    f <- .Call(`_Quorvel_weak_reference_get`, reference)
    if (is.null(f)) {
      quorvel_abort("the objective of this result is not available in this session.",
                    "no_record")
    }
    f(x)
  }
  environment(handle) <- home
  attr(handle, "bounds") <- attr(objective, "bounds")
  class(handle) <- "quorvel_kept_objective"
  handle
}

# The objective behind a result's handle, or NULL when it has none in this
# session.  A plain function kept as the attribute is used as it is.
kept_objective <- function(x) {
  handle <- attr(x, "objective")
  if (!is.function(handle)) return(NULL)
  if (!inherits(handle, "quorvel_kept_objective")) return(handle)
  f <- .Call(`_Quorvel_weak_reference_get`, environment(handle)$reference)
  if (is.null(f)) return(NULL)
  # The picture reads the bounds from the function it is given.
  attr(f, "bounds") <- attr(handle, "bounds")
  f
}
