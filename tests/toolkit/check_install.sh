#!/usr/bin/env bash
# The toolkit as a door author gets it: `cmake --install` into a fresh
# prefix, then the installed files used from outside the source tree only.
#
#   check_install.sh install BUILD   install BUILD into BUILD/toolkit-check/prefix
#                                    and check what is there
#   check_install.sh header BUILD    the installed header alone, as C99 and C++
#   check_install.sh pkgconfig BUILD a small C door linked through pkg-config,
#                                    shared and static, and run
#   check_install.sh example BUILD   examples/ built out of tree with
#                                    find_package(Portico), static and shared
#   check_install.sh moved BUILD     the prefix copied elsewhere: the CMake
#                                    package and pkg-config --define-prefix
#                                    use the new place
#   check_install.sh record BUILD    od_control keeps its size; a door linked
#                                    against a library with a smaller record
#                                    is stopped at od_init; a door using a 1.1
#                                    call is refused by an older library; a
#                                    1.2 call needs PORTICO_1.2
#
# CC and CXX name the compilers (default cc and c++). Each step after
# `install` uses the prefix that step left; CTest orders them.
set -euo pipefail

STEP=$1
BUILD=$(cd "$2" && pwd)
SRC=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$BUILD/toolkit-check
PREFIX=$WORK/prefix
CC=${CC:-cc}
CXX=${CXX:-c++}
LIBDIR=$PREFIX/lib

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The version portico.h declares, MAJOR.MINOR.PATCH.
header_version() {
    local part v=""
    for part in MAJOR MINOR PATCH; do
        v=$v.$(sed -n "s/^#define PORTICO_VERSION_$part \([0-9][0-9]*\)\$/\1/p" "$PREFIX/include/portico.h")
    done
    echo "${v#.}"
}

# The public functions and the record portico.h declares, one name a line.
declared_names() {
    # Declarations start in column 0; the record's fields are indented.
    {
        grep -E '^[A-Za-z].*\b(od|option|pdef)_[a-z0-9_]+ *\(' "$PREFIX/include/portico.h" |
            grep -oE '\b(od|option|pdef)_[a-z0-9_]+ *\(' | tr -d ' ('
        echo od_control
    } | sort -u
}

