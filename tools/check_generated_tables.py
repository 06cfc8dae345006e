#!/usr/bin/env python3
"""Reruns the three table generators on the ISO table data and compares their output with
the tables checked into the tree, so that a table edited by hand or a generator changed
without regenerating is caught.

Usage: tools/check_generated_tables.py <iso-table directory> <source root>
Exit status 0 when every table matches, 1 when one differs, 77 when the data is missing.
"""
import filecmp
import os
import subprocess
import sys
import tempfile

GENERATED = [
    ('gen_mpeg_tables.py', 'layer3/mpeg_tables_data.cpp'),
    ('gen_decoder_tables.py', 'decoder/dec_tables_data.cpp'),
    ('gen_psy_tables.py', 'psy_model/psy_table_data.cpp'),
]


def main():
    iso, root = sys.argv[1], sys.argv[2]
    if not os.path.isdir(iso):
        print(f'no ISO table data at {iso}: nothing to compare')
        return 77
    differ = 0
    with tempfile.TemporaryDirectory() as tmp:
        for generator, table in GENERATED:
            out = os.path.join(tmp, os.path.basename(table))
            subprocess.run([sys.executable, os.path.join(root, 'tools', generator), iso, out], check=True,
                           stdout=subprocess.DEVNULL)
            if filecmp.cmp(out, os.path.join(root, table), shallow=False):
                print(f'{table}: as generated')
            else:
                print(f'{table}: differs from what tools/{generator} writes')
                differ = 1
    return differ


if __name__ == '__main__':
    sys.exit(main())
