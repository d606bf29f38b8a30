#!/usr/bin/env bash
# Summarises valgrind logs of R runs: any invalid access, use of an
# uninitialised value, bad free or definite leak fails; so does a log whose
# test run reported failures or never finished.
status=0
for log in "$@"; do
  echo "== $log"
  if [ ! -f "$log" ]; then echo "missing"; status=1; continue; fi
  grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost' "$log" | sed 's/^==[0-9]*== */  /'
  totals=$(grep -E '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$log" | tail -n 1)
  echo "  tests: ${totals:-no totals found}"
  invalid=$(grep -cE 'Invalid (read|write|free)|Mismatched free|uninitialised value|Source and destination overlap' "$log")
  definite=$(grep -E 'definitely lost: [1-9]' "$log" | head -n 1)
  if [ "$invalid" -gt 0 ] || [ -n "$definite" ]; then
    echo "  valgrind found problems: $invalid invalid accesses; ${definite:-no definite leak}"
    status=1
  fi
  if [ -z "$totals" ] || ! echo "$totals" | grep -q 'FAIL 0 '; then status=1; fi
done
[ $status -eq 0 ] && echo "valgrind: no invalid access, no definite leak, all tests passed"
exit $status
