#!/usr/bin/python3
"""The workflow on the tests' own Slurm cluster, through its Snakemake profile as a user runs it: the gathered
peaks.csv and every row's result.json equal, byte for byte, those of a local `halvorin batch` of the same manifest
of the shared files, and the faults a cluster user meets end as they should (a job cancelled mid-way and the
workflow run again, a job over its time limit, bad rows, a row asking for more cores than a node has, a node
drained while jobs wait). Every run goes without USER in its environment.

Runs inside the cluster: tests/cluster/cluster.sh /usr/bin/python3 tests/cluster/workflow_test.py BUILD_DIR [CASE…]
"""
import csv
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from report import RunAndReport

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
HALVORIN = os.path.join(BUILD, "bin", "halvorin")
SLOW_HALVORIN = os.path.join(ROOT, "tests", "cluster", "slow-halvorin")
PROFILE = os.path.join(ROOT, "workflows", "profiles", "slurm")
SHARED = os.path.normpath(os.path.join(ROOT, "..", "shared", "data"))
# The nodes share this folder with the submitting host, as a cluster's shared file system.
WORK = tempfile.mkdtemp(prefix="halvorin-workflow-test.")

# One selection of each shared file and a second with settings of its own: file, start, end, columns.
REGIONS = [
    ("TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML", "0.712", "1.059", {}),
    ("TOFsulfasMS4GHzDualMode+DADSpectra+UVSignal272-NoProfile.mzML", "0.877", "2.644", {}),
    ("DOM_b.mzXML", "8.462", "8.64", {}),
    ("DOM_b.mzXML", "7.893", "8.32", {}),
    ("171103_PMA_TK_QC_04-4to5min.mzML", "4.625", "4.872", {}),
    ("171103_PMA_TK_QC_04-4to5min.mzML", "4.384", "4.625", {}),
    ("pol_switch_a.mzML", "3.497", "3.859", {"ms_level": "1", "polarity": "+"}),
    ("pol_switch_a.mzML", "3.849", "4.212", {"ms_level": "1", "polarity": "-"}),
    ("small.mzML", "0.145", "0.324", {}),
    ("small.mzML", "0.0", "0.5", {"MinMass": "300", "MaxMass": "800"}),
    ("centroided1.mzML", "0.018", "0.864", {}),
    ("centroided1.mzML", "0.764", "0.948", {}),
    ("orbitrap_300-600mz.mzML", "14.278", "15.243", {}),
    ("orbitrap_300-600mz.mzML", "15.921", "18.592", {}),
    ("RawCentriodCidWithMsLevelInRefParamGroup.mzML", "1.742", "1.758", {}),
    ("RawCentriodCidWithMsLevelInRefParamGroup.mzML", "1.666", "1.834",
     {"MinMass": "50", "MaxMass": "190", "BPCThreshold": "1000", "massTol": "0.02"}),
    ("GNPSExport_mzml1.mzML", "3.726", "3.886", {}),
    ("GNPSExport_mzml1.mzML", "4.158", "4.989", {}),
    ("20150710_3um_AGP_001_29_30.preprocessed.mzML.gz", "29.583", "29.821", {}),
    ("20150710_3um_AGP_001_29_30.preprocessed.mzML.gz", "29.423", "29.977", {"MinMass": "400", "MaxMass": "2000"}),
]
# Each with a label of its own, the same in every manifest: stem-R1, stem-R2.
REGIONS = [(file, start, end, dict(columns, label="%s-R%d" % (file.split(".")[0], 1 + i % 2)))
           for i, (file, start, end, columns) in enumerate(REGIONS)]
COLUMNS = ["file", "start", "end", "ms_level", "polarity", "label", "MinMass", "MaxMass", "BPCThreshold", "massTol"]


def Environment(**more):
    environment = {k: v for k, v in os.environ.items() if k != "USER"}
    # Snakemake asks for its jobs' states every second instead of every ten when CI is "true".
    environment.update(PELMORIX_STORE=os.path.join(WORK, "store.ini"), CI="true", HALVORIN_TEST_PROGRAM=HALVORIN)
    environment.update(more)
    return environment


