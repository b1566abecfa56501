#!/usr/bin/env bash
# Installs the build and test tools that are missing (Debian/Ubuntu), builds
# Urna!, and runs every check: all tests (unit and end-to-end, and the
# toolkit installed into a fresh prefix inside the build tree with the
# example door built against it out of tree and driven end to end), all tests
# again under AddressSanitizer and UBSan, a short fuzzing run and the
# benchmarks in quick mode (they must run and print their ratios; nothing
# is timed against a fixed limit). Exits non-zero when any stage fails.
#
# Not a release script: it installs nothing outside its build trees and leaves the build
# trees (build/, build-asan/) in the source tree for inspection.
#
# Environment: URNA_BUILD_DIR, URNA_ASAN_BUILD_DIR (build trees, default
# build and build-asan), URNA_JOBS (parallel jobs, default nproc),
# URNA_SKIP_INSTALL=1 (do not call apt-get), URNA_SKIP_ASAN=1,
# URNA_SKIP_FUZZ=1, URNA_SKIP_BENCH=1.
set -uo pipefail

cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${URNA_BUILD_DIR:-build}
ASAN_BUILD=${URNA_ASAN_BUILD_DIR:-build-asan}
JOBS=${URNA_JOBS:-$(nproc 2>/dev/null || echo 2)}
TEST_TIMEOUT=900
BENCH_TIMEOUT=300
# The package lists and install_missing (shared with the README's first
# command, which installs only what the build needs).
# shellcheck source=scripts/packages.sh
source "$ROOT/scripts/packages.sh"

failed=()
START=$(date +%s)

# Print a stage banner with the time since the start.
banner() {
    printf '\n==== [%4ds] %s ====\n' "$(( $(date +%s) - START ))" "$*"
}

# Run one stage; remember its name when it fails and go on.
stage() {
    local name=$1; shift
    banner "$name"
    if "$@"; then
        echo "---- $name: ok"
    else
        echo "---- $name: FAILED"
        failed+=("$name")
        return 1
    fi
}

# Every package the whole check uses.
install_everything() {
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
}

# Configure and build one tree: build_tree DIR [cmake options...]
build_tree() {
    local dir=$1; shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
    cmake --build "$dir" -j"$JOBS"
}

# Every C and C++ file of the tree as its .clang-format lays it out; the
# check is skipped where no clang-format is installed.
check_format() {
    if ! command -v clang-format >/dev/null 2>&1; then
        echo "no clang-format here: format check skipped"
        return 0
    fi
    local f bad=0
    while IFS= read -r f; do
        if ! clang-format "$f" | cmp -s - "$f"; then
            echo "not formatted: $f (clang-format -i $f)"
            bad=1
        fi
    done < <(git ls-files '*.cpp' '*.h' '*.c' 2>/dev/null)
    return $bad
}

# The bottom layer knows nothing above it: a file under door/platform/
# includes system headers, other platform headers and the public portico.h
# (whose od_ calls some of them implement), never a header of the screen,
# terminal, kernel, serial, startup or shell layers.
check_layers() {
    local bad
    bad=$(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' door/platform/*.h door/platform/*.cpp |
          grep -v -E '#[[:space:]]*include[[:space:]]*"(platform/[A-Za-z0-9_]+\.h|portico\.h)"')
    if [ -n "$bad" ]; then
        printf 'door/platform/ reaches above itself:\n%s\n' "$bad"
        return 1
    fi
    return 0
}

# Every test of the main build: unit tests and the end-to-end tests.
run_all_tests() {
    ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout "$TEST_TIMEOUT" </dev/null
}

# The unit tests of the sanitizer build. Tests of the door's fatal-signal
# handling need that handler to run, so the sanitizer leaves SIGSEGV alone
# here as in the end-to-end stage (a real crash still fails the test).
run_asan_unit_tests() {
    ASAN_OPTIONS=handle_segv=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$ASAN_BUILD" --output-on-failure -j"$JOBS" \
              --timeout "$TEST_TIMEOUT" -E '^e2e_' </dev/null
}

# The end-to-end tests once more, driving the sanitizer build's binary (the
# tests of that tree point at it).
run_asan_e2e_tests() {
    ASAN_OPTIONS=handle_segv=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$ASAN_BUILD" --output-on-failure -j"$JOBS" \
              --timeout "$TEST_TIMEOUT" -R '^e2e_' </dev/null
}

# The short fuzzing run, when the fuzzers and their script exist.
run_fuzz() {
    if [ ! -f fuzz/run_short.sh ]; then
        echo "fuzz/run_short.sh not present: fuzzing skipped"
        return 0
    fi
    bash fuzz/run_short.sh </dev/null
}

# Run one benchmark program in quick mode; it must succeed and print something.
run_one_bench() {
    local out rc
    out=$(URNA_BENCH_QUICK=1 URNA_BIN="$ROOT/$BUILD/urna" URNA_TOOLS="$ROOT/$BUILD/tools" \
          timeout "$BENCH_TIMEOUT" "$@" </dev/null 2>&1)
    rc=$?
    printf '%s\n' "$out"
    if [ $rc -ne 0 ]; then
        echo "!! $* exited with $rc"
        return 1
    fi
    if [ -z "$out" ]; then
        echo "!! $* printed nothing"
        return 1
    fi
    grep -qi 'ratio' <<<"$out" || echo "(note: $* printed no line naming a ratio)"
    return 0
}

# Every benchmark, quickly: the C++ programs and the Python drivers.
run_benches() {
    local ok=0 prog
    for prog in "$BUILD"/bench/bench_*; do
        [ -x "$prog" ] || continue
        echo "-- $prog"
        if grep -q -a 'benchmark_min_time' "$prog"; then
            run_one_bench "$prog" --benchmark_min_time=0.01 || ok=1
        else
            run_one_bench "$prog" --quick || ok=1
        fi
    done
    for prog in bench/*.py; do
        [ -f "$prog" ] || continue
        echo "-- $prog"
        run_one_bench /usr/bin/python3 "$prog" --quick || ok=1
    done
    return $ok
}

stage "install missing packages" install_everything
if ! stage "build ($BUILD)" build_tree "$BUILD"; then
    echo "the build failed; nothing else can run"
    exit 1
fi
stage "format" check_format
stage "layers" check_layers
stage "all tests" run_all_tests
if [ "${URNA_SKIP_ASAN:-0}" != 1 ]; then
    if stage "sanitizer build ($ASAN_BUILD)" build_tree "$ASAN_BUILD" -DURNA_SANITIZE=ON -DURNA_BENCH=OFF; then
        stage "unit tests under sanitizers" run_asan_unit_tests
        stage "end-to-end tests under sanitizers" run_asan_e2e_tests
    fi
fi
[ "${URNA_SKIP_FUZZ:-0}" = 1 ] || stage "short fuzzing run" run_fuzz
[ "${URNA_SKIP_BENCH:-0}" = 1 ] || stage "benchmarks (quick)" run_benches

banner "done"
if [ ${#failed[@]} -ne 0 ]; then
    printf 'FAILED stages:\n'; printf '  %s\n' "${failed[@]}"
    exit 1
fi
echo "all stages passed"
