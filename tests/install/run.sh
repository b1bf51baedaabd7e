#!/usr/bin/env bash
# Unpacks the Debian package into a temporary root and runs the installed program from there, with nothing of
# the build tree in reach: its version, the demo in an empty folder, info and a run on a shared file, the
# Snakemake workflow, the manual page and the bash completion; lintian must find no error. The root is removed at the end; the
# system stays as it was.
# With --dpkg (as root, on a machine where halvorin is not installed) the package is also installed for real
# with dpkg -i, its program run from /usr/bin, and removed again with dpkg -r.
# Usage: tests/install/run.sh [--dpkg] [halvorin_VERSION_ARCH.deb]   (default: the newest in build/packages)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
real_install=false
if [ "${1:-}" = --dpkg ]; then
    real_install=true
    shift
fi
deb=${1:-$(ls -t "$root"/build/packages/halvorin_*.deb 2>/dev/null | head -1)}
[ -f "$deb" ] || { echo "no package (run make package)" >&2; exit 2; }
deb=$(realpath "$deb")
shared=$root/../shared/data

work=$(mktemp -d "${TMPDIR:-/tmp}/halvorin-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }
# The installed program, with a store of this test's own and no library path from the caller.
halvorin() { env -u LD_LIBRARY_PATH PELMORIX_STORE="$work/store.ini" "$work/root/usr/bin/halvorin" "$@"; }

version=$(dpkg-deb -f "$deb" Version)
depends=$(dpkg-deb -f "$deb" Depends)
if dpkg-deb -x "$deb" "$work/root"; then pass "dpkg-deb -x $(basename "$deb") ($(du -k "$deb" | cut -f1) KB)"; else fail "dpkg-deb -x"; exit 1; fi
# dpkg-shlibdeps found the libraries the program and its private ones need.
for lib in libc6 libstdc++6 libcairo2 libdeflate0; do
    if [[ $depends == *"$lib "* ]]; then pass "Depends names $lib"; else fail "Depends lacks $lib: $depends"; fi
done

# Found through the relative run path alone: the libraries resolve inside the root, none in the build tree.
libdir=$(dirname "$(find "$work/root/usr/lib" -name libpelmorix.so | head -1)")
runpath=$(readelf -d "$work/root/usr/bin/halvorin" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
if [[ $runpath == '$ORIGIN/../lib/'*halvorin ]]; then pass "RUNPATH $runpath"; else fail "RUNPATH '$runpath'"; fi
loaded=$(env -u LD_LIBRARY_PATH ldd "$work/root/usr/bin/halvorin" | sed -n 's/^\tlibplatform.so => \(.*\) (0x.*/\1/p')
if [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$libdir/libplatform.so" ] &&
    ! env -u LD_LIBRARY_PATH ldd "$work/root/usr/bin/halvorin" "$libdir/libpelmorix.so" | grep -q "$root/build"; then
    pass "the libraries load from $libdir"
else
    fail "the libraries do not load from $libdir"
    env -u LD_LIBRARY_PATH ldd "$work/root/usr/bin/halvorin"
fi

# --version: the package's version for the program and for the component library it found.
out=$(halvorin --version 2>&1)
if [ "$out" = "halvorin $version
component library $version ($libdir/libpelmorix.so)" ]; then
    pass "halvorin --version"
else
    fail "halvorin --version: $out"
fi

# The demo in an empty folder: the installed library registered by the run itself, all outputs written.
mkdir "$work/empty"
if (cd "$work/empty" && halvorin demo --quiet >"$work/out" 2>&1) && [ -s "$work/empty/halvorin-out/workspace.png" ] &&
    grep -q '"style": ' "$work/empty/halvorin-out/result.json" &&
    grep -q "$libdir/libpelmorix.so" "$work/empty/halvorin-out/demo-store.ini"; then
    pass "halvorin demo in an empty folder"
else
    fail "halvorin demo in an empty folder"
    head -5 "$work/out"
fi

# info and a run on a shared file; the run registers the installed library in the user's (empty) store.
f=$shared/small.mzML
if [ ! -f "$f" ]; then
    echo "skip info and run on $f (absent)"
else
    if halvorin info "$f" >"$work/out" 2>&1 && grep -q "^  Experiment 1: MS1" "$work/out"; then
        pass "halvorin info $(basename "$f")"
    else
        fail "halvorin info $(basename "$f")"
        head -5 "$work/out"
    fi
    if halvorin run "$f" --select 0.1:0.3 --out "$work/run" --quiet --format json >"$work/out" 2>&1 &&
        grep -q '"error": null' "$work/run/result.json" && grep -q "$libdir/libpelmorix.so" "$work/store.ini"; then
        pass "halvorin run $(basename "$f") registers the installed library by itself"
    else
        fail "halvorin run $(basename "$f")"
        head -5 "$work/out"
    fi
fi

# The Snakemake workflow where the README and the manual page say, run from there with the installed program:
# one row on the demo's file gives the batch's peaks table.
workflow=$work/root/usr/share/halvorin/workflows/Snakefile
demo_file=$work/empty/halvorin-out/demo.mzML
if [ ! -f "$workflow" ]; then
    fail "no workflow at /usr/share/halvorin/workflows/Snakefile"
elif ! command -v snakemake >/dev/null || [ ! -f "$demo_file" ]; then
    echo "skip running the installed workflow (no snakemake, or no demo file)"
else
    printf 'file\tstart\tend\tlabel\n%s\t4.0\t5.0\tdemo\n' "$demo_file" >"$work/runs.tsv"
    if (cd "$work" && env -u LD_LIBRARY_PATH PELMORIX_STORE="$work/store.ini" snakemake -s "$workflow" --cores 2 \
        --quiet --config manifest="$work/runs.tsv" out="$work/workflow-out" halvorin="$work/root/usr/bin/halvorin" \
        >"$work/out" 2>&1) && grep -q '^demo,' "$work/workflow-out/peaks.csv"; then
        pass "the installed Snakemake workflow"
    else
        fail "the installed Snakemake workflow"
        tail -5 "$work/out"
    fi
fi

# The manual page renders without warnings and holds every command's help.
man_page=$work/root/usr/share/man/man1/halvorin.1.gz
if LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" >"$work/man.txt" 2>"$work/man.err" && [ ! -s "$work/man.err" ] &&
    grep -q '^   automate' "$work/man.txt" && grep -q 'halvorin run \[OPTIONS\] FILE' "$work/man.txt" &&
    grep -q '/usr/share/halvorin/workflows/Snakefile' "$work/man.txt"; then
    pass "man halvorin"
else
    fail "man halvorin"
    head -5 "$work/man.err"
fi

# bash completion: commands from the program's help, a command's options and run's formats from its own help.
completion=$work/root/usr/share/bash-completion/completions/halvorin
if [ -f /usr/share/bash-completion/bash_completion ]; then
    complete_line() {  # words of the line; the last is the one being completed
        PATH="$work/root/usr/bin:$PATH" PELMORIX_STORE="$work/store.ini" bash -c '
            source /usr/share/bash-completion/bash_completion; source "$0"
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            _halvorin halvorin "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' "$completion" "$@" 2>/dev/null
    }
    while IFS='|' read -r line expected; do
        read -ra words <<<"$line"
        [[ $line == *' ' ]] && words+=("")
        got=$(complete_line "${words[@]}")
        if [ "$got" = "$expected" ]; then pass "completion of '$line'"; else fail "completion of '$line': '$got', expected '$expected'"; fi
    done <<'CASES'
halvorin r|register run 
halvorin --v|--version 
halvorin run --fo|--format 
halvorin run x --ui t|terminal 
halvorin run x --format p|png 
halvorin run x --format j|json json,csv,png,svg 
halvorin info --|--help --json 
CASES
else
    echo "skip the completion (bash-completion absent)"
fi

# lintian: no errors (warnings are printed).
if lintian --fail-on error "$deb" >"$work/out" 2>&1; then
    pass "lintian: no errors"
else
    fail "lintian"
fi
grep -v 'running with root privileges' "$work/out" | sed 's/^/    /'

# A real installation and removal, leaving the system as it was.
if $real_install; then
    if [ "$(id -u)" != 0 ]; then
        fail "--dpkg needs root"
    elif dpkg-query -W -f='${Status}' halvorin 2>/dev/null | grep -q 'installed'; then
        fail "--dpkg: halvorin is installed already; not touching it"
    elif dpkg -i "$deb" >"$work/out" 2>&1; then
        pass "dpkg -i"
        mkdir "$work/system-demo"
        if [ "$(PELMORIX_STORE="$work/system-store.ini" /usr/bin/halvorin --version | head -1)" = "halvorin $version" ] &&
            (cd "$work/system-demo" && PELMORIX_STORE="$work/system-store.ini" /usr/bin/halvorin demo --quiet >/dev/null 2>&1) &&
            [ -s "$work/system-demo/halvorin-out/workspace.png" ] && man -w halvorin >/dev/null 2>&1; then
            pass "/usr/bin/halvorin --version and demo, man halvorin"
        else
            fail "/usr/bin/halvorin after dpkg -i"
        fi
        files=$(dpkg -L halvorin | while read -r f; do [ -f "$f" ] && echo "$f"; done)
        if dpkg -r halvorin >"$work/out" 2>&1; then pass "dpkg -r"; else fail "dpkg -r"; cat "$work/out"; fi
        left=$(for f in $files; do [ -e "$f" ] && echo "$f"; done)
        if [ -z "$left" ]; then pass "dpkg -r removed every file"; else fail "left after dpkg -r: $left"; fi
    else
        fail "dpkg -i"
        cat "$work/out"
    fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