def WriteManifest(name, rows):
    """rows: (file, start, end, columns); a file without a folder is a shared one. Returns the path."""
    path = os.path.join(WORK, name)
    with open(path, "w") as manifest:
        manifest.write("\t".join(COLUMNS) + "\n")
        for file, start, end, columns in rows:
            cells = dict(columns, file=os.path.join(SHARED, file), start=start, end=end)
            manifest.write("\t".join(cells.get(column, "") for column in COLUMNS) + "\n")
    return path


def Labels(rows):
    return [columns.get("label", "") for _, _, _, columns in rows]


class Workflow:
    """One run of `snakemake --profile workflows/profiles/slurm` with its own working folder, in the
    background."""

    def __init__(self, name, manifest, program=HALVORIN, config=(), **environment):
        self.folder = os.path.join(WORK, name)
        self.out = os.path.join(self.folder, "out")
        os.makedirs(self.folder, exist_ok=True)
        self.log_path = tempfile.mktemp(prefix="snakemake-", suffix=".log", dir=self.folder)
        command = ["snakemake", "--profile", PROFILE, "--directory", os.path.join(self.folder, "work"),
                   "--config", "manifest=" + manifest, "out=" + self.out, "halvorin=" + program] + list(config)
        with open(self.log_path, "w") as log:
            # From the project's folder: the profile names the Snakefile from there.
            self.process = subprocess.Popen(command, cwd=ROOT, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=subprocess.STDOUT, env=Environment(**environment))

    def Wait(self, seconds):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.Stop()
            raise AssertionError("the workflow did not end within %d s:\n%s" % (seconds, self.Log()))

    def Stop(self):
        # Ctrl-C: Snakemake cancels its jobs (TERM would wait for them).
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def Log(self):
        with open(self.log_path) as log:
            return log.read()

    def JobIds(self):
        return re.findall(r"with external jobid '(\d+)'", self.Log())

    def Jobs(self):
        """{label: Slurm job id} of the rows submitted so far."""
        jobs, label = {}, None
        for line in self.Log().splitlines():
            found = re.match(r"\s*wildcards: label=(\S+)", line)
            label = found.group(1) if found else label
            submitted = re.search(r"with external jobid '(\d+)'", line)
            if submitted and label:
                jobs[label] = submitted.group(1)
        return jobs

    def Queue(self):
        """{job id: state} of this workflow's jobs that Slurm still holds."""
        ids = self.JobIds()
        if not ids:
            return {}
        text = subprocess.run(["squeue", "--noheader", "--jobs=" + ",".join(ids), "--format=%i %T"],
                              stdout=subprocess.PIPE, text=True).stdout
        return dict(line.split() for line in text.splitlines())

    def Summary(self):
        with open(os.path.join(self.out, "summary.tsv")) as summary:
            return {row["label"]: row for row in csv.DictReader(summary, delimiter="\t")}


def Run(name, manifest, seconds=120, **options):
    flow = Workflow(name, manifest, **options)
    return flow, flow.Wait(seconds)


def Job(jobid):
    text = subprocess.run(["scontrol", "--oneliner", "show", "job", jobid], stdout=subprocess.PIPE, text=True,
                          check=True).stdout
    return dict(re.findall(r"(\w+)=(\S*)", text))


def WaitFor(what, condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.2)
    raise AssertionError("waited %d s for %s" % (seconds, what))


def Read(path):
    with open(path, "rb") as file:
        return file.read()


def PeaksOf(path, labels):
    """The header and the lines of those rows."""
    lines = Read(path).decode().splitlines(keepends=True)
    return lines[0] + "".join(line for line in lines[1:] if line.split(",")[0] in labels)


MANIFEST = None
REFERENCE = os.path.join(WORK, "batch")
# The slow row of the time-limit case runs while the other cases do: it has to outlive its minute.
TIME_LIMIT = {}
# So does a job requeued as when its node fails, which Slurm holds before it starts again.
REQUEUE = {}


