#!/usr/bin/python3
"""The profile's status command (workflows/profiles/slurm/status.py) on the answers Slurm's commands give, from
stand-ins for scontrol and sacct: what Snakemake is told and what the user reads.

Run anywhere: /usr/bin/python3 tests/cluster/status_test.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

from report import RunAndReport

STATUS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "workflows",
                      "profiles", "slurm", "status.py")


def StandIn(folder, name, out, err="", code=0):
    path = os.path.join(folder, name)
    with open(path, "w") as script:
        script.write("#!/bin/sh\nprintf '%%s' '%s'\nprintf '%%s' '%s' >&2\nexit %d\n" % (out, err, code))
    os.chmod(path, 0o755)


class Status(unittest.TestCase):
    def Ask(self, scontrol, sacct=("", "Slurm accounting storage is disabled", 1)):
        with tempfile.TemporaryDirectory() as folder:
            StandIn(folder, "scontrol", *scontrol)
            StandIn(folder, "sacct", *sacct)
            environment = dict(os.environ, PATH=folder + ":" + os.environ["PATH"])
            done = subprocess.run([sys.executable, STATUS, "41"], env=environment, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout, done.stderr

    def test_the_controller_s_states(self):
        line = "JobId=41 JobName=halvorin-row-a UserId=root(0) JobState=%s Reason=None TimeLimit=00:01:00 Dependency=(null)"
        cases = [("PENDING", "running\n", ""), ("RUNNING", "running\n", ""), ("COMPLETING", "running\n", ""),
                 ("REQUEUED", "running\n", ""), ("COMPLETED", "success\n", ""),
                 ("TIMEOUT", "failed\n", "Slurm job 41 (halvorin-row-a) failed: over its time limit (runtime_min), 00:01:00"),
                 ("CANCELLED", "failed\n", "failed: cancelled"), ("OUT_OF_MEMORY", "failed\n", "over its memory"),
                 ("NODE_FAIL", "failed\n", "its node failed"), ("FAILED", "failed\n", "exited non-zero")]
        for state, told, said in cases:
            with self.subTest(state=state):
                out, err = self.Ask((line % state,))
                self.assertEqual(out, told)
                self.assertIn(said, err)

    def test_a_job_the_controller_forgot(self):
        forgotten = ("", "slurm_load_jobs error: Invalid job id specified", 1)
        # The accounting still knows it.
        self.assertEqual(self.Ask(forgotten, ("COMPLETED|halvorin-row-a|00:30:00\n",))[0], "success\n")
        self.assertEqual(self.Ask(forgotten, ("CANCELLED by 0|halvorin-row-a|00:30:00\n",))[0], "failed\n")
        # No accounting: its row runs again rather than count as done.
        out, err = self.Ask(forgotten)
        self.assertEqual(out, "failed\n")
        self.assertIn("no longer known to Slurm", err)

    def test_a_controller_that_does_not_answer_leaves_the_job_running(self):
        out, err = self.Ask(("", "Unable to contact slurm controller (connect failure)", 1))
        self.assertEqual(out, "running\n")
        self.assertIn("does not answer about job 41", err)


if __name__ == "__main__":
    sys.exit(RunAndReport("cluster status", unittest.defaultTestLoader.loadTestsFromTestCase(Status)))
