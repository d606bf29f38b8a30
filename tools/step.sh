#!/usr/bin/env bash
# Runs one set-up step quietly:  tools/step.sh LABEL LOG COMMAND [ARGS...]
# The command's whole output goes to LOG; the terminal gets one line, the
# label with "ok" or "FAILED" and the time taken, and after a failure the
# last lines of LOG.  Exits with the command's status.
label=$1 log=$2
shift 2
mkdir -p "$(dirname "$log")"
printf '%-34s' "$label"
start=$(date +%s)
"$@" >"$log" 2>&1
status=$?
secs=$(( $(date +%s) - start ))
if [ "$status" -eq 0 ]; then
  printf 'ok      %4ds\n' "$secs"
else
  printf 'FAILED  %4ds  (log: %s)\n' "$secs" "$log"
  tail -n "${STEP_TAIL:-25}" "$log" | sed 's/^/    /'
fi
exit "$status"
