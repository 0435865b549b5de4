#!/usr/bin/python3
"""The bills of materials and checksums of a release folder, made from the test build's packages.

    test_bom.py SOURCE_DIR PACKAGE_DIR SCRATCH VERSION

PACKAGE_DIR holds the Debian package and its -dbgsym package (package.deb_build). They go into
a release folder in SCRATCH, which tools/spdx/finish-dist.sh finishes; the documents must then
name every file the packages install, with the bytes dpkg unpacks, and every dependency with
the version dpkg has. The checker must refuse documents with the faults the schema alone lets
through, and the generator packages with a file that no component claims.
"""

import copy
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

PYTHON = "/usr/bin/python3"
SOURCE, PACKAGES, SCRATCH, VERSION = (Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]),
                                      sys.argv[4])
SPDX = SOURCE / "tools" / "spdx"
SCHEMA = SPDX / "schema" / "spdx-schema.json"
TABLE = SOURCE / "packaging" / "components.toml"


def run(*command, cwd=None):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=120)


class Dist:
    """The release folder, finished once for all the tests."""
    folder = deb = ddeb = finished = None


def setUpModule():
    Dist.folder = SCRATCH / "dist"
    shutil.rmtree(Dist.folder, ignore_errors=True)
    Dist.folder.mkdir(parents=True)
    debs = sorted(PACKAGES.glob("*.deb"))
    ddebs = sorted(PACKAGES.glob("*-dbgsym_*.ddeb"))
    if len(debs) != 1 or len(ddebs) != 1:
        raise RuntimeError(f"no package and -dbgsym package in {PACKAGES} (package.deb_build)")
    for package in debs + ddebs:
        shutil.copy(package, Dist.folder)
    Dist.deb, Dist.ddeb = Dist.folder / debs[0].name, Dist.folder / ddebs[0].name
    Dist.finished = run("bash", str(SPDX / "finish-dist.sh"), str(Dist.folder), VERSION)


class ReleaseFolder(unittest.TestCase):
    def setUp(self):
        self.dist, self.deb, self.ddeb, self.finished = (Dist.folder, Dist.deb, Dist.ddeb,
                                                         Dist.finished)

    def document(self, package):
        return json.loads(Path(f"{package}.spdx.json").read_text(encoding="utf-8"))

    def test_folder_is_finished_and_its_sums_pass(self):
        self.assertEqual(self.finished.returncode, 0, self.finished.stdout)
        names = {line.split("  ", 1)[1] for line in
                 (self.dist / "SHA256SUMS").read_text().splitlines()}
        self.assertEqual(names, {self.deb.name, self.ddeb.name, f"{self.deb.name}.spdx.json",
                                 f"{self.ddeb.name}.spdx.json"})
        self.assertEqual(run("sha256sum", "-c", "SHA256SUMS", cwd=self.dist).returncode, 0)

    def test_documents_name_every_installed_file_by_its_bytes(self):
        for package in (self.deb, self.ddeb):
            with self.subTest(package=package.name), tempfile.TemporaryDirectory() as root:
                subprocess.run(["dpkg-deb", "-x", str(package), root], check=True, timeout=60)
                unpacked = {}
                for path in Path(root).rglob("*"):
                    if path.is_file() and not path.is_symlink():
                        unpacked["./" + path.relative_to(root).as_posix()] = \
                            hashlib.sha256(path.read_bytes()).hexdigest()
                listed = {f["fileName"]: next(c["checksumValue"] for c in f["checksums"]
                                              if c["algorithm"] == "SHA256")
                          for f in self.document(package)["files"]}
                self.assertEqual(listed, unpacked)

    def test_deb_document_lists_dependencies_and_components(self):
        document = self.document(self.deb)
        packages = {p["name"]: p for p in document["packages"]}
        self.assertEqual(packages["Lumeno Opener HTTP"]["versionInfo"], VERSION)
        self.assertEqual(packages["Lumeno Opener HTTP"]["licenseConcluded"], "MIT")
        self.assertIn("Liberation Sans Narrow", packages)
        self.assertIn("Asio (standalone)", packages)
        depends = subprocess.run(["dpkg-deb", "-f", str(self.deb), "Depends"], check=True,
                                 stdout=subprocess.PIPE, text=True).stdout
        for name in (entry.split()[0] for entry in depends.split(",")):
            installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], check=True,
                                       stdout=subprocess.PIPE, text=True).stdout
            self.assertEqual(packages[name]["versionInfo"], installed, name)
        font = [f for f in document["files"] if f["fileName"].endswith(".ttf")]
        self.assertEqual([f["licenseConcluded"] for f in font], ["LicenseRef-Liberation-Fonts"])
        self.assertIn("LicenseRef-Liberation-Fonts",
                      [e["licenseId"] for e in document["hasExtractedLicensingInfos"]])