step_install() {
    rm -rf "$WORK"
    mkdir -p "$WORK"
    cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" || fail "cmake --install failed"
    local f
    for f in bin/urna lib/libportico.a lib/libportico.so include/portico.h lib/pkgconfig/portico.pc lib/pkgconfig/portico-static.pc \
             lib/cmake/Portico/PorticoConfig.cmake lib/cmake/Portico/PorticoConfigVersion.cmake \
             lib/cmake/Portico/PorticoTargets.cmake; do
        [ -e "$PREFIX/$f" ] || fail "$f was not installed"
    done
    # Only the public header: no internal one is installed.
    local headers
    headers=$(cd "$PREFIX/include" && find . -type f | sort | tr '\n' ' ')
    [ "$headers" = "./portico.h " ] || fail "headers installed: $headers"
    # The shared library is versioned, the development link points at it.
    local soname
    soname=$(readelf -d "$LIBDIR/libportico.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    local version
    version=$(header_version)
    [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "portico.h declares no version ($version)"
    [ "$soname" = "libportico.so.${version%%.*}" ] || fail "SONAME is '$soname' for version $version"
    [ -e "$LIBDIR/libportico.so.$version" ] || fail "no libportico.so.$version"
    [ -L "$LIBDIR/libportico.so" ] && [ -e "$LIBDIR/libportico.so.1" ] || fail "libportico.so is not a link to the versioned library"
    # Its exports are exactly what the header declares.
    declared_names >"$WORK/declared"
    nm -D --defined-only "$LIBDIR/libportico.so" | awk '{print $3}' | sed 's/@.*//' |
        grep -v '^PORTICO_' | sort -u >"$WORK/exported"
    if ! diff -u "$WORK/declared" "$WORK/exported" >"$WORK/exports.diff"; then
        cat "$WORK/exports.diff" >&2
        fail "the shared library's exports differ from portico.h (- declared only, + exported only)"
    fi
    "$PREFIX/bin/urna" --version | grep -q 'Urna!' || fail "the installed urna does not run"
    # The man page, made from docs/portico.md, renders without a warning.
    local man=$PREFIX/share/man/man3/portico.3
    [ -f "$man" ] || fail "share/man/man3/portico.3 was not installed"
    if command -v groff >/dev/null; then
        local warnings
        warnings=$(groff -t -man -Tutf8 -ww -Wbreak "$man" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "portico(3) has warnings: $warnings"
        groff -t -man -Tutf8 -P-cbou "$man" >"$WORK/portico.txt" 2>/dev/null
        grep -qE 'void +od_input_str\(char' "$WORK/portico.txt" || fail "portico(3) does not describe od_input_str"
    fi
    # urna(1), made from docs/urna.md, beside it; what it must cover is
    # checked by tests/e2e/test_manual.py.
    man=$PREFIX/share/man/man1/urna.1
    [ -f "$man" ] || fail "share/man/man1/urna.1 was not installed"
    if command -v groff >/dev/null; then
        warnings=$(groff -t -man -Tutf8 -ww -Wbreak "$man" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "urna(1) has warnings: $warnings"
        groff -t -man -Tutf8 -P-cbou "$man" 2>/dev/null | grep -q 'urna close N' || fail "urna(1) does not describe urna close"
    fi
    echo "installed into $PREFIX: urna, libportico.a, $soname, portico.h, pkg-config and CMake files"
}

step_header() {
    cd "$WORK"
    # Alone, as the first include, with the strictest usual warnings.
    printf '#include <portico.h>\n#include <portico.h>\nint main(void) { return od_control.od_node; }\n' >header_c.c
    "$CC" -std=c99 -pedantic -Wall -Wextra -Werror -I"$PREFIX/include" -c header_c.c -o header_c.o ||
        fail "portico.h does not compile as C99"
    "$CC" -std=c11 -pedantic -Wall -Wextra -Werror -I"$PREFIX/include" -c header_c.c -o header_c11.o ||
        fail "portico.h does not compile as C11"
    printf '#include <portico.h>\nint main() { od_hook h = od_init; h(); return od_control.user_ansi; }\n' >header_cxx.cpp
    local std
    for std in c++11 c++20; do
        "$CXX" -std=$std -pedantic -Wall -Wextra -Werror -I"$PREFIX/include" -c header_cxx.cpp -o header_cxx.o ||
            fail "portico.h does not compile as $std"
    done
    # A C++ program sees the same C names (no mangling): it links, with the
    # system libraries the static library needs (its pkg-config Libs.private).
    local private
    private=$(sed -n 's/^Libs.private://p' "$LIBDIR/pkgconfig/portico.pc")
    # shellcheck disable=SC2086
    "$CXX" header_cxx.o "$LIBDIR/libportico.a" $private -o header_cxx || fail "a C++ program does not link the C names"
    # The first sample of docs/portico.md, as a door author copies it.
    awk '/^## The life of a door/ { f = 1; next }
         f && /^    / { print substr($0, 5); p = 1; next }
         f && p && !/^$/ { exit }' "$SRC/docs/portico.md" >sample.c
    grep -q 'od_init' sample.c || fail "no sample found in docs/portico.md"
    "$CC" -std=c99 -pedantic -Wall -Wextra -Werror -I"$PREFIX/include" sample.c -L"$LIBDIR" -lportico -o sample ||
        fail "the first sample of docs/portico.md does not build"
    echo "portico.h compiles alone as C99, C11, C++11 and C++20, and so does the docs' first sample"
}

# A small complete door in C: local mode, a log, a line of colour-coded
# output, and an exit code of its own.
write_c_door() {
    cat >"$1" <<'EOF'
#include <portico.h>
#include <string.h>

static void before_exit(void) { od_log_write("before exit: ran"); }

int main(void) {
    od_control.od_force_local = TRUE;
    od_control.od_logfile = option_logfile;
    od_control.od_before_exit = before_exit;
    strcpy(od_control.od_logfile_name, "DOOR.LOG");
    strcpy(od_control.od_prog_name, "pkg-config door");
    od_init();
    od_printf("`bright white`Hello %s, %d minutes\n\r", od_control.user_name, od_control.user_timelimit);
    char utf8[4];
    if (od_cp437_to_utf8(0x82, utf8) != 2 || memcmp(utf8, "\xC3\xA9", 2) != 0) od_exit(9, FALSE);
    od_exit(7, FALSE);
    return 0;
}
EOF
}

# Runs one linked door in an empty directory with no terminal and checks
# its exit code and log.
run_c_door() {
    local binary=$1 dir=$WORK/run-$(basename "$1")
    rm -rf "$dir"
    mkdir -p "$dir"
    local rc=0
    (cd "$dir" && LD_LIBRARY_PATH=$LIBDIR "$binary" </dev/null >out.txt 2>&1) || rc=$?
    [ $rc -eq 7 ] || fail "$binary exited with $rc, not 7: $(cat "$dir/out.txt")"
    grep -q 'pkg-config door' "$dir/DOOR.LOG" || fail "$binary wrote no log header"
    grep -q 'Sysop entering door' "$dir/DOOR.LOG" || fail "$binary logged no start"
    grep -q 'before exit: ran' "$dir/DOOR.LOG" || fail "$binary's before-exit hook did not run"
    grep -q 'Exiting door with errorlevel 7' "$dir/DOOR.LOG" || fail "$binary logged no exit"
}

step_pkgconfig() {
    cd "$WORK"
    export PKG_CONFIG_PATH=$LIBDIR/pkgconfig
    export PKG_CONFIG_LIBDIR=$LIBDIR/pkgconfig  # this prefix only
    [ "$(pkg-config --modversion portico)" = "$(header_version)" ] ||
        fail "pkg-config's portico is not version $(header_version) as portico.h says"
    write_c_door door.c
    # Shared: the default link.
    # shellcheck disable=SC2046
    "$CC" -std=c99 -pedantic -Wall -Wextra -Werror door.c $(pkg-config --cflags --libs portico) -o door-shared ||
        fail "shared link through pkg-config failed"
    readelf -d door-shared | grep -q 'NEEDED.*\[libportico\.so\.1\]' || fail "door-shared does not use libportico.so.1"
    run_c_door "$WORK/door-shared"
    # Static: everything from Libs and Libs.private, the C++ runtime included.
    # shellcheck disable=SC2046
    "$CC" -std=c99 -static door.c $(pkg-config --static --cflags --libs portico) -o door-static ||
        fail "static link through pkg-config --static failed"
    if readelf -d door-static 2>/dev/null | grep -q NEEDED; then fail "door-static is not static"; fi
    run_c_door "$WORK/door-static"
    # portico-static: Portico, terminfo and the C++ runtime linked in also
    # without -static; the door needs only what every Linux system has.
    # shellcheck disable=SC2046
    "$CC" -std=c99 -pedantic -Wall -Wextra -Werror door.c $(pkg-config --cflags --libs portico-static) -o door-archive ||
        fail "link through pkg-config portico-static failed"
    local needed
    needed=$(needed_libraries door-archive)
    only_base_libraries "$needed" || fail "door-archive needs $needed"
    run_c_door "$WORK/door-archive"
    echo "a C door links through pkg-config, shared, static and with portico-static, and runs"
}

# The shared libraries a program needs, one line, sorted.
needed_libraries() {
    readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' '
}

# True when the list holds only the C library (with libm and the dynamic
# loader) and libgcc_s, the base of every Linux system, and the names given
# after it.
only_base_libraries() {
    local lib extra
    for lib in $1; do
        case $lib in
            libc.so.6 | libm.so.6 | libgcc_s.so.1 | ld-linux*.so.*) ;;
            *) for extra in "${@:2}" ""; do [ "$lib" = "$extra" ] && break; done
               [ -n "$extra" ] || return 1 ;;
        esac
    done
}

# Configures and builds one example tree: build_example SOURCE DIR [cmake options...]
build_example() {
    local source=$1 dir=$2
    shift 2
    cmake -S "$source" -B "$dir" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.log" 2>&1 ||
        { cat "$dir.log" >&2; fail "configuring $source failed"; }
    grep -q "^Portico_DIR:PATH=$PREFIX/lib/cmake/Portico" "$dir/CMakeCache.txt" ||
        fail "$source found Portico elsewhere than in $PREFIX"
    cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "building $source failed"; }
}

step_example() {
    # All the examples from examples/ (the wall linked statically), and the
    # wall alone from its own directory, linked with the shared library.
    build_example "$SRC/examples" "$WORK/examples"
    build_example "$SRC/examples/wall" "$WORK/wall-shared" -DWALL_LINK_SHARED=ON
    build_example "$SRC/examples/quiz" "$WORK/quiz-shared" -DQUIZ_LINK_SHARED=ON
    local quiz_static=$WORK/examples/quiz/quiz quiz_shared=$WORK/quiz-shared/quiz
    [ -x "$quiz_static" ] && [ -x "$quiz_shared" ] || fail "no quiz binary built"
    readelf -d "$quiz_shared" | grep -q 'NEEDED.*\[libportico\.so\.1\]' ||
        fail "the shared build of the quiz does not use libportico.so.1"
    only_base_libraries "$(needed_libraries "$quiz_static")" libstdc++.so.6 ||
        fail "the static build of the quiz needs $(needed_libraries "$quiz_static")"
    # A C++ door that links its C++ runtime in needs the C library alone.
    build_example "$SRC/examples/quiz" "$WORK/quiz-runtime" \
        -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc"
    local lib
    for lib in $(needed_libraries "$WORK/quiz-runtime/quiz"); do
        case $lib in
            libc.so.6 | libm.so.6 | ld-linux*.so.*) ;;
            *) fail "the quiz linked with -static-libstdc++ -static-libgcc needs $lib" ;;
        esac
    done
    # Both run and answer for themselves (the shared one by its run path).
    "$quiz_shared" --version | grep -q 'Times Tables' || fail "the shared quiz does not run"
    "$quiz_static" --version | grep -q 'Times Tables' || fail "the static quiz does not run"
    local static=$WORK/examples/wall/wall shared=$WORK/wall-shared/wall
    [ -x "$static" ] && [ -x "$shared" ] || fail "no wall binary built"
    readelf -d "$shared" | grep -q 'NEEDED.*\[libportico\.so\.1\]' ||
        fail "the shared build of the example does not use libportico.so.1"
    if readelf -d "$static" | grep -q 'NEEDED.*libportico'; then
        fail "the static build of the example uses the shared library"
    fi
    # What the docs say a door linked with Portico::portico needs at run time:
    # the C and C++ runtime only, no terminfo library.
    local needed
    needed=$(needed_libraries "$static")
    only_base_libraries "$needed" libstdc++.so.6 || fail "the static build of the example needs $needed"
    echo "examples/ builds against the installed package, static and shared"
}

