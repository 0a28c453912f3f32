"""The two package sets of scripts/deps.sh: the serve command installs only
what building and running the server needs, the test command adds the rest,
and between them they cover every dependency the build and the tests name."""

import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("TAVRIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))

# Packages only the tests need: about 1 GB that serving must not wait for.
TEST_ONLY = {
    "g++-mingw-w64-x86-64", "wine64", "gnome-keyring", "dbus", "python3-cryptography", "python3-yaml",
    "googletest", "libgtest-dev", "libgmock-dev", "nodejs", "npm",
}

# What CMake's find_package and pkg_check_modules names come from (None: the
# toolchain itself).
CMAKE_PACKAGES = {
    "Boost": "libboost1.81-dev", "nlohmann_json": "nlohmann-json3-dev", "yaml-cpp": "libyaml-cpp-dev",
    "OpenSSL": "libssl-dev", "spdlog": "libspdlog-dev", "fmt": "libfmt-dev", "CLI11": "libcli11-dev",
    "CURL": "libcurl4-openssl-dev", "LibArchive": "libarchive-dev", "SQLite3": "libsqlite3-dev",
    "Threads": None, "PkgConfig": "pkg-config", "libsecret-1": "libsecret-1-dev", "GTest": "libgtest-dev",
}

# Modules the Python tests import from outside the standard library.
PYTHON_PACKAGES = {"yaml": "python3-yaml", "cryptography": "python3-cryptography"}

# Programs the tests run, by the package that ships them.
TEST_PROGRAMS = {
    "gnome-keyring": "the real Secret Service of the keyring tests",
    "dbus": "dbus-run-session around the keyring daemon",
    "g++-mingw-w64-x86-64": "the Windows half's cross compiler",
    "wine64": "runs the Windows tests",
    "googletest": "GoogleTest's sources, built for mingw",
    "libgmock-dev": "GoogleMock",
    "iproute2": "ss, read by the probes under test",
    "procps": "ps and pgrep, read by the process-tree tests",
    "python3": "the Python tests themselves",
    "git": "clones a stand-in server from a local bare repository",
    "python3-venv": "the stand-in servers' virtual environments",
    "python3-pip": "pip wheel builds the stand-ins' wheelhouse",
    "python3-wheel-whl": "the wheel wheel an editable install builds with, offline",
    "p7zip-full": "7z, which the syntax stand-in unpacks a help file with",
}


def package_set(name):
    listed = subprocess.run(["bash", str(SOURCE / "scripts" / "deps.sh"), "--list", name],
                            capture_output=True, text=True, check=True).stdout.split()
    return set(listed)


def cmake_dependencies(cmake_file):
    text = cmake_file.read_text(encoding="utf-8")
    names = set(re.findall(r"find_package\(\s*([\w-]+)", text))
    names |= set(re.findall(r"pkg_check_modules\(\s*\w+[^)]*?IMPORTED_TARGET\s+([\w.-]+)", text))
    return names


def python_imports():
    names = set()
    for test_file in (SOURCE / "tests" / "py").glob("*.py"):
        for line in test_file.read_text(encoding="utf-8").splitlines():
            found = re.match(r"(?:from\s+(\w+)[\w.]*\s+import\b|import\s+(\w+))", line)
            if found:
                names.add(found.group(1) or found.group(2))
    local = {path.stem for path in (SOURCE / "tests" / "py").glob("*.py")}
    return {name for name in names if name not in sys.stdlib_module_names and name not in local}


class PackageSets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serve = package_set("serve")
        cls.test = package_set("test")

    def test_serving_installs_nothing_of_the_tests(self):
        self.assertTrue(self.serve)
        self.assertEqual(self.serve & TEST_ONLY, set())
        self.assertLessEqual(self.serve, self.test, "the test command installs what serving needs too")

    def test_serve_set_builds_the_program(self):
        for name in sorted(cmake_dependencies(SOURCE / "CMakeLists.txt")):
            self.assertIn(name, CMAKE_PACKAGES, f"{name}: add its package to deps.sh and to this table")
            package = CMAKE_PACKAGES[name]
            if package:
                self.assertIn(package, self.serve, name)
        for tool in ("cmake", "ninja-build", "g++"):
            self.assertIn(tool, self.serve)

    def test_test_set_covers_what_the_tests_use(self):
        for name in sorted(cmake_dependencies(SOURCE / "tests" / "CMakeLists.txt")):
            self.assertIn(name, CMAKE_PACKAGES, f"{name}: add its package to deps.sh and to this table")
            package = CMAKE_PACKAGES[name]
            if package:
                self.assertIn(package, self.test, name)
        for module in sorted(python_imports()):
            self.assertIn(module, PYTHON_PACKAGES, f"{module}: add its Debian package to deps.sh and this table")
            self.assertIn(PYTHON_PACKAGES[module], self.test, module)
        for package, why in TEST_PROGRAMS.items():
            self.assertIn(package, self.test, why)
        on_path = subprocess.run(["bash", "-c", "command -v node"], capture_output=True).returncode == 0
        self.assertTrue(on_path or {"nodejs", "npm"} <= self.test, "node runs the end-to-end tests")

    def test_unknown_set_is_refused(self):
        done = subprocess.run(["bash", str(SOURCE / "scripts" / "deps.sh"), "--list", "everything"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stdout, "")


class ServeBuild(unittest.TestCase):
    def test_configures_without_googletest(self):
        # As scripts/serve.sh configures a fresh build directory, on a machine
        # where GoogleTest is not to be found.
        with tempfile.TemporaryDirectory(prefix="tavrin-serve-build-") as build:
            done = subprocess.run(
                ["cmake", "-S", str(SOURCE), "-B", build, "-G", "Ninja", "-DTAVRIN_TESTS=OFF",
                 "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
                capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            targets = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                                     capture_output=True, text=True, check=True).stdout
            self.assertIn("mcp-tavrin:", targets)
            self.assertNotIn("unit_tests:", targets)


if __name__ == "__main__":
    unittest.main()
