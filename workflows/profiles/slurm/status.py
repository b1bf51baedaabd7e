#!/usr/bin/env python3
"""Prints running, success or failed for one Slurm job: Snakemake's --cluster-status command of this profile.

Without it Snakemake never learns of a job that Slurm ended (scancel, its time limit, a failed node) and waits for
it forever. It asks the controller (scontrol knows a job until MinJobAge after its end), then the accounting
(sacct, where the site has it). A job neither knows any more is taken as failed: its row then runs again, which
costs time but never gives a wrong table. A controller that does not answer is asked again; meanwhile the job
counts as running. Why a job failed goes to standard error, which Snakemake shows.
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
GONE = ("GONE", "", "")  # known to neither the controller nor the accounting


class NoAnswer(Exception):
    pass


def Ask(arguments):
    """The command's output, or None when it answered with an error (its text in the exception otherwise)."""
    try:
        done = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise NoAnswer(str(e))
    if done.returncode != 0:
        if "Invalid job id" in done.stderr:
            return None
        raise NoAnswer(done.stderr.strip())
    return done.stdout


def FromController(jobid):
    """(state, name, time limit), or None when the controller no longer knows the job."""
    out = Ask(["scontrol", "--oneliner", "show", "job", jobid])
    fields = dict(re.findall(r"(\w+)=(\S*)", out.splitlines()[0])) if out and out.strip() else {}
    if "JobState" not in fields:
        return None
    return fields["JobState"], fields.get("JobName", ""), fields.get("TimeLimit", "")


def FromAccounting(jobid):
    try:
        out = Ask(["sacct", "--noheader", "--parsable2", "--allocations", "--jobs", jobid,
                   "--format=State,JobName,Timelimit"])
    except NoAnswer:
        return None  # no accounting here
    lines = (out or "").strip().splitlines()
    if not lines:
        return None
    state, name, limit = (lines[0].split("|") + ["", ""])[:3]
    return state.split()[0], name, limit  # "CANCELLED by 0"


def State(jobid):
    for attempt in range(3):
        try:
            return FromController(jobid) or FromAccounting(jobid) or GONE
        except NoAnswer as e:
            last = e
            time.sleep(1 + attempt)
    raise last


def main(jobid):
    try:
        state, name, limit = State(jobid)
    except NoAnswer as e:
        print("halvorin status: the Slurm controller does not answer about job %s (%s); taken as running"
              % (jobid, e), file=sys.stderr)
        print("running")
        return 0
    if state in RUNNING:
        print("running")
    elif state == "COMPLETED":
        print("success")
    else:
        why = WHY.get(state, "no longer known to Slurm" if (state, name, limit) == GONE else state)
        if state == "TIMEOUT" and limit:
            why += ", " + limit
        print("halvorin status: Slurm job %s (%s) failed: %s" % (jobid, name or "?", why), file=sys.stderr)
        print("failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
