#!/usr/bin/env python3
"""Runs scripts/build-gate with small commands that record when they run, in a gate folder of
their own: the claims that run at once stay within the budget and the cores, a claim larger than
the budget still runs alone, a killed command gives its claim back, and the command's exit
status and arguments pass through."""

import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

GATE = pathlib.Path(__file__).resolve().parent.parent / "build-gate"

# Records its start and end in the log, then sleeps; the claim is its first argument.
RECORDER = r"""
import os, sys, time
log, claim, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
with open(log, "a") as f:
    f.write(f"start {time.monotonic()} {claim}\n")
time.sleep(seconds)
with open(log, "a") as f:
    f.write(f"end {time.monotonic()} {claim}\n")
"""


def peak_of(log):
    """Most claimed MiB and most commands running at any moment, from the recorded events."""
    events = []
    for line in pathlib.Path(log).read_text().splitlines():
        kind, at, claim = line.split()
        # An end at the same moment as a start counts first.
        events.append((float(at), 0 if kind == "end" else 1, int(claim)))
    running = claimed = peak_claim = peak_count = 0
    for _, is_start, claim in sorted(events):
        if is_start:
            running += 1
            claimed += claim
        else:
            running -= 1
            claimed -= claim
        peak_claim = max(peak_claim, claimed)
        peak_count = max(peak_count, running)
    return peak_claim, peak_count


class BuildGateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = pathlib.Path(self.tmp.name)
        self.recorder = self.dir / "recorder.py"
        self.recorder.write_text(RECORDER)
        self.log = self.dir / "log"

    def tearDown(self):
        self.tmp.cleanup()

    def env(self, budget, jobs, available_mib=1 << 20):
        # The machine's available memory is a file of the test's, so that the outcome does not
        # depend on the machine's load.
        meminfo = self.dir / "meminfo"
        meminfo.write_text(f"MemTotal:       {64 << 20} kB\nMemAvailable:   {available_mib << 10} kB\n")
        return dict(os.environ, KYR_BUILD_GATE_DIR=str(self.dir / "gate"), KYR_BUILD_GATE_MIB=str(budget),
                    KYR_BUILD_GATE_JOBS=str(jobs), KYR_BUILD_GATE_RESERVE_MIB="0",
                    KYR_BUILD_GATE_MEMINFO=str(meminfo))

    def gated(self, claim, seconds, env, *extra):
        return subprocess.Popen([sys.executable, str(GATE), str(claim), sys.executable, str(self.recorder),
                                 str(self.log), str(claim), str(seconds), *extra], env=env)

    def test_running_claims_stay_within_budget_and_cores(self):
        cases = [
            # budget MiB, cores, claims of the commands, most claimed at once, most running
            (1000, 8, [400] * 6, 800, 2),
            (1000, 2, [100] * 6, 200, 2),
            (1000, 8, [900, 100, 100, 900, 100], 1000, 3),
        ]
        for budget, jobs, claims, most_claimed, most_running in cases:
            with self.subTest(budget=budget, jobs=jobs, claims=claims):
                self.log.unlink(missing_ok=True)
                env = self.env(budget, jobs)
                procs = [self.gated(c, 0.3, env) for c in claims]
                for p in procs:
                    self.assertEqual(p.wait(timeout=60), 0)
                peak_claim, peak_count = peak_of(self.log)
                self.assertLessEqual(peak_claim, most_claimed)
                self.assertLessEqual(peak_count, most_running)
                # The gate lets commands run side by side when they fit.
                self.assertGreater(peak_count, 1)

    def test_young_claims_count_against_available_memory(self):
        # A budget for four, but the machine has room for one more than what just started: the
        # commands start one by one while each is young.
        env = self.env(4000, 8, available_mib=1500)
        procs = [self.gated(1000, 0.3, env) for _ in range(3)]
        for p in procs:
            self.assertEqual(p.wait(timeout=60), 0)
        self.assertEqual(peak_of(self.log)[1], 1)

    def test_claim_above_budget_runs_alone(self):
        env = self.env(500, 8)
        procs = [self.gated(2000, 0.2, env), self.gated(2000, 0.2, env), self.gated(100, 0.2, env)]
        for p in procs:
            self.assertEqual(p.wait(timeout=60), 0)
        self.assertEqual(peak_of(self.log)[1], 1)

    def test_killed_command_gives_its_claim_back(self):
        env = self.env(1000, 8)
        holder = self.gated(1000, 600, env)
        self.addCleanup(holder.kill)
        deadline = time.monotonic() + 30
        while not (self.log.exists() and "start" in self.log.read_text()):
            self.assertLess(time.monotonic(), deadline, "the first command never started")
            time.sleep(0.05)
        waiter = self.gated(1000, 0, env)
        self.addCleanup(waiter.kill)
        time.sleep(0.5)
        self.assertIsNone(waiter.poll(), "a second full claim started beside the first")
        holder.send_signal(signal.SIGKILL)
        holder.wait(timeout=30)
        self.assertEqual(waiter.wait(timeout=30), 0)

    def test_exit_status_and_arguments_pass_through(self):
        env = self.env(1000, 8)
        run = subprocess.run([sys.executable, str(GATE), "10", sys.executable, "-c",
                              "import sys; print(sys.argv[1:]); sys.exit(3)", "a b", "-o", "x.o"],
                             env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stdout.strip(), "['a b', '-o', 'x.o']")
        missing = subprocess.run([sys.executable, str(GATE), "10", str(self.dir / "no-such-compiler")],
                                 env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(missing.returncode, 127)
        self.assertIn("cannot run", missing.stderr)
        usage = subprocess.run([sys.executable, str(GATE), "lots", "true"], env=env, capture_output=True,
                               text=True, timeout=60)
        self.assertEqual(usage.returncode, 2)


if __name__ == "__main__":
    unittest.main()
