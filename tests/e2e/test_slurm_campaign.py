"""A kavrel-sim campaign as a Slurm array job on a real Slurm: a controller, a node daemon
and munge, configured and started by this test on this machine under a private folder,
and stopped however it ends. The campaign (63 runs) runs as an array of 3 tasks with the
project's sbatch file, is merged, and is compared with the same campaign run locally with
-j: the same planned runs, the same outcomes, the same bytes in every run's outputs.

Needs root (the daemons run as root with a private munge key) and Debian's slurmctld,
slurmd, slurm-client and munge (scripts/install-deps.sh slurm); without them, or when a
daemon does not come up, the test is skipped saying exactly why. Every process it starts
(daemons, jobs, campaigns) runs in a pids cgroup of its own where the system offers one.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

SIM = os.environ.get("KAVREL_SIM", "")
SBATCH_FILE = os.environ.get("KAVREL_SBATCH_FILE", "")
RACE = os.environ.get("KAVREL_RACE", "")
NODE = "kavrelnode"
MAX_PROCESSES = 512


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ProcessBound:
    """A pids cgroup (v1 or v2) that the test's processes are started into."""

    def __init__(self, limit):
        self.path = None
        name = f"kavrel-test-slurm-{os.getpid()}"
        for base in ("/sys/fs/cgroup/pids", "/sys/fs/cgroup"):
            if not os.path.exists(f"{base}/cgroup.procs"):
                continue
            if base == "/sys/fs/cgroup":
                try:
                    if "pids" not in Path(f"{base}/cgroup.subtree_control").read_text():
                        continue
                except OSError:
                    continue
            try:
                os.mkdir(f"{base}/{name}")
                Path(f"{base}/{name}/pids.max").write_text(str(limit))
                self.path = f"{base}/{name}"
                break
            except OSError:
                continue

    def enter(self):
        """For preexec_fn: the new process joins the bound before it runs anything."""
        if self.path:
            with open(f"{self.path}/cgroup.procs", "w") as f:
                f.write(str(os.getpid()))

    def members(self):
        if not self.path:
            return []
        return [int(p) for p in Path(f"{self.path}/cgroup.procs").read_text().split()]

    def hit(self):
        if not self.path:
            return False
        m = re.search(r"max (\d+)", Path(f"{self.path}/pids.events").read_text())
        return bool(m and int(m.group(1)) > 0)

    def close(self):
        if not self.path:
            return
        for _ in range(100):
            left = self.members()
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
        try:
            os.rmdir(self.path)
        except OSError:
            pass