def setUpModule():
    global MANIFEST
    environment = Environment()
    subprocess.run([HALVORIN, "register"], env=environment, check=True, stdout=subprocess.DEVNULL)
    MANIFEST = WriteManifest("runs.tsv", REGIONS)
    batch = subprocess.run([HALVORIN, "batch", MANIFEST, "--out", REFERENCE, "--jobs", "2", "--quiet"],
                           env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
    assert batch.returncode == 0, batch.stdout
    limited = WriteManifest("limited.tsv", REGIONS[2:5])
    TIME_LIMIT["slow"] = Labels(REGIONS[2:5])[1]
    TIME_LIMIT["labels"] = Labels(REGIONS[2:5])
    TIME_LIMIT["flow"] = Workflow("time-limit", limited, program=SLOW_HALVORIN,
                                  config=["threads=1", "mem_mb=900", "runtime_min=1"],
                                  HALVORIN_TEST_SLOW_ROW=TIME_LIMIT["slow"], HALVORIN_TEST_SLOW_SECONDS="600",
                                  HALVORIN_TEST_SLOW_TRAP="1")
    REQUEUE["rows"] = REGIONS[8:11]
    REQUEUE["victim"] = Labels(REQUEUE["rows"])[1]
    REQUEUE["flow"] = Workflow("requeued", WriteManifest("requeued.tsv", REQUEUE["rows"]), program=SLOW_HALVORIN,
                               config=["threads=1", "mem_mb=900"], HALVORIN_TEST_SLOW_ROW=REQUEUE["victim"],
                               HALVORIN_TEST_SLOW_SECONDS="8")
    REQUEUE["thread"] = threading.Thread(target=Requeue, args=(REQUEUE["flow"], REQUEUE["victim"]))
    REQUEUE["thread"].start()


def Requeue(flow, victim):
    # As when its node fails: Slurm ends the job and queues it again under the same id.
    try:
        def Running():
            jobid = flow.Jobs().get(victim)
            started = os.path.exists(os.path.join(flow.out, victim, "stderr.txt"))
            return jobid if started and flow.Queue().get(jobid) == "RUNNING" else None

        jobid = WaitFor("the slow row's job to run", Running)
        subprocess.run(["scontrol", "requeue", jobid], check=True)
        REQUEUE["jobid"] = jobid
    except (AssertionError, subprocess.CalledProcessError) as e:
        REQUEUE["error"] = str(e)


def tearDownModule():
    for flow in (TIME_LIMIT.get("flow"), REQUEUE.get("flow")):
        if flow and flow.process.poll() is None:
            flow.Stop()
    if os.environ.get("HALVORIN_TEST_KEEP") == "1":
        print("test folder kept: " + WORK)
    else:
        shutil.rmtree(WORK, ignore_errors=True)


class OnTheCluster(unittest.TestCase):
    maxDiff = None

    def assertSameAsTheBatch(self, flow, labels):
        for label in labels:
            self.assertEqual(Read(os.path.join(flow.out, label, "result.json")),
                             Read(os.path.join(REFERENCE, label, "result.json")), label)

    def test_the_gathered_tables_equal_a_local_batch(self):
        flow, code = Run("clean", MANIFEST, config=["threads=1", "mem_mb=900"])
        self.assertEqual(code, 0, flow.Log())
        self.assertEqual(Read(os.path.join(flow.out, "peaks.csv")), Read(os.path.join(REFERENCE, "peaks.csv")))
        self.assertSameAsTheBatch(flow, Labels(REGIONS))
        ours, theirs = flow.Summary(), {}
        with open(os.path.join(REFERENCE, "summary.tsv")) as summary:
            theirs = {row["label"]: row for row in csv.DictReader(summary, delimiter="\t")}
        self.assertEqual({k: {c: v for c, v in r.items() if c != "seconds"} for k, r in ours.items()},
                         {k: {c: v for c, v in r.items() if c != "seconds"} for k, r in theirs.items()})
        # One job per row, spread over both nodes, each with the cores, memory and time it asked for.
        jobs = [Job(jobid) for jobid in flow.JobIds()]
        self.assertEqual(len(jobs), len(REGIONS))
        self.assertEqual({job["NodeList"] for job in jobs}, {"n1", "n2"})
        for job in jobs:
            self.assertEqual((job["JobState"], job["NumCPUs"], job["MinMemoryNode"], job["TimeLimit"]),
                             ("COMPLETED", "1", "900M", "00:30:00"), job["JobName"])

    def test_a_job_cancelled_midway_is_done_again_and_only_it(self):
        labels = Labels(REGIONS)
        victim = labels[12]
        flow = Workflow("cancelled", MANIFEST, program=SLOW_HALVORIN, config=["threads=1", "mem_mb=900"],
                        HALVORIN_TEST_SLOW_ROW=victim, HALVORIN_TEST_SLOW_SECONDS="300")
        name = "halvorin-row-" + victim

        def Running():
            jobid = flow.Jobs().get(victim)
            started = os.path.exists(os.path.join(flow.out, victim, "stderr.txt"))
            return jobid if started and flow.Queue().get(jobid) == "RUNNING" else None

        jobid = WaitFor("the slow row's job to run", Running)
        subprocess.run(["scancel", jobid], check=True)
        self.assertNotEqual(flow.Wait(120), 0, flow.Log())
        self.assertIn("Slurm job %s (%s) failed: cancelled" % (jobid, name), flow.Log())
        summary = flow.Summary()
        self.assertNotEqual(summary[victim]["status"], "done")
        self.assertEqual({label for label, row in summary.items() if row["status"] != "done"}, {victim})
        self.assertFalse(os.path.exists(os.path.join(flow.out, victim, ".workflow-done")))
        records = {label: os.stat(os.path.join(flow.out, label, "row.json")).st_mtime_ns
                   for label in labels if label != victim}

        again = Workflow("cancelled", MANIFEST, program=SLOW_HALVORIN, config=["threads=1", "mem_mb=900"])
        self.assertEqual(again.Wait(120), 0, again.Log())
        self.assertEqual(list(again.Jobs()), [victim], "only the cancelled row runs again")
        self.assertEqual({label: os.stat(os.path.join(flow.out, label, "row.json")).st_mtime_ns
                          for label in records}, records)
        self.assertEqual(Read(os.path.join(flow.out, "peaks.csv")), Read(os.path.join(REFERENCE, "peaks.csv")))
        self.assertSameAsTheBatch(flow, labels)

    def test_a_requeued_job_runs_its_row_again(self):
        flow, rows = REQUEUE["flow"], REQUEUE["rows"]
        REQUEUE["thread"].join(timeout=120)
        self.assertIn("jobid", REQUEUE, REQUEUE.get("error"))
        self.assertEqual(flow.Wait(240), 0, flow.Log())
        self.assertEqual((Job(REQUEUE["jobid"])["JobState"], Job(REQUEUE["jobid"])["Restarts"]), ("COMPLETED", "1"))
        self.assertEqual(Read(os.path.join(flow.out, "peaks.csv")).decode(),
                         PeaksOf(os.path.join(REFERENCE, "peaks.csv"), set(Labels(rows))))
        self.assertSameAsTheBatch(flow, Labels(rows))

    def test_bad_rows_are_recorded_and_the_others_finish(self):
        rows = [REGIONS[2], ("missing.mzML", "1", "2", {"label": "missing"}), REGIONS[8],
                ("small.mzML", "5", "6", {"label": "outside"})]
        manifest = WriteManifest("bad.tsv", rows)
        good, missing, outside = Labels(rows)[0], "missing", "outside"
        flow, code = Run("bad", manifest, config=["threads=1", "mem_mb=900"])
        self.assertNotEqual(code, 0, flow.Log())
        summary = flow.Summary()
        self.assertEqual({label: row["status"] for label, row in summary.items()},
                         {good: "done", missing: "failed", Labels(rows)[2]: "done", outside: "failed"})
        self.assertIn("missing.mzML", summary[missing]["error"])
        self.assertIn("error 33: No base peaks were found", summary[outside]["error"])
        self.assertIn("2 of 4 rows not done", flow.Log())
        self.assertSameAsTheBatch(flow, [good, Labels(rows)[2]])
        self.assertEqual(Read(os.path.join(flow.out, "peaks.csv")).decode(),
                         PeaksOf(os.path.join(REFERENCE, "peaks.csv"), {good, Labels(rows)[2]}))

        # A manifest that is not sound sends no job at all, and says where it is wrong.
        broken = WriteManifest("broken.tsv", [REGIONS[2], ("small.mzML", "0.4", "0.1", {})])
        flow, code = Run("broken", broken, config=["threads=1", "mem_mb=900"])
        self.assertNotEqual(code, 0)
        self.assertIn("line 3, column end", flow.Log())
        self.assertEqual(flow.JobIds(), [])

    def test_a_job_the_cluster_cannot_take_is_refused_at_submission(self):
        manifest = WriteManifest("one.tsv", REGIONS[2:3])
        cases = [
            # The workflow's default of 4 engine threads, on nodes of 2 cores.
            ([], "asks for 4 cores and 1000 MB: no node of the partition has that many"),
            (["threads=1", "mem_mb=900", "--default-resources", "slurm_partition='nosuch'"], "invalid partition"),
        ]
        for i, (options, said) in enumerate(cases):
            with self.subTest(options=options):
                flow, code = Run("refused-%d" % i, manifest, seconds=60, config=options)
                self.assertNotEqual(code, 0)
                self.assertIn(said, flow.Log())
                self.assertEqual(flow.JobIds(), [])

    def test_a_job_over_its_time_limit_is_reported_and_the_others_finish(self):
        flow, slow = TIME_LIMIT["flow"], TIME_LIMIT["slow"]
        self.assertNotEqual(flow.Wait(240), 0, flow.Log())
        self.assertRegex(flow.Log(), r"Slurm job \d+ \(halvorin-row-%s\) failed: over its time limit" % slow)
        summary = flow.Summary()
        self.assertEqual({label: row["status"] for label, row in summary.items()},
                         {label: "interrupted" if label == slow else "done" for label in TIME_LIMIT["labels"]},
                         "%s\n%s" % (summary[slow], Read(os.path.join(flow.out, slow, "row.json"))))
        self.assertFalse(os.path.exists(os.path.join(flow.out, slow, ".workflow-done")))
        logs = os.path.join(flow.folder, "work", ".snakemake", "slurm-logs")
        said = "".join(open(os.path.join(logs, name)).read() for name in os.listdir(logs) if slow in name)
        self.assertIn("DUE TO TIME LIMIT", said)
        finished = set(TIME_LIMIT["labels"]) - {slow}
        self.assertSameAsTheBatch(flow, finished)
        self.assertEqual(Read(os.path.join(flow.out, "peaks.csv")).decode(),
                         PeaksOf(os.path.join(REFERENCE, "peaks.csv"), finished))

    def test_jobs_waiting_when_a_node_is_drained_run_on_the_other(self):
        flow = Workflow("drained", MANIFEST, program=SLOW_HALVORIN, config=["threads=1", "mem_mb=900"],
                        HALVORIN_TEST_SLOW_ROW="*", HALVORIN_TEST_SLOW_SECONDS="1")
        WaitFor("jobs waiting for a node", lambda: "PENDING" in flow.Queue().values())
        subprocess.run(["scontrol", "update", "NodeName=n1", "State=DRAIN", "Reason=cluster test"], check=True)
        try:
            waiting = [jobid for jobid, state in flow.Queue().items() if state == "PENDING"]
            self.assertEqual(flow.Wait(180), 0, flow.Log())
            self.assertNotEqual(waiting, [], "no job waited when the node was drained")
            self.assertEqual({Job(jobid)["NodeList"] for jobid in waiting}, {"n2"})
            state = subprocess.run(["sinfo", "--noheader", "--nodes=n1", "--format=%t"], stdout=subprocess.PIPE,
                                   text=True).stdout.strip()
            self.assertEqual(state, "drain")
        finally:
            subprocess.run(["scontrol", "update", "NodeName=n1", "State=RESUME"], check=True)
        self.assertEqual(Read(os.path.join(flow.out, "peaks.csv")), Read(os.path.join(REFERENCE, "peaks.csv")))


def RowProcess(folder):
    """The pid of the slow wrapper running the row whose --out is `folder`, or None."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as file:
                arguments = file.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if any(a.endswith("slow-halvorin") for a in arguments[:2]) and folder in arguments:
            return int(pid)
    return None


class OnOneMachine(unittest.TestCase):
    """Snakemake's own local jobs: no scheduler tells it that a row was killed, the row itself must."""

    def test_a_row_ended_by_a_signal_fails_its_job_and_runs_again(self):
        rows = REGIONS[2:4]
        manifest = WriteManifest("local.tsv", rows)
        slow = Labels(rows)[1]
        for sent, trap in ((signal.SIGTERM, "1"), (signal.SIGKILL, "")):
            with self.subTest(signal=sent.name):
                folder = os.path.join(WORK, "local-" + sent.name)
                out = os.path.join(folder, "out")
                command = ["snakemake", "-s", os.path.join(ROOT, "workflows", "Snakefile"), "--cores", "2",
                           "--directory", os.path.join(folder, "work"), "--config", "manifest=" + manifest,
                           "out=" + out, "halvorin=" + SLOW_HALVORIN]
                with open(os.path.join(folder + ".log"), "w") as log:
                    flow = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                            env=Environment(HALVORIN_TEST_SLOW_ROW=slow, HALVORIN_TEST_SLOW_SECONDS="300",
                                                            HALVORIN_TEST_SLOW_TRAP=trap))
                os.kill(WaitFor("the slow row to run", lambda: RowProcess(os.path.join(out, slow))), sent)
                self.assertNotEqual(flow.wait(timeout=60), 0)
                self.assertFalse(os.path.exists(os.path.join(out, slow, ".workflow-done")))
                again = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True, env=Environment(), timeout=120)
                self.assertEqual(again.returncode, 0, again.stdout)
                self.assertEqual(Read(os.path.join(out, slow, "result.json")),
                                 Read(os.path.join(REFERENCE, slow, "result.json")))
                self.assertEqual(Read(os.path.join(out, "peaks.csv")).decode(),
                                 PeaksOf(os.path.join(REFERENCE, "peaks.csv"), set(Labels(rows))))


def Suite():
    # The time-limit and requeue cases late: their workflows have run alongside the others since the start. The
    # drained node when nothing else needs n1.
    order = ["test_the_gathered_tables_equal_a_local_batch", "test_a_job_cancelled_midway_is_done_again_and_only_it",
             "test_bad_rows_are_recorded_and_the_others_finish",
             "test_a_job_the_cluster_cannot_take_is_refused_at_submission",
             "test_a_job_over_its_time_limit_is_reported_and_the_others_finish",
             "test_jobs_waiting_when_a_node_is_drained_run_on_the_other", "test_a_requeued_job_runs_its_row_again"]
    chosen = sys.argv[2:]  # names of cases to run alone, for a closer look
    cases = [OnTheCluster(name) for name in order] + [OnOneMachine("test_a_row_ended_by_a_signal_fails_its_job_and_runs_again")]
    return unittest.TestSuite(case for case in cases if not chosen or case._testMethodName in chosen)


if __name__ == "__main__":
    if not os.path.isdir(SHARED):
        print("skipped: the shared data folder %s is absent" % SHARED)
        sys.exit(0)
    sys.exit(RunAndReport("cluster workflow", Suite()))
