# `make demo`: one real minimisation, printed.
library(Quorvel)
cat("Quorvel", format(utils::packageVersion("Quorvel")), "\n\n")
cat("Rosenbrock function from (-1.2, 1) through the trust-region C entry point:\n")
res <- Quorvel:::trust_solve_c_rosenbrock_test(c(-1.2, 1))
str(res)
