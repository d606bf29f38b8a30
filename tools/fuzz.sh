#!/usr/bin/env bash
# Fuzzes the four C entry points and the bound-constrained engine (which has
# no C entry point; its target calls the engine itself) for a bounded time,
# then throws random bad input at the R functions and .Call routines
# (tools/fuzz-r.R).
#
# The C targets (fuzz/fuzz_*.cpp) are linked with the package's own solver
# sources, which are plain C++ behind the entry points: no R session is
# involved.  With clang's libFuzzer they are coverage-guided; without it the
# seeded random driver fuzz/driver_main.cpp runs them.  Either way they are
# built with AddressSanitizer (leak checking on) and
# UndefinedBehaviorSanitizer, and every case has a wall-clock limit, so
# that a crash, a leak, a hang, undefined behaviour or a return outside the
# documented set is a finding.  A target whose run ends in a finding is
# restarted (a few times) so that one finding does not hide the others.
#
# Environment: FUZZ_SECONDS (per C target, default 40), FUZZ_TIMEOUT (per
# case, default 10), FUZZ_R_SECONDS (R driver, default 60), FUZZ_TARGETS
# (default all five), FUZZ_ENGINE=driver (the seeded driver even where
# libFuzzer is installed), FUZZ_R_PRINT=count (count writes to R's console behind
# a C entry point instead of stopping at the first, fuzz/r_stubs.cpp).  Findings and
# the inputs that cause them go to build/fuzz/findings.  Prints one line
# per target with the number of cases run, and exits non-zero on a finding.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
seconds=${FUZZ_SECONDS:-40}
timeout=${FUZZ_TIMEOUT:-10}
mkdir -p "$out/findings" "$out/corpus"

sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
common="-g -O1 -std=c++14 -I$root/inst/include -I$root/src -I$root/fuzz"
# The trust-region sources see Armadillo through RcppArmadillo's headers,
# which pull in R's and Rcpp's; fuzz/r_stubs.cpp stands in for the three R
# functions they refer to.
rinc=$(R RHOME 2>/dev/null)/include
[ -d /usr/share/R/include ] && rinc=/usr/share/R/include
site=$(Rscript --vanilla -e 'cat(dirname(system.file(package = "Rcpp")))' 2>/dev/null)
trust_flags="-DARMA_DONT_USE_OPENMP -I$rinc -I$site/Rcpp/include -I$site/RcppArmadillo/include -I$site/BH/include"

declare -A sources
sources[steihaug]="$root/src/steihaug/*.cpp"
sources[bobyqa]="$root/src/dfo/*.cpp $root/src/dfo/bobyqa/*.cpp"
sources[newuoa]="$root/src/dfo/*.cpp $root/src/dfo/newuoa/*.cpp"
sources[trust]="$root/src/trust/*.cpp $root/fuzz/r_stubs.cpp"
sources[bounded]="$root/src/bounded/*.cpp $root/src/trust/*.cpp $root/fuzz/r_stubs.cpp"
declare -A dirs
dirs[steihaug]=$root/src/steihaug
dirs[bobyqa]=$root/src/dfo
dirs[newuoa]=$root/src/dfo
dirs[trust]="$root/src/trust $root/src/run"
dirs[bounded]="$root/src/bounded $root/src/trust $root/src/run"
targets=${FUZZ_TARGETS:-steihaug bobyqa newuoa trust bounded}

# libFuzzer when clang has it, else g++ (or clang) with the seeded driver.
probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/p.cpp"
if [ "${FUZZ_ENGINE:-}" != driver ] && command -v clang++ >/dev/null &&
   clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
    engine=libfuzzer; cxx=clang++; engine_flags="-fsanitize=fuzzer"; driver=""
else
    engine=driver; cxx=${CXX_FUZZ:-g++}; engine_flags=""; driver=$root/fuzz/driver_main.cpp
fi
rm -rf "$probe"
bindir=$out/bin-$engine
mkdir -p "$bindir"
echo "fuzz: engine $engine ($cxx), $seconds s per target, $timeout s per case"

status=0
build_target() {  # name
    local t=$1 bin=$bindir/fuzz_$1 extra=""
    case $t in trust | bounded) extra="$trust_flags -pthread -llapack -lblas" ;; esac
    # Rebuilt only when a source is newer than the binary.
    if [ -x "$bin" ] && [ -z "$(find "$root/fuzz" ${dirs[$t]} "$root/inst/include" -newer "$bin" -type f | head -n 1)" ]; then
        return 0
    fi
    # shellcheck disable=SC2086
    if ! $cxx $common $sanitize $engine_flags "$root/fuzz/fuzz_$t.cpp" ${sources[$t]} $driver \
           $extra -o "$bin" > "$out/build-$t.log" 2>&1; then
        echo "fuzz $t: build failed"; tail -n 20 "$out/build-$t.log"; return 1
    fi
}

run_target() {  # name
    local t=$1 bin=$bindir/fuzz_$1 corpus=$out/corpus/$1 runs=0 restarts=0 left=$seconds
    mkdir -p "$corpus"
    cp -n "$root/fuzz/corpus/$t/"* "$corpus/" 2>/dev/null
    local start=$(date +%s) log
    while [ "$left" -gt 0 ]; do
        log=$out/run-$t-$restarts.log
        ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$bin" -max_total_time="$left" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$out/findings/$t-" "$corpus" > "$log" 2>&1
        local rc=$?
        local n
        n=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' | tail -n 1)
        [ -z "$n" ] && n=$(grep -oE '^Done [0-9]+ runs' "$log" | awk '{print $2}' | tail -n 1)
        runs=$((runs + ${n:-0}))
        if [ "$rc" -ne 0 ]; then
            status=1
            echo "fuzz $t: FINDING (log $log):"
            grep -aE 'fuzz finding:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|==ERROR: driver|SUMMARY:' "$log" | head -n 5 | sed 's/^/    /'
            grep -E '^(artifact_prefix|case written|Test unit written)' "$log" | head -n 2 | sed 's/^/    /'
            restarts=$((restarts + 1))
            [ "$restarts" -ge 4 ] && break
        fi
        left=$((seconds - ($(date +%s) - start)))
        [ "$rc" -eq 0 ] && break
    done
    echo "fuzz $t: $runs cases in $(( $(date +%s) - start )) s, $restarts finding(s)"
}

for t in $targets; do
    build_target "$t" || { status=1; continue; }
done
for t in $targets; do
    [ -x "$bindir/fuzz_$t" ] && run_target "$t"
done

# The R-level driver: random bad input at the exported functions and the
# .Call routines, each case in a child process.  It uses the sanitized
# library of `make sanitize` when that exists, else the normal one.
lib=$root/build/lib
preload=""
if [ -f "$root/build/sanitize/ready" ]; then
    lib=$root/build/sanitize/lib
    preload=$(gcc -print-file-name=libasan.so)
fi
if [ -d "$lib/Quorvel" ]; then
    LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 R_LIBS=$lib \
        Rscript --vanilla "$root/tools/fuzz-r.R" "${FUZZ_R_SECONDS:-60}" "$out/findings" || status=1
else
    echo "fuzz R: Quorvel is not installed in build/lib (run make install first)"; status=1
fi
exit $status
