#!/usr/bin/python3
"""A 10,000-run campaign two ways on this machine: locally with -j at the core count, and
as a Slurm array job (the project's sbatch file) on a private controller and node started
here as the Slurm test starts them; then merged. Prints runs per second and the peak
memory of the campaign's own process (its VmHWM, sampled until it ends; the runs are
processes of their own). Every process runs inside a pids cgroup. Needs root and
scripts/install-deps.sh slurm for the Slurm half; without them that half is skipped.

    bench/campaign_scale.py BUILD_DIR [--runs 10000] [--jobs N] [--tasks 3]   (Debian python3)
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import test_slurm_campaign as slurm  # noqa: E402  (the cluster the test starts)

SCENARIO = """end: 30s
buses:
  - {{name: body, database: "{examples}/body.dbc"}}
nodes:
  Gateway: {{actions: [{{at: 100ms, call: Nm_NetworkRequest}}, {{at: 12s, call: Nm_NetworkRelease}}]}}
  BodyCtrl: {{actions: [{{at: 300ms, call: Nm_NetworkRequest}}, {{at: 13s, call: Nm_NetworkRelease}}]}}
  DoorFL: {{actions: [{{at: 5s, call: Nm_NetworkRequest}}, {{at: 9s, call: Nm_NetworkRelease}}]}}
  Climate: {{actions: [{{at: 1s, call: Nm_NetworkRequest}}, {{at: 15s, call: Nm_NetworkRelease}}]}}
sweep:
  jitter: {{actions: 50ms}}
  seeds: {{first: 1, count: {runs}}}
invariants: [nm]
expect:
  - {{all_asleep: true}}
"""


def timed(args, bound, env=None, cwd=None):
    """Seconds and the peak memory (KB) of the process itself."""
    start = time.monotonic()
    # Into files, not pipes: a merge prints a line per run, more than a pipe holds.
    out_file = tempfile.TemporaryFile("w+")
    err_file = tempfile.TemporaryFile("w+")
    process = subprocess.Popen(args, preexec_fn=bound.enter, env=env, cwd=cwd,
                               stdout=out_file, stderr=err_file, text=True)
    peak = 0
    while process.poll() is None:
        try:
            for line in Path(f"/proc/{process.pid}/status").read_text().splitlines():
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.05)
    seconds = time.monotonic() - start
    out_file.seek(0)
    err_file.seek(0)
    return seconds, peak, process.returncode, out_file.read(), err_file.read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=10000)
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--tasks", type=int, default=3)
    options = parser.parse_args()
    sim = str(Path(options.build).resolve() / "sim" / "cli" / "kavrel-sim")
    slurm.SIM = sim
    work = Path(tempfile.mkdtemp(prefix="kavrel-scale-"))
    bound = slurm.ProcessBound(1024)
    cluster = None
    try:
        scenario = work / "body-sweep.yaml"
        scenario.write_text(SCENARIO.format(examples=ROOT / "examples", runs=options.runs))
        seconds, peak, code, out, err = timed(
            [sim, str(scenario), "--out", "local", "--no-outputs", "--quiet", "-j",
             str(options.jobs)], bound, cwd=work)
        print(f"local: {options.runs} runs, -j {options.jobs}: {seconds:.1f} s, "
              f"{options.runs / seconds:.0f} runs/s, campaign process peak {peak / 1024:.1f} MB "
              f"(exit {code}; {out.strip().splitlines()[-1] if out.strip() else err})", flush=True)

        if os.geteuid() != 0 or shutil.which("slurmctld") is None:
            print("slurm: skipped (needs root and scripts/install-deps.sh slurm)")
            return
        per_task = max(1, options.jobs // options.tasks)
        (work / "cluster").mkdir()
        cluster = slurm.Cluster(work / "cluster", bound, cpus=per_task * options.tasks)
        why = cluster.start()
        if why:
            print("slurm: skipped: " + why)
            return
        print(f"slurm: controller and node up; submitting {options.tasks} tasks", flush=True)
        env = dict(cluster.env, KAVREL_OUT=str(work / "array"), KAVREL_JOBS=str(per_task))
        seconds, _, code, out, err = timed(
            ["sbatch", "--wait", f"--array=1-{options.tasks}", f"--cpus-per-task={per_task}",
             f"--chdir={work}", str(ROOT / "sim" / "campaign" / "kavrel-campaign.sbatch"),
             str(scenario), "--no-outputs"], bound, env=env, cwd=work)
        merge_seconds, merge_peak, merge_code, merge_out, _ = timed(
            [sim, "merge", str(work / "array")], bound, cwd=work)
        print(f"slurm: {options.runs} runs, array of {options.tasks} tasks x -j {per_task}: "
              f"{seconds:.1f} s from sbatch to its return, {options.runs / seconds:.0f} runs/s "
              f"(sbatch exit {code}{'; ' + err.strip() if code else ''}); merge {merge_seconds:.1f} s, "
              f"peak {merge_peak / 1024:.1f} MB: {merge_out.strip().splitlines()[-1]}")
    finally:
        if cluster:
            cluster.stop()
        bound.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