step_moved() {
    # A door author who copies the installed tree elsewhere (or unpacks it
    # from an archive) points CMake and pkg-config at the new place; nothing
    # may still lead into the prefix it was installed into.
    local moved=$WORK/moved dir=$WORK/wall-moved
    rm -rf "$moved" "$dir"
    cp -a "$PREFIX" "$moved"
    cmake -S "$SRC/examples/wall" -B "$dir" -DCMAKE_PREFIX_PATH="$moved" -DCMAKE_C_COMPILER="$CC" \
          -DWALL_LINK_SHARED=ON >"$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "configuring against the moved prefix failed"; }
    grep -q "^Portico_DIR:PATH=$moved/lib/cmake/Portico" "$dir/CMakeCache.txt" ||
        fail "the wall did not find Portico in the moved prefix"
    cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "building against the moved prefix failed"; }
    if grep -rqF "$PREFIX/" "$dir/CMakeFiles" "$dir/CMakeCache.txt"; then
        fail "the build against the moved prefix still names $PREFIX"
    fi
    readelf -d "$dir/wall" | grep -q "R.*PATH.*$moved/lib" || fail "the shared wall does not find the moved libportico.so.1"
    local cflags libs
    cflags=$(PKG_CONFIG_LIBDIR=$moved/lib/pkgconfig pkg-config --define-prefix --cflags portico | sed "s/ *$//")
    libs=$(PKG_CONFIG_LIBDIR=$moved/lib/pkgconfig pkg-config --define-prefix --libs portico)
    [ "$cflags" = "-I$moved/include" ] || fail "pkg-config --define-prefix gives '$cflags' for the moved prefix"
    case " $libs " in *" -L$moved/lib "*) ;; *) fail "pkg-config --define-prefix gives '$libs' for the moved prefix" ;; esac
    echo "a moved prefix works with CMake and with pkg-config --define-prefix"
}

