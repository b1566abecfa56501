#!/usr/bin/env bash
# Tries the door out on this terminal, the sysop being the caller
# (`urna --local`), in a door directory of its own made from sample/, so
# that the checkout stays as it is: the votes, the new questions, the voter
# file and the log go to that directory, never into sample/.
#
# Usage: scripts/try_door.sh [DIR] [-- more urna options]
#
# DIR is made from sample/ when it has no door.cfg yet; a DIR used before is
# taken as it is, with its questions and votes. Without DIR a new directory
# is made under ${TMPDIR:-/tmp}. The script says at the end where the door
# ran. URNA_BIN names the binary (default: build/urna of this checkout).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${URNA_BIN:-$ROOT/build/urna}

if [ ! -x "$BIN" ]; then
    echo "try_door.sh: $BIN is not built yet; first: "'cmake -S . -B build && cmake --build build -j "$(nproc)"' >&2
    exit 1
fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    DIR=$1
    shift
else
    DIR=$(mktemp -d "${TMPDIR:-/tmp}/urna-try.XXXXXX")
fi
[ "${1:-}" != "--" ] || shift

if [ ! -e "$DIR/door.cfg" ]; then
    mkdir -p "$DIR"
    cp "$ROOT/sample/door.cfg" "$ROOT/sample/URNA!.QST" "$DIR/"
fi
DIR=$(cd "$DIR" && pwd)

cd "$DIR"
status=0
"$BIN" --local "$@" || status=$?
echo "The door ran in $DIR and ended with exit code $status; its log is $DIR/URNA!.LOG."
echo "To go on with the same questions and votes: $0 $DIR"
exit "$status"
