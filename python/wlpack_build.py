# SPDX-License-Identifier: MIT
"""The Python package's build backend (PEP 517), so that `pip install .`
works offline with nothing from the Python package index: the compiled
module is made by the project's own CMake build (the library's archive and
python/module.cpp) for the interpreter that runs the build, and the wheel is
written here. Needs cmake, a C++20 compiler, the interpreter's headers and
pybind11's CMake files (Debian: cmake g++ python3-dev pybind11-dev)."""
import base64
import hashlib
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = ROOT / "python" / "wlpack"
SUMMARY = "Pack word lists into a compact front-coded file and look words up in it without unpacking"


def _version() -> str:
    found = re.search(r"project\(wlpack VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    if not found:
        raise RuntimeError("no version in CMakeLists.txt")
    return found.group(1)


def _tag() -> str:
    """The wheel's tag: this interpreter, its ABI, this platform."""
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}{sys.abiflags}-{platform}"


def _build_module(folder: pathlib.Path) -> pathlib.Path:
    options = [f"-DPython3_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"]
    try:
        import pybind11  # type: ignore[import-not-found]

        options.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
    except ImportError:
        pass  # CMake finds Debian's pybind11-dev by itself
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(folder), *options], check=True, stdout=sys.stderr)
    jobs = str(len(os.sched_getaffinity(0)))
    subprocess.run(["cmake", "--build", str(folder), "--target", "wlpack_python", "-j", jobs], check=True,
                   stdout=sys.stderr)
    built = sorted((folder / "python" / "wlpack").glob("_wlpack*.so"))
    if not built:
        raise RuntimeError("CMake made no module: are Python's headers and pybind11 (python3-dev pybind11-dev) installed?")
    return built[0]


def _metadata() -> str:
    return (f"Metadata-Version: 2.1\nName: wlpack\nVersion: {_version()}\nSummary: {SUMMARY}\n"
            "License: MIT\nRequires-Python: >=3.9\n")


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def build_wheel(wheel_directory: str, config_settings: object = None, metadata_directory: object = None) -> str:
    dist_info = f"wlpack-{_version()}.dist-info"
    name = f"wlpack-{_version()}-{_tag()}.whl"
    with tempfile.TemporaryDirectory(prefix="wlpack-build-") as folder:
        module = _build_module(pathlib.Path(folder))
        files = {f"wlpack/{path.name}": path.read_bytes()
                 for path in sorted(PACKAGE.iterdir()) if path.name in ("__init__.py", "__init__.pyi", "py.typed")}
        files[f"wlpack/{module.name}"] = module.read_bytes()
    files[f"{dist_info}/METADATA"] = _metadata().encode()
    files[f"{dist_info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: wlpack_build\nRoot-Is-Purelib: false\n"
                                   f"Tag: {_tag()}\n").encode()
    files[f"{dist_info}/licenses/LICENSE"] = (ROOT / "LICENSE").read_bytes()
    record = "".join(_record_line(path, data) for path, data in files.items()) + f"{dist_info}/RECORD,,\n"
    with zipfile.ZipFile(pathlib.Path(wheel_directory) / name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            info = zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if path.endswith(".so") else 0o644) << 16
            wheel.writestr(info, data, zipfile.ZIP_DEFLATED)
        wheel.writestr(f"{dist_info}/RECORD", record)
    return name


def get_requires_for_build_wheel(config_settings: object = None) -> list[str]:
    return []
