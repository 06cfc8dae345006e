#!/usr/bin/env python3
"""Lists the writable static objects (file-scope or function-local variables in .data or
.bss) of the given object files, so that a unit that must keep its run in records can be
checked for state left at file scope. Constant tables (.rodata, .data.rel.ro) pass.

Usage: tools/check_writable_statics.py [--allow REGEX]... <object file>...

--allow passes the symbols a pattern finds in their mangled name (e.g. a table built once on
first use, which lives in .bss with its guard).

Exit status 0 when no object file has one.
"""
import re
import subprocess
import sys

# objdump -t: value, flags, section, size, name.
SYMBOL = re.compile(r'^[0-9a-f]+\s+(?P<flags>.{7})\s+(?P<section>\S+)\s+[0-9a-f]+\s+(?P<name>.*)$')
WRITABLE = re.compile(r'^\.(bss|data|tbss|tdata)(\.|$)')
# Emitted by the compiler for its own use, not the program's: exception personality
# references, and the AddressSanitizer's descriptors of the globals it guards.
COMPILER_OWN = re.compile(r'(^|\s)(\.hidden\s+)?(DW\.ref\.|__unnamed_\d+$|___asan_gen_)')


def writable_statics(path, allowed):
    table = subprocess.run(['objdump', '-t', path], check=True, capture_output=True, text=True).stdout
    found = []
    for line in table.splitlines():
        m = SYMBOL.match(line)
        if not m or 'O' not in m.group('flags'):
            continue
        section = m.group('section')
        if not WRITABLE.match(section) or section.startswith('.data.rel.ro') or COMPILER_OWN.search(m.group('name')):
            continue
        if any(a.search(m.group('name')) for a in allowed):
            continue
        found.append(f'{path}: {m.group("name").strip()} in {section}')
    return found


def main():
    args, allowed = sys.argv[1:], []
    while len(args) >= 2 and args[0] == '--allow':
        allowed.append(re.compile(args[1]))
        args = args[2:]
    found = [f for path in args for f in writable_statics(path, allowed)]
    for f in found:
        print(f'writable static object: {f}')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
