#!/usr/bin/python3
"""What the Windows bills of materials must say beyond the schema.

    check_windows_bom.py DOCUMENT...

Each document (of the Windows zip or MSI) must relate the operator program to each Qt DLL it
loads and each DLL plugin to Qt6Core.dll (DYNAMIC_LINK), list the components compiled into Qt
and into libstdc++ that carry notices of their own, and give Qt the same licence expression as
the component table, which the Debian documents use for Qt's Debian packages.
"""

import json
import sys
import tomllib
from pathlib import Path

TABLE = Path(__file__).resolve().parents[2] / "packaging" / "components.toml"


def faults(document, qt_licence):
    found = []
    names = {e["SPDXID"]: e.get("fileName") or e.get("name")
             for e in document["packages"] + document["files"]}
    links = {(names[r["spdxElementId"]], names[r["relatedSpdxElement"]])
             for r in document["relationships"] if r["relationshipType"] == "DYNAMIC_LINK"}
    for link in [("./Lumeno_Opener_HTTP.exe", f"./Qt6{m}.dll") for m in ("Core", "Gui", "Widgets")] + \
            [("./platforms/qwindows.dll", "./Qt6Core.dll"),
             ("./styles/qwindowsvistastyle.dll", "./Qt6Core.dll"),
             ("./lumeno-controller-sim.exe", "./libstdc++-6.dll"),
             ("./lumeno-opener.exe", "./libstdc++-6.dll")]:
        if link not in links:
            found.append(f"no DYNAMIC_LINK from {link[0]} to {link[1]}")
    packages = {p["name"]: p for p in document["packages"]}
    for name in ("WebGradients", "fast_float (in libstdc++)", "Ryu (in libstdc++)"):
        if name not in packages:
            found.append(f"no package {name}")
    if packages.get("Qt (qtbase)", {}).get("licenseDeclared") != qt_licence:
        found.append(f"Qt's licence is not {qt_licence}")
    return found


def main():
    table = tomllib.loads(TABLE.read_text(encoding="utf-8"))
    qt_licence = next(c["license"] for c in table["component"] if c["id"] == "qt")
    status = 0
    for path in sys.argv[1:]:
        problems = faults(json.loads(Path(path).read_text(encoding="utf-8")), qt_licence)
        for problem in problems:
            print(f"check_windows_bom: FAIL: {path}: {problem}")
        status |= bool(problems)
        if not problems:
            print(f"check_windows_bom: {path}: links, notices and Qt's licence as expected")
    return 1 if status or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
