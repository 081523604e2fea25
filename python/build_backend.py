"""A build backend (PEP 517) that builds the module with the project's CMake and packs it as a
wheel, using only the standard library, so that pip builds offline with nothing to download.

The C++ dependencies are those of the project (see scripts/install-deps). The module is built
for the interpreter that runs the backend. CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs.
"""

from __future__ import annotations

import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
NAME = "tarn_package"


def _version() -> str:
    """The project's version, as the top-level CMakeLists.txt declares it."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt declares no project version")
    return found.group(1)


def _tag() -> str:
    """The wheel's tag for this interpreter and platform, such as cp311-cp311-linux_x86_64."""
    impl = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{impl}-{impl}-{platform}"


def _build(stage: Path, work: Path) -> None:
    build = work / "build"
    configure = [
        "cmake", "-S", str(SOURCE), "-B", str(build),
        "-DCMAKE_BUILD_TYPE=Release",
        f"-DPython_EXECUTABLE={sys.executable}",
        "-DTARN_PACKAGE_BUILD_TESTS=OFF",
        f"-DTARN_PACKAGE_PYTHON_INSTALL_DIR={stage}",
    ]
    subprocess.run(configure, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build), "--target", "_tarn_package"], check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--install", str(build), "--component", "python"], check=True, stdout=sys.stderr)
    if not (stage / NAME / "__init__.py").exists():
        raise RuntimeError("the CMake build did not install the Python module (are pybind11-dev and "
                           "the interpreter's development files installed?)")


def _metadata(version: str) -> str:
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {version}\n"
        "Summary: Packages of compiled applications for the tarn21 tiled many-core accelerator\n"
        "Requires-Python: >=3.10\n"
    )


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def _pack(stage: Path, wheel_directory: str, version: str) -> str:
    tag = _tag()
    filename = f"{NAME}-{version}-{tag}.whl"
    dist_info = f"{NAME}-{version}.dist-info"
    files = {
        path.relative_to(stage).as_posix(): path.read_bytes()
        for path in sorted(stage.rglob("*")) if path.is_file()
    }
    files[f"{dist_info}/METADATA"] = _metadata(version).encode()
    files[f"{dist_info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: {NAME} build_backend\nRoot-Is-Purelib: false\nTag: {tag}\n"
    ).encode()
    record = [_record_line(path, data) for path, data in files.items()]
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()
    with zipfile.ZipFile(Path(wheel_directory) / filename, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            info = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if path.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return filename


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    with tempfile.TemporaryDirectory(prefix="tarn_package_build_") as work:
        stage = Path(work) / "stage"
        _build(stage, Path(work))
        return _pack(stage, wheel_directory, version)


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    raise NotImplementedError("build the module from the source tree: pip install --no-build-isolation .")
