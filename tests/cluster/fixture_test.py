#!/usr/bin/python3
"""tests/cluster/cluster.sh itself: its cluster runs a job on each node, and a signal to it, even KILL, leaves no
process of it behind (neither daemons nor the jobs) and removes its folder.

Run as root, outside any cluster: /usr/bin/python3 tests/cluster/fixture_test.py
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from report import RunAndReport

CLUSTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cluster.sh")

# Inside the cluster: one job on each node, each sleeping; once both run, what the test needs to know goes into
# the file named by $1, and the command waits to be ended.
HOLD = r"""
set -eu
for node in n1 n2; do
    sbatch --quiet --nodelist=$node --output=/dev/null --wrap='sleep 300'
done
for _ in $(seq 300); do
    [ "$(squeue --noheader --states=RUNNING | wc -l)" = 2 ] && break
    sleep 0.1
done
echo "$(readlink /proc/self/ns/pid) $HALVORIN_CLUSTER_DIR $(squeue --noheader --format=%N --states=RUNNING | sort | tr '\n' ' ')" >"$1.part"
mv "$1.part" "$1"
sleep 600
"""


def ProcessesIn(namespace):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/ns/pid" % pid) == namespace:
                found.append(pid)
        except OSError:
            pass
    return found


class ClusterFixture(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="halvorin-fixture-test.")
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def Hold(self):
        ready = tempfile.mktemp(dir=self.scratch)
        process = subprocess.Popen([CLUSTER, "bash", "-c", HOLD, "hold", ready], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            self.assertIsNone(process.poll(), "the cluster ended before its jobs ran")
            self.assertLess(time.monotonic(), deadline, "the jobs did not run within 60 s")
            time.sleep(0.1)
        with open(ready) as file:
            namespace, folder, *nodes = file.read().split()
        return process, namespace, folder, nodes

    def AssertNothingLeft(self, namespace):
        deadline = time.monotonic() + 30
        while ProcessesIn(namespace) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(ProcessesIn(namespace), [], "processes of the cluster left behind")

    def test_a_signal_ends_every_process_and_removes_the_folder(self):
        for sent, code in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sent.name):
                process, namespace, folder, nodes = self.Hold()
                self.assertEqual(nodes, ["n1", "n2"])
                self.assertGreater(len(ProcessesIn(namespace)), 5)
                process.send_signal(sent)
                self.assertEqual(process.wait(timeout=60), code)
                self.AssertNothingLeft(namespace)
                self.assertFalse(os.path.exists(folder))

    def test_killed_outright_it_still_tears_down(self):
        process, namespace, folder, _ = self.Hold()
        process.kill()
        process.wait(timeout=10)
        # The teardown goes on without its caller.
        self.AssertNothingLeft(namespace)
        self.assertFalse(os.path.exists(folder))

    def test_the_command_s_exit_code_is_the_script_s(self):
        for command, code in ((["true"], 0), (["sh", "-c", "exit 7"], 7)):
            with self.subTest(command=command):
                self.assertEqual(subprocess.run([CLUSTER] + command, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode,
                                 code)


if __name__ == "__main__":
    sys.exit(RunAndReport("cluster fixture", unittest.defaultTestLoader.loadTestsFromTestCase(ClusterFixture)))
