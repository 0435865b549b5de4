#!/usr/bin/python3
"""Writes the bill of materials of one package as an SPDX 2.3 JSON document.

    make-spdx.py --table packaging/components.toml --version 1.0.0 \\
                 [--homepage URL] [--buildinfo FILE] PACKAGE OUTPUT

PACKAGE is a Debian package (.deb, .ddeb), a Windows zip (.zip), a Windows installer (.msi,
read by msiextract) or the source archive (.tar.gz, one top folder). The document lists the
package itself, this project's programs, every component of the table that the package carries
and, for a Debian package, the Debian packages it depends on with the versions it was built
against: those of the build system's .buildinfo (--buildinfo, Installed-Build-Depends), else
those dpkg has on this machine; and every file the package holds, with its SHA-256 and SHA-1. Each file must
belong to an entry of the table: one that none claims stops the script. Each program and
library the package holds is related to the libraries it loads (DYNAMIC_LINK): the shipped
DLLs its import table names, or the dependencies (of the Depends field) that hold the shared
libraries its ELF header needs, whatever else this machine has installed.

The document's time is SOURCE_DATE_EPOCH when that is set, so that the same package gives the
same document.
"""

import argparse
import datetime
import fnmatch
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import tomllib
import urllib.parse
import zipfile
from pathlib import Path, PurePosixPath


class Failure(Exception):
    pass


def digests(data):
    return {"SHA256": hashlib.sha256(data).hexdigest(), "SHA1": hashlib.sha1(data).hexdigest()}


def file_digests(path):
    sha256, sha1 = hashlib.sha256(), hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha256.update(block)
            sha1.update(block)
    return {"SHA256": sha256.hexdigest(), "SHA1": sha1.hexdigest()}


def deb_files(package):
    """(path, digests, loads) of each regular file in a Debian package."""
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(package)], check=True,
                         stdout=subprocess.PIPE).stdout
    files = []
    with tarfile.open(fileobj=io.BytesIO(tar)) as archive:
        for member in archive:
            if member.isfile():
                name = PurePosixPath(member.name.removeprefix("./"))
                data = archive.extractfile(member).read()
                files.append((str(name), digests(data), loads(str(name), data)))
    return files


def source_files(package):
    """(path, digests, loads) of each file in a source archive, below its one top folder."""
    files = []
    with tarfile.open(package) as archive:
        members = [m for m in archive if m.isfile()]
        names = [m.name for m in members]
        tops = {n.split("/", 1)[0] for n in names}
        if len(tops) != 1 or any("/" not in n for n in names):
            raise Failure(f"{package}: the files are not all in one top folder")
        for member in members:
            files.append((member.name.split("/", 1)[1],
                          digests(archive.extractfile(member).read()), []))
    return files


