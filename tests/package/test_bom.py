#!/usr/bin/python3
"""The bills of materials and checksums of a release folder, made from the test build's packages.

    test_bom.py SOURCE_DIR PACKAGE_DIR SCRATCH VERSION

PACKAGE_DIR holds the Debian package and, where there is one, its -dbgsym package
(package.deb_build). They go into a release folder in SCRATCH with a small source archive and the unsigned hashes a signed Windows
release brings, which tools/spdx/finish-dist.sh finishes with a throwaway OpenPGP key; the
documents must then name every file the packages install, with the bytes dpkg unpacks, every
dependency with the version dpkg has and the libraries each program loads; a downloader's copy
must pass `sha256sum -c` and `gpg --verify` with the public key alone, and fail both once a byte
changes. The checker must refuse documents with the faults the schema alone lets through, and
the generator packages with a file that no component claims.
"""

import copy
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import tomllib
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


# A few files of the source tree, as a source archive holds them: the project's own, the font
# and its licence, the schema.
SOURCE_SAMPLE = ["LICENSE", "ui/fonts/LiberationSansNarrow-Regular.ttf", "ui/fonts/LICENSE",
                 "tools/spdx/schema/spdx-schema.json"]
UNSIGNED = "Lumeno_Opener_HTTP-1.0.0-windows-x86_64.unsigned.sha256"
UNSIGNED_LINE = "0" * 64 + "  Lumeno_Opener_HTTP-1.0.0-windows-x86_64.zip\n"
GPG = shutil.which("gpg")


def holder(library):
    """The installed package that holds the shared library file LIBRARY of this architecture:
    the package a program linking it depends on, under the name this release gives it."""
    multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.strip()
    found = subprocess.run(["dpkg-query", "-S", f"*/{multiarch}/{library}"], check=True,
                           stdout=subprocess.PIPE, text=True).stdout
    names = {line.split(":")[0] for line in found.splitlines() if not line.startswith("diversion ")}
    assert len(names) == 1, f"{library} is held by {names}"
    return names.pop()


def table_with_this_qt():
    """The component table with Qt's version set to the one installed here. A Windows folder's
    Qt is built from this machine's qt6-base, which the generator checks the table against; the
    cases that are about something else use this copy, so that they hold on any release."""
    full = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "qt6-base-dev"], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    upstream = re.match(r"(?:\d+:)?([0-9.]+)", full).group(1)
    text, count = re.subn(r'(\nid = "qt"\n(?:(?!\[\[).*\n)*?version = )"[^"]*"',
                          lambda m: f'{m.group(1)}"{upstream}"', TABLE.read_text(encoding="utf-8"))
    assert count == 1, "no version line in the table's qt entry"
    # The licence texts it names lie beside the table's own folder: here they are named whole.
    text = re.sub(r'^file = "([^"]+)"$',
                  lambda m: f"file = {json.dumps(str(SOURCE.resolve() / m.group(1)))}", text,
                  flags=re.M)
    path = SCRATCH / "components-this-qt.toml"
    path.write_text(text, encoding="utf-8")
    return path


class Dist:
    """The release folder, finished once for all the tests."""
    folder = deb = source = finished = gnupg = fingerprint = None
    packages = []


def gpg(home, *args, **kwargs):
    return subprocess.run(["gpg", "--homedir", str(home), "--batch", *args], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=60, **kwargs)


