#!/usr/bin/python3
"""The source package's files that repeat what the build knows must agree with it.

    check_debian_source.py SOURCE_DIR BUILD_DIR VERSION

debian/copyright must be the copyright file the build writes from the component table with the
source tree's paths (BUILD_DIR/packaging/copyright-source), but for the version numbers of
what is compiled in, which the build takes from this machine; debian/changelog's latest entry
must be of VERSION, the project's version.
"""

import re
import sys
from pathlib import Path


def main():
    source, build, version = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    failures = []
    numbers = re.compile(r"\d+(\.\d+)+")
    shipped = (source / "debian" / "copyright").read_text(encoding="utf-8")
    written = (build / "packaging" / "copyright-source").read_text(encoding="utf-8")
    if numbers.sub("N", shipped) != numbers.sub("N", written):
        failures.append("debian/copyright differs from the component table's; copy "
                        f"{build}/packaging/copyright-source to debian/copyright")
    first = (source / "debian" / "changelog").read_text(encoding="utf-8").splitlines()[0]
    match = re.match(r"lumeno-opener-http \(([^)-]+)-[^)]+\) ", first)
    if not match or match.group(1) != version:
        failures.append(f"debian/changelog's latest entry is not of version {version}-N: {first}")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"debian/copyright and debian/changelog agree with the build ({version})")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