def pe_imports(data):
    """The DLL names a Windows program or DLL imports, lower-cased; none for other files."""
    def u16(at): return int.from_bytes(data[at:at + 2], "little")
    def u32(at): return int.from_bytes(data[at:at + 4], "little")
    if len(data) < 0x40 or data[:2] != b"MZ":
        return []
    pe = u32(0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        return []
    sections, optional_size = u16(pe + 6), u16(pe + 20)
    optional = pe + 24
    directories = optional + (112 if u16(optional) == 0x20B else 96)
    import_rva = u32(directories + 8)
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            entry = table + 40 * i
            start, size, raw = u32(entry + 12), max(u32(entry + 8), u32(entry + 16)), u32(entry + 20)
            if start <= rva < start + size:
                return rva - start + raw
        raise Failure("an import table points outside the file's sections")

    names = []
    if import_rva:
        at = offset(import_rva)
        for _ in range(4096):
            name_rva = u32(at + 12)
            if name_rva == 0:
                break
            start = offset(name_rva)
            names.append(data[start:data.index(b"\0", start)].decode("ascii").lower())
            at += 20
    return names


def elf_needed(data):
    """The shared libraries an ELF program or library needs (readelf); none for other files."""
    if data[:4] != b"\x7fELF":
        return []
    with tempfile.NamedTemporaryFile() as copy:
        copy.write(data)
        copy.flush()
        # readelf's words are translated in other locales ("Bibliothèque partagée").
        result = subprocess.run(["readelf", "-d", "-W", copy.name], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True, check=False,
                                env={**os.environ, "LC_ALL": "C"})
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", result.stdout)


def loads(name, data):
    """What a file loads when it runs: DLL names (lower-cased) or shared-library names. Debug
    files (.debug) hold no code and load nothing."""
    if name.endswith(".debug"):
        return []
    try:
        return pe_imports(data) or elf_needed(data)
    except (IndexError, ValueError) as error:
        raise Failure(f"{name}: cannot read what it loads ({error})") from error


def zip_files(package):
    """(path, digests, loads) of each file in a zip, below its one top folder."""
    files = []
    with zipfile.ZipFile(package) as archive:
        names = [i.filename for i in archive.infolist() if not i.is_dir()]
        tops = {n.split("/", 1)[0] for n in names}
        if len(tops) != 1 or any("/" not in n for n in names):
            raise Failure(f"{package}: the files are not all in one top folder")
        for name in names:
            data = archive.read(name)
            files.append((name.split("/", 1)[1], digests(data), loads(name, data)))
    return files


def msi_files(package):
    """(path, digests, loads) of each file an installer installs, below its installation folder."""
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run(["msiextract", "-C", scratch, str(package)], check=True,
                       stdout=subprocess.DEVNULL)
        tops = list(Path(scratch).iterdir())
        if len(tops) != 1 or not tops[0].is_dir():
            raise Failure(f"{package}: the files are not all in one installation folder")
        return folder_files(tops[0])


def folder_files(folder):
    files = []
    for path in sorted(Path(folder).rglob("*")):
        if path.is_file() and not path.is_symlink():
            data = path.read_bytes()
            files.append((path.relative_to(folder).as_posix(), digests(data), loads(path.name, data)))
    return files


# {package: version} of the build system (--buildinfo), which wins over this machine's dpkg.
BUILT_WITH = {}


def read_buildinfo(path):
    """{package: version} of a .buildinfo's Installed-Build-Depends."""
    text = Path(path).read_text(encoding="utf-8")
    field = re.search(r"^Installed-Build-Depends:\n((?: .*\n)+)", text, re.MULTILINE)
    if not field:
        raise Failure(f"{path} has no Installed-Build-Depends")
    return dict(re.findall(r"^ ([a-z0-9][a-z0-9+.-]*)(?::\S+)? \(= ([^)]+)\)", field.group(1),
                           re.MULTILINE))


def dpkg_version(name, arch=None):
    """The upstream version of an installed Debian package, its full version and its purl."""
    if name in BUILT_WITH:
        full = BUILT_WITH[name]
        upstream = re.split(r"[+~]", full.split(":", 1)[-1].rsplit("-", 1)[0])[0]
        return upstream, full, debian_purl(name, full, arch if arch != "all" else None)
    name = installed(name, arch)
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version} ${Architecture}", name],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if result.returncode != 0 or not result.stdout.strip():
        raise Failure(f"the Debian package {name} is not installed here: its version is unknown")
    full, arch = result.stdout.split()
    upstream = full.split(":", 1)[-1].rsplit("-", 1)[0]
    upstream = re.split(r"[+~]", upstream)[0]
    return upstream, full, debian_purl(name.split(":")[0], full, arch)


def debian_purl(name, version, arch=None):
    quote = lambda text: urllib.parse.quote(text, safe=".-_~:")
    purl = f"pkg:deb/debian/{quote(name)}@{quote(version)}"
    return purl + (f"?arch={arch}" if arch else "")


