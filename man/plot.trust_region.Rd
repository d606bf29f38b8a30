\name{plot.trust_region}
\alias{plot.trust_region}
\title{Plot the Path of a Trust-Region Run}
\description{
  Draws the iterations recorded by \code{\link{trust_region}} with
  \code{record_path = TRUE}.  For two parameters it shows the path over
  contours of the objective: the iterates joined by a line, the start as a
  triangle, accepted trial points as filled and rejected ones as open
  circles.  For any other number of parameters it shows the objective's value
  at the start of each iteration.
}
\usage{
\method{plot}{trust_region}(x, objfun = attr(x, "objective"), grid_size = 60L,
     n_levels = 25L, ...)
}
\arguments{
  \item{x}{a result of \code{trust_region(..., record_path = TRUE)}.}
  \item{objfun}{a function of one point returning the objective's list (or a
    \code{"try-error"}), used for the contours; by default the objective of
    the run with its further arguments.  \code{NULL} draws no contours.}
  \item{grid_size}{grid points per axis for the contours.}
  \item{n_levels}{number of contour levels, spaced by the quantiles of the
    values on the grid.}
  \item{...}{further graphical parameters for \code{\link{plot}}.}
}
\value{\code{x}, invisibly.  It is an error to plot a run without a recorded
  path, or one that recorded no iteration.}
\seealso{\code{\link{trust_region}}.}
\examples{
rosenbrock <- function(x) {
  a <- x[1]; b <- x[2]; d <- b - a^2
  list(value = 100 * d^2 + (1 - a)^2,
       gradient = c(-400 * a * d - 2 * (1 - a), 200 * d),
       hessian = matrix(c(1200 * a^2 - 400 * b + 2, -400 * a, -400 * a, 200), 2, 2))
}
plot(trust_region(rosenbrock, c(-1.2, 1), record_path = TRUE))
}
\keyword{hplot}
