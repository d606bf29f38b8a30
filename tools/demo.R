# `make demo`: real minimisations, printed.
library(Quorvel)
cat("Quorvel", format(utils::packageVersion("Quorvel")), "\n\n")

f <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
g <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]), 200 * (x[2] - x[1]^2))
h <- function(x) matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1], -400 * x[1], 200), 2)
start <- c(x = -1.2, y = 1)

cat("Rosenbrock's function from (-1.2, 1); minimise() picks the method from what it is given.\n\n")
cat("Value, gradient and Hessian: the exact trust region\n")
res <- minimise(start, f, g, h, hessian = TRUE)
print(res)
cat("\nStep kinds taken:\n")
print(table(res$path$step_type))

cat("\nThe same problem through the trust-region C entry point:\n")
c_res <- Quorvel:::trust_solve_c_rosenbrock_test(c(-1.2, 1), rmax = 1e10,
                                                 value_tol = sqrt(.Machine$double.eps),
                                                 pred_tol = sqrt(.Machine$double.eps))
cat("iterations", c_res$iterations, " argument", format(c_res$argument),
    " value", format(c_res$value), "\n")

cat("\nValue and gradient: Steihaug-Toint with Hessian-vector products from the gradient\n")
print(minimise(start, f, g))
cat("\nValue only: NEWUOA\n")
print(minimise(start, f, control = list(rhoend = 1e-8)))
cat("\nValue only, within bounds: BOBYQA\n")
print(minimise(start, f, lower = c(-2, -2), upper = c(2, 0.8), control = list(rhoend = 1e-8)))
