#!/usr/bin/env python3
"""Checks that every #include of the product code points down the layers (or within its own
folder), and that only the GTK analyzer includes the toolkit (not even the header of its
seam, which the front end includes), and prints the includes that break either rule.

Usage: tools/check_layers.py <source root> [known-exceptions file]

With a known-exceptions file ("from/file.cpp -> to/header.h" per line), those includes are
tolerated, and an exception that no longer occurs is reported too, so that the list only
shrinks. Exit status 0 when nothing is reported.
"""
import os
import re
import sys

# What each folder may include besides itself.
ALLOWED = {
    'layer3': set(),
    'signal_path': {'layer3'},
    'psy_model': {'layer3'},
    'quantization': {'layer3'},
    'bitstream': {'layer3'},
    'decoder': {'layer3'},
    'encoder': {'layer3', 'signal_path', 'psy_model', 'quantization', 'bitstream'},
    'input': {'layer3', 'decoder', 'bitstream'},
    'frame_analyzer': {'layer3', 'signal_path', 'psy_model', 'quantization', 'bitstream', 'encoder', 'decoder',
                       'input'},
    'front_end': {'layer3', 'signal_path', 'psy_model', 'quantization', 'bitstream', 'encoder', 'decoder',
                  'input'},
}
# The analyzer is reached through one header only.
SEAMS = {'front_end': {'frame_analyzer/analyzer.h'}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# The toolkit's headers, and who may include them.
TOOLKIT_INCLUDE = re.compile(r'^\s*#\s*include\s+<((gtk|gdk|glib|gobject|pango|cairo)[^>]*)>')
TOOLKIT_FOLDER = 'frame_analyzer'
TOOLKIT_FREE = {'frame_analyzer/analyzer.h'}


def violations(root):
    found = []
    for folder in sorted(ALLOWED):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(('.cpp', '.h')):
                continue
            with open(os.path.join(path, name)) as f:
                for line in f:
                    toolkit = TOOLKIT_INCLUDE.match(line)
                    if toolkit and (folder != TOOLKIT_FOLDER or f'{folder}/{name}' in TOOLKIT_FREE):
                        found.append(f'{folder}/{name} -> <{toolkit.group(1)}>')
                        continue
                    m = INCLUDE.match(line)
                    if not m or '/' not in m.group(1):
                        continue
                    target = m.group(1)
                    to = target.split('/')[0]
                    if to == folder or to in ALLOWED[folder] or target in SEAMS.get(folder, ()):
                        continue
                    found.append(f'{folder}/{name} -> {target}')
    return found


def main():
    root = sys.argv[1]
    known = set()
    if len(sys.argv) > 2:
        with open(sys.argv[2]) as f:
            known = {line.strip() for line in f if line.strip() and not line.startswith('#')}
    found = violations(root)
    bad = [v for v in found if v not in known]
    gone = sorted(known - set(found))
    for v in bad:
        print(f'include against the layers: {v}')
    for v in gone:
        print(f'no longer occurs, remove it from the exceptions: {v}')
    return 1 if bad or gone else 0


if __name__ == '__main__':
    sys.exit(main())
