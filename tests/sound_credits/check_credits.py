"""Checks that the built-in sounds are credited where they are shipped.

Every sound under sounds/<pack>/ has its lines in sounds/SOURCES.md and nothing else is credited
there; every license named there has its text in sounds/licenses/; packaging/copyright is a valid
machine-readable copyright file whose paragraph for each sound names the same licenses, each of
them given in a License paragraph.

Usage: check_credits.py <source tree>
"""

import re
import sys
from collections import defaultdict
from pathlib import Path

from debian.copyright import Copyright

ROW = re.compile(r"^\| (?P<file>(?P<pack>\w+)-sound-\d+\.mp3) \|(?:[^|]*\|){3} (?P<license>[^|]+?) \|")


def licenses_of(synopsis):
    return {name.strip() for name in re.split(r"\band\b|\bor\b|,", synopsis) if name.strip()}


def main(root):
    failures = []
    sounds = root / "sounds"

    credited = defaultdict(set)
    for line in (sounds / "SOURCES.md").read_text(encoding="utf-8").splitlines():
        if match := ROW.match(line):
            credited[f"sounds/{match['pack']}/{match['file']}"].add(match["license"])
    shipped = {str(p.relative_to(root)) for p in sounds.glob("*/*.mp3")}
    for name in sorted(shipped - credited.keys()):
        failures.append(f"{name} has no credit in sounds/SOURCES.md")
    for name in sorted(credited.keys() - shipped):
        failures.append(f"sounds/SOURCES.md credits {name}, which does not exist")

    for license in sorted(set().union(*credited.values())):
        text = sounds / "licenses" / f"{license.rstrip('+')}.txt"
        if not text.is_file():
            failures.append(f"the text of {license} is not in {text.relative_to(root)}")

    with open(root / "packaging" / "copyright", encoding="utf-8") as f:
        copyright = Copyright(f, strict=True)
    given = {p.license.synopsis for p in copyright.all_license_paragraphs()}
    for paragraph in copyright.all_files_paragraphs():
        for license in licenses_of(paragraph.license.synopsis):
            if license not in given and not paragraph.license.text:
                failures.append(f"packaging/copyright names {license} without its License paragraph")
    for name in sorted(shipped & credited.keys()):
        paragraph = copyright.find_files_paragraph(name)
        declared = licenses_of(paragraph.license.synopsis) if paragraph else set()
        if declared != credited[name]:
            failures.append(f"{name}: packaging/copyright says {sorted(declared)}, "
                            f"sounds/SOURCES.md says {sorted(credited[name])}")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{len(shipped)} sounds credited alike in sounds/SOURCES.md and packaging/copyright")
    return 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
