#!/usr/bin/env bash
# Registers Pelmorix.dll in a fresh, headless Wine prefix and drives it from check programs and Wine's script hosts.
# Usage: tests/windows/run.sh [path/to/Pelmorix.dll]   (default: build-windows/bin/Pelmorix.dll)
# halvorin.exe beside the DLL is compared with the Linux program, $HALVORIN_LINUX (default: build/bin/halvorin).
# Every step has a short timeout: a broken window driver shows as a hang, not as a failure.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dll=$(realpath "${1:-$root/build-windows/bin/Pelmorix.dll}")
[ -f "$dll" ] || { echo "no DLL at $dll (run make windows)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmorix-wine.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all} LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
passed=0
failed=0

cleanup() {
    timeout 20 wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; }
# Runs a command with a timeout, output to $work/out.
step() {
    local seconds=$1
    shift
    timeout "$seconds" "$@" >"$work/out" 2>&1
}

# --- prefix: null display driver, and the server restarted so the desktop process takes it up ---
start=$(date +%s.%N)
if ! WINEDLLOVERRIDES="mscoree,mshtml=" step 60 wineboot -i; then
    echo "wineboot failed:" >&2
    cat "$work/out" >&2
    exit 1
fi
step 20 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || { cat "$work/out" >&2; exit 1; }
# The dialogs' font pinned to one the project installs (fonts-dejavu-core, packages.txt): Debian's Wine has
# no Tahoma of its own, so "MS Shell Dlg" would fall back to whatever sans face the machine has (Liberation
# Sans where fonts-liberation2 is), and a combo box's height follows its font.
for face in "MS Shell Dlg" "MS Shell Dlg 2"; do
    step 20 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" \
        /d "DejaVu Sans" /f || { cat "$work/out" >&2; exit 1; }
done
step 20 wineserver -k
step 20 wineserver -w
echo "prefix ready in $(elapsed "$start") s"

cp "$dll" "$work/Pelmorix.dll"
windll=$(winepath -w "$work/Pelmorix.dll" 2>/dev/null)
wscripts=$(winepath -w "$here" 2>/dev/null)
check_exe=$(dirname "$dll")/LibraryCheck.exe
dialog_exe=$(dirname "$dll")/DialogCheck.exe

# The data of a REG_SZ value as `wine reg query` prints it; empty when absent.
reg_data() {  # key name ("" for the default value)
    local args=("$1")
    if [ -n "$2" ]; then args+=(/v "$2"); else args+=(/ve); fi
    timeout 20 wine reg query "${args[@]}" 2>/dev/null | tr -d '\r' | sed -n 's/^ *[^ ]\{0,\}.* REG_SZ *//p' | head -1
}
expect_reg() {  # key name expected
    local got
    got=$(reg_data "$1" "$2")
    if [ "$got" = "$3" ]; then pass "registry $1 [${2:-default}] = $3"; else fail "registry $1 [${2:-default}]: '$got', expected '$3'"; fi
}
expect_no_key() {
    if timeout 20 wine reg query "$1" >/dev/null 2>&1; then fail "key $1 still present"; else pass "key $1 absent"; fi
}

# Runs one script under cscript and takes its own "N passed, N failed" line; an uncaught script error
# exits 0 and prints nothing, so a missing line is a failure.
run_script() {  # name [env assignments...]
    local name=$1
    shift
    local t0 line
    t0=$(date +%s.%N)
    env "$@" timeout 60 wine cscript //nologo "$wscripts\\$name" >"$work/out" 2>&1
    local rc=$?
    tr -d '\r' <"$work/out" | sed "s/^/    [$name] /"
    line=$(tr -d '\r' <"$work/out" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -1)
    if [ $rc -ne 0 ]; then fail "$name exited $rc"; return; fi
    if [ -z "$line" ]; then fail "$name printed no result line"; return; fi
    local n_failed=${line#*, }
    n_failed=${n_failed%% *}
    if [ "$n_failed" -gt 0 ]; then fail "$name: $line"; else pass "$name: $line ($(elapsed "$t0") s)"; fi
}

# Runs one of the check programs built beside the DLL and takes its own "N passed, N failed" line.
run_check() {  # label command...
    local label=$1
    shift
    local t0 rc line
    t0=$(date +%s.%N)
    timeout 60 "$@" >"$work/out" 2>&1
    rc=$?
    tr -d '\r' <"$work/out" | sed "s/^/    [$label] /"
    line=$(tr -d '\r' <"$work/out" | grep -E '^[0-9]+ passed, 0 failed$')
    if [ $rc -eq 0 ] && [ -n "$line" ]; then pass "$label: $line ($(elapsed "$t0") s)"; else fail "$label exited $rc"; fi
}

# --- the library as a client process loads it, before any registration ---
if [ -f "$check_exe" ]; then
    run_check LibraryCheck wine "$check_exe" "$windll"
else
    fail "no LibraryCheck.exe beside the DLL"
fi

# --- registration ---
if step 30 wine regsvr32 /s "$windll"; then pass "regsvr32 /s"; else fail "regsvr32 /s exited $?"; cat "$work/out"; fi

classes=$(sed -n 's/^CLASS \(.*\)/\1/p' "$here/registry.txt")
libid=$(sed -n 's/^TYPELIB //p' "$here/registry.txt")
while read -r progid clsid iid; do
    [ -n "$progid" ] || continue
    expect_reg "HKCR\\CLSID\\$clsid\\InprocServer32" "" "$windll"
    expect_reg "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel Apartment
    expect_reg "HKCR\\CLSID\\$clsid\\ProgID" "" "$progid"
    expect_reg "HKCR\\CLSID\\$clsid\\TypeLib" "" "$libid"
    expect_reg "HKCR\\$progid\\CLSID" "" "$clsid"
    expect_reg "HKCR\\Interface\\$iid\\ProxyStubClsid32" "" "{00020424-0000-0000-C000-000000000046}"
    expect_reg "HKCR\\Interface\\$iid\\TypeLib" "" "$libid"
done <<<"$classes"
expect_reg "HKCR\\TypeLib\\$libid\\1.0\\0\\win32" "" "$windll"

# --- the dialogs as windows, created through the registration and driven by messages ---
if [ -f "$dialog_exe" ]; then
    run_check DialogCheck wine "$dialog_exe"
    run_check "DialogCheck comma" env LC_ALL=de_DE.UTF-8 wine "$dialog_exe" comma
else
    fail "no DialogCheck.exe beside the DLL"
fi

# --- scripts, each over an empty settings store ---
settings='HKCU\Software\Application Settings\Pelmorix Nilo\Script Settings'
clear_settings() { timeout 20 wine reg delete 'HKCU\Software\Application Settings\Pelmorix Nilo' /f >/dev/null 2>&1; }
expect_settings() {  # tolerance start stop threshold overlay channel
    local keys=("Mass Tolerance" "Start Mass" "Stop Mass" "Threshold (counts)" "Overlay ADC" "ADC Channel")
    for i in "${!keys[@]}"; do
        shift_value=${@:$((i + 1)):1}
        expect_reg "$settings" "${keys[$i]}" "$shift_value"
    done
}
clear_settings
run_script prefs.vbs
expect_settings 0.25 200 900 1 1 16
clear_settings
run_script prefs.js
expect_settings 0.75 150 950 2.5 0 3
clear_settings
run_script comma.vbs LC_ALL=de_DE.UTF-8
expect_settings 0,5 100 1000 10 0 1
. "$here/store-checks.sh"

# --- unregistration ---
if step 30 wine regsvr32 /s /u "$windll"; then pass "regsvr32 /s /u"; else fail "regsvr32 /s /u exited $?"; fi
while read -r progid clsid iid; do
    [ -n "$progid" ] || continue
    expect_no_key "HKCR\\CLSID\\$clsid"
    expect_no_key "HKCR\\$progid"
    expect_no_key "HKCR\\Interface\\$iid"
done <<<"$classes"
expect_no_key "HKCR\\TypeLib\\$libid"
run_script gone.vbs

# --- halvorin.exe, the host, against the Linux program on the same files ---
host_exe=$(dirname "$dll")/halvorin.exe
linux_halvorin=${HALVORIN_LINUX:-$root/build/bin/halvorin}
shared=$root/../shared/data
# The width and height in a PNG's header.
png_size() { od -An -tu1 -j16 -N8 "$1" 2>/dev/null | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
# Text output without carriage returns and without the line naming the file (its path differs).
comparable() { tr -d '\r' <"$1" | grep -v '^ *"file": '; }
if [ ! -f "$host_exe" ]; then
    fail "no halvorin.exe beside the DLL"
elif [ ! -x "$linux_halvorin" ]; then
    fail "no Linux halvorin at $linux_halvorin (run make test, or set HALVORIN_LINUX)"
else
    cp "$host_exe" "$work/halvorin.exe"
    clear_settings
    # The Linux demo: its data file and its run, with its own settings store.
    if step 120 "$linux_halvorin" demo --out "$work/linux-demo" --quiet; then
        pass "Linux halvorin demo"
    else
        fail "Linux halvorin demo exited $?"
        cat "$work/out"
    fi
    # The same demo made on Windows: data file, run through the registered component, outputs.
    t0=$(date +%s.%N)
    win_demo() { step 60 wine "$work/halvorin.exe" demo --out "$(winepath -w "$work/win-démo")" --quiet; }
    win_demo
    demo_rc=$?
    if [ $demo_rc -eq 124 ]; then
        # A Wine start that hangs (seen once in several CI runs) is tried once more and reported by name. A
        # killed demo leaves its overlay setting on, and the second demo would restore that: the settings are
        # cleared again first.
        echo "FLAKY? halvorin.exe demo timed out; trying once more"
        rm -rf "$work/win-démo"
        clear_settings
        t0=$(date +%s.%N)
        win_demo
        demo_rc=$?
        [ $demo_rc -eq 0 ] && echo "FLAKY: halvorin.exe demo succeeded on the second attempt"
    fi
    if [ $demo_rc -eq 0 ]; then
        pass "halvorin.exe demo ($(elapsed "$t0") s)"
    else
        fail "halvorin.exe demo exited $demo_rc"
        tr -d '\r' <"$work/out"
    fi
    # The demo turned the overlay on for its run through the settings object, and back off after it.
    expect_reg "$settings" "Overlay ADC" 0
    size=$(png_size "$work/win-démo/workspace.png")
    if [ "$size" = 1600x1000 ]; then pass "halvorin.exe workspace.png is $size"; else fail "workspace.png is '$size', expected 1600x1000"; fi
    if grep -q '^<svg .*width="1600px" height="1000px"' "$work/win-démo/workspace.svg" 2>/dev/null &&
        grep -q '<path ' "$work/win-démo/workspace.svg" && tail -1 "$work/win-démo/workspace.svg" | grep -q '^</svg>$' &&
        xmllint --noout "$work/win-démo/workspace.svg" 2>"$work/out"; then
        pass "halvorin.exe workspace.svg"
    else
        fail "halvorin.exe workspace.svg is not a well-formed 1600x1000 drawing"
        head -5 "$work/out"
    fi
    # The result of the run: every pane, trace, point and label as on Linux.
    if [ -f "$work/win-démo/result.json" ] && cmp -s <(comparable "$work/win-démo/result.json") \
        <(comparable "$work/linux-demo/result.json"); then
        pass "halvorin.exe demo result.json agrees with Linux"
    else
        fail "halvorin.exe demo result.json differs from Linux"
        diff <(comparable "$work/win-démo/result.json") <(comparable "$work/linux-demo/result.json") | head -10
    fi
    # The data file written on Windows holds what the Linux one holds (the zlib bytes differ: other compressor).
    if step 30 "$linux_halvorin" info "$work/win-démo/demo.mzML" --json && cp "$work/out" "$work/win-démo.json" &&
        step 30 "$linux_halvorin" info "$work/linux-demo/demo.mzML" --json &&
        cmp -s <(comparable "$work/win-démo.json") <(comparable "$work/out"); then
        pass "the demo file written on Windows reads as the Linux one"
    else
        fail "the demo file written on Windows differs from the Linux one"
        diff <(comparable "$work/win-démo.json") <(comparable "$work/out") | head -10
    fi
    # info --json on the same files: the Linux demo (also under a name outside ASCII), a gzipped mzML and an
    # mzXML.
    cp "$work/linux-demo/demo.mzML" "$work/données ü.mzML"
    files=("$work/linux-demo/demo.mzML" "$work/données ü.mzML")
    for f in "$shared/20150710_3um_AGP_001_29_30.preprocessed.mzML.gz" "$shared/DOM_b.mzXML"; do
        if [ -f "$f" ]; then files+=("$f"); else echo "skip $f (absent)"; fi
    done
    for f in "${files[@]}"; do
        "$linux_halvorin" info "$f" --json >"$work/linux.json" 2>&1
        if step 30 wine "$work/halvorin.exe" info "$f" --json && cmp -s <(tr -d '\r' <"$work/out") "$work/linux.json"; then
            pass "halvorin.exe info --json $(basename "$f") agrees with Linux"
        else
            fail "halvorin.exe info --json $(basename "$f") differs from Linux"
            diff <(tr -d '\r' <"$work/out") "$work/linux.json" | head -5
        fi
    done
    # Runs on real files: the same selection and settings give the same panes, traces, points and labels as on
    # Linux, and a clean exit. `overlay` is the "Overlay ADC" setting of both runs; `adc` the analog traces the
    # overlay pane must hold then (a file without analog channels ends quietly without one: its host error
    # must come back to the component as an error, not unwind across the two runtimes).
    overlay_was=$(reg_data "$settings" "Overlay ADC")
    while read -r name selection overlay adc experiment; do
        f=$shared/$name
        if [ ! -f "$f" ]; then
            echo "skip $name (absent)"
            continue
        fi
        label="halvorin.exe run $name $selection (ADC overlay $overlay)"
        rm -rf "$work/linux-run" "$work/win-run"
        # Without an experiment both choose the first MS1 one.
        choice=()
        if [ -n "$experiment" ]; then choice=(--experiment "$experiment"); fi
        printf '[Software/Application Settings/Pelmorix Nilo/Script Settings]\n"Overlay ADC"="%s"\n' "$overlay" \
            >"$work/linux-run-store.ini"
        PELMORIX_STORE="$work/linux-run-store.ini" "$linux_halvorin" run "$f" --select "$selection" \
            "${choice[@]}" --out "$work/linux-run" --quiet >/dev/null 2>&1
        step 20 wine reg add "$settings" /v "Overlay ADC" /d "$overlay" /f </dev/null
        t0=$(date +%s.%N)
        win_run() {
            rm -rf "$work/win-run"
            step 60 wine "$work/halvorin.exe" run "$f" --select "$selection" "${choice[@]}" \
                --out "$(winepath -w "$work/win-run")" --quiet
        }
        agrees() {
            grep -q '"labels"' "$work/linux-run/result.json" &&
                grep -q '^  "error": null,$' "$work/linux-run/result.json" &&
                [ "$(grep -c '^ *"title": "ADC ' "$work/linux-run/result.json")" = "$adc" ] &&
                [ "$(png_size "$work/win-run/workspace.png")" = 1600x1000 ] &&
                [ "$(png_size "$work/linux-run/workspace.png")" = 1600x1000 ] &&
                cmp -s <(comparable "$work/win-run/result.json") <(comparable "$work/linux-run/result.json")
        }
        win_run
        rc=$?
        if [ $rc -ne 0 ] || ! agrees; then
            # Wine's process start-up is not always deterministic: a second attempt tells a flaky start from a
            # real difference, and a flaky one is reported by name, never passed silently.
            echo "FLAKY? $label: first attempt exited $rc (124: timed out); output:"
            tr -d '\r' <"$work/out" | head -5
            win_run
            rc=$?
            [ $rc -eq 0 ] && agrees && echo "FLAKY: $label agreed on the second attempt"
        fi
        if [ $rc -eq 0 ] && [ -f "$work/win-run/result.json" ] && agrees; then
            pass "$label agrees with Linux ($(elapsed "$t0") s)"
        else
            fail "$label exited $rc or differs from Linux"
            tr -d '\r' <"$work/out" | head -5
            diff <(comparable "$work/win-run/result.json") <(comparable "$work/linux-run/result.json") | head -10
        fi
        # The later checks see the setting as it was.
        if [ -n "$overlay_was" ]; then
            step 20 wine reg add "$settings" /v "Overlay ADC" /d "$overlay_was" /f </dev/null
        else
            step 20 wine reg delete "$settings" /v "Overlay ADC" /f </dev/null
        fi
    done <<'RUNS'
DOM_b.mzXML 8.462:8.64 0 0
pol_switch_a.mzML 3.849:4.212 0 0 2
pol_switch_a.mzML 3.849:4.212 1 0
TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML 0.5:1.5 1 1
RUNS
    # The component's errors reach the host through the boundary with their number and text, as on Linux: no
    # selection (88), and a pane of every experiment (33, raised after the host's answers came back).
    while read -r name options; do
        f=$shared/$name
        [ -f "$f" ] || { echo "skip $name (absent)"; continue; }
        label="halvorin.exe run $name ${options:-without a selection} fails as on Linux"
        rm -rf "$work/linux-run" "$work/win-run"
        # The setting as the Windows side holds it.
        printf '[Software/Application Settings/Pelmorix Nilo/Script Settings]\n"Overlay ADC"="%s"\n' \
            "${overlay_was:-0}" >"$work/linux-run-store.ini"
        read -r -a words <<<"$options"
        PELMORIX_STORE="$work/linux-run-store.ini" "$linux_halvorin" run "$f" "${words[@]}" --out "$work/linux-run" \
            --quiet >/dev/null 2>"$work/linux-err"
        linux_rc=$?
        step 60 wine "$work/halvorin.exe" run "$f" "${words[@]}" --out "$(winepath -w "$work/win-run")" --quiet </dev/null
        rc=$?
        if [ $rc -eq 2 ] && [ $linux_rc -eq 2 ] && cmp -s <(tr -d '\r' <"$work/out") "$work/linux-err" &&
            cmp -s <(comparable "$work/win-run/result.json") <(comparable "$work/linux-run/result.json"); then
            pass "$label"
        else
            fail "$label: exited $rc (Linux $linux_rc)"
            diff <(tr -d '\r' <"$work/out") "$work/linux-err" | head -5
            diff <(comparable "$work/win-run/result.json") <(comparable "$work/linux-run/result.json") | head -10
        fi
    done <<'ERRORS'
TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML
TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML --select 0.5:1.5 --experiment all
ERRORS
    # Control held for the menu pick: the preferences dialog comes first. Cancel ends the run without a
    # result; OK saves and the run goes on.
    for button in Cancel OK; do
        rm -rf "$work/ctrl-run"
        timeout 60 wine "$work/halvorin.exe" run "$work/linux-demo/demo.mzML" --select 4:5 --ctrl \
            --out "$(winepath -w "$work/ctrl-run")" --quiet >"$work/ctrl.out" 2>&1 &
        host_pid=$!
        timeout 60 wine "$dialog_exe" host "$button" >"$work/out" 2>&1
        drive_rc=$?
        wait "$host_pid"
        host_rc=$?
        if [ $button = Cancel ]; then expect='"endedQuietly": true'; else expect='"endedQuietly": false'; fi
        if [ $drive_rc -eq 0 ] && [ $host_rc -eq 0 ] && grep -q "$expect" "$work/ctrl-run/result.json" 2>/dev/null; then
            pass "halvorin.exe run --ctrl, preferences $button"
        else
            fail "halvorin.exe run --ctrl, preferences $button: driver $drive_rc, host $host_rc"
            tr -d '\r' <"$work/out" | head -5
            tr -d '\r' <"$work/ctrl.out" | head -5
        fi
    done
    # The late-bound client: the same answers from the same commands (the demo registered the component).
    printf '%s\n' 'new p Pelmorix.MScriptPrefs' 'get p massTol' 'put p massTol 0.3' 'put p BPCThreshold 0.5' \
        'put p MinMass 150' 'call p SavePrefs' 'get p MinMass' 'call p Nothing' 'release p' 'canunload' \
        'new q Nope.Nothing' >"$work/automate.txt"
    PELMORIX_STORE="$work/linux-store.ini" "$linux_halvorin" register >/dev/null 2>&1
    PELMORIX_STORE="$work/linux-store.ini" "$linux_halvorin" automate "$work/automate.txt" >"$work/linux-automate.txt" 2>&1
    if step 30 wine "$work/halvorin.exe" automate "$(winepath -w "$work/automate.txt")" &&
        cmp -s <(tr -d '\r' <"$work/out") "$work/linux-automate.txt"; then
        pass "halvorin.exe automate answers as on Linux"
    else
        fail "halvorin.exe automate answers differ from Linux"
        diff <(tr -d '\r' <"$work/out") "$work/linux-automate.txt" | head -10
    fi
    clear_settings
    # Registration by the library's own entry points: a missing library is refused, the bundled one removed.
    step 30 wine "$work/halvorin.exe" register "$(winepath -w "$work/missing.dll")"
    rc=$?
    if [ $rc -eq 1 ] && grep -q "missing.dll' not found" "$work/out"; then pass "halvorin.exe register refuses a missing library"; else fail "halvorin.exe register of a missing library exited $rc"; tr -d '\r' <"$work/out"; fi
    if step 30 wine "$work/halvorin.exe" unregister && grep -q "^Unregistered .*Pelmorix.dll" "$work/out"; then
        pass "halvorin.exe unregister"
    else
        fail "halvorin.exe unregister exited $?"
        tr -d '\r' <"$work/out"
    fi
    expect_no_key "HKCR\\Pelmorix.ProcessClass"
    # A file it cannot read is refused with a message naming it, and exit code 1.
    printf '<mzML><run>' >"$work/broken.mzML"
    step 30 wine "$work/halvorin.exe" info "$work/broken.mzML"
    rc=$?
    if [ $rc -eq 1 ] && grep -q 'broken.mzML' "$work/out"; then pass "halvorin.exe info refuses a broken file"; else fail "halvorin.exe info on a broken file exited $rc"; tr -d '\r' <"$work/out"; fi
fi

# --- the installer: silent installation, use, reinstallation and removal ---
source "$here/installer.sh"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
