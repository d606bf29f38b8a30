#!/usr/bin/env bash
# Prints the testthat totals of the package check and of the client tests
# as "N passed, N failed"; exits non-zero when anything failed or a run
# produced no totals.
build=${1:-build}
status=0
passed=0
failed=0
tally() {  # file, label
  local file=$1 label=$2 line
  line=$(grep -E '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$file" 2>/dev/null | tail -n 1)
  if [ -z "$line" ]; then
    echo "$label: no testthat totals found in $file"
    [ -f "$file" ] && tail -n 40 "$file"
    status=1
    return
  fi
  local f p
  f=$(echo "$line" | sed -E 's/.*FAIL ([0-9]+).*/\1/')
  p=$(echo "$line" | sed -E 's/.*PASS ([0-9]+).*/\1/')
  echo "$label: $line"
  passed=$((passed + p))
  failed=$((failed + f))
}
rcheck=$build/Quorvel.Rcheck
rout=$(ls "$rcheck"/tests/testthat.Rout* 2>/dev/null | head -n 1)
tally "${rout:-$rcheck/tests/testthat.Rout}" "package tests"
tally "$build/logs/client-tests.log" "client tests"
if [ -f "$rcheck/00check.log" ]; then
  if grep -qE '^Status: .*(ERROR|WARNING)' "$rcheck/00check.log"; then
    echo "R CMD check:"; grep -E '^\* .*\.\.\. (ERROR|WARNING)' -A 15 "$rcheck/00check.log"
    grep -E '^Status:' "$rcheck/00check.log"
    status=1
  else
    grep -E '^Status:' "$rcheck/00check.log" | sed 's/^/R CMD check /'
  fi
else
  echo "R CMD check did not run (no $rcheck/00check.log)"; status=1
fi
[ "$failed" -gt 0 ] && status=1
echo "$passed passed, $failed failed"
exit $status
