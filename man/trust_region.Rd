\name{trust_region}
\encoding{UTF-8}
\alias{trust_region}
\alias{print.trust_region}
\alias{summary.trust_region}
\alias{print.summary.trust_region}
\title{Exact Trust-Region Minimisation with Value, Gradient and Hessian}
\description{
  Minimises (or maximises) a smooth function of a real vector by a
  trust-region method that uses the function's exact gradient and Hessian.
  Each iteration solves the trust-region subproblem exactly through a
  symmetric eigen-decomposition of the (scaled) Hessian, so negative
  curvature is followed rather than ignored.
}
\usage{
trust_region(objfun, par, ..., rinit = 1, rmax = 1000, scale = NULL,
             max_iter = 100L, value_tol = sqrt(.Machine$double.eps),
             pred_tol = sqrt(.Machine$double.eps), minimize = TRUE,
             record_path = FALSE)

\method{print}{trust_region}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{summary}{trust_region}(object, ...)
}
\arguments{
  \item{objfun}{the objective: a function called as \code{objfun(x, ...)} that
    returns a list with components \code{value} (a number), \code{gradient}
    (a vector of \code{length(par)} numbers) and \code{hessian} (a
    \code{length(par)} by \code{length(par)} symmetric matrix).  A value of
    \code{Inf} when minimising (\code{-Inf} when maximising) marks a point
    outside the feasible region; the gradient and Hessian may then be left
    out, and the step that led there is retried with a smaller radius.}
  \item{par}{the start point, a numeric vector.  The objective must be
    finite there.}
  \item{...}{further arguments passed on to \code{objfun}.  They come before
    the settings, so the settings below must be named in full.}
  \item{rinit}{the initial trust-region radius, a positive number.}
  \item{rmax}{the largest radius a step may reach, a positive number.}
  \item{scale}{\code{NULL} (no scaling) or one positive factor per
    parameter.  Steps are taken in the coordinates \code{scale * x}, which
    helps when the parameters live on very different scales.}
  \item{max_iter}{the iteration limit, a whole number (0 evaluates the start
    point only).}
  \item{value_tol}{the run stops when the objective changes by less than this
    in one iteration.}
  \item{pred_tol}{the run stops when the quadratic model predicts a change
    smaller than this.}
  \item{minimize}{\code{TRUE} to minimise, \code{FALSE} to maximise.}
  \item{record_path}{\code{TRUE} to return the points, radii and step kinds of
    every iteration (needed by \code{\link{plot.trust_region}}).}
  \item{x, object}{a result of \code{trust_region()}.}
  \item{digits}{significant digits to print.}
}
\details{
  Every evaluation of \code{objfun} happens inside \code{\link{try}}.  An
  error in the objective therefore does not abort the call: the run stops
  and the result carries the error object (component \code{error}) and the
  point where it happened; a warning is given when the failure was at the
  start point or in the final evaluation at the answer.  A result that is not
  of the form described above (for instance a gradient of the wrong length,
  a Hessian that is not a matrix, or \code{NaN} anywhere) is an error whose
  message says what is wrong.  Conditions signalled by the objective that are
  not errors (warnings, conditions of the user's own classes) reach the
  caller's handlers unchanged.

  When maximising, all values, gradients and Hessians are reported in the
  objective's own sign; only \code{preddiff} keeps the sign of the
  equivalent minimisation.
}
\value{
  An object of class \code{"trust_region"}: a list with components
  \item{value, gradient, hessian}{the objective at the answer.}
  \item{argument}{the answer (or, after a failure, the point where the
    objective failed).}
  \item{converged}{whether the run stopped by \code{value_tol} or
    \code{pred_tol} rather than by the iteration limit.}
  \item{iterations}{the number of iterations.}
  \item{error}{only after a failure of the objective: the \code{"try-error"}
    object; \code{value}, \code{gradient} and \code{hessian} are then
    absent.}
  \item{argpath, argtry, steptype, accept, r, rho, valpath, valtry, preddiff,
    stepnorm}{only with \code{record_path = TRUE}: per iteration, the current
    point and the trial point (matrices with one row per iteration), the kind
    of step (\code{"Newton"}, \code{"easy-easy"}, \code{"hard-easy"} or
    \code{"hard-hard"}), whether it was accepted, the radius, the ratio of
    actual to predicted change, the values at the current and the trial
    point, the predicted change and the length of the step.}
  \item{minimize, call}{the direction of the optimisation and the call.}
  \code{summary()} returns an object of class \code{"summary.trust_region"}
  with the status, a table of the answer and gradient, the range of the
  Hessian's eigenvalues and, when recorded, a table of the path.
}
\references{
  Nocedal, J. and Wright, S. J. (2006) \emph{Numerical Optimization}, 2nd
  edition, chapter 4.  Springer.

  Moré, J. J. and Sorensen, D. C. (1983) Computing a trust region step.
  \emph{SIAM Journal on Scientific and Statistical Computing} \bold{4},
  553--572.
}
\seealso{\code{\link{plot.trust_region}}, \code{\link{nlminb}}, \code{\link{optim}}.}
\examples{
rosenbrock <- function(x) {
  a <- x[1]; b <- x[2]; d <- b - a^2
  list(value = 100 * d^2 + (1 - a)^2,
       gradient = c(-400 * a * d - 2 * (1 - a), 200 * d),
       hessian = matrix(c(1200 * a^2 - 400 * b + 2, -400 * a, -400 * a, 200), 2, 2))
}
res <- trust_region(rosenbrock, c(-1.2, 1), record_path = TRUE)
res
summary(res)

## Further arguments go to the objective; settings are named in full.
quadratic <- function(x, centre) {
  list(value = sum((x - centre)^2), gradient = 2 * (x - centre),
       hessian = diag(2, length(x)))
}
trust_region(quadratic, c(0, 0, 0), centre = 1:3, rinit = 0.5)$argument
}
\keyword{optimize}
