#!/usr/bin/env python3
"""The include rule's check (tools/check_includes.py) on a small tree of every room: the tree
as the rule allows it passes, and each include planted against the rule fails the check,
which names the file, the line and the room reached.

    tests/tools/check_includes_test.py CHECK_SCRIPT
"""
import os
import subprocess
import sys
import tempfile

# A tree whose includes the rule allows: each room uses itself and the rooms below it.
GOOD = {
    'src/platform/host.h': '#include <string>\n#include <sys/stat.h>\n',
    'src/platform/console.cc': '#include "platform/host.h"\n',
    'src/support/coding.h': '#include "platform/host.h"\n',
    'src/support/runtime.cc': '#include "support/coding.h"\n#include "support/version.h"\n',
    'src/store/page.h': '#include "support/coding.h"\n',
    'src/store/key.cc': '#include "page.h"\n#include "store/page.h"\n#include "platform/host.h"\n',
    'src/main/job.h': '#include "store/page.h"\n',
    'src/main/job.cc': '#include "main/job.h"\n#include "support/coding.h"\n',
    'src/compat/source_location': '#include "main/job.h"\n',  # not a room of the rule
    'tools/builder/builder.h': '#include "support/coding.h"\n',
    'tools/dump.cc': '#include "builder/builder.h"\n#include <platform/host.h>\n',
}

# (file, include added as its last line, what the check says of it)
PLANTED = [
    ('src/platform/console.cc', '#include "support/coding.h"', 'platform includes support/coding.h (support)'),
    ('src/platform/host.h', '  #  include <store/page.h>', 'platform includes store/page.h (store)'),
    ('src/support/runtime.cc', '#include "store/page.h"', 'support includes store/page.h (store)'),
    ('src/support/coding.h', '#include "main/job.h"', 'support includes main/job.h (main)'),
    ('src/store/key.cc', '#include "main/job.h"', 'store includes main/job.h (main)'),
    ('src/store/key.cc', '#include "../main/job.h"', 'store includes ../main/job.h (main)'),
    ('src/main/job.cc', '#include "testkit/testkit.h"', 'main includes testkit/testkit.h (tests)'),
    ('tools/dump.cc', '#include "store/page.h"', 'tools includes store/page.h (store)'),
    ('tools/builder/builder.h', '#include <main/job.h>', 'tools includes main/job.h (main)'),
]


def run_check(check, files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                out.write(text)
        done = subprocess.run([sys.executable, check, root], capture_output=True, text=True,
                              check=False)
        return done.returncode, done.stdout


def main(argv):
    check = argv[1]
    failures = []
    code, out = run_check(check, GOOD)
    if code != 0 or out:
        failures.append(f'the allowed tree: exit {code}, said {out!r}')
    for path, include, said in PLANTED:
        files = dict(GOOD)
        files[path] += include + '\n'
        line = files[path].count('\n')
        code, out = run_check(check, files)
        expected = f'{path}:{line}: {said}\n'
        if code != 1 or not out.startswith(expected):
            failures.append(f'{include} in {path}: exit {code}, said {out!r}, expected {expected!r}')
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
