#!/usr/bin/env bash
# tools/docs.sh .        regenerates man/ and NAMESPACE from the roxygen
#                        comments in R/
# tools/docs.sh --check  regenerates them in a scratch copy and fails,
#                        showing the difference, when the committed files
#                        are not what the comments give
# The R code is sourced rather than loaded from a build (pkgbuild, which
# roxygen2 would use to compile, is not a dependency); documenting needs no
# compiled code.
set -euo pipefail
cd "$(dirname "$0")/.."
roxygenise() {  # package directory
  Rscript --vanilla -e 'roxygen2::roxygenise(commandArgs(TRUE)[1], load_code = "source")' "$1"
}
if [ "${1:-.}" != "--check" ]; then
  roxygenise .
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/pkg"
cp -R DESCRIPTION NAMESPACE R man "$scratch/pkg/"
roxygenise "$scratch/pkg"
status=0
for f in NAMESPACE man; do
  diff -ru "$f" "$scratch/pkg/$f" || status=1
done
if [ "$status" -ne 0 ]; then
  echo "man/ or NAMESPACE differ from what the roxygen comments in R/ give: run 'make docs' and commit them."
fi
exit "$status"
