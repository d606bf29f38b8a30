\name{newuoa}
\alias{newuoa}
\title{Unconstrained minimisation without derivatives (NEWUOA)}
\description{
  Minimises a smooth function of several variables from its values alone,
  by Powell's NEWUOA method: a quadratic model interpolates the function at
  \code{npt} points, each iteration minimises the model in a trust region or
  moves one point to keep the interpolation set well poised, and the model
  is updated by the least change of its second derivatives in the
  Frobenius norm.  The trust-region radius shrinks from \code{rhobeg} to
  \code{rhoend}, which sets the final accuracy in the variables.
}
\usage{
newuoa(par, fn, control = list(), ...)
}
\arguments{
  \item{par}{numeric start point of length \eqn{n \ge 1}{n >= 1}, all finite;
    names are kept and passed on to \code{fn}.}
  \item{fn}{the objective: a function whose first argument is the numeric
    vector of variables and which returns a number.  Only the first element
    of its value is used; values that are \code{NA}, \code{NaN} or infinite
    are treated as the largest finite double.}
  \item{control}{a list of settings, each optional:
    \describe{
      \item{\code{npt}}{number of interpolation points, a whole number in
        \eqn{[n+2, (n+1)(n+2)/2]}; default \eqn{2n+1}.}
      \item{\code{rhobeg}}{initial trust-region radius, positive; about a
        tenth of the largest expected change of a variable.  Default
        \code{max(0.1, 0.1 * max(abs(par)))}.}
      \item{\code{rhoend}}{final radius, the accuracy wanted in the
        variables; positive and at most \code{rhobeg}.  Default
        \code{1e-6 * rhobeg}.}
      \item{\code{iprint}}{trace level: 0 none, 1 the final point, 2 also a
        line each time the radius shrinks, 3 every evaluation, \eqn{k > 3}
        every \eqn{k}-th evaluation.  Default 0.}
      \item{\code{maxfun}}{evaluation budget, at least 1; default 10000.}
    }}
  \item{\dots}{further arguments passed to \code{fn}.}
}
\value{
  A list of class \code{c("newuoa", "dfo")} with
  \item{par}{the best point found;}
  \item{fval}{\code{fn(par)}, from one more evaluation not counted in
    \code{feval};}
  \item{feval}{the number of evaluations made by the solver;}
  \item{ierr}{the exit code: 0 when the radius reached \code{rhoend}, 390
    when the budget \code{maxfun} ran out, 3701 when a trust-region step
    failed to reduce the model (usually a sign of rounding errors or a
    non-smooth function).}
  \item{convergence}{0 for a normal end, otherwise \code{ierr}.}
  \item{message}{\code{ierr} in words.}
  \item{control}{the settings used.}
  The print method is documented with \code{\link{bobyqa}}.
  An error raised by \code{fn} reaches the caller unchanged.
}
\references{
  Powell, M. J. D. (2006). The NEWUOA software for unconstrained
  optimization without derivatives. In G. Di Pillo and M. Roma (eds),
  \emph{Large-Scale Nonlinear Optimization}, 255--297. Springer.
}
\examples{
rosenbrock <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
res <- newuoa(c(-1.2, 1), rosenbrock, control = list(rhobeg = 0.5, rhoend = 1e-8))
res
res$par

# Extra arguments go to the objective; names of the start point are kept.
shifted <- function(x, centre) sum((x - centre)^2)
newuoa(c(a = 0.1, b = 0.2, c = 0.3), shifted, centre = 1:3)$par
}
\keyword{optimize}
