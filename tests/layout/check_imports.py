#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds the source tree to its floors: each room includes only from the rooms below it.

Usage: check_imports.py SOURCE_ROOT [--print]
Every `#include "..."` of a room's source files is resolved (beside the file, from the
source root, or from framework/ for the kit's own include form) and its room looked up;
an include from a room not allowed is printed with its file and line, and the check
fails. --print writes the imports as they are, room by room.
"""
import os
import re
import sys

# Each room, by the folder that holds it, and the rooms it may include from.
ROOMS = {
    'framework': 'framework',
    'modules': 'modules',
    'host/library': 'library',
    'host/interposition': 'interposition',
    'host/child': 'child',
    'host/services': 'services',
    'host/validate': 'validator',
    'adapters': 'adapters',
    'fuzz': 'fuzz',
    'commands': 'commands',
}
ALLOWED = {
    'framework': set(),
    'modules': {'framework'},
    'library': {'framework'},
    'interposition': {'library', 'framework'},
    'child': {'interposition', 'library', 'framework'},
    'services': set(),
    'validator': {'child', 'interposition', 'library', 'framework', 'services'},
    'adapters': {'library', 'framework', 'services'},
    'fuzz': {'library', 'framework', 'services'},
    'commands': set(ROOMS.values()),
}
# Single headers a room may include from a room it may not otherwise use: the services
# open files by the UTF-8 names the host library turns into the system's own.
ALLOWED_HEADERS = {
    'services': {'host/library/utf8_path.hpp'},
}
SOURCE = re.compile(r'\.(c|cc|cpp|h|hpp)$')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path):
    for folder in sorted(ROOMS, key=len, reverse=True):
        if path == folder or path.startswith(folder + '/'):
            return ROOMS[folder]
    return None


def resolve(root, including, name):
    for base in (os.path.dirname(including), '', 'framework'):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def main():
    root = sys.argv[1]
    show = '--print' in sys.argv[2:]
    faults = []
    seen = {}
    for folder in ROOMS:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not SOURCE.search(name):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                importer = room_of(path)
                with open(os.path.join(root, path), encoding='utf-8') as source:
                    text = source.read()
                for match in INCLUDE.finditer(text):
                    target = resolve(root, path, match.group(1))
                    imported = room_of(target) if target else None
                    if imported is None or imported == importer:
                        continue
                    seen.setdefault(importer, set()).add(imported)
                    if imported not in ALLOWED[importer] and target not in ALLOWED_HEADERS.get(importer, ()):
                        line = text.count('\n', 0, match.start()) + 1
                        faults.append(f'{path}:{line}: {importer} includes {match.group(1)} from {imported}')
    if show:
        for importer in sorted(seen):
            print(f'{importer} <- {", ".join(sorted(seen[importer]))}')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