class Checker(unittest.TestCase):
    """Documents with one fault each: check-spdx.py refuses every one."""

    def setUp(self):
        self.assertEqual(Dist.finished.returncode, 0, Dist.finished.stdout)
        self.good = json.loads(Path(f"{Dist.deb}.spdx.json").read_text())

    def check(self, document):
        path = SCRATCH / "fault.spdx.json"
        path.write_text(json.dumps(document))
        return run(PYTHON, str(SPDX / "check-spdx.py"), str(SCHEMA), str(path))

    def test_each_fault_is_refused(self):
        def drop_version(d): del d["spdxVersion"]
        def bad_algorithm(d): d["files"][0]["checksums"][0]["algorithm"] = "SHA-256"
        def bad_purpose(d): d["packages"][0]["primaryPackagePurpose"] = "PROGRAM"
        def dangling(d): d["relationships"][-1]["relatedSpdxElement"] = "SPDXRef-Nowhere"
        def no_sha1(d): d["files"][0]["checksums"] = d["files"][0]["checksums"][:1]
        def duplicate(d): d["files"][1]["SPDXID"] = d["files"][0]["SPDXID"]
        def orphan(d): d["relationships"] = [r for r in d["relationships"]
                                            if r["relatedSpdxElement"] != d["files"][0]["SPDXID"]]
        def undescribed(d): d["relationships"] = [r for r in d["relationships"]
                                                 if r["relationshipType"] != "DESCRIBES"]
        self.assertEqual(self.check(self.good).returncode, 0)
        for fault in (drop_version, bad_algorithm, bad_purpose, dangling, no_sha1, duplicate,
                      orphan, undescribed):
            with self.subTest(fault=fault.__name__):
                document = copy.deepcopy(self.good)
                fault(document)
                result = self.check(document)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("FAIL", result.stdout)


class Generator(unittest.TestCase):
    """A Windows folder with a file no component claims, or not in one folder, is refused."""

    def make_zip(self, names):
        path = SCRATCH / "fault.zip"
        with zipfile.ZipFile(path, "w") as archive:
            for name in names:
                archive.writestr(name, b"MZ")
        return path

    def test_unclaimed_or_loose_files_are_refused(self):
        cases = {
            "claimed": (["F/Lumeno_Opener_HTTP.exe", "F/Qt6Core.dll", "F/licenses/zlib.txt"], 0,
                        ""),
            "unknown DLL": (["F/Lumeno_Opener_HTTP.exe", "F/libcrypto-3-x64.dll"], 1,
                            "claims the shipped file libcrypto-3-x64.dll"),
            "no top folder": (["Lumeno_Opener_HTTP.exe"], 1, "one top folder"),
        }
        for name, (files, status, message) in cases.items():
            with self.subTest(case=name):
                result = run(PYTHON, str(SPDX / "make-spdx.py"), "--table", str(TABLE),
                             "--version", VERSION, str(self.make_zip(files)),
                             str(SCRATCH / "fault-zip.spdx.json"))
                self.assertEqual(result.returncode, status, result.stdout)
                self.assertIn(message, result.stdout)


if __name__ == "__main__":
    SCRATCH.mkdir(parents=True, exist_ok=True)
    os.environ.setdefault("SOURCE_DATE_EPOCH", "1766275200")
    unittest.main(argv=sys.argv[:1], verbosity=2)
