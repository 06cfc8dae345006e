#!/usr/bin/env python3
"""Times velk against shineenc on generated program material: by default 30 s of 48 kHz
stereo music from tools/music_wav (voices with vibrato and changing notes, a bass line,
drums, cymbals and speech-like phrases, two correlated but unequal channels), and, as a
second and lighter case, the struck chord of tools/sample_wav. Each is encoded with velk at
128 kbps with its default quality, -f and -h, in VBR with -V 2 and -V 0, with velk-console
at the default quality, and with shineenc at 128 kbps when it is installed. Runs alternate
between the encoders, round after round, so that a slow spell of the machine hits all of
them alike. For each setting it prints the median processor time (user + system), its ratio
to shineenc's in the same round, how many times faster than real time the encode runs, and
the peak resident memory.

Beside the times it prints what the material makes the encoder do, read from velk's own
streams: the average bitrate at -V 2, and at the default quality the share of granules
coded with short blocks and the share of frames coded as mid/side stereo. It also times
the start-up of velk and velk-console on a file of a tenth of a second.

With --profile it samples velk with perf at the default quality and at -V 2 on the music
and prints the processor time per stage of the encoder (filterbank and MDCT, model,
quantisation loops, noise measurement, Huffman counting, formatting, start-up), counting
each sample for the stage of the innermost velk function on its call stack (by its source
file, and by its name where one file serves two stages), and the busiest functions, their
names whole. Where perf cannot sample, or with --profile callgrind, it counts instructions
with valgrind's callgrind instead.

Usage: bench/speed.py [--build DIR] [--rounds N] [--seconds S] [--seed N]
                      [--profile [auto|perf|callgrind]]
"""
import argparse
import collections
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TIME = '/usr/bin/time'  # GNU time (Debian package "time")
PERF = 'perf'


def spawn(argv):
    """Runs argv with output discarded; returns (cpu seconds, wall seconds) to the
    microsecond: the processor time of the child and of every child it waited for."""
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f'{argv[0]} failed with status {os.waitstatus_to_exitcode(status)}')
    return usage.ru_utime + usage.ru_stime, wall


def run(argv, report):
    """Runs argv with output discarded; returns (cpu seconds, wall seconds, peak MiB).

    GNU time starts the program and reports its peak memory: the maximum resident size that
    the kernel reports for a child started from this Python process would count Python's own
    pages. The times come from the kernel with microseconds (GNU time prints hundredths) and
    include GNU time's own start, a fraction of a millisecond."""
    cpu, wall = spawn([TIME, '-o', report, '-f', '%M'] + argv)
    with open(report) as f:
        peak_kib = f.read().split()[-1]
    return cpu, wall, int(peak_kib) / 1024.0


# Layer III bitrates in kbps by bitrate index: MPEG-1, then MPEG-2 and 2.5.
KBPS = {1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
        2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]}
RATES_HZ = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


