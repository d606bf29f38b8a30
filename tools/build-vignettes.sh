#!/usr/bin/env bash
# tools/build-vignettes.sh SOURCE_TARBALL LIB OUT_TARBALL
# Makes the release tarball: the sources tarball (R CMD build
# --no-build-vignettes) plus the built vignettes, laid out as R CMD build
# lays them out (outputs, sources and tangled code in inst/doc, the index in
# build/vignette.rds).  The vignettes run against the package already
# installed in LIB: R CMD build would otherwise compile the whole package a
# second time, into a temporary library, only to run them.
set -euo pipefail
src=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
lib=$(cd "$2" && pwd)
out=$(mkdir -p "$(dirname "$3")" && cd "$(dirname "$3")" && pwd)/$(basename "$3")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
tar -xzf "$src" -C "$stage"
pkg=$(ls "$stage")
cd "$stage/$pkg"
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript --vanilla --default-packages= -e '
  tools::buildVignettes(dir = ".", tangle = TRUE)
  vigns <- tools::pkgVignettes(dir = ".", output = TRUE, source = TRUE)
  if (is.null(vigns) || !length(vigns$docs)) stop("no vignettes were built")
  dir.create(file.path("inst", "doc"), recursive = TRUE, showWarnings = FALSE)
  files <- unique(c(vigns$docs, vigns$outputs, unlist(vigns$sources)))
  stopifnot(all(file.copy(files, file.path("inst", "doc"), overwrite = TRUE, copy.date = TRUE)))
  unlink(c(vigns$outputs, unlist(vigns$sources)))
  dir.create("build", showWarnings = FALSE)
  saveRDS(tools:::.build_vignette_index(vigns), file.path("build", "vignette.rds"), version = 2L)
  cat("built:", basename(vigns$outputs), "\n")'
cd "$stage"
tar -czf "$out.tmp" "$pkg"
mv "$out.tmp" "$out"
