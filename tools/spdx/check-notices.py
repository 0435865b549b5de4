#!/usr/bin/python3
"""Checks that the Windows folder's notices and the component table tell the same story.

    check-notices.py TABLE THIRD-PARTY.txt

Each component of the table that the Windows folder carries must have its paragraph in the
notices, found by the words its `notice` key gives; that paragraph (up to the next component's)
must hold the component's version and, in brackets, each SPDX licence identifier of its licence
expression (LicenseRef-... ones excepted, which have no identifier to show). Versions that the
table takes from dpkg are read from dpkg too. Prints each disagreement.
"""

import re
import subprocess
import sys
import tomllib
from pathlib import Path


def dpkg_upstream(name):
    full = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    return re.split(r"[+~]", full.split(":", 1)[-1].rsplit("-", 1)[0])[0]


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    table = tomllib.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
    text = re.sub(r"\s+", " ", Path(sys.argv[2]).read_text(encoding="utf-8"))
    components = [c for c in table["component"] if "windows" in c["platforms"]]
    faults = []
    starts = {}
    for c in components:
        if "notice" not in c:
            faults.append(f"{c['id']}: no notice key: its paragraph cannot be found")
            continue
        at = text.find(c["notice"])
        if at < 0:
            faults.append(f"{c['id']}: the notices have no paragraph beginning '{c['notice']}'")
        else:
            starts[c["id"]] = at
    ends = sorted(starts.values()) + [len(text)]
    for c in components:
        if c["id"] not in starts:
            continue
        start = starts[c["id"]]
        paragraph = text[start:next(e for e in ends if e > start)]
        version = c.get("version")
        if version is None and "debian_package" in c:
            version = dpkg_upstream(c["debian_package"])
        if version and version not in paragraph:
            faults.append(f"{c['id']}: its paragraph does not give the version {version}")
        bracketed = " ".join(re.findall(r"\[([^\]]*)\]", paragraph))
        for licence in re.findall(r"[A-Za-z0-9.+-]+", c["license"]):
            if licence in ("AND", "OR", "WITH") or licence.startswith("LicenseRef-"):
                continue
            if not re.search(rf"(?<![\w.+-]){re.escape(licence)}(?![\w.+-])", bracketed):
                faults.append(f"{c['id']}: its paragraph does not name [{licence}]")
    for fault in faults:
        print(f"check-notices: {fault}")
    if faults:
        return 1
    print(f"check-notices: the notices name all {len(components)} Windows components with "
          "their versions and licences")
    return 0


if __name__ == "__main__":
    sys.exit(main())