class Bits:
    """Reads big-endian bit fields from bytes."""

    def __init__(self, data, offset):
        self.data, self.pos = data, offset * 8

    def read(self, count):
        value = 0
        for _ in range(count):
            value = (value << 1) | ((self.data[self.pos >> 3] >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return value


def stream_figures(path):
    """Reads the frames of a Layer III stream: frame headers and side information.

    Returns (average kbps, share of granules in short blocks, share of frames in mid/side
    stereo); the granules are counted per channel. A Xing or Info frame at the start holds no
    audio and is left out; the stream ends at the first bytes that are no frame header (an
    ID3v1 tag)."""
    with open(path, 'rb') as f:
        data = f.read()
    pos = 0
    frames = frame_bytes = samples = granules = short = mid_side = 0
    rate_hz = 0
    while pos + 4 <= len(data):
        header = int.from_bytes(data[pos:pos + 4], 'big')
        version = (header >> 19) & 3
        bitrate_index = (header >> 12) & 15
        rate_index = (header >> 10) & 3
        if header >> 21 != 0x7FF or version == 1 or (header >> 17) & 3 != 1 or bitrate_index in (0, 15) \
                or rate_index == 3:
            break
        mpeg1 = version == 3
        rate_hz = RATES_HZ[version][rate_index]
        kbps = KBPS[1 if mpeg1 else 2][bitrate_index]
        length = (144 if mpeg1 else 72) * kbps * 1000 // rate_hz + ((header >> 9) & 1)
        mode, mode_extension = (header >> 6) & 3, (header >> 4) & 3
        channels = 1 if mode == 3 else 2
        side_at = pos + 4 + (0 if (header >> 16) & 1 else 2)
        side_bytes = (17 if channels == 1 else 32) if mpeg1 else (9 if channels == 1 else 17)
        if pos + length > len(data):
            break
        first = frames == 0 and granules == 0
        if first and data[side_at + side_bytes:side_at + side_bytes + 4] in (b'Xing', b'Info'):
            pos += length
            continue
        bits = Bits(data, side_at)
        bits.read(9 if mpeg1 else 8)  # main_data_begin
        bits.read((5 if channels == 1 else 3) if mpeg1 else channels)  # private_bits
        if mpeg1:
            bits.read(4 * channels)  # scfsi
        for _ in range(2 if mpeg1 else 1):
            for _ in range(channels):
                bits.read(12 + 9 + 8 + (4 if mpeg1 else 9))  # part2_3_length .. scalefac_compress
                if bits.read(1):  # window_switching_flag
                    short += bits.read(2) == 2  # block_type
                    bits.read(1 + 10 + 9)
                else:
                    bits.read(15 + 4 + 3)
                bits.read(3 if mpeg1 else 2)
                granules += 1
        frames += 1
        frame_bytes += length
        samples += 1152 if mpeg1 else 576
        mid_side += mode == 1 and bool(mode_extension & 2)
        pos += length
    if frames == 0:
        sys.exit(f'{path}: no Layer III frames')
    return 8.0 * frame_bytes * rate_hz / samples / 1000.0, short / granules, mid_side / frames


def encoder_settings(build, wav, out):
    velk = os.path.join(build, 'velk')
    console = os.path.join(build, 'velk-console')
    settings = [
        ('velk default', [velk, '-S', '-b', '128', wav, out]),
        ('velk -f', [velk, '-S', '-f', '-b', '128', wav, out]),
        ('velk -h', [velk, '-S', '-h', '-b', '128', wav, out]),
        ('velk -V 2', [velk, '-S', '-V', '2', wav, out]),
        ('velk -V 0', [velk, '-S', '-V', '0', wav, out]),
        ('velk-console default', [console, '-S', '-b', '128', wav, out]),
    ]
    shine = shutil.which('shineenc')
    if shine:
        settings.append(('shineenc', [shine, '-q', '-b', '128', wav, out]))
    return settings


def print_material(name, build, wav, tmp):
    """Prints what the material makes velk do: -V 2 bitrate, short blocks and mid/side at
    the default quality."""
    velk = os.path.join(build, 'velk')
    vbr = os.path.join(tmp, 'figures_vbr.mp3')
    cbr = os.path.join(tmp, 'figures_cbr.mp3')
    subprocess.run([velk, '-S', '-V', '2', wav, vbr], check=True, stderr=subprocess.DEVNULL)
    subprocess.run([velk, '-S', '-b', '128', wav, cbr], check=True, stderr=subprocess.DEVNULL)
    vbr_kbps, _, _ = stream_figures(vbr)
    _, short, mid_side = stream_figures(cbr)
    print(f'{name}: {vbr_kbps:.0f} kbps average at -V 2; at the default quality {100 * short:.1f} % of channel granules '
          f'in short blocks, {100 * mid_side:.0f} % of frames mid/side')


def time_material(name, seconds, settings, rounds, tmp):
    results = {setting: [] for setting, _ in settings}
    for _ in range(rounds):
        for setting, argv in settings:
            results[setting].append(run(argv, os.path.join(tmp, 'time.txt')))
    print(f'{name}: {seconds:g} s, {rounds} rounds, medians')
    print(f'{"setting":22} {"cpu s":>7} {"vs shine":>9} {"x real":>8} {"peak MiB":>9}')
    for setting, _ in settings:
        cpu = [r[0] for r in results[setting]]
        ratio = '-'
        if 'shineenc' in results:
            ratio = f'{statistics.median(c / s[0] for c, s in zip(cpu, results["shineenc"])):.2f}x'
        wall = statistics.median(r[1] for r in results[setting])
        peak = max(r[2] for r in results[setting])
        print(f'{setting:22} {statistics.median(cpu):7.2f} {ratio:>9} {seconds / wall:8.1f} {peak:9.1f}')


def time_start_up(build, tmp, runs=40):
    """Encodes a tenth of a second with velk and velk-console, alternating, beside /bin/true,
    which shows what starting any program costs here."""
    wav = os.path.join(tmp, 'tiny.wav')
    subprocess.run([os.path.join(build, 'sample_wav'), '0.1', wav], check=True)
    out = os.path.join(tmp, 'tiny.mp3')
    programs = [('velk', [os.path.join(build, 'velk'), '-S', wav, out]),
                ('velk-console', [os.path.join(build, 'velk-console'), '-S', wav, out]),
                ('/bin/true', ['/bin/true'])]
    results = {name: [] for name, _ in programs}
    for _ in range(runs):
        for name, argv in programs:
            results[name].append(spawn(argv))
    print(f'start-up: 0.1 s encoded, {runs} runs, medians')
    for name, _ in programs:
        cpu = statistics.median(r[0] for r in results[name])
        wall = statistics.median(r[1] for r in results[name])
        print(f'{name:22} {1000 * cpu:7.2f} ms cpu {1000 * wall:7.2f} ms wall')
    difference = statistics.median(v[0] - c[0] for v, c in zip(results['velk'], results['velk-console']))
    print(f'velk - velk-console    {1000 * difference:7.2f} ms cpu')


# Stages of the encoder by the velk function a sample falls in: (stage, its source file, its
# name or None for every function of the file), the first that fits counts. The names match
# the mangled symbols perf gives and the demangled names callgrind gives alike.
STAGES = [
    ('filterbank and MDCT', re.compile(r'(^|/)signal_path/'), None),
    ('psychoacoustic model', re.compile(r'(^|/)psy_model/'), None),
    ('Huffman counting', re.compile(r'(^|/)quantization/huff_count'), None),
    # The noise unit also amplifies the noisiest bands, a step of the loops; the joint loop
    # measures the noise of both channels itself, in its own file.
    ('quantisation loops', re.compile(r'(^|/)quantization/quant_noise\.'), re.compile(r'quant_amplify')),
    ('noise measurement', re.compile(r'(^|/)quantization/quant_noise\.'), None),
    ('noise measurement', re.compile(r'(^|/)quantization/quant_joint\.'),
     re.compile(r'quant_measure_noise_joint|account_band')),
    ('quantisation loops', re.compile(r'(^|/)quantization/'), None),
    ('formatting', re.compile(r'(^|/)bitstream/'), None),
    ('frame driver', re.compile(r'(^|/)(encoder|layer3)/'), None),
    ('input and front end', re.compile(r'(^|/)(input|front_end|decoder)/'), None),
]
# Functions that only run before the first frame.
START_UP = re.compile(r'^_Z(12encoder_init|23derive_encoder_settings)')
# Where a sample outside velk's own code lands when no velk function called it.
OUTSIDE = [
    (re.compile(r'^ld-linux'), 'start-up (loading, tables)'),
    (re.compile(r'^libm\.'), 'maths library'),
    (re.compile(r'^libc\.'), 'C library'),
    (re.compile(r'^\[kernel'), 'kernel'),
]


def symbol_files(binary):
    """Maps each function symbol of the binary (mangled) to the source file it is defined in,
    from the debugging information."""
    listing = subprocess.run(['nm', '-l', '--defined-only', binary], capture_output=True, text=True, check=True)
    files = {}
    for line in listing.stdout.splitlines():
        fields = line.split('\t')
        parts = fields[0].split()
        if len(fields) == 2 and len(parts) == 3 and parts[1] in 'tTwW':
            files[parts[2]] = fields[1].rsplit(':', 1)[0]
    return files


def velk_stage(source, function):
    for stage, file_pattern, name_pattern in STAGES:
        if file_pattern.search(source) and (name_pattern is None or name_pattern.search(function)):
            return stage
    return 'other velk code'


def samples(script):
    """Yields the call stack of every sample of `perf script -F ip,sym,dso` output, innermost
    first, as (symbol, dso file name) pairs; inlined frames are left out, their function is
    the frame that follows."""
    stack = []
    for line in script.splitlines():
        if not line.startswith('\t'):
            if stack:
                yield stack
            stack = []
            continue
        match = re.match(r'\s*[0-9a-f]+ (.*) \((.*)\)$', line)
        if match and match.group(2) != 'inlined':
            stack.append((re.sub(r'\+0x[0-9a-f]+$', '', match.group(1)), os.path.basename(match.group(2))))
    if stack:
        yield stack


def attribute(stack, velk_name, files):
    """The stage a sample belongs to: start-up when it lies under the set-up before the
    first frame, else the stage of the innermost velk function on its stack (so that time
    in the maths library counts for the stage that called it), else the library or the
    kernel it lies in."""
    if any(START_UP.match(symbol) for symbol, _ in stack):
        return 'start-up (loading, tables)'
    for symbol, dso in stack:
        if dso == velk_name and symbol in files:
            return velk_stage(files[symbol], symbol)
    leaf_dso = stack[0][1]
    for pattern, stage in OUTSIDE:
        if pattern.search(leaf_dso):
            return stage
    return 'other libraries'


# Operator names whose characters would read as brackets.
OPERATOR = re.compile(r'operator(<=>|<<=?|>>=?|<=|>=|->\*?|<|>|\(\))')
OPENING, CLOSING = '<({[', '>)}]'


def function_name(demangled):
    """A demangled function name without its return type, its arguments, clones and anonymous
    namespaces, whole: the template arguments (family_sums<false, true>) stay, spaces and
    all."""
    name = re.sub(r' \[clone [^]]*\]', '', demangled).replace('(anonymous namespace)::', '')
    operators = []

    def hide(match):
        operators.append(match.group(0))
        return f'\0{len(operators) - 1}\0'

    name = OPERATOR.sub(hide, name)
    # The arguments: the last bracketed group, after which only qualifiers may follow.
    name = re.sub(r'\)( const| volatile|&&?)*$', ')', name)
    if name.endswith(')'):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            depth += (name[i] in CLOSING) - (name[i] in OPENING)
            if depth == 0:
                name = name[:i]
                break
    # The return type ends at the last space outside all brackets.
    depth, start = 0, 0
    for i, c in enumerate(name):
        depth += (c in OPENING) - (c in CLOSING)
        if c == ' ' and depth == 0:
            start = i + 1
    name = name[start:]
    return re.sub(r'\0(\d+)\0', lambda m: operators[int(m.group(1))], name)


def readable(symbols):
    """Function names of mangled symbols, as function_name gives them."""
    names = subprocess.run(['c++filt'], input='\n'.join(symbols), capture_output=True, text=True).stdout
    return [function_name(name) for name in names.splitlines()]


def print_busiest(counts, total):
    """Prints the 12 functions with the largest counts, from counts[function name, stage],
    with the stage most of each function's count belongs to. Clones of one function
    (constant propagation, per-processor versions) and its parts in other source files count
    as one. The names are whole, in a column as wide as the longest."""
    functions = collections.Counter()
    function_stages = collections.defaultdict(collections.Counter)
    for (function, stage), count in counts.items():
        functions[function] += count
        function_stages[function][stage] += count
    busiest = functions.most_common(12)
    width = max([48] + [len(function) for function, _ in busiest])
    for function, count in busiest:
        print(f'  {100 * count / total:5.1f} %  {function:{width}} {function_stages[function].most_common(1)[0][0]}')


PROFILE_SETTINGS = (('default quality', ['-b', '128']), ('-V 2', ['-V', '2']))


def perf_usable(tmp):
    """Whether perf can sample a program here (it may be missing, or kept from sampling by
    the kernel's perf_event_paranoid setting)."""
    if shutil.which(PERF) is None:
        return False
    probe = subprocess.run([PERF, 'record', '-q', '-e', 'cpu-clock', '-o', os.path.join(tmp, 'probe.data'), '--',
                            'true'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def profile_perf(build, wav, tmp):
    """Samples velk with perf and prints the processor time per stage and the busiest
    functions, at the default quality and at -V 2."""
    velk = os.path.join(build, 'velk')
    files = symbol_files(velk)
    data = os.path.join(tmp, 'perf.data')
    for name, options in PROFILE_SETTINGS:
        # Stacks unwound from DWARF: the optimised code keeps no frame pointers.
        subprocess.run([PERF, 'record', '-q', '-e', 'cpu-clock', '-F', '5000', '--call-graph', 'dwarf,8192',
                        '-o', data, '--', velk, '-S'] + options + [wav, os.path.join(tmp, 'profile.mp3')],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        script = subprocess.run([PERF, 'script', '-i', data, '-F', 'ip,sym,dso', '--no-demangle'],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        stages = collections.Counter()
        leaves = collections.Counter()  # (leaf symbol, stage) -> samples
        total = 0
        for stack in samples(script):
            stage = attribute(stack, os.path.basename(velk), files)
            stages[stage] += 1
            leaves[stack[0][0], stage] += 1
            total += 1
        if total == 0:
            sys.exit('perf recorded no samples')
        print(f'velk {name}: processor time by stage, {total} samples')
        for stage, count in stages.most_common():
            print(f'  {100 * count / total:5.1f} %  {stage}')
        symbols = sorted({symbol for symbol, _ in leaves})
        names = dict(zip(symbols, readable(symbols)))
        counts = collections.Counter()
        for (symbol, stage), count in leaves.items():
            counts[names[symbol], stage] += count
        print('  busiest functions (and the stage most of their time counts for):')
        print_busiest(counts, total)


# count (share) file:function [object]. The part of a function that lies in another source
# file (code inlined from a header) is a line of its own without the object, which is the
# function's own; "[clone ...]" belongs to the function's name.
CALLGRIND_LINE = re.compile(r'^\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*?):(.*?)(?: \[(?!clone )([^]]*)\])?$')


def profile_callgrind(build, wav, tmp):
    """Counts velk's instructions with callgrind, slower than perf but available wherever
    valgrind is, and prints them per stage by the source file and the name of each function,
    at the default quality and at -V 2. The counts are each function's own: time in the
    maths library is shown apart from the stage that called it, and start-up is not told
    apart."""
    if shutil.which('valgrind') is None:
        sys.exit('neither perf nor valgrind can profile here: apt-get install valgrind')
    velk = os.path.join(build, 'velk')
    data = os.path.join(tmp, 'callgrind.out')
    for name, options in PROFILE_SETTINGS:
        subprocess.run(['valgrind', '--tool=callgrind', f'--callgrind-out-file={data}', velk, '-S'] + options +
                       [wav, os.path.join(tmp, 'profile.mp3')],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = subprocess.run(['callgrind_annotate', data, '--inclusive=no', '--threshold=100', '--auto=no'],
                                capture_output=True, text=True, check=True).stdout
        lines = [match.groups() for match in map(CALLGRIND_LINE.match, report.splitlines()) if match]
        # A function's instructions count for the stage of its own source file, as with perf,
        # also those inlined from a header (of velk's or of the C++ library).
        owners = {function: (source, os.path.basename(binary)) for _, source, function, binary in lines if binary}
        stages = collections.Counter()
        counts = collections.Counter()
        for count, source, function, _ in lines:
            count = int(count.replace(',', ''))
            source, binary = owners.get(function, (source, ''))
            if binary == os.path.basename(velk) and source != '???':
                stage = velk_stage(source, function)
            else:
                stage = next((stage for pattern, stage in OUTSIDE if pattern.search(binary)), 'other libraries')
            stages[stage] += count
            counts[function_name(function), stage] += count
        total = sum(stages.values())
        if total == 0:
            sys.exit('callgrind counted no instructions')
        print(f'velk {name}: instructions by stage (callgrind), {total / 1e6:.0f} million')
        for stage, count in stages.most_common():
            print(f'  {100 * count / total:5.1f} %  {stage}')
        print('  busiest functions (and the stage most of their instructions count for):')
        print_busiest(counts, total)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--build', default=os.path.join(top, 'build'))
    parser.add_argument('--rounds', type=int, default=5)
    parser.add_argument('--seconds', type=float, default=30.0)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--profile', nargs='?', const='auto', choices=['auto', 'perf', 'callgrind'],
                        help='print the time per stage instead of timing: perf when it can sample here, else '
                             'callgrind')
    args = parser.parse_args()
    if not os.access(TIME, os.X_OK):
        sys.exit(f'{TIME} is missing: apt-get install time')

    with tempfile.TemporaryDirectory() as tmp:
        music = os.path.join(tmp, 'music.wav')
        chord = os.path.join(tmp, 'chord.wav')
        subprocess.run([os.path.join(args.build, 'music_wav'), str(args.seconds), str(args.seed), music], check=True)
        subprocess.run([os.path.join(args.build, 'sample_wav'), str(args.seconds), chord], check=True)
        music_name = f'music (seed {args.seed}, 48 kHz stereo)'
        chord_name = 'chord (44.1 kHz stereo)'
        if args.profile:
            print_material(music_name, args.build, music, tmp)
            if args.profile == 'perf' or (args.profile == 'auto' and perf_usable(tmp)):
                profile_perf(args.build, music, tmp)
            else:
                profile_callgrind(args.build, music, tmp)
            return
        out = os.path.join(tmp, 'out.mp3')
        if not shutil.which('shineenc'):
            print('shineenc is not installed: no ratios (apt-get install shineenc)')
        print_material(music_name, args.build, music, tmp)
        print_material(chord_name, args.build, chord, tmp)
        print()
        time_material(music_name, args.seconds, encoder_settings(args.build, music, out), args.rounds, tmp)
        print()
        time_material(chord_name, args.seconds, encoder_settings(args.build, chord, out), args.rounds, tmp)
        print()
        time_start_up(args.build, tmp)


if __name__ == '__main__':
    main()
