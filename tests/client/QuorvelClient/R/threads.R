# Runs one of Quorvel's solvers ("trust", "bobyqa", "newuoa", "steihaug",
# "steihaug_hessvec") from two C++ threads at once, then once alone.
client_two_threads <- function(solver, x0a, x0b) {
  .Call(C_client_two_threads, solver, as.double(x0a), as.double(x0b))
}

# What R_GetCCallable("Quorvel", name) returns, as an external pointer.
client_ccallable <- function(name) .Call(C_client_ccallable, name)
