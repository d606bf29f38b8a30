\name{bobyqa}
\alias{bobyqa}
\alias{print.dfo}
\title{Bound-Constrained Minimisation Without Derivatives (BOBYQA)}
\description{
  Minimises a function of several variables subject to simple bounds,
  using only values of the function, by Powell's BOBYQA method: a quadratic
  model interpolates the function at \code{npt} points, each iteration
  minimises the model within a trust region intersected with the bounds,
  and the model is updated by the change of least Frobenius norm in its
  second derivatives.
}
\usage{
bobyqa(par, fn, lower = -Inf, upper = Inf, control = list(), ...)

\method{print}{dfo}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{par}{numeric vector: the start point (finite values).}
  \item{fn}{the function to minimise. It is called as \code{fn(x, ...)}
    with a numeric vector \code{x} of the length of \code{par} (carrying
    the names of \code{par}, if any), and should
    return a single number. Only the first element of a longer result is
    used; a result that is not numeric or logical is converted with
    \code{as.double}. \code{NA}, \code{NaN} and infinite values are
    replaced by the largest finite double, so the method steps away from
    them (but such values in the initial points can make it stop early).}
  \item{lower, upper}{numeric vectors of length 1 (recycled) or
    \code{length(par)}: the bounds. \code{-Inf} and \code{Inf} mean no
    bound. \code{lower < upper} is required in every coordinate.}
  \item{control}{a list of settings; see Details.}
  \item{...}{further arguments passed to \code{fn}.}
  \item{x}{a result of \code{bobyqa}.}
  \item{digits}{significant digits for printing.}
}
\details{
  The settings in \code{control} are
  \describe{
    \item{\code{npt}}{number of interpolation points, between
      \code{n + 2} and \code{(n + 1)(n + 2)/2} where \code{n = length(par)}.
      Default \code{2n + 1}.}
    \item{\code{rhobeg}}{initial trust-region radius: about a tenth of the
      largest change expected in a variable. It must not exceed half the
      smallest gap \code{upper - lower}. Default
      \code{max(0.1, 0.1 * max(abs(par)))}, reduced to that half gap when
      larger.}
    \item{\code{rhoend}}{final trust-region radius, the accuracy wanted in
      the variables; at most \code{rhobeg}. Default \code{1e-6 * rhobeg}.}
    \item{\code{iprint}}{amount of printing: 0 (default) none, 1 the final
      point, 2 also a line at each reduction of the radius, 3 also every
      evaluation, \code{k > 3} also every \code{k}-th evaluation.}
    \item{\code{maxfun}}{largest number of evaluations of \code{fn}.
      Default 10000.}
  }
  Before the first evaluation, a start coordinate closer than
  \code{rhobeg} to a bound (or outside the bounds) is moved onto that bound
  or to \code{rhobeg} inside it. \code{fn} is never evaluated outside
  \code{[lower, upper]}.

  An error raised by \code{fn} (or any other way of leaving it, such as a
  restart or an interrupt) stops the minimisation and reaches the caller
  unchanged.
}
\value{
  A list of class \code{c("bobyqa", "dfo")}:
  \item{par}{the best point found (named like the start point).}
  \item{fval}{\code{fn} at \code{par} (from one more evaluation, not counted
    in \code{feval}).}
  \item{feval}{number of evaluations made by the method.}
  \item{ierr}{exit code: 0 the radius reached \code{rhoend}; 390 the
    budget \code{maxfun} was used up; 430 a trust-region step failed to
    reduce the model; 320 a denominator of the model update became too
    small and the interpolation set could not be rescued (10 and 20, a bad
    \code{npt} or bound gap, are caught by \code{bobyqa} beforehand).}
  \item{convergence}{0 for a normal end, otherwise \code{ierr}.}
  \item{message}{\code{ierr} in words.}
  \item{control}{the settings used.}
}
\references{
  M. J. D. Powell (2009), The BOBYQA algorithm for bound constrained
  optimization without derivatives. Report DAMTP 2009/NA06, University of
  Cambridge.
}
\examples{
rosenbrock <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
bobyqa(c(-1.2, 1), rosenbrock)

# With the minimiser on a bound, and extra arguments for fn.
shifted <- function(x, centre) sum((x - centre)^2)
res <- bobyqa(c(0, 0), shifted, lower = c(-1, -1), upper = c(0.5, 1),
              centre = c(2, 0.3), control = list(rhoend = 1e-8))
res$par
res$message

# A trace of each reduction of the trust-region radius.
invisible(bobyqa(c(-1.2, 1), rosenbrock, control = list(iprint = 2, maxfun = 60)))
}
\keyword{optimize}