def setUpModule():
    Dist.folder = SCRATCH / "dist"
    shutil.rmtree(Dist.folder, ignore_errors=True)
    Dist.folder.mkdir(parents=True)
    debs = sorted(PACKAGES.glob("*.deb"))
    ddebs = sorted(PACKAGES.glob("*-dbgsym_*.ddeb"))
    if len(debs) != 1 or len(ddebs) > 1:
        raise RuntimeError(f"no single package in {PACKAGES} (package.deb_build)")
    for package in debs + ddebs:
        shutil.copy(package, Dist.folder)
    Dist.deb = Dist.folder / debs[0].name
    Dist.packages = [Dist.folder / package.name for package in debs + ddebs]
    Dist.source = Dist.folder / f"lumeno-opener-http-{VERSION}.tar.gz"
    with tarfile.open(Dist.source, "w:gz") as archive:
        for name in SOURCE_SAMPLE:
            archive.add(SOURCE / name, f"lumeno-opener-http-{VERSION}/{name}")
    (Dist.folder / UNSIGNED).write_text(UNSIGNED_LINE)
    env = dict(os.environ)
    if GPG:
        # A throwaway signing key in a keyring of its own (short path: gpg-agent's socket).
        Dist.gnupg = Path(tempfile.mkdtemp(prefix="lumeno-gpg-"))
        made = gpg(Dist.gnupg, "--passphrase", "", "--quick-generate-key",
                   "Lumeno test release <release@lumeno.invalid>", "ed25519", "sign", "1d")
        if made.returncode != 0:
            raise RuntimeError(made.stdout)
        listed = gpg(Dist.gnupg, "--with-colons", "--list-secret-keys").stdout
        Dist.fingerprint = next(line.split(":")[9] for line in listed.splitlines()
                                if line.startswith("fpr:"))
        env.update(GNUPGHOME=str(Dist.gnupg), LUMENO_SIGN_GPG_KEY=Dist.fingerprint)
    Dist.finished = subprocess.run(["bash", str(SPDX / "finish-dist.sh"), str(Dist.folder),
                                    VERSION], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, timeout=120, env=env)


