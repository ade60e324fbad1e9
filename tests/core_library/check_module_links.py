#!/usr/bin/env python3
"""Fails when a module's library uses a symbol that only a module it does not link defines.

The table (written by CMake) holds one line per module: its name, its static library and the
targets it links. A module may use what it defines itself and what the modules it links define,
directly or through them; a symbol it needs from any other module is a dependency that goes the
wrong way (or one not declared), and would make the libraries link only by luck of their order.
Prints the modules each one really uses, so the graph can be compared with the declarations.
"""

import subprocess
import sys

# nm's types for a symbol an object defines (text, data, bss, read-only, weak, unique, indirect).
DEFINED = set("TDBRGSVWiu")


def read_table(path):
    modules = {}
    with open(path, encoding="utf-8") as table:
        for line in table:
            if not line.strip():
                continue
            name, library, links = line.rstrip("\n").split("\t")
            modules[name] = (library, [t.removeprefix("tamboro_") for t in links.split(";") if t])
    for name, (library, links) in modules.items():
        modules[name] = (library, [link for link in links if link in modules])
    return modules


def reachable(modules, start):
    seen, stack = set(), list(modules[start][1])
    while stack:
        name = stack.pop()
        if name not in seen:
            seen.add(name)
            stack.extend(modules[name][1])
    return seen


def symbols(library):
    """The external symbols the library defines and those it needs, as two sets."""
    listing = subprocess.run(["nm", "--portability", "--extern-only", library], check=True,
                             capture_output=True, text=True).stdout
    defined, needed = set(), set()
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.endswith(":"):
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            needed.add(name)
        elif kind in DEFINED:
            defined.add(name)
    return defined, needed


def demangle(name):
    return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip() or name


def main():
    modules = read_table(sys.argv[1])
    closure = {name: reachable(modules, name) for name in modules}
    cycles = [name for name in modules if name in closure[name]]
    if cycles:
        print("modules that link themselves through others: " + ", ".join(sorted(cycles)))
        return 1
    table = {name: symbols(library) for name, (library, _) in modules.items()}

    faults = []
    for name, (_, needed) in table.items():
        own = table[name][0]
        used = set()
        for symbol in sorted(needed - own):
            owners = {other for other, (defined, _) in table.items()
                      if other != name and symbol in defined}
            if not owners:
                continue  # the C++ library, the system or a third-party library
            if owners & closure[name]:
                used |= owners & closure[name]
            else:
                faults.append(f"{name} uses {demangle(symbol)} of {', '.join(sorted(owners))}, "
                              "which it does not link")
        links = ", ".join(sorted(modules[name][1])) or "nothing"
        print(f"{name}: links {links}; uses code of {', '.join(sorted(used)) or 'no other module'}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
