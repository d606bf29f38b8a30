#!/usr/bin/env bash
# Installs the R packages the build and the tests need, only those missing.
# Debian's prebuilt r-cran-* packages are used when we can run apt-get as
# root; otherwise the packages come from R's configured repository.
set -euo pipefail
needed="Rcpp RcppArmadillo BH testthat"
missing=$(Rscript --vanilla -e "
  need <- strsplit('$needed', ' ')[[1]]
  cat(need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)])")
[ -z "$missing" ] && { echo "R dependencies present: $needed"; exit 0; }
echo "Installing missing R packages: $missing"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=""
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  if { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $debs; } >/tmp/quorvel-apt.log 2>&1; then
    missing=$(Rscript --vanilla -e "
      need <- strsplit('$missing', ' ')[[1]]
      cat(need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)])")
  else
    echo "apt-get could not install them (see /tmp/quorvel-apt.log); trying R's repository"
  fi
fi
if [ -n "$missing" ]; then
  Rscript --vanilla -e "
    pkgs <- strsplit('$missing', ' ')[[1]]
    repos <- getOption('repos')
    if (is.null(repos) || identical(unname(repos['CRAN']), '@CRAN@')) stop('no package repository is configured for R')
    install.packages(pkgs, repos = repos)
    bad <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
    if (length(bad)) stop('could not install: ', paste(bad, collapse = ', '))"
fi
