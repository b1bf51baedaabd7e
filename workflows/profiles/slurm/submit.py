#!/usr/bin/env python3
"""Submits one job of the workflow to Slurm and prints its job id: Snakemake's --cluster command of this profile.

The job asks for exactly its threads (cores), its mem_mb (a job without --mem takes a whole node's memory) and its
runtime in minutes as its time limit, and may be requeued (a node that fails sends the row back to the queue).
Resources slurm_partition and slurm_account, when set (--default-resources), name the partition and account;
anything else a site needs comes from sbatch's own SBATCH_* variables. The options go to sbatch as a list, never
through a shell. Its log is .snakemake/slurm-logs/NAME-JOBID.log in the workflow's folder.
"""
import json
import os
import re
import subprocess
import sys


def ReadJobProperties(jobscript):
    # Snakemake writes them into the job script as "# properties = JSON".
    with open(jobscript) as script:
        for line in script:
            found = re.match(r"# properties = (.*)", line)
            if found:
                return json.loads(found.group(1))
    raise SystemExit("%s: no job properties in %s" % (sys.argv[0], jobscript))


def Name(job):
    label = job.get("wildcards", {}).get("label")
    return "halvorin-" + str(job.get("rule", job.get("groupid", "job"))) + ("-" + label if label else "")


def SbatchArguments(job, logs):
    resources = job.get("resources", {})
    name = Name(job)
    arguments = ["sbatch", "--parsable", "--job-name=" + name, "--requeue",
                 "--cpus-per-task=%d" % int(job.get("threads", 1)),
                 "--mem=%dM" % int(resources.get("mem_mb", 1000)),
                 "--output=" + os.path.join(logs, name + "-%j.log")]
    if "runtime" in resources:
        arguments.append("--time=%d" % int(resources["runtime"]))
    for resource, option in (("slurm_partition", "--partition"), ("slurm_account", "--account")):
        if resources.get(resource):
            arguments.append(option + "=" + str(resources[resource]))
    return arguments


def main(jobscript):
    job = ReadJobProperties(jobscript)
    logs = os.path.abspath(os.path.join(".snakemake", "slurm-logs"))
    os.makedirs(logs, exist_ok=True)
    arguments = SbatchArguments(job, logs) + [jobscript]
    submitted = subprocess.run(arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    if submitted.returncode != 0:
        sys.stderr.write(submitted.stderr)
        if "node configuration" in submitted.stderr or "memory" in submitted.stderr.lower():
            sys.stderr.write("%s asks for %s cores and %s MB: no node of the partition has that many; pass "
                             "--config threads=N mem_mb=M that fit one node\n"
                             % (Name(job), job.get("threads"), job.get("resources", {}).get("mem_mb")))
        return submitted.returncode
    # --parsable prints "ID" or "ID;CLUSTER".
    print(submitted.stdout.strip().split(";")[0])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[-1]))