class Cluster:
    """slurmctld, one slurmd and munged, private to this test."""

    def __init__(self, folder, bound, cpus=None):
        self.cpus = cpus or max(2, min(6, os.cpu_count() or 2))
        self.folder = folder
        self.bound = bound
        self.daemons = []
        # The munge socket's path must stay short (the socket path length limit), and so
        # must slurmd's spool folder.
        self.munge_dir = Path(tempfile.mkdtemp(prefix="kvm", dir="/tmp"))
        self.conf = folder / "slurm.conf"
        self.env = dict(os.environ, SLURM_CONF=str(self.conf))
        self.env["PATH"] = str(Path(SIM).parent) + os.pathsep + self.env.get("PATH", "")

    def start_daemon(self, args, log):
        out = open(log, "wb")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                   preexec_fn=self.bound.enter, cwd=self.folder)
        self.daemons.append(process)
        return process

    def start(self):
        """None when the cluster is up, else why not."""
        munge_key = self.munge_dir / "munge.key"
        munge_key.write_bytes(os.urandom(1024))
        os.chmod(munge_key, 0o600)
        os.chmod(self.munge_dir, 0o700)
        self.munge_socket = self.munge_dir / "s"
        munged = self.start_daemon(
            ["munged", "-F", "--force", f"--key-file={munge_key}", f"--socket={self.munge_socket}",
             f"--pid-file={self.munge_dir}/munged.pid", f"--log-file={self.munge_dir}/munged.log",
             f"--seed-file={self.munge_dir}/munged.seed"], self.folder / "munged.out")
        if not self.wait_for(lambda: self.munge_socket.exists(), 10):
            return "munged did not start: " + self.tail(self.folder / "munged.out") + \
                self.tail(self.munge_dir / "munged.log")
        # slurmd makes sockets in its spool folder: a short path as well.
        for sub in ("state", "spool"):
            (self.munge_dir / sub).mkdir()
        cpus = self.cpus
        # The controller must be named as this host calls itself.
        host = socket.gethostname().split(".")[0]
        self.conf.write_text(f"""ClusterName=kavreltest
SlurmctldHost={host}(127.0.0.1)
MailProg=/bin/true
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge_socket}
StateSaveLocation={self.munge_dir}/state
SlurmdSpoolDir={self.munge_dir}/spool
SlurmctldPidFile={self.folder}/slurmctld.pid
SlurmdPidFile={self.folder}/slurmd.pid
SlurmctldLogFile={self.folder}/slurmctld.log
SlurmdLogFile={self.folder}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MinJobAge=2
ReturnToService=2
MpiDefault=none
NodeName={NODE} NodeAddr=127.0.0.1 CPUs={cpus} State=UNKNOWN
PartitionName=kavrel Nodes={NODE} Default=YES MaxTime=INFINITE State=UP
""")
        self.start_daemon(["slurmctld", "-D", "-i", "-f", str(self.conf)], self.folder / "ctld.out")
        self.start_daemon(["slurmd", "-D", "-N", NODE, "-f", str(self.conf)],
                          self.folder / "slurmd.out")
        if not self.wait_for(self.node_idle, 30):
            return ("the node did not become idle within 30 s: slurmctld: " +
                    self.tail(self.folder / "slurmctld.log") + " slurmd: " +
                    self.tail(self.folder / "slurmd.log") + self.tail(self.folder / "slurmd.out"))
        return None

    def node_idle(self):
        r = subprocess.run(["sinfo", "-h", "-N", "-o", "%t"], env=self.env,
                           capture_output=True, text=True)
        return r.returncode == 0 and r.stdout.strip() == "idle"

    @staticmethod
    def wait_for(check, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return True
            time.sleep(0.1)
        return False

    @staticmethod
    def tail(path, lines=6):
        try:
            return " | ".join(Path(path).read_text(errors="replace").splitlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        # Stopping the daemons does not end running jobs: cancel them first.
        if self.conf.exists():
            subprocess.run(["scancel", "--full", "--partition=kavrel"], env=self.env,
                           capture_output=True, timeout=30)
            self.wait_for(lambda: not subprocess.run(
                ["squeue", "-h"], env=self.env, capture_output=True, text=True).stdout.strip(), 10)
        for process in reversed(self.daemons):
            if process.poll() is None:
                process.terminate()
        for process in reversed(self.daemons):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.munge_dir, ignore_errors=True)


@pytest.fixture
def cluster(tmp_path):
    missing = [tool for tool in ("munged", "slurmctld", "slurmd", "sbatch", "sinfo")
               if shutil.which(tool) is None]
    if missing:
        pytest.skip("not installed: " + ", ".join(missing) + " (scripts/install-deps.sh slurm)")
    if os.geteuid() != 0:
        pytest.skip("the private Slurm controller and node are run as root; this test is not")
    bound = ProcessBound(MAX_PROCESSES)
    folder = tmp_path / "cluster"
    folder.mkdir()
    c = Cluster(folder, bound)
    try:
        why = c.start()
        if why:
            pytest.skip("the Slurm daemons could not start here: " + why)
        yield c
        # Passed: the runs' outputs go (a failure keeps them and the daemons' logs).
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        c.stop()
        hit = bound.hit()
        bound.close()
        assert not hit, "the processes of the test reached their bound"


def run_bounded(args, bound, timeout=120, **kwargs):
    return subprocess.run(args, preexec_fn=bound.enter, capture_output=True, text=True,
                          timeout=timeout, **kwargs)


def run_outputs(out):
    """Every run folder's files and bytes; result.json without its wall-clock seconds."""
    runs = {}
    for folder in sorted(p for p in Path(out).iterdir() if p.is_dir()):
        files = {}
        for f in sorted(folder.iterdir()):
            if f.name == "result.json":
                result = json.loads(f.read_text())
                result.pop("seconds")
                files[f.name] = result
            else:
                files[f.name] = f.read_bytes()
        runs[folder.name] = files
    return runs


def outcomes(text):
    """(status, run name) of every run line."""
    found = []
    for line in text.splitlines():
        m = re.match(r"^(PASS|FAIL|ERROR|STOP) +(\S.*?)(  |$)", line)
        if m:
            found.append((m.group(1), m.group(2)))
    return sorted(found)


def test_array_job_matches_the_local_campaign(cluster, tmp_path):
    work = cluster.folder
    # The race example with more seeds: 3 values x 21 seeds = 63 runs.
    text = Path(RACE).read_text()
    campaign_text = text.replace("seeds: {first: 1, count: 4}", "seeds: {first: 1, count: 21}")
    assert campaign_text != text
    base = Path(RACE).parent
    campaign_text = re.sub(r"database: (\S+\.dbc)",
                           lambda m: f"database: {base / m.group(1)}", campaign_text)
    scenario = work / "race63.yaml"
    scenario.write_text(campaign_text)
    listed = run_bounded([SIM, str(scenario), "--list"], cluster.bound, cwd=work)
    assert listed.returncode == 0, listed.stderr
    planned = listed.stdout.split()
    assert len(planned) == 63

    local = run_bounded([SIM, str(scenario), "--out", "local", "-j", "4", "--outputs",
                         "candump,jsonl"], cluster.bound, cwd=work)
    assert local.returncode == 1, local.stdout + local.stderr

    env = dict(cluster.env, KAVREL_OUT="array", KAVREL_JOBS="2")
    started = time.monotonic()
    submitted = run_bounded(["sbatch", "--wait", "--array=1-3", f"--chdir={work}",
                             SBATCH_FILE, str(scenario), "--outputs", "candump,jsonl"],
                            cluster.bound, env=env, cwd=work)
    seconds = time.monotonic() - started
    logs = "".join(p.read_text() for p in work.glob("kavrel-campaign-*.log"))
    assert submitted.returncode == 0, submitted.stdout + submitted.stderr + logs
    assert len(list(work.glob("kavrel-campaign-*_[123].log"))) == 3
    print(f"array of 3 tasks, 63 runs: {seconds:.1f} s from sbatch to its return")

    merged = run_bounded([SIM, "merge", "array", "--junit", "merged.xml"], cluster.bound,
                         cwd=work)
    assert merged.returncode == local.returncode, merged.stdout + merged.stderr
    assert "; 0 of 63 planned runs missing" in merged.stdout
    assert outcomes(merged.stdout) == outcomes(local.stdout)
    assert sorted(planned) == sorted(name for _, name in outcomes(merged.stdout))
    assert {status for status, _ in outcomes(merged.stdout)} == {"PASS", "FAIL"}
    local_runs = run_outputs(work / "local")
    array_runs = run_outputs(work / "array")
    assert sorted(local_runs) == sorted(array_runs)
    for name, files in local_runs.items():
        assert files == array_runs[name], name
    assert (work / "array" / "campaign-shard-1-of-3.json").exists()
    assert "<testsuites" in (work / "merged.xml").read_text()

    # A task run again (pre-empted, say) finds its results and runs nothing.
    again = run_bounded(["sbatch", "--wait", "--array=1-3", f"--chdir={work}",
                         SBATCH_FILE, str(scenario), "--outputs", "candump,jsonl"],
                        cluster.bound, env=env, cwd=work)
    assert again.returncode == 0, again.stderr
    assert run_outputs(work / "array") == array_runs