# A stand-in for an older libportico.so.1: its od_control smaller than the
# installed one's (as before the record kept its reserve), and only the
# functions of the first version.
write_old_library() {
    cat >"$1/old.c" <<'EOF'
char od_control[10048];
void od_init(void) {}
void od_exit(int errorlevel, char hang_up) { (void)errorlevel; (void)hang_up; }
EOF
    printf 'PORTICO_1 { global: od_*; local: *; };\n' >"$1/old.map"
    "$CC" -shared -fPIC "$1/old.c" -Wl,--version-script="$1/old.map" -Wl,-soname,libportico.so.1 \
        -o "$1/libportico.so.1" || fail "the stand-in old library does not build"
    ln -s libportico.so.1 "$1/libportico.so"
}

step_record() {
    local dir=$WORK/record
    rm -rf "$dir"
    mkdir -p "$dir/old" "$dir/run"
    cd "$dir"
    # The record's size is what the docs promise, with the reserve at its end.
    cat >size.c <<'EOF'
#include <portico.h>
#include <stddef.h>
#include <stdio.h>
int main(void) {
    printf("%zu %zu %zu\n", sizeof od_control, offsetof(struct ODControl, od_reserved),
           sizeof od_control.od_reserved);
    return 0;
}
EOF
    "$CC" -I"$PREFIX/include" size.c -o size || fail "size.c does not build"
    [ "$(./size)" = "12096 10090 2006" ] || fail "od_control is laid out as $(./size), not 12096 10090 2006"
    # A door linked against the smaller record, run with the installed library.
    write_old_library "$dir/old"
    cat >door.c <<'EOF'
#include <portico.h>
int main(void) {
    od_control.od_force_local = 1;
    od_control.od_errorlevel[1] = 69;
    od_init();
    od_exit(0, 0);
    return 0;
}
EOF
    "$CC" -I"$PREFIX/include" door.c -L"$dir/old" -lportico -o door-old ||
        fail "the door does not link against the old library"
    local rc=0
    (cd run && LD_LIBRARY_PATH=$LIBDIR ../door-old </dev/null >out.txt 2>err.txt) || rc=$?
    [ $rc -eq 69 ] || fail "a door with the smaller record ended with $rc, not 69: $(cat run/out.txt run/err.txt)"
    grep -q 'Critical Error \[Portico\]: The door and the Portico library do not match.' run/out.txt ||
        fail "no message for the smaller record: $(cat run/out.txt)"
    grep -q 'od_control of 10048 bytes; this libportico.so.1 has one of 12096' run/out.txt ||
        fail "the message does not give the two sizes: $(cat run/out.txt)"
    # The same door linked against the installed library runs.
    "$CC" -I"$PREFIX/include" door.c -L"$LIBDIR" -lportico -o door-new || fail "the door does not link"
    rc=0
    (cd run && LD_LIBRARY_PATH=$LIBDIR ../door-new </dev/null >out.txt 2>&1) || rc=$?
    [ $rc -eq 0 ] || fail "the door linked against the installed library ended with $rc: $(cat run/out.txt)"
    # A door calling a 1.1 function needs PORTICO_1.1, which the old one lacks.
    printf '#include <portico.h>\nint main(void) { return od_get_key_timed(0); }\n' >new.c
    "$CC" -I"$PREFIX/include" new.c -L"$LIBDIR" -lportico -o door-1.1 || fail "new.c does not link"
    readelf -V door-1.1 | grep -q 'PORTICO_1.1' || fail "a door calling od_get_key_timed does not need PORTICO_1.1"
    rc=0
    LD_LIBRARY_PATH=$dir/old ./door-1.1 </dev/null >out.txt 2>&1 || rc=$?
    [ $rc -ne 0 ] && grep -q "version .PORTICO_1.1' not found" out.txt ||
        fail "an older library did not refuse a door that needs 1.1: $(cat out.txt)"
    # od_ansi_attrib, added in 1.2, needs PORTICO_1.2 and works without od_init.
    cat >ansi.c <<'EOF'
#include <portico.h>
#include <stdio.h>
int main(void) {
    char sequence[OD_ANSI_ATTRIB_MAX];
    int length = od_ansi_attrib(0x1F, sequence, sizeof sequence);
    printf("%d %s\n", length, sequence + 1);
    return 0;
}
EOF
    "$CC" -I"$PREFIX/include" ansi.c -L"$LIBDIR" -lportico -o door-1.2 || fail "ansi.c does not link"
    readelf -V door-1.2 | grep -q 'PORTICO_1.2' || fail "a door calling od_ansi_attrib does not need PORTICO_1.2"
    local shown
    shown=$(LD_LIBRARY_PATH=$LIBDIR ./door-1.2 </dev/null) || fail "od_ansi_attrib without od_init failed"
    [ "$shown" = "12 [0;1;37;44m" ] || fail "od_ansi_attrib(0x1F) gave '$shown', not '12 ESC[0;1;37;44m'"
    echo "od_control keeps 12096 bytes; a smaller record is refused at od_init; 1.1 calls need PORTICO_1.1; od_ansi_attrib needs PORTICO_1.2"
}

case $STEP in
    install) step_install ;;
    header) step_header ;;
    pkgconfig) step_pkgconfig ;;
    example) step_example ;;
    moved) step_moved ;;
    record) step_record ;;
    *) fail "unknown step $STEP" ;;
esac
