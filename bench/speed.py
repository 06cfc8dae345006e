#!/usr/bin/env python3
"""Times velk against shineenc on the same generated music: 60 s of 44.1 kHz stereo from
tools/sample_wav, encoded at 128 kbps with velk's default quality, -f, -h and -V 2 (and
velk-console at the default quality), and with shineenc when it is installed. Runs
alternate between the encoders, round after round, so that a slow spell of the machine
hits all of them alike. For each setting it prints the median processor time (user +
system), its ratio to shineenc's in the same round, how many times faster than real time
the encode runs, and the peak resident memory.

Usage: bench/speed.py [--build DIR] [--rounds N] [--seconds S]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

TIME = '/usr/bin/time'  # GNU time (Debian package "time")


def run(argv, report):
    """Runs argv with output discarded; returns (cpu seconds, wall seconds, peak MiB).

    GNU time starts the program: a child forked from this Python process would count
    Python's own pages in its peak memory."""
    with open(os.devnull, 'wb') as null:
        status = subprocess.run([TIME, '-o', report, '-f', '%e %U %S %M'] + argv, stdout=null, stderr=null).returncode
    if status != 0:
        sys.exit(f'{argv[0]} failed with status {status}')
    with open(report) as f:
        wall, user, system, peak_kib = f.read().split()[-4:]
    return float(user) + float(system), float(wall), int(peak_kib) / 1024.0


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default=os.path.join(top, 'build'))
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--seconds', type=float, default=60.0)
    args = parser.parse_args()
    if not os.access(TIME, os.X_OK):
        sys.exit(f'{TIME} is missing: apt-get install time')

    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, 'music.wav')
        subprocess.run([os.path.join(args.build, 'sample_wav'), str(args.seconds), wav], check=True)
        out = os.path.join(tmp, 'out.mp3')
        velk = os.path.join(args.build, 'velk')
        console = os.path.join(args.build, 'velk-console')
        settings = [
            ('velk default', [velk, '-S', '-b', '128', wav, out]),
            ('velk -f', [velk, '-S', '-f', '-b', '128', wav, out]),
            ('velk -h', [velk, '-S', '-h', '-b', '128', wav, out]),
            ('velk -V 2', [velk, '-S', '-V', '2', wav, out]),
            ('velk-console default', [console, '-S', '-b', '128', wav, out]),
        ]
        shine = shutil.which('shineenc')
        if shine:
            settings.append(('shineenc', [shine, '-q', '-b', '128', wav, out]))
        else:
            print('shineenc is not installed: no ratios (apt-get install shineenc)')

        results = {name: [] for name, _ in settings}
        for _ in range(args.rounds):
            for name, argv in settings:
                results[name].append(run(argv, os.path.join(tmp, 'time.txt')))

    print(f'{args.seconds:g} s of 44.1 kHz stereo music, {args.rounds} rounds, medians')
    print(f'{"setting":22} {"cpu s":>7} {"vs shine":>9} {"x real":>8} {"peak MiB":>9}')
    for name, _ in settings:
        cpu = [r[0] for r in results[name]]
        ratio = '-'
        if shine:
            ratio = f'{statistics.median(c / s[0] for c, s in zip(cpu, results["shineenc"])):.2f}x'
        wall = statistics.median(r[1] for r in results[name])
        peak = max(r[2] for r in results[name])
        print(f'{name:22} {statistics.median(cpu):7.2f} {ratio:>9} {args.seconds / wall:8.1f} {peak:9.1f}')


if __name__ == '__main__':
    main()
