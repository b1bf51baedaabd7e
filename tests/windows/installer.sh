# The installer Pelmorix-Setup.exe beside the DLL, run silently in run.sh's prefix after its own checks (sourced
# by run.sh: its helpers, counters and prefix). Under Wine the user is always an administrator, so the
# installation is per machine.
setup=$(dirname "$dll")/Pelmorix-Setup.exe
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pelmorix'
drive_c=$WINEPREFIX/drive_c

# Runs the installer silently; its exit code in $rc.
run_setup() {  # installer [arguments...]
    local t0
    t0=$(date +%s.%N)
    timeout 120 wine "$@" >"$work/out" 2>&1
    rc=$?
    echo "    [setup] $(basename "$1") ${*:2}: exit $rc ($(elapsed "$t0") s)"
}
# The uninstaller hands its work to a copy of itself in %TEMP% and returns at once: wait for the copy.
run_uninstall() {  # folder (Windows) [arguments...]
    local t0
    t0=$(date +%s.%N)
    timeout 60 wine "$1\\Uninstall.exe" /S "${@:2}" >"$work/out" 2>&1
    rc=$?
    timeout 120 wineserver -w
    echo "    [uninstall] $1 ${*:2}: exit $rc ($(elapsed "$t0") s)"
}
# Everything one installation in `folder` must have: the files, the registration naming them, the entry in
# the list of installed programs with the DLL's own version.
expect_installed() {  # folder (Windows)
    local folder=$1 unix version
    unix=$(winepath -u "$folder" 2>/dev/null)
    for f in Pelmorix.dll halvorin.exe Uninstall.exe; do
        if [ -f "$unix/$f" ]; then pass "$folder\\$f installed"; else fail "$folder\\$f missing"; fi
    done
    while read -r progid clsid iid; do
        [ -n "$progid" ] || continue
        expect_reg "HKCR\\CLSID\\$clsid\\InprocServer32" "" "$folder\\Pelmorix.dll"
        expect_reg "HKCR\\$progid\\CLSID" "" "$clsid"
    done <<<"$classes"
    expect_reg "HKCR\\TypeLib\\$libid\\1.0\\0\\win32" "" "$folder\\Pelmorix.dll"
    # The version as the system reads it from the DLL's resource (halvorin.exe --version).
    version=$(timeout 30 wine "$unix/halvorin.exe" --version 2>/dev/null | tr -d '\r' | sed -n 's/^component library \([0-9.]*\) .*/\1/p')
    if [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
        expect_reg "$uninstall_key" DisplayVersion "$version"
    else
        fail "halvorin.exe --version gave no library version"
    fi
    expect_reg "$uninstall_key" InstallLocation "$folder"
    expect_reg "$uninstall_key" UninstallString "\"$folder\\Uninstall.exe\""
}
# The late-bound client of the installed host: its answers to the commands in `commands`.
automate_installed() {  # folder (Windows) expected-answers commands...
    local unix
    unix=$(winepath -u "$1" 2>/dev/null)
    printf '%s\n' "${@:3}" >"$work/installed-automate.txt"
    if step 30 wine "$unix/halvorin.exe" automate "$(winepath -w "$work/installed-automate.txt")" &&
        [ "$(tr -d '\r' <"$work/out" | paste -sd' ')" = "$2" ]; then
        pass "installed halvorin.exe automate: $2"
    else
        fail "installed halvorin.exe automate: '$(tr -d '\r' <"$work/out" | paste -sd' ')', expected '$2'"
    fi
}

fixture=$here/installer
mkdir -p "$work/installer"

# The DLL's own registration without the rights to the machine's classes, as a per-user installation runs it.
if i686-w64-mingw32-g++ -std=c++20 -O1 -Wall -Wextra -Werror -municode -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0601 \
    -o "$work/installer/PerUserCheck.exe" "$fixture/PerUserCheck.cpp" -static -static-libgcc -static-libstdc++ \
    -ladvapi32 -lole32 >"$work/out" 2>&1; then
    read -r progid clsid iid <<<"$classes"
    run_check PerUserCheck wine "$work/installer/PerUserCheck.exe" "$windll" "$clsid" "$progid"
else
    fail "PerUserCheck.exe could not be built"
    cat "$work/out"
fi

if [ ! -f "$setup" ]; then
    fail "no Pelmorix-Setup.exe beside the DLL (make windows)"
else
    clear_settings
    # A fresh silent installation into the 32-bit program folder; both clients create both classes.
    run_setup "$setup" /S
    if [ $rc -eq 0 ]; then pass "Pelmorix-Setup.exe /S"; else fail "Pelmorix-Setup.exe /S exited $rc"; fi
    default_folder='C:\Program Files\Pelmorix'
    expect_installed "$default_folder"
    run_script installed.vbs
    automate_installed "$default_folder" "ok ok 0.5 ok ok ok ok" 'new c Pelmorix.ProcessClass' 'new p Pelmorix.MScriptPrefs' \
        'get p massTol' 'put p massTol 0.3' 'call p SavePrefs' 'release p' 'release c'

    # Installed again into another folder: the first installation is taken away, its registration replaced,
    # the user's settings kept.
    run_setup "$setup" /S '/D=C:\Pelmorix'
    if [ $rc -eq 0 ]; then pass "Pelmorix-Setup.exe /S over the installed one"; else fail "second installation exited $rc"; fi
    if [ ! -e "$drive_c/Program Files/Pelmorix" ]; then pass "the first installation's folder is gone"; else fail "the first installation's folder is still there: $(ls "$drive_c/Program Files/Pelmorix")"; fi
    expect_installed 'C:\Pelmorix'
    automate_installed 'C:\Pelmorix' "ok 0.3 ok" 'new p Pelmorix.MScriptPrefs' 'get p massTol' 'release p'
    # A repair run without a folder keeps the installed one.
    run_setup "$setup" /S
    if [ $rc -eq 0 ] && [ ! -e "$drive_c/Program Files/Pelmorix" ]; then pass "reinstalled in its folder"; else fail "the reinstallation exited $rc or chose another folder"; fi
    expect_installed 'C:\Pelmorix'

    # Silent removal: registration, files, folder and entry gone; the settings stay.
    run_uninstall 'C:\Pelmorix'
    if [ $rc -eq 0 ]; then pass "Uninstall.exe /S"; else fail "Uninstall.exe /S exited $rc"; fi
    if [ ! -e "$drive_c/Pelmorix" ]; then pass "the program folder is gone"; else fail "the program folder is still there: $(ls "$drive_c/Pelmorix")"; fi
    while read -r progid clsid iid; do
        [ -n "$progid" ] || continue
        expect_no_key "HKCR\\CLSID\\$clsid"
        expect_no_key "HKCR\\$progid"
        expect_no_key "HKCR\\Interface\\$iid"
    done <<<"$classes"
    expect_no_key "HKCR\\TypeLib\\$libid"
    expect_no_key "$uninstall_key"
    run_script gone.vbs
    expect_reg "$settings" "Mass Tolerance" 0.3

    # The box "Also remove my Pelmorix settings", ticked from the command line.
    run_setup "$setup" /S
    run_uninstall "$default_folder" /REMOVESETTINGS
    if [ $rc -eq 0 ] && [ ! -e "$drive_c/Program Files/Pelmorix" ]; then pass "Uninstall.exe /S /REMOVESETTINGS"; else fail "Uninstall.exe /S /REMOVESETTINGS exited $rc"; fi
    expect_no_key 'HKCU\Software\Application Settings\Pelmorix Nilo'

    # An installer whose DLL fails to register: it exits 3 and leaves no folder, key or entry behind.
    mkdir -p "$work/refusing"
    if i686-w64-mingw32-windres -O coff -o "$work/refusing/version.o" "$fixture/RefusingRegistration.rc" &&
        i686-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -shared -o "$work/refusing/Pelmorix.dll" \
            "$fixture/RefusingRegistration.c" "$work/refusing/version.o" "$fixture/RefusingRegistration.def" -ladvapi32 &&
        makensis -V1 -DDLL="$work/refusing/Pelmorix.dll" -DHOST="$(dirname "$dll")/halvorin.exe" \
            -DOUTFILE="$work/refusing/Refusing-Setup.exe" "$root/packaging/windows/Pelmorix.nsi" >"$work/out" 2>&1; then
        run_setup "$work/refusing/Refusing-Setup.exe" /S
        if [ $rc -eq 3 ]; then pass "a failing registration fails the installation (exit 3)"; else fail "a failing registration: exit $rc, expected 3"; fi
        if [ ! -e "$drive_c/Program Files/Pelmorix" ]; then pass "no folder after the failed installation"; else fail "the failed installation left $(ls "$drive_c/Program Files/Pelmorix")"; fi
        expect_no_key 'HKCR\Pelmorix.RefusingRegistration'
        expect_no_key "$uninstall_key"
    else
        fail "the refusing fixture could not be built"
        cat "$work/out"
    fi
fi
