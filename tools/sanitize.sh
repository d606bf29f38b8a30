#!/usr/bin/env bash
# Builds Quorvel and the client package with AddressSanitizer and
# UndefinedBehaviorSanitizer into build/sanitize/lib and runs both test
# suites there.  Exits non-zero on any sanitizer report in our code or any
# test failure.  The normal build is untouched: the compiler flags come
# from a private Makevars file (R_MAKEVARS_USER), and the sources are
# compiled in copies under build/sanitize, whose objects are kept so that a
# second run only recompiles what changed.
#
#   tools/sanitize.sh          build (incrementally) and run both suites
#   tools/sanitize.sh build    build only (used by tools/fuzz-r.sh)
#
# Prints "sanitize: N passed, N failed" as its last line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/sanitize
lib=$work/lib
mode=${1:-all}
mkdir -p "$work" "$lib"

asan_rt=$(gcc -print-file-name=libasan.so)
[ -f "$asan_rt" ] || { echo "sanitize: gcc's AddressSanitizer runtime is missing ($asan_rt)"; exit 1; }

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
cat > "$work/Makevars" <<EOF
CFLAGS = $flags
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
LDFLAGS = -fsanitize=address,undefined
EOF

# Report everything, stop at the first finding, never let R's own
# allocations count as leaks (R frees its heap only at exit, if at all).
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=86:allocator_may_return_null=1:suppressions=$root/tools/asan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87:suppressions=$root/tools/ubsan.supp"

# Copies a source tree with its mtimes and without the normal build's
# objects, over an earlier copy whose instrumented objects stay in place, so
# that make recompiles only the sources that changed since.
copy_tree() {  # source, destination
    mkdir -p "$2"
    tar -C "$1" --exclude='*.o' --exclude='*.so' --exclude=./build --exclude=./.git \
        --exclude=./tests/client --exclude=./fuzz -cf - . | tar -C "$2" -xpf -
}

build() {
    local started=$(date +%s)
    rm -f "$work/ready"  # set again once both packages are installed
    copy_tree "$root" "$work/pkg"
    copy_tree "$root/tests/client/QuorvelClient" "$work/client"
    export R_MAKEVARS_USER=$work/Makevars
    # The test load happens under R CMD INSTALL without the runtime
    # preloaded, which an instrumented library cannot survive.
    if ! MAKEFLAGS=${MAKEFLAGS:--j2} R CMD INSTALL --no-multiarch --no-test-load --no-byte-compile \
           -l "$lib" "$work/pkg" > "$work/install.log" 2>&1; then
        echo "sanitize: building Quorvel failed"; tail -n 30 "$work/install.log"; return 1
    fi
    # Installing the client loads Quorvel's instrumented library (its R code
    # imports Quorvel), so the runtime is preloaded there.
    if ! LD_PRELOAD=$asan_rt R_LIBS=$lib MAKEFLAGS=${MAKEFLAGS:--j2} R CMD INSTALL --no-multiarch --no-test-load \
           --no-byte-compile -l "$lib" "$work/client" > "$work/install-client.log" 2>&1; then
        echo "sanitize: building QuorvelClient failed"; tail -n 30 "$work/install-client.log"; return 1
    fi
    touch "$work/ready"
    echo "sanitize: instrumented build ready in $(( $(date +%s) - started )) s"
}

# One suite under the preloaded runtime; its log is kept in build/sanitize.
run_suite() {  # label, test directory, package
    local label=$1 dir=$2 pkg=$3 log=$work/$1.log
    (cd "$dir/.." && LD_PRELOAD=$asan_rt R_LIBS=$lib QUORVEL_CLIENT_REQUIRED=true \
       Rscript --vanilla -e "testthat::test_dir('testthat', package = '$pkg', load_package = 'installed', stop_on_failure = FALSE, reporter = 'check')" \
       > "$log" 2>&1)
    local rc=$?
    local line p=0 f=0
    line=$(grep -aE '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$log" | tail -n 1)
    if [ -n "$line" ]; then
        f=$(echo "$line" | sed -E 's/.*FAIL ([0-9]+).*/\1/')
        p=$(echo "$line" | sed -E 's/.*PASS ([0-9]+).*/\1/')
    fi
    echo "sanitize $label: ${line:-no testthat totals} (exit $rc)"
    passed=$((passed + p))
    failed=$((failed + f))
    if grep -aqE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
        echo "sanitize $label: sanitizer report in $log:"
        grep -anE -A 30 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log" | head -n 60
        status=1
    fi
    if [ -z "$line" ] || [ "$rc" -ne 0 ] || [ "$f" -gt 0 ]; then
        [ -z "$line" ] && tail -n 30 "$log"
        status=1
        [ "$f" -eq 0 ] && failed=$((failed + 1))  # a crash counts as one failure
    fi
}

started=$(date +%s)
build || { echo "sanitize: 0 passed, 1 failed"; exit 1; }
[ "$mode" = build ] && exit 0
status=0
passed=0
failed=0
run_suite package "$root/tests/testthat" Quorvel
run_suite client "$root/tests/client/QuorvelClient/tests/testthat" QuorvelClient
echo "sanitize: wall time $(( $(date +%s) - started )) s"
echo "sanitize: $passed passed, $failed failed"
exit $status
