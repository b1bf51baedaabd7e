#!/usr/bin/env bash
# The workflow on a Slurm cluster of the tests' own (cluster.sh): installs Debian's Slurm, munge and Snakemake
# when missing, checks the profile's status command and the cluster set-up itself, then runs the workflow's
# tests inside a fresh cluster.
# Usage (as root): tests/cluster/run.sh [BUILD_DIR]   (default: build, with halvorin built)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:-$root/build}")
[ -x "$build/bin/halvorin" ] || { echo "no $build/bin/halvorin (run make build)" >&2; exit 2; }

packages=(slurmctld slurmd slurm-client munge snakemake)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    # The cluster runs daemons of its own; a system service these packages may start is not used.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# No bytecode caches in the source tree.
export PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 "$here/status_test.py"
/usr/bin/python3 "$here/fixture_test.py"
"$here/cluster.sh" /usr/bin/python3 "$here/workflow_test.py" "$build"
