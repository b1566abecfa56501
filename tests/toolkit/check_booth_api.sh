#!/usr/bin/env bash
# The booth is a door like any other: its sources include, of the toolkit,
# portico.h alone, and its build gives it no way into the toolkit's inside
# (no include directory under door/). Lists every offending line.
set -uo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
BOOTH=$SRC/booth
status=0

# Every quoted include must be portico.h or a file of the booth's own.
while IFS=: read -r file line text; do
    name=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$text")
    [ -n "$name" ] || continue
    [ "$name" = portico.h ] && continue
    found=""
    for dir in "$(dirname "$file")" "$BOOTH"; do
        if [ -f "$dir/$name" ]; then
            found=$(realpath "$dir/$name")
            break
        fi
    done
    case $found in
        "$BOOTH"/*) ;;
        *) echo "${file#"$SRC"/}:$line: includes \"$name\", which is not the booth's own nor portico.h"; status=1 ;;
    esac
done < <(grep -rn --include='*.cpp' --include='*.h' '#[[:space:]]*include[[:space:]]*"' "$BOOTH")

# No door/ directory on the booth's include path.
if grep -n 'door' "$BOOTH/CMakeLists.txt" | grep -iE 'include_directories|INCLUDE_DIRECTORIES'; then
    echo "booth/CMakeLists.txt: the booth is given an include directory of the toolkit's inside"
    status=1
fi
[ $status -eq 0 ] && echo "the booth uses the toolkit through portico.h alone"
exit $status
