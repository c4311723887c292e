#!/usr/bin/env python3
"""Checks which room of the tree includes which (README, "Layout").

    tools/check_includes.py [ROOT]

A room uses its own headers and those of the rooms below it, nothing else of ours:

    platform   nothing of ours
    support    platform
    store      support, platform
    main       store, support, platform
    tools      support, platform (and tools/builder, its own)

Every #include of a file under src/ and tools/ is read, in either form ("..." or <...>),
and named by the room of the file it reaches: a path relative to the including file when
one is there (so "../main/job.h" is main's), else its first folder (store/...: store;
builder/...: tools; testkit/...: the tests'). Headers of the host and of other libraries
are no room of ours and pass. Each include that breaks the rule is printed as
"<file>:<line>: <room> includes <path> (<room of it>)", and the exit code is then 1; 0 when
there is none. The breaks listed in KNOWN are printed with their reasons on every run and do
not fail it, until they are mended. ROOT is the tree to check, by default the one this
script is in.
"""
import os
import re
import sys

# The rooms each room may include, its own among them.
ALLOWED = {
    'platform': {'platform'},
    'support': {'support', 'platform'},
    'store': {'store', 'support', 'platform'},
    'main': {'main', 'store', 'support', 'platform'},
    'tools': {'tools', 'support', 'platform'},
}

# The first folder of an include path, for paths that name no file beside the includer.
FOLDER_ROOMS = {
    'platform': 'platform',
    'support': 'support',
    'store': 'store',
    'main': 'main',
    'builder': 'tools',
    'testkit': 'tests',
    'compat': 'compat',
}

# Breaks of the rule that stand in the tree until they are mended: (file, include) and why.
KNOWN = {}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = ('.cc', '.h', '.h.in')


def room_of(path):
    """The room of a file of the tree (a path relative to root), or None outside them."""
    parts = path.split('/')
    if parts[0] == 'src' and len(parts) > 2:
        return FOLDER_ROOMS.get(parts[1])
    if parts[0] == 'tools':
        return 'tools'
    if parts[0] == 'tests':
        return 'tests'
    return None


def target_room(root, includer, form, target):
    """The room that an include of includer reaches, or None for a header not of ours."""
    if form == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(includer), target))
        if os.path.isfile(os.path.join(root, beside)):
            return room_of(beside.replace(os.sep, '/'))
    first = os.path.normpath(target).replace(os.sep, '/').split('/')[0]
    if first == '..':
        return 'outside'
    return FOLDER_ROOMS.get(first) if '/' in target else None


def sources(root):
    """The files whose includes are checked, relative to root, in order."""
    for top in ('src', 'tools'):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/')


def violations(root):
    """Each include that breaks the rule, as the line to print, and those of them in KNOWN."""
    found = []
    known = []
    for path in sources(root):
        room = room_of(path)
        if room not in ALLOWED:
            continue  # src/compat stands in for the standard library and includes none of ours
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                reached = target_room(root, path, match.group(1), match.group(2))
                if reached is None or reached in ALLOWED[room]:
                    continue
                said = f'{path}:{number}: {room} includes {match.group(2)} ({reached})'
                reason = KNOWN.get((path, match.group(2)))
                if reason:
                    known.append(f'{said}: known, to be mended: {reason}')
                else:
                    found.append(said)
    return found, known


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    found, known = violations(os.path.abspath(root))
    for line in known + found:
        print(line)
    if found:
        print(f'{len(found)} include(s) against the layout rule (README, "Layout")')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
