"""Stages the built kavrel package as an unpacked wheel, for python3-wheel's ``wheel pack``.

    stage_wheel.py PACKAGE_DIR STAGE_DIR VERSION

PACKAGE_DIR is the build tree's importable package (extension, module library, Python
files). The wheel is for this interpreter and platform only (cp311-cp311-linux_x86_64 on
Debian 12): the extension is built against Debian's Python and libraries.
"""

import pathlib
import shutil
import sys
import sysconfig


def main(package_dir: str, stage_dir: str, version: str) -> None:
    package = pathlib.Path(package_dir)
    stage = pathlib.Path(stage_dir)
    if stage.exists():
        shutil.rmtree(stage)
    shutil.copytree(package, stage / "kavrel",
                    ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
    info = stage / f"kavrel-{version}.dist-info"
    info.mkdir()
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    (info / "METADATA").write_text(
        "Metadata-Version: 2.1\n"
        "Name: kavrel\n"
        f"Version: {version}\n"
        "Summary: NM network simulation of Kavrel, driven from Python and python-can\n"
        f"Requires-Python: =={sys.version_info.major}.{sys.version_info.minor}.*\n"
        "Requires-Dist: python-can\n")
    (info / "WHEEL").write_text(
        "Wheel-Version: 1.0\n"
        "Generator: kavrel stage_wheel.py\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {python}-{python}-{platform}\n")
    (info / "top_level.txt").write_text("kavrel\n")
    (info / "RECORD").write_text("")  # wheel pack writes the real one


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
