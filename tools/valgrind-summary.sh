#!/usr/bin/env bash
# Summarises a valgrind log of R: invalid accesses and definite leaks fail.
log=$1
grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|Invalid (read|write)|uninitialised' "$log" | sort | uniq -c | head -n 20
grep -E '\[ FAIL [0-9]+ \| WARN' "$log" | tail -n 1
invalid=$(grep -cE 'Invalid (read|write|free)|Mismatched free|uninitialised value' "$log")
definite=$(grep -E 'definitely lost: [1-9]' "$log" | head -n 1)
if [ "$invalid" -gt 0 ] || [ -n "$definite" ]; then
  echo "valgrind found problems: $invalid invalid accesses; ${definite:-no definite leak}"
  exit 1
fi
echo "valgrind: no invalid access, no definite leak"