def tearDownModule():
    if Dist.gnupg:
        subprocess.run(["gpgconf", "--homedir", str(Dist.gnupg), "--kill", "all"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        shutil.rmtree(Dist.gnupg, ignore_errors=True)


class ReleaseFolder(unittest.TestCase):
    def setUp(self):
        self.dist, self.deb, self.packages, self.source, self.finished = (
            Dist.folder, Dist.deb, Dist.packages, Dist.source, Dist.finished)

    def document(self, package):
        return json.loads(Path(f"{package}.spdx.json").read_text(encoding="utf-8"))

    def test_folder_is_finished_and_lists_every_file(self):
        self.assertEqual(self.finished.returncode, 0, self.finished.stdout)
        names = {line.split("  ", 1)[1] for line in
                 (self.dist / "SHA256SUMS").read_text().splitlines()}
        packages = {package.name for package in self.packages} | {self.source.name}
        self.assertEqual(names, packages | {f"{p}.spdx.json" for p in packages} |
                         {"SHA256SUMS.unsigned"})
        self.assertFalse((self.dist / UNSIGNED).exists())
        # The signed release's unsigned hashes, with those of the packages never signed.
        unsigned = (self.dist / "SHA256SUMS.unsigned").read_text()
        self.assertIn(UNSIGNED_LINE, unsigned)
        self.assertEqual({line.split("  ", 1)[1] for line in unsigned.splitlines()},
                         packages | {"Lumeno_Opener_HTTP-1.0.0-windows-x86_64.zip"})

    @unittest.skipUnless(GPG, "gpg (gnupg) not installed: the signed sums go untested")
    def test_downloader_checks_sums_and_signature_with_the_public_key_only(self):
        self.assertEqual(self.finished.returncode, 0, self.finished.stdout)
        with tempfile.TemporaryDirectory(prefix="lumeno-dl-") as scratch:
            download, keyring = Path(scratch, "download"), Path(scratch, "keyring")
            shutil.copytree(self.dist, download)
            keyring.mkdir(mode=0o700)
            public = gpg(Dist.gnupg, "--armor", "--export", Dist.fingerprint).stdout
            self.assertIn("PUBLIC KEY", public)
            self.assertEqual(gpg(keyring, "--import", input=public).returncode, 0)
            self.assertEqual(gpg(keyring, "--list-secret-keys", "--with-colons").stdout, "")

            def verify():
                return gpg(keyring, "--status-fd", "1", "--verify", "SHA256SUMS.asc",
                           "SHA256SUMS", cwd=download)
            try:
                self.assertEqual(run("sha256sum", "--strict", "-c", "SHA256SUMS",
                                     cwd=download).returncode, 0)
                self.assertIn(f"VALIDSIG {Dist.fingerprint}", verify().stdout)
                # One byte changed in a package, then in the sums: each check fails.
                package = download / self.deb.name
                data = bytearray(package.read_bytes())
                data[len(data) // 2] ^= 1
                package.write_bytes(data)
                self.assertNotEqual(run("sha256sum", "-c", "SHA256SUMS", cwd=download).returncode, 0)
                sums = download / "SHA256SUMS"
                sums.write_text(sums.read_text().replace(" ", "  ", 1))
                self.assertNotEqual(verify().returncode, 0)
                self.assertNotIn("VALIDSIG", verify().stdout)
            finally:
                subprocess.run(["gpgconf", "--homedir", str(keyring), "--kill", "all"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def test_documents_name_every_installed_file_by_its_bytes(self):
        for package in self.packages:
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
        # Qt's libraries, under the names this release gives them, carry the licence the
        # Windows documents give Qt, from the same entry.
        table = tomllib.loads(TABLE.read_text(encoding="utf-8"))
        qt = next(c for c in table["component"] if c["id"] == "qt")
        for library in ("libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6"):
            name = holder(library)
            self.assertIn(name, packages)
            self.assertEqual(packages[name]["licenseDeclared"], qt["license"], name)

    def test_programs_link_to_the_packages_of_their_libraries(self):
        document = self.document(self.deb)
        names = {e["SPDXID"]: e.get("fileName") or e.get("name")
                 for e in document["packages"] + document["files"]}
        links = {(names[r["spdxElementId"]], names[r["relatedSpdxElement"]])
                 for r in document["relationships"] if r["relationshipType"] == "DYNAMIC_LINK"}
        program = next(f["fileName"] for f in document["files"]
                       if f["fileName"].endswith("/bin/Lumeno_Opener_HTTP"))
        for library in ("libQt6Widgets.so.6", "libQt6Core.so.6", "libc.so.6"):
            self.assertIn((program, holder(library)), links)
        self.assertFalse(any(a.endswith(".gz") for a, _ in links))

    def test_source_document_names_whose_each_file_is(self):
        document = self.document(self.source)
        self.assertEqual(document["packages"][0]["primaryPackagePurpose"], "SOURCE")
        licences = {f["fileName"]: f["licenseConcluded"] for f in document["files"]}
        self.assertEqual(licences, {
            "./LICENSE": "MIT",
            "./ui/fonts/LiberationSansNarrow-Regular.ttf": "LicenseRef-Liberation-Fonts",
            "./ui/fonts/LICENSE": "NOASSERTION",
            "./tools/spdx/schema/spdx-schema.json": "CC-BY-3.0"})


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
        def repeated(d): d["relationships"].append(dict(d["relationships"][-1]))
        self.assertEqual(self.check(self.good).returncode, 0)
        for fault in (drop_version, bad_algorithm, bad_purpose, dangling, no_sha1, duplicate,
                      orphan, undescribed, repeated):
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
                result = run(PYTHON, str(SPDX / "make-spdx.py"), "--table",
                             str(table_with_this_qt()), "--version", VERSION,
                             str(self.make_zip(files)),
                             str(SCRATCH / "fault-zip.spdx.json"))
                self.assertEqual(result.returncode, status, result.stdout)
                self.assertIn(message, result.stdout)


class Notices(unittest.TestCase):
    """The Windows notices are written from the table: every component the folder carries, with
    its version and licence (tools/windows/check-zip.sh checks that the folder holds each licence
    text they name); an entry that names no licence text is refused."""

    def notices(self, table):
        path, output = SCRATCH / "notices.toml", SCRATCH / "THIRD-PARTY.txt"
        path.write_text(table)
        output.unlink(missing_ok=True)
        result = run(PYTHON, str(SPDX / "make-notices.py"), "windows", str(path), str(output))
        return result, output.read_text() if output.exists() else ""

    def test_every_windows_component_is_named_with_version_and_licence(self):
        result, text = self.notices(TABLE.read_text(encoding="utf-8"))
        self.assertEqual(result.returncode, 0, result.stdout)
        flat = " ".join(text.split())
        table = tomllib.loads(TABLE.read_text(encoding="utf-8"))
        for c in (c for c in table["component"] if "windows" in c["platforms"]):
            with self.subTest(component=c["id"]):
                self.assertIn(f"[{c['license']}]", flat)
                if "version" in c:
                    self.assertIn(c["version"], flat)

    def test_entry_without_licence_text_is_refused(self):
        result, text = self.notices('[[component]]\nid = "x"\nname = "X"\nlicense = "MIT"\n'
                                    'platforms = ["windows"]\ninside = "program"\n'
                                    'notice_files = "in X.dll"\n')
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("neither license_files nor notice_text", result.stdout)
        self.assertEqual(text, "")


if __name__ == "__main__":
    SCRATCH.mkdir(parents=True, exist_ok=True)
    os.environ.setdefault("SOURCE_DATE_EPOCH", "1766275200")
    unittest.main(argv=sys.argv[:1], verbosity=2)
