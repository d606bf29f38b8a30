#!/usr/bin/env bash
# Installs the R packages that the build, the tests, the help pages and the
# vignette need, only those missing.  The list is read from DESCRIPTION
# (Depends, Imports, LinkingTo, Suggests, VignetteBuilder), so a package
# named there is never forgotten here, plus the tools the Makefile runs
# itself.  Debian's prebuilt r-cran-* packages are used when we can run
# apt-get as root; otherwise the packages come from R's configured repository.
set -euo pipefail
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
# qpdf, which R CMD check --as-cran (make check-cran) uses to check the
# size of the vignette's PDF files; without it the check ends in a warning.
if ! command -v qpdf >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing qpdf"
  apt_qpdf() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
      --no-install-recommends qpdf
  }
  if ! { apt_qpdf || { apt-get -o DPkg::Lock::Timeout=300 update -qq && apt_qpdf; }; } \
       >/tmp/quorvel-apt-qpdf.log 2>&1; then
    echo "apt-get could not install qpdf (see /tmp/quorvel-apt-qpdf.log); make check-cran will warn"
  fi
fi
cd "$(dirname "$0")/.."
# roxygen2 writes the help pages (make docs); future, future.apply and
# progressr are wanted by the parallel runs being added to the R functions,
# and installing them here keeps a fresh machine ready whichever DESCRIPTION
# field ends up naming them.
tools_needed="roxygen2 future future.apply progressr"
# One R start-up (slow on a loaded machine) for the list and the look-up.
read -r needed missing < <(Rscript --vanilla -e "
  d <- read.dcf('DESCRIPTION')
  fields <- intersect(c('Depends', 'Imports', 'LinkingTo', 'Suggests', 'VignetteBuilder'), colnames(d))
  pkgs <- trimws(sub('\\\\(.*', '', unlist(strsplit(d[1, fields], ','))))
  base <- rownames(installed.packages(priority = 'base'))
  pkgs <- setdiff(unique(c(pkgs[nzchar(pkgs)], strsplit('$tools_needed', ' ')[[1]])), c('R', base))
  have <- vapply(pkgs, function(p) nzchar(system.file(package = p)), logical(1))
  cat(paste(pkgs, collapse = ','), paste(pkgs[!have], collapse = ','), '\\n')")
[ -n "${needed:-}" ] || { echo "could not read the dependencies from DESCRIPTION"; exit 1; }
needed=${needed//,/ }
missing=${missing//,/ }
[ -z "$missing" ] && { echo "R packages present: $needed"; exit 0; }
echo "Installing missing R packages: $missing"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=""
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z' 'a-z')"; done
  if { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $debs; } >/tmp/quorvel-apt.log 2>&1; then
    missing=$(Rscript --vanilla -e "
      need <- strsplit('$missing', ' ')[[1]]
      cat(need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)])")
  else
    echo "apt-get could not install them all (see /tmp/quorvel-apt.log); trying R's repository"
  fi
fi
if [ -n "$missing" ]; then
  Rscript --vanilla -e "
    pkgs <- strsplit('$missing', ' ')[[1]]
    repos <- getOption('repos')
    if (is.null(repos) || identical(unname(repos['CRAN']), '@CRAN@')) stop('no package repository is configured for R')
    lib <- Sys.getenv('R_LIBS_USER')
    if (!file.access(.libPaths()[1], 2) == 0 && nzchar(lib)) {
      dir.create(lib, recursive = TRUE, showWarnings = FALSE)
      .libPaths(c(lib, .libPaths()))
    }
    install.packages(pkgs, repos = repos, Ncpus = max(1L, parallel::detectCores()))
    bad <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
    if (length(bad)) stop('could not install: ', paste(bad, collapse = ', '))"
fi
echo "R packages installed: $needed"
