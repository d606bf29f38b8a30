\name{steihaug}
\alias{steihaug}
\alias{print.steihaug}
\alias{plot.steihaug}
\title{Steihaug-Toint Truncated Conjugate-Gradient Trust-Region Minimiser}
\description{
  Minimises a smooth function of a real vector with a trust-region method
  whose subproblem is solved approximately by the truncated
  conjugate-gradient iteration of Steihaug (1983) and Toint (1981). It needs
  the value, the gradient and curvature, given either as Hessian-vector
  products (no matrix is ever formed, so it suits large sparse problems) or
  as a dense Hessian.
}
\usage{
steihaug(par, fn, gr, hess = NULL, hessvec = NULL, ..., control = list())

\method{print}{steihaug}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{plot}{steihaug}(x, ...)
}
\arguments{
  \item{par}{numeric start point (finite, non-empty).}
  \item{fn}{objective: \code{fn(x, ...)} returns one number.}
  \item{gr}{gradient: \code{gr(x, ...)} returns \code{length(par)} numbers.}
  \item{hess}{\code{NULL} or a function \code{hess(x, ...)} returning the
    \code{n} by \code{n} Hessian. Used only when \code{hessvec} is
    \code{NULL}; it is then evaluated once per iteration.}
  \item{hessvec}{\code{NULL} or a function \code{hessvec(x, v, ...)}
    returning the Hessian at \code{x} times the vector \code{v}. Preferred
    when available. One of \code{hess} and \code{hessvec} must be given.}
  \item{\dots}{further arguments passed to \code{fn}, \code{gr},
    \code{hess} and \code{hessvec}; for \code{print} and \code{plot},
    passed on to the graphics functions (\code{plot}) or ignored.}
  \item{control}{a named list of settings; any not given take the defaults
    below. \code{NULL} switches a limit or a test off.
    \describe{
      \item{\code{rinit}}{initial trust-region radius (1).}
      \item{\code{rmax}}{largest radius an expansion may reach (1e10: in
        effect no cap, so that badly scaled problems can travel far).}
      \item{\code{eta}}{a trial step is accepted when the ratio of actual
        to predicted reduction exceeds \code{eta}, in [0, 0.25) (0.125).}
      \item{\code{maxInner}}{trial steps allowed per iteration, each from
        a smaller radius (10).}
      \item{\code{cgMaxit}}{cap on conjugate-gradient iterations per step;
        0 means \code{length(par)} (0).}
      \item{\code{kappa}, \code{theta}}{the conjugate-gradient iteration
        stops when the residual falls below
        \code{min(||g||^theta, kappa) * ||g||}; \code{kappa} in [0, 1)
        (0.1), \code{theta} >= 0 (1).}
      \item{\code{maxit}}{iteration limit (1000).}
      \item{\code{maxCostEvals}, \code{maxGradEvals}}{limits on value and
        gradient evaluations, checked between iterations (\code{NULL}: no
        limit).}
      \item{\code{targetCost}}{stop once a value at most this is reached
        (\code{NULL}).}
      \item{\code{gradTol}}{stop when the gradient norm is at most this
        (1e-6).}
      \item{\code{relGradTol}}{stop when the gradient norm is at most this
        times the first one (\code{NULL}).}
      \item{\code{stepTol}}{stop when an iteration moves \code{x} by at
        most this (1e-12); an iteration whose trials were all rejected
        moves it by 0.}
      \item{\code{relStepTol}}{the same relative to the norm of \code{x}
        (\code{NULL}).}
      \item{\code{costTol}}{stop when the value changes by at most this
        between iterations (\code{NULL}).}
      \item{\code{relCostTol}}{the same relative to the previous value
        (\code{NULL}).}
      \item{\code{trace}}{record every trial step (\code{FALSE}).}
    }
  }
  \item{x}{a \code{"steihaug"} result.}
  \item{digits}{significant digits to print.}
}
\details{
  Each iteration first applies the stop tests in a fixed order (evaluation
  limits, target value, gradient, step, value change), then computes a
  trial step by truncated conjugate gradients on the quadratic model within
  the trust region. The step stops on the boundary at negative curvature or
  when it would leave the region. The radius shrinks to a quarter of the
  step after a poor trial and doubles (up to \code{rmax}) after a very good
  one that ended on the boundary.

  Errors raised inside \code{fn}, \code{gr}, \code{hess} or
  \code{hessvec} reach the caller unchanged (with their own class), after
  the solver has stopped and released its memory.
}
\value{
  An object of class \code{"steihaug"}: a list with
  \item{par}{the final point.}
  \item{value}{the objective value there.}
  \item{gradient}{the gradient there.}
  \item{iterations}{completed iterations.}
  \item{converged}{\code{TRUE} when a target, tolerance or zero predicted
    decrease ended the run.}
  \item{status, message}{the stop reason as a code 0-11 and its word:
    \code{"MaxIter"}, \code{"MaxCostEvals"}, \code{"MaxGradientEvals"},
    \code{"TargetCost"}, \code{"GradientTolerance"},
    \code{"RelativeGradientTolerance"}, \code{"ParamTolerance"},
    \code{"RelativeParamTolerance"}, \code{"CostTolerance"},
    \code{"RelativeCostTolerance"}, \code{"SolverConverged"} (the model
    predicts no decrease) or \code{"SolverFailed"} (the predicted decrease
    is not finite).}
  \item{radius}{the trust-region radius at the end.}
  \item{counts}{evaluations of the value, gradient, dense Hessian and
    Hessian-vector products.}
  \item{trace}{with \code{trace = TRUE}: a data frame with one row per
    trial step (columns \code{iter}, \code{radius}, \code{value},
    \code{gradnorm}, \code{trialValue}, \code{preddiff}, \code{rho},
    \code{stepnorm}, \code{accept}, \code{hitBoundary}, \code{cgIter}).}
  \item{mode}{\code{"product"} or \code{"hessian"}.}
  \code{plot} draws the value and the gradient norm of each iteration
  (on a log scale when they are all positive); it needs a trace.
}
\references{
  Steihaug, T. (1983). The conjugate gradient method and trust regions in
  large scale optimization. \emph{SIAM Journal on Numerical Analysis},
  20(3), 626-637.

  Toint, Ph. L. (1981). Towards an efficient sparsity exploiting Newton
  method for minimization. In I. S. Duff (ed.), \emph{Sparse Matrices and
  Their Uses}, 57-88. Academic Press.
}
\examples{
fr <- function(x) 100 * (x[2] - x[1]^2)^2 + (1 - x[1])^2
grr <- function(x) c(-400 * x[1] * (x[2] - x[1]^2) - 2 * (1 - x[1]),
                     200 * (x[2] - x[1]^2))
hv <- function(x, v) {
  H <- matrix(c(1200 * x[1]^2 - 400 * x[2] + 2, -400 * x[1],
                -400 * x[1], 200), 2)
  drop(H \%*\% v)
}
res <- steihaug(c(-1.2, 1), fr, grr, hessvec = hv,
                control = list(trace = TRUE))
res
plot(res)

## A quadratic with data passed through `...`, with a dense Hessian
A <- diag(1:5)
b <- rep(1, 5)
steihaug(rep(0, 5), function(x, A, b) sum(b * x) + sum(x * (A \%*\% x)) / 2,
         function(x, A, b) b + drop(A \%*\% x), hess = function(x, A, b) A,
         A = A, b = b)$par
}
\keyword{optimize}
