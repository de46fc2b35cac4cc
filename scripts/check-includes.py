#!/usr/bin/env python3
"""Holds the folders of src/ to the table in ARCHITECTURE.md.

Every quoted include of a file under src/<folder>/ must name the folder itself
or one the table lets it include; every folder's library must link exactly the
folders of its row; and the table must have no cycle. Prints one line per
fault and exits 1 when there is any.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
TABLE_HEADING = "| Folder | May include |"
# Libraries that stand for a folder under another name.
LIBRARY_FOLDERS = {"velm_hoist_launch": "hoist"}


def read_table(faults):
    lines = (ROOT / "ARCHITECTURE.md").read_text().splitlines()
    try:
        start = lines.index(TABLE_HEADING) + 2  # past the heading and its rule
    except ValueError:
        faults.append(f"ARCHITECTURE.md: no table headed '{TABLE_HEADING}'")
        return {}
    table = {}
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        folder = cells[0].strip("`")
        table[folder] = set(re.findall(r"`([a-z_]+)`", cells[1]))
    return table


def folders():
    return sorted(path.name for path in SRC.iterdir() if path.is_dir())


def check_rows(table, faults):
    for folder in folders():
        if folder not in table:
            faults.append(f"ARCHITECTURE.md: the table has no row for src/{folder}")
    for folder, allowed in table.items():
        for other in sorted(allowed - set(folders())):
            faults.append(f"ARCHITECTURE.md: {folder} may include {other}, which is not a folder of src/")


def check_acyclic(table, faults):
    state = {}

    def visit(folder, path):
        if state.get(folder) == "done":
            return
        if state.get(folder) == "open":
            faults.append("ARCHITECTURE.md: the table runs in a circle: " + " -> ".join(path + [folder]))
            return
        state[folder] = "open"
        for other in sorted(table.get(folder, ())):
            visit(other, path + [folder])
        state[folder] = "done"

    for folder in sorted(table):
        visit(folder, [])


def check_includes(table, faults):
    include = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')
    for folder in folders():
        allowed = table.get(folder, set()) | {folder}
        for file in sorted((SRC / folder).iterdir()):
            if file.suffix not in (".cpp", ".hpp", ".in"):
                continue
            for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
                match = include.match(line)
                if match and match.group(1) not in allowed:
                    faults.append(f"src/{folder}/{file.name}:{number}: {folder} may not include {match.group(1)}/")


def linked_folders(cmake):
    """The velm folders each folder's library links, from src/CMakeLists.txt."""
    known = set(folders())
    links = {}

    def add(library, words):
        folder = LIBRARY_FOLDERS.get(library, library.removeprefix("velm_"))
        if folder not in known:
            return
        for word in words:
            other = LIBRARY_FOLDERS.get(word, word.removeprefix("velm_"))
            if word.startswith("velm_") and other in known and other != folder:
                links.setdefault(folder, set()).add(other)
        links.setdefault(folder, set())

    for match in re.finditer(r"velm_library\((velm_\w+)(.*?)\)", cmake, re.S):
        words = match.group(2).split()
        add(match.group(1), words[words.index("DEPS") + 1:] if "DEPS" in words else [])
    for match in re.finditer(r"target_link_libraries\((velm_\w+)(.*?)\)", cmake, re.S):
        add(match.group(1), match.group(2).split())
    return links


def check_links(table, faults):
    links = linked_folders((SRC / "CMakeLists.txt").read_text())
    for folder in folders():
        linked = links.get(folder, set())
        allowed = table.get(folder, set())
        for other in sorted(linked - allowed):
            faults.append(f"src/CMakeLists.txt: {folder} links {other}, which its row does not name")
        for other in sorted(allowed - linked):
            faults.append(f"src/CMakeLists.txt: {folder} does not link {other}, which its row names")


def main():
    faults = []
    table = read_table(faults)
    if table:
        check_rows(table, faults)
        check_acyclic(table, faults)
        check_includes(table, faults)
        check_links(table, faults)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
