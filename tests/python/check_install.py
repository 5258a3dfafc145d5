"""The two ways a user installs the package give a working package: cmake --install into
a prefix, and the wheel. Each copy is imported in a fresh interpreter, without the build
tree, and runs a scenario with the module library beside it (in the prefix a link to the
module the tool installs in lib/kavrel).

    check_install.py CMAKE BUILD_DIR SITE_DIR_UNDER_PREFIX EXAMPLES_DIR
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import zipfile

CHECK = """
import sys, kavrel
assert kavrel.__file__.startswith(sys.argv[1]), kavrel.__file__
assert kavrel.default_module().startswith(sys.argv[1])
with kavrel.Simulation.from_scenario(sys.argv[2]) as sim:
    sim.run_until("1s")
    assert sim.node("Gateway").state is kavrel.NmState.REPEAT_MESSAGE
"""


def check(site: pathlib.Path, examples: str) -> None:
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(site)
    subprocess.run([sys.executable, "-c", CHECK, str(site),
                    os.path.join(examples, "01-startup-shutdown.yaml")],
                   env=env, check=True, cwd=site)


def main(cmake: str, build: str, site_dir: str, examples: str) -> None:
    with tempfile.TemporaryDirectory() as tmp:
        prefix = pathlib.Path(tmp) / "prefix"
        subprocess.run([cmake, "--install", build, "--prefix", str(prefix)],
                       check=True, stdout=subprocess.DEVNULL)
        check(prefix / site_dir, examples)

        subprocess.run([cmake, "--build", build, "--target", "kavrel_python_wheel"],
                       check=True, stdout=subprocess.DEVNULL)
        wheels = sorted((pathlib.Path(build) / "python" / "dist").glob("kavrel-*.whl"))
        assert wheels, "no wheel was built"
        unpacked = pathlib.Path(tmp) / "wheel"
        with zipfile.ZipFile(wheels[-1]) as wheel:
            wheel.extractall(unpacked)
        # Unzipping drops the permission bits; a wheel installer sets them from the files.
        for library in unpacked.glob("kavrel/*.so"):
            library.chmod(0o755)
        check(unpacked, examples)
    print("installed package and wheel work")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