def deb_depends(package, arch):
    """(name, full version) of each dependency of a Debian package."""
    field = subprocess.run(["dpkg-deb", "-f", str(package), "Depends"], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.strip()
    depends = []
    for entry in filter(None, (e.strip() for e in field.split(","))):
        first = entry.split("|")[0].strip()
        match = re.fullmatch(r"([a-z0-9][a-z0-9+.-]*)(?::\S+)?(?:\s*\((\S+)\s*([^)]+)\))?", first)
        if not match:
            raise Failure(f"{package}: cannot read the dependency '{entry}'")
        name, relation, version = match.groups()
        if relation == "=":
            depends.append((name, version.strip(), first, debian_purl(name, version.strip())))
        else:
            _, full, purl = dpkg_version(name, arch)
            depends.append((name, full, first, purl))
    return depends


def installed(name, arch):
    """NAME qualified by ARCH when dpkg knows that one (a library may be installed for several
    architectures), else NAME as it stands."""
    if arch and arch != "all":
        result = subprocess.run(["dpkg-query", "-W", f"{name}:{arch}"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, check=False)
        if result.returncode == 0:
            return f"{name}:{arch}"
    return name


def library_holders(names, arch):
    """{shared library file name: dependency} over the files of the package's own dependencies
    NAMES only: another installed package that holds a library of the same name (libc6-i386's
    libm.so.6) is no dependency, and what else the builder has installed changes nothing. A name
    that two dependencies hold goes to the first, in the order of the Depends field."""
    holders = {}
    for name in names:
        listing = subprocess.run(["dpkg-query", "-L", installed(name, arch)],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                 check=False).stdout
        for path in listing.splitlines():
            base = PurePosixPath(path).name
            if ".so" in base:
                holders.setdefault(base, name)
    return holders


def spdx_id(kind, text):
    return f"SPDXRef-{kind}-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text).strip("-")


def verification_code(file_digest_list):
    joined = "".join(sorted(d["SHA1"] for d in file_digest_list))
    return {"packageVerificationCodeValue": hashlib.sha1(joined.encode()).hexdigest()}


def checksums(d):
    return [{"algorithm": a, "checksumValue": v} for a, v in d.items()]


def make_document(args):
    table = tomllib.loads(Path(args.table).read_text(encoding="utf-8"))
    package = Path(args.package)
    suffix = ".tar.gz" if package.name.endswith(".tar.gz") else package.suffix
    if suffix in (".deb", ".ddeb"):
        files, platform = deb_files(package), "debian"
    elif suffix == ".zip":
        files, platform = zip_files(package), "windows"
    elif suffix == ".msi":
        files, platform = msi_files(package), "windows"
    elif suffix == ".tar.gz":
        files, platform = source_files(package), "source"
    else:
        raise Failure(f"{package}: unknown kind of package (.deb, .ddeb, .zip, .msi, .tar.gz)")
    if not files:
        raise Failure(f"{package} holds no file")

    program = table.get("program", {})
    for key in ("name", "supplier", "license", "files"):
        if key not in program:
            raise Failure(f"{args.table}: [program] lacks '{key}'")
    for c in table.get("component", []):
        for key in ("id", "name", "license", "supplier", "platforms"):
            if key not in c:
                raise Failure(f"{args.table}: the component {c.get('id', c)} lacks '{key}'")
        if "inside" not in c and "files" not in c:
            raise Failure(f"{args.table}: the component {c['id']} has neither files nor inside")
    components = [c for c in table.get("component", []) if platform in c["platforms"]]
    # Each file to the first entry whose patterns match it; the program's patterns come last.
    owners = {c["id"]: [] for c in components}
    owners["program"] = []
    claims = [(c["id"], c.get("files", [])) for c in components]
    claims.append(("program", program["files"][platform]))
    for index, (path, d, _) in enumerate(files):
        # A debug file (Qt6Core.dll.debug) is its program's or library's.
        match = path.removesuffix(".debug")
        owner = next((cid for cid, patterns in claims
                      if any(fnmatch.fnmatchcase(match, p) for p in patterns)), None)
        if owner is None:
            raise Failure(f"{package}: no entry of {args.table} claims the shipped file {path}")
        owners[owner].append((index, path, d))

    # A component with files of its own is listed where the package holds them; one compiled
    # into another is listed where that one is.
    listed = {"program"}
    for c in components:
        if c.get("files") and owners[c["id"]]:
            listed.add(c["id"])
    for c in components:
        if not c.get("files") and c.get("inside") in listed:
            listed.add(c["id"])

    # The versions of the listed components that dpkg knows.
    for c in components:
        if c["id"] in listed and "debian_package" in c:
            upstream, full, purl = dpkg_version(c["debian_package"])
            if "version" in c and c["version"] != upstream:
                raise Failure(f"the component table describes {c['name']} {c['version']}, but "
                              f"this machine has {c['debian_package']} {full}: update the table")
            c.setdefault("version", upstream)
            c.setdefault("purl", purl)

    licenses = {"program": program["license"]}
    # A Debian package that a component names carries that component's licence, so that the
    # same library has the same licence expression in every document.
    debian_licenses = dict(table.get("debian_licenses", {}))
    for c in table.get("component", []):
        for name in c.get("debian_packages", []):
            debian_licenses[name] = c["license"]
    licenses.update({c["id"]: c["license"] for c in components})
    ids = {"program": "SPDXRef-Package-program"}
    ids.update({c["id"]: spdx_id("Package", c["id"]) for c in components})

    package_digests = file_digests(package)
    spdx_files, relationships = [], []
    file_ids = {}
    for index in range(len(files)):
        file_ids[index] = f"SPDXRef-File-{index + 1}"
    notices = program.get("notices", {}).get(platform, [])
    for owner, entries in owners.items():
        for index, path, d in entries:
            entry = {
                "SPDXID": file_ids[index],
                "fileName": f"./{path}",
                "checksums": checksums(d),
                "licenseConcluded": licenses[owner],
                "copyrightText": "NOASSERTION",
            }
            if owner == "program" and any(fnmatch.fnmatchcase(path, p) for p in notices):
                entry["licenseConcluded"] = "NOASSERTION"
                entry["comment"] = "A licence text or notice of a shipped component."
            spdx_files.append(entry)
    spdx_files.sort(key=lambda f: int(f["SPDXID"].rsplit("-", 1)[1]))

    artefact_id = "SPDXRef-Package-artefact"
    packages = [{
        "SPDXID": artefact_id,
        "name": package.name,
        "packageFileName": package.name,
        "versionInfo": args.version,
        "supplier": program["supplier"],
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": True,
        "packageVerificationCode": verification_code([d for _, d, _ in files]),
        "checksums": checksums(package_digests),
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": {".zip": "ARCHIVE", ".tar.gz": "SOURCE"}.get(suffix, "INSTALL"),
        "comment": "The package as distributed; its files are described one by one.",
    }]
    relationships.append({"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                          "relatedSpdxElement": artefact_id})
    for index in sorted(file_ids):
        relationships.append({"spdxElementId": artefact_id, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": file_ids[index]})

    def component_package(cid, entry, version):
        own = [d for _, _, d in owners[cid]]
        p = {
            "SPDXID": ids[cid],
            "name": entry["name"],
            "supplier": entry["supplier"],
            "downloadLocation": entry.get("source", "NOASSERTION"),
            "filesAnalyzed": bool(own),
            "licenseConcluded": licenses[cid],
            "licenseDeclared": licenses[cid],
            "copyrightText": "NOASSERTION",
        }
        if version:
            p["versionInfo"] = version
        if own:
            p["packageVerificationCode"] = verification_code(own)
        if args.homepage and cid == "program":
            p["homepage"] = args.homepage
        if entry.get("purl"):
            p["externalRefs"] = [{"referenceCategory": "PACKAGE-MANAGER",
                                  "referenceType": "purl", "referenceLocator": entry["purl"]}]
        return p

    packages.append(component_package("program", program, args.version))
    packages[-1]["primaryPackagePurpose"] = "APPLICATION"
    relationships.append({"spdxElementId": artefact_id, "relationshipType": "CONTAINS",
                          "relatedSpdxElement": ids["program"]})
    for c in components:
        if c["id"] not in listed:
            continue
        packages.append(component_package(c["id"], c, c.get("version")))
        container = ids[c.get("inside", "")] if c.get("inside") else artefact_id
        relationships.append({"spdxElementId": container, "relationshipType": "CONTAINS",
                              "relatedSpdxElement": ids[c["id"]]})
    for cid in ["program"] + [c["id"] for c in components]:
        if cid not in listed:
            continue
        for index, _, _ in owners[cid]:
            relationships.append({"spdxElementId": ids[cid], "relationshipType": "CONTAINS",
                                  "relatedSpdxElement": file_ids[index]})

    # Each shipped program or DLL to each shipped DLL it imports (Windows DLL names ignore case).
    shipped = {}
    for index, (path, _, _) in enumerate(files):
        shipped.setdefault(PurePosixPath(path).name.lower(), index)
    for index, (path, _, loaded) in enumerate(files):
        for name in loaded:
            if platform == "windows" and name in shipped:
                relationships.append({"spdxElementId": file_ids[index],
                                      "relationshipType": "DYNAMIC_LINK",
                                      "relatedSpdxElement": file_ids[shipped[name]]})

    if suffix in (".deb", ".ddeb"):
        own_name = subprocess.run(["dpkg-deb", "-f", str(package), "Package"], check=True,
                                  stdout=subprocess.PIPE, text=True).stdout.strip()
        arch = subprocess.run(["dpkg-deb", "-f", str(package), "Architecture"], check=True,
                              stdout=subprocess.PIPE, text=True).stdout.strip()
        dependency_ids = {}
        for name, version, constraint, purl in deb_depends(package, arch):
            if own_name.startswith(name + "-") or name in dependency_ids:
                continue  # the -dbgsym package's dependency on its main package; a repeat
            did = spdx_id("Package", "debian-" + name)
            packages.append({
                "SPDXID": did,
                "name": name,
                "versionInfo": version,
                "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": debian_licenses.get(name, "NOASSERTION"),
                "copyrightText": "NOASSERTION",
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": purl}],
                "comment": f"Not shipped: a dependency ({constraint}); the version is the one "
                           "this package was built against.",
            })
            relationships.append({"spdxElementId": artefact_id, "relationshipType": "DEPENDS_ON",
                                  "relatedSpdxElement": did})
            dependency_ids[name] = did
        # Each program to the dependency that holds each shared library it needs.
        holders = library_holders(list(dependency_ids), arch)
        for index, (path, _, loaded) in enumerate(files):
            for library in loaded:
                holder = holders.get(library)
                if holder in dependency_ids:
                    relationships.append({"spdxElementId": file_ids[index],
                                          "relationshipType": "DYNAMIC_LINK",
                                          "relatedSpdxElement": dependency_ids[holder]})

    # Each relationship once, in the order first written (two libraries of one dependency, a
    # DLL named twice in an import table).
    seen = set()
    relationships = [r for r in relationships
                     if (key := tuple(sorted(r.items()))) not in seen and not seen.add(key)]

    used = " ".join(licenses[cid] for cid in sorted(listed))
    extracted = []
    for lid, entry in table.get("licenses", {}).items():
        if re.search(rf"(?<![\w.-]){re.escape(lid)}(?![\w.-])", used):
            text = entry.get("text") or (Path(args.table).resolve().parent.parent /
                                         entry["file"]).read_text(encoding="utf-8")
            extracted.append({"licenseId": lid, "name": entry["name"], "extractedText": text})

    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    when = (datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc) if epoch
            else datetime.datetime.now(datetime.timezone.utc))
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"{package.name} bill of materials",
        # Unique for each package's bytes, and the same again for the same bytes.
        "documentNamespace": "https://lumeno.invalid/spdx/"
                             f"{package.name}-{package_digests['SHA256']}",
        "creationInfo": {
            "created": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Tool: lumeno-make-spdx", f"{program['supplier']}"],
        },
        "packages": packages,
        "files": spdx_files,
        "relationships": relationships,
    }
    if extracted:
        document["hasExtractedLicensingInfos"] = extracted
    return document


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True, help="the component table (TOML)")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--homepage", help="the project's home page")
    parser.add_argument("--buildinfo", help="the .buildinfo of a Debian package's build")
    parser.add_argument("package")
    parser.add_argument("output")
    args = parser.parse_args()
    try:
        if args.buildinfo:
            BUILT_WITH.update(read_buildinfo(args.buildinfo))
        document = make_document(args)
    except (Failure, OSError, subprocess.CalledProcessError, zipfile.BadZipFile,
            tarfile.TarError, tomllib.TOMLDecodeError) as error:
        print(f"make-spdx: {error}", file=sys.stderr)
        return 1
    Path(args.output).write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n",
                                 encoding="utf-8")
    print(f"make-spdx: {args.output}: {len(document['packages'])} packages, "
          f"{len(document['files'])} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
