#!/bin/sh
# Installs the Debian packages named as arguments (as root) for the build, the tests and the demo. When
# another package manager run holds apt's locks (unattended upgrades on a fresh desktop do), it waits for
# them, saying so, for up to APT_LOCK_WAIT seconds (default 600), instead of failing at once.
#   packaging/install-debian-packages.sh PACKAGE...
set -u
wait_limit=${APT_LOCK_WAIT:-600}
pause=5

# Runs `apt-get ARGS...` once more after every refusal that names a lock, until the limit; apt's own wait
# (DPkg::Lock::Timeout) covers only the dpkg lock and is silent when quiet, and `update` does not wait at all.
apt_get_waiting() {
    waited=0
    told=0
    while :; do
        output=$(DEBIAN_FRONTEND=noninteractive apt-get -qq "$@" 2>&1)
        status=$?
        if [ $status -eq 0 ]; then
            [ -n "$output" ] && printf '%s\n' "$output"
            return 0
        fi
        if ! printf '%s' "$output" | grep -q -e 'Could not get lock' -e 'Unable to acquire the dpkg frontend lock' \
            -e 'Unable to lock'; then
            printf '%s\n' "$output" >&2
            return $status
        fi
        if [ $waited -ge "$wait_limit" ]; then
            printf '%s\n' "$output" >&2
            echo "Gave up after ${waited} s: another package manager run still holds apt's lock." >&2
            return $status
        fi
        if [ $((waited - told)) -ge 60 ] || [ $waited -eq 0 ]; then
            holder=$(printf '%s' "$output" | grep -o 'held by process [0-9]* ([^)]*)' | head -n 1)
            echo "Waiting for another package manager run to finish${holder:+ (apt's lock is $holder)}:" \
                "${waited} s of at most ${wait_limit} s…" >&2
            told=$waited
        fi
        sleep $pause
        waited=$((waited + pause))
    done
}

[ $# -gt 0 ] || exit 0
if [ "$(id -u)" != 0 ]; then
    echo "Run as root, or install: $*" >&2
    exit 1
fi
echo "Installing: $*"
apt_get_waiting update && apt_get_waiting install -y --no-install-recommends "$@"
