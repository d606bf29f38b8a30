#!/usr/bin/env bash
# Installs the R packages the build and the tests need, only those missing.
# Debian's prebuilt r-cran-* packages are used when we can run apt-get as
# root; otherwise the packages come from R's configured repository.
set -euo pipefail
needed="Rcpp RcppArmadillo BH testthat"

# clang with its libFuzzer runtime, for `make fuzz` (optional: without it the
# fuzz targets run under a seeded random driver instead).
if ! command -v clang++ >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing clang and its libFuzzer runtime"
  if ! { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang ||
         { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends clang; }; } \
       >/tmp/quorvel-apt-clang.log 2>&1; then
    echo "apt-get could not install clang (see /tmp/quorvel-apt-clang.log); make fuzz will use its own driver"
  fi
fi
if command -v clang >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  v=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
  if [ -n "$v" ] && ! ls /usr/lib/llvm-"$v"/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "libclang-rt-$v-dev" \
      >>/tmp/quorvel-apt-clang.log 2>&1 || echo "no libFuzzer runtime for clang $v; make fuzz will use its own driver"
  fi
fi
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
