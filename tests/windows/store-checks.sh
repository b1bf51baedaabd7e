# Sourced by run.sh after registration, with its helpers: the conversions of text to numbers against the table
# the Linux tests check, and saves of several processes at once, which must never be read as a mixture.

# --- text to number, under the user's own locale and under set separators ---
conversion_exe=$(dirname "$dll")/ConversionCheck.exe
table=$(winepath -w "$root/tests/platform/conversions.txt" 2>/dev/null)
for how in "LC_ALL=C.UTF-8 locale period" "LC_ALL=de_DE.UTF-8 locale comma" "LC_ALL=C.UTF-8 set"; do
    read -r locale mode profile <<<"$how"
    run_check "ConversionCheck $mode${profile:+ $profile}" env "$locale" wine "$conversion_exe" "$table" $mode $profile
done

# --- four writers and a reader at once ---
clear_settings
writers=()
for w in 1 2 3 4; do
    timeout 300 wine cscript //nologo "$wscripts\\concurrent.vbs" write $w >"$work/writer$w.out" 2>&1 &
    writers+=($!)
done
# Under a loaded machine Wine's script host is slow: enough snapshots to catch a mixture, few enough to end.
started=$SECONDS
timeout 300 wine cscript //nologo "$wscripts\\concurrent.vbs" read 600 >"$work/reader.out" 2>&1
reader_status=$?
writer_status=()
for pid in "${writers[@]}"; do
    wait "$pid"
    writer_status+=($?)
done
line=$(tr -d '\r' <"$work/reader.out" | grep -E '^[0-9]+ passed, [0-9]+ failed$')
# A writer's verdict is its exit code; its printed line only explains a failure (Wine now and then loses it).
written=0
for status in "${writer_status[@]}"; do [ "$status" = 0 ] && written=$((written + 1)); done
if [ "$written" = 4 ] && [ "$reader_status" = 0 ] && [[ "$line" == *" passed, 0 failed" ]]; then
    pass "concurrent saves of four processes never read as a mixture: $line"
else
    fail "concurrent saves: reader '$line' (exit $reader_status), $written of 4 writers done (exits ${writer_status[*]}), $((SECONDS - started)) s"
    tr -d '\r' <"$work/reader.out" | head -5
    cat "$work"/writer?.out | tr -d '\r' | grep -v '^1 passed, 0 failed$' | head -5
fi
clear_settings
