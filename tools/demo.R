# `make demo`: real minimisations, printed.
library(Quorvel)
cat("Quorvel", format(utils::packageVersion("Quorvel")), "\n\n")

rosenbrock <- function(x) {
  a <- x[1]
  b <- x[2]
  d <- b - a * a
  list(value = 100 * d * d + (1 - a) * (1 - a),
       gradient = c(-400 * a * d - 2 * (1 - a), 200 * d),
       hessian = matrix(c(1200 * a * a - 400 * b + 2, -400 * a, -400 * a, 200), 2, 2))
}

cat("Rosenbrock function from (-1.2, 1) with trust_region():\n")
res <- trust_region(rosenbrock, c(-1.2, 1), record_path = TRUE)
print(res)
cat("\nStep kinds taken:\n")
print(table(res$steptype))

cat("\nThe same problem through the trust-region C entry point:\n")
c_res <- Quorvel:::trust_solve_c_rosenbrock_test(c(-1.2, 1), rmax = 1000,
                                                 value_tol = sqrt(.Machine$double.eps),
                                                 pred_tol = sqrt(.Machine$double.eps))
cat("iterations", c_res$iterations, " argument", format(c_res$argument),
    " value", format(c_res$value), "\n")

cat("\nThe same problem with the other solvers:\n\n")
f <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
g <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
h <- function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2)
print(steihaug(c(-1.2, 1), f, g, hess = h))
cat("\n")
print(newuoa(c(-1.2, 1), f, control = list(rhoend = 1e-8)))
cat("\n")
print(bobyqa(c(-1.2, 1), f, lower = c(-2, -2), upper = c(2, 0.8), control = list(rhoend = 1e-8)))
