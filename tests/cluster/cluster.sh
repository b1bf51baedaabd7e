#!/usr/bin/env bash
# A Slurm cluster of the tests' own on this machine: munged, slurmctld and two slurmd (nodes n1 and n2, 2 cores
# and 2000 MB each, partition "main") as processes of this script, their configuration, key, state, spool and
# logs in one temporary folder, their ports free loopback ones. Once `sinfo` shows both nodes idle it runs
# COMMAND with SLURM_CONF set (so sbatch, squeue, scancel… reach this cluster) and HALVORIN_CLUSTER_DIR naming
# the folder; when COMMAND ends, or on INT, TERM or HUP, it cancels the jobs, stops the daemons, removes the
# folder and exits with COMMAND's code (128+N after signal N).
#
# Everything runs in a PID namespace of its own whose first process is this script: whatever a job left
# running (slurmstepd daemonises, jobs start their own sessions) is still ours to end, and once that process
# ends, the kernel ends whatever is left in the namespace.
#
# Usage (as root, with Debian's slurmctld, slurmd, slurm-client and munge): tests/cluster/cluster.sh COMMAND [ARG…]
# HALVORIN_CLUSTER_KEEP=1 keeps the folder (and says where) for a look at the daemons' logs.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
if [ "$(id -u)" != 0 ]; then
    echo "$0: slurmd runs jobs as their users, so this cluster needs root" >&2
    exit 2
fi
for program in munged munge slurmctld slurmd sinfo scontrol scancel unshare python3; do
    command -v "$program" >/dev/null || { echo "$0: $program is not installed" >&2; exit 2; }
done

# This side of the namespace: start its first process (this script again), pass a signal on to it as TERM (a
# background process ignores INT from its start) and wait for its teardown. Should this process be killed
# outright, the other learns it from a lifeline, a pipe that only this process holds open for writing.
if [ "$$" != 1 ]; then
    lifeline=$(mktemp -d "${TMPDIR:-/tmp}/halvorin-cluster-lifeline.XXXXXX")
    mkfifo -m 600 "$lifeline/pipe"
    exec 8<>"$lifeline/pipe"
    HALVORIN_CLUSTER_LIFELINE=$lifeline unshare --pid --fork --kill-child=TERM --mount-proc "$0" "$@" 8>&- &
    namespace=$!
    signalled=
    pass_on() {
        signalled=$1
        local first=
        for _ in $(seq 50); do
            first=$(cat "/proc/$namespace/task/$namespace/children" 2>/dev/null) && [ -n "$first" ] && break
            kill -0 "$namespace" 2>/dev/null || return 0
            sleep 0.1
        done
        [ -z "$first" ] || kill -TERM $first 2>/dev/null || true
    }
    trap 'pass_on 130' INT
    trap 'pass_on 143' TERM
    trap 'pass_on 129' HUP
    while kill -0 "$namespace" 2>/dev/null; do
        wait "$namespace" || true
    done
    wait "$namespace" && code=0 || code=$?
    exit "${signalled:-$code}"
fi

# The namespace's first process from here on.
if [ -n "${HALVORIN_CLUSTER_LIFELINE:-}" ]; then
    exec 9<"$HALVORIN_CLUSTER_LIFELINE/pipe"
    rm -rf "$HALVORIN_CLUSTER_LIFELINE"
    # End of file once the outer process is gone.
    { cat <&9 >/dev/null; kill -TERM 1; } &
    exec 9<&-
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/halvorin-cluster.XXXXXX")
# munged wants every user to reach its socket; its key stays root's alone.
chmod 755 "$dir"
mkdir -m 700 "$dir/munge" "$dir/state" "$dir/spool" "$dir/log" "$dir/run"
mkdir -m 755 "$dir/socket"
mkdir -m 700 "$dir/spool/n1" "$dir/spool/n2"
command_pid=
daemons=()

