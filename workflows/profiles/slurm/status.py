#!/usr/bin/env python3
"""Prints running, success or failed for one Slurm job: Snakemake's --cluster-status command of this profile.

Without it Snakemake never learns of a job that Slurm ended (scancel, its time limit, a failed node) and waits for
it forever. It asks the controller (scontrol knows a job until MinJobAge after its end), then the accounting
(sacct, where the site has it). A job neither knows any more is taken as failed: its row then runs again, which
costs time but never a wrong table. A controller that does not answer is asked again; meanwhile the job counts
as running. Why a job failed goes to standard error, which Snakemake shows.
"""
import re
import subprocess
import sys
import time

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "REQUEUE_FED", "REQUEUE_HOLD",
           "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED", "RESV_DEL_HOLD", "SPECIAL_EXIT"}
WHY = {
    "TIMEOUT": "over its time limit (runtime_min)",
    "CANCELLED": "cancelled (scancel, or an administrator)",
    "OUT_OF_MEMORY": "over its memory (mem_mb)",
    "NODE_FAIL": "its node failed",
    "FAILED": "its script exited non-zero (see its log and the row's stderr.txt)",
    "PREEMPTED": "preempted",
    "BOOT_FAIL": "its node did not boot",
    "DEADLINE": "past its deadline",
}


def Ask(arguments):
    try:
        done = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, str(e)
    return (done.stdout if done.returncode == 0 else None), done.stderr.strip()


def FromController(jobid):
    """(state, name, time limit), "unknown" when the controller no longer knows the job, None when it did not
    answer."""
    out, err = Ask(["scontrol", "--oneliner", "show", "job", jobid])
    if out is None:
        return "unknown" if "Invalid job id" in err else None
    fields = dict(re.findall(r"(\w+)=(\S*)", out.splitlines()[0] if out.strip() else ""))
    if "JobState" not in fields:
        return "unknown"
    return fields["JobState"], fields.get("JobName", ""), fields.get("TimeLimit", "")


def FromAccounting(jobid):
    out, _ = Ask(["sacct", "--noheader", "--parsable2", "--allocations", "--jobs", jobid,
                  "--format=State,JobName,Timelimit"])
    lines = (out or "").strip().splitlines()
    if not lines:
        return None
    state, name, limit = (lines[0].split("|") + ["", ""])[:3]
    # "CANCELLED by 0"
    return state.split()[0], name, limit


def State(jobid):
    for attempt in range(3):
        known = FromController(jobid)
        if known != "unknown" and known is not None:
            return known
        if known == "unknown":
            return FromAccounting(jobid) or ("GONE", "", "")
        time.sleep(1 + attempt)
    return None


def main(jobid):
    known = State(jobid)
    if known is None:
        print("halvorin status: the Slurm controller does not answer about job %s; taken as running" % jobid,
              file=sys.stderr)
        print("running")
        return 0
    state, name, limit = known
    if state in RUNNING:
        print("running")
    elif state == "COMPLETED":
        print("success")
    else:
        why = WHY.get(state, "no longer known to Slurm" if state == "GONE" else state)
        if state == "TIMEOUT" and limit:
            why += ", " + limit
        print("halvorin status: Slurm job %s (%s) failed: %s" % (jobid, name or "?", why), file=sys.stderr)
        print("failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
