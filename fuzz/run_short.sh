#!/bin/sh
# Short, bounded fuzzing run for CI: builds every libFuzzer target of fuzz/
# with clang in build-fuzz and runs each for about 20 seconds, the parsers of
# drop files and EXITINFO.BBS seeded with the drop-file fixtures. Fails when
# a target crashes or does not build.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-fuzz"
SECONDS_EACH=${FUZZ_SECONDS:-20}

cmake -S "$ROOT" -B "$BUILD" -DURNA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DURNA_TESTS=OFF -DURNA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
TARGETS=$(for f in "$ROOT"/fuzz/*.cpp; do basename "$f" .cpp; done)
for target in $TARGETS; do
    cmake --build "$BUILD" -j4 --target "fuzz_$target"
done

status=0
for target in $TARGETS; do
    corpus="$BUILD/corpus/$target"
    mkdir -p "$corpus"
    # Seeds: the fixtures, each with a leading selector byte where the target wants one.
    for f in "$ROOT"/tests/fixtures/dropfiles/*; do
        [ -f "$f" ] || continue
        name=$(basename "$f")
        case "$target" in
            exitinfo) cp "$f" "$corpus/$name" ;;
            drop_files | door_cfg) { printf '\004'; cat "$f"; } > "$corpus/$name" ;;
            *) ;;
        esac
    done
    # The booth checker: the sample question file, then a voter record.
    if [ "$target" = booth_check ] && [ -f "$ROOT/sample/URNA!.QST" ]; then
        qst="$ROOT/sample/URNA!.QST"
        size=$(wc -c <"$qst")
        { printf '\000'; printf "\\$(printf %03o $((size % 256)))\\$(printf %03o $((size / 256)))";
          cat "$qst"; printf 'Sysop'; head -c 231 /dev/zero; } >"$corpus/sample"
    fi
    echo "fuzzing $target for ${SECONDS_EACH}s"
    if ! "$BUILD/fuzz/fuzz_$target" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
        -artifact_prefix="$BUILD/crash-$target-" "$corpus" >"$BUILD/fuzz-$target.log" 2>&1; then
        echo "fuzz_$target failed; see $BUILD/fuzz-$target.log" >&2
        tail -40 "$BUILD/fuzz-$target.log" >&2
        status=1
    fi
done
exit $status
