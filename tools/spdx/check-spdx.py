#!/usr/bin/python3
"""Checks SPDX 2.3 JSON documents against the published schema, and what it cannot express.

    check-spdx.py SCHEMA DOCUMENT...

The schema is applied by a JSON schema validator of the draft it declares. On top of it: each
SPDX id is used once, each relationship joins elements of the document and is written once, the
document describes
a package, and each file of a package whose files were analysed has a SHA-256 and a SHA-1 and
is contained in a package. Prints one line per document, and each fault found.
"""

import json
import sys

import jsonschema


def faults(document):
    found = []
    elements = ([document] + document.get("packages", []) + document.get("files", []) +
                document.get("snippets", []))
    ids = [e.get("SPDXID") for e in elements]
    for duplicate in sorted({i for i in ids if ids.count(i) > 1}):
        found.append(f"the SPDX id {duplicate} is used more than once")
    known = set(ids)
    contained = set()
    written = set()
    for r in document.get("relationships", []):
        key = (r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
        if key in written:
            found.append(f"the relationship {' '.join(key)} is written more than once")
        written.add(key)
        for key in ("spdxElementId", "relatedSpdxElement"):
            if r[key] not in known and r[key] not in ("NONE", "NOASSERTION"):
                found.append(f"a {r['relationshipType']} relationship names {r[key]}, "
                             "which the document does not hold")
        if r["relationshipType"] == "CONTAINS":
            contained.add(r["relatedSpdxElement"])
    if not any(r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"
               for r in document.get("relationships", [])):
        found.append("the document describes no package")
    for f in document.get("files", []):
        algorithms = {c["algorithm"] for c in f.get("checksums", [])}
        if not {"SHA1", "SHA256"} <= algorithms:
            found.append(f"{f['fileName']} lacks a SHA-256 or SHA-1 checksum")
        if f["SPDXID"] not in contained:
            found.append(f"{f['fileName']} is in no package")
    for p in document.get("packages", []):
        if p.get("filesAnalyzed", True) and "packageVerificationCode" not in p:
            found.append(f"the package {p['name']} has its files analysed but no verification code")
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = 0
    for path in sys.argv[2:]:
        try:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
        except (OSError, ValueError) as error:
            print(f"{path}: FAIL: cannot read it: {error}")
            failed += 1
            continue
        problems = [f"{'/'.join(map(str, e.absolute_path)) or '(top)'}: {e.message}"
                    for e in validator.iter_errors(document)]
        if not problems:
            problems = faults(document)
        if problems:
            failed += 1
            print(f"{path}: FAIL")
            for problem in problems:
                print(f"  {problem}")
        else:
            print(f"{path}: valid SPDX 2.3 ({validator_class.__name__}), "
                  f"{len(document['packages'])} packages, {len(document['files'])} files")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