log_tails() {
    for log in "$dir"/log/*.log; do
        [ -s "$log" ] || continue
        echo "--- last lines of $log" >&2
        tail -n 15 "$log" >&2
    done
}

teardown() {
    local code=$1
    trap - EXIT INT TERM HUP
    [ -n "$command_pid" ] && kill -TERM "$command_pid" 2>/dev/null || true
    if [ -f "$dir/slurm.conf" ]; then
        SLURM_CONF=$dir/slurm.conf timeout 10 scancel --full --quiet --user=root 2>/dev/null || true
    fi
    [ "$code" = 0 ] || log_tails
    if [ ${#daemons[@]} -gt 0 ]; then
        kill -TERM "${daemons[@]}" 2>/dev/null || true
    fi
    # The daemons have a few seconds; then everything left in the namespace (job steps, their processes)
    # ends the hard way. kill -1 from the namespace's first process reaches every other process in it.
    for _ in $(seq 50); do
        running=
        for pid in "${daemons[@]}"; do kill -0 "$pid" 2>/dev/null && running=yes; done
        [ -z "$running" ] && break
        sleep 0.1
    done
    kill -KILL -1 2>/dev/null || true
    wait 2>/dev/null || true
    if [ "${HALVORIN_CLUSTER_KEEP:-}" = 1 ]; then
        echo "cluster folder kept: $dir" >&2
    else
        rm -rf "$dir"
    fi
    exit "$code"
}
trap 'teardown $?' EXIT
trap 'teardown 130' INT
trap 'teardown 143' TERM
trap 'teardown 129' HUP

fail() {
    echo "$0: $*" >&2
    exit 1
}

# munged with its own key, socket and seed: Slurm signs every message with it.
head -c 1024 /dev/urandom >"$dir/munge/munge.key"
chmod 600 "$dir/munge/munge.key"
socket=$dir/socket/munge.socket
munged --foreground --socket="$socket" --key-file="$dir/munge/munge.key" --pid-file="$dir/run/munged.pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed" </dev/null 2>>"$dir/log/munged.out" &
daemons+=($!)
for _ in $(seq 100); do
    [ -S "$socket" ] && munge --socket="$socket" --no-input 2>/dev/null | unmunge --socket="$socket" >/dev/null 2>&1 && break
    sleep 0.1
done
[ -S "$socket" ] || fail "munged did not start"

# Three free loopback ports: the controller's and one for each node's slurmd.
read -r controller_port port1 port2 < <(python3 -c '
import socket
held = [socket.socket() for _ in range(3)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in held))')

host=$(hostname -s)
cat >"$dir/slurm.conf" <<EOF
ClusterName=halvorin-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controller_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
# A requeued job waits the credentials' lifetime before it starts again: 10 s here, not 120.
AuthInfo=socket=$socket,cred_expire=10
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
# Processes tracked by their parentage, no control groups: nothing here depends on the host's init.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
# The nodes are what this file says, whatever the machine has.
SlurmdParameters=config_overrides
ReturnToService=2
# Finished jobs stay known for 10 minutes (there is no accounting to ask after that), a killed job's
# processes get 5 s between TERM and KILL.
MinJobAge=600
KillWait=5
InactiveLimit=0
# Waiting jobs are looked at every 2 s (a requeued one waits for that too), not every 60.
SchedulerParameters=bf_interval=1,sched_interval=2
NodeName=n1 NodeHostname=$host NodeAddr=127.0.0.1 Port=$port1 CPUs=2 RealMemory=2000 State=UNKNOWN
NodeName=n2 NodeHostname=$host NodeAddr=127.0.0.1 Port=$port2 CPUs=2 RealMemory=2000 State=UNKNOWN
PartitionName=main Nodes=n1,n2 Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$dir/slurm.conf HALVORIN_CLUSTER_DIR=$dir

slurmctld -D -f "$SLURM_CONF" </dev/null >>"$dir/log/slurmctld.out" 2>&1 &
daemons+=($!)
for node in n1 n2; do
    slurmd -D -N "$node" -f "$SLURM_CONF" </dev/null >>"$dir/log/slurmd-$node.out" 2>&1 &
    daemons+=($!)
done

idle=
for _ in $(seq 300); do
    states=$(sinfo --noheader --Node --format='%N %t' 2>/dev/null | sort -u | tr '\n' ' ')
    if [ "$states" = "n1 idle n2 idle " ]; then
        idle=yes
        break
    fi
    for pid in "${daemons[@]}"; do
        kill -0 "$pid" 2>/dev/null || fail "a daemon ended while the cluster came up"
    done
    sleep 0.1
done
[ -n "$idle" ] || fail "the nodes are not idle after 30 s: ${states:-no answer from sinfo}"

# The command in the background, so that a signal reaches the traps at once.
"$@" &
command_pid=$!
set +e
wait "$command_pid"
code=$?
command_pid=
exit "$code"
