#!/usr/bin/env python3
"""Names the tests that a ctest run skipped, each with the reason it gave.

    tools/skipped_tests.py LABEL=LOG ...

LOG is the Testing/Temporary/LastTest.log of a ctest run; LABEL says which run it was. A
GoogleTest test gives its reason in the lines after "Skipped", a script test in its output
from a line "skipped: " on. ctest's own summary ("100% tests passed") hides them.
"""
import re
import sys


def skipped(log):
    """(name, reason) of every skipped test in the text of a LastTest.log."""
    out = []
    for block in re.split(r'\n(?=\d+/\d+ Testing: )', log):
        head = re.match(r'\d+/\d+ Testing: (.*)', block)
        if not head or '<end of output>' not in block:
            continue
        output, status = block.split('<end of output>', 1)
        if 'Skip regular expression found' not in status and 'Skip return code' not in status \
                and 'Test Skipped' not in status:
            continue
        lines = [line for line in output.split('\n') if line.strip()]
        reason = ''
        for i, line in enumerate(lines):
            if line.endswith(': Skipped'):
                reason = ' '.join(l.strip() for l in lines[i + 1:]
                                  if not l.startswith('[')).strip()
                reason = re.split(r'\[  SKIPPED \]|Google Test trace:', reason)[0].strip()
                break
        for line in lines:
            if not reason and line.startswith('skipped: '):
                reason = ' '.join(l.strip() for l in lines[lines.index(line):])[9:]
        out.append((head.group(1).strip(), reason or 'no reason given'))
    return out


def main(args):
    for arg in args:
        label, _, path = arg.partition('=')
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                tests = skipped(f.read())
        except OSError as error:
            print(f'== {label}: no test log ({error.strerror}: {path})')
            continue
        if not tests:
            print(f'== {label}: no test skipped')
            continue
        print(f'== {label}: {len(tests)} skipped')
        for name, reason in tests:
            print(f'   {name}: {reason}')


if __name__ == '__main__':
    main(sys.argv[1:])
