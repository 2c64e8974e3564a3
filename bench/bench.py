#!/usr/bin/env python3
"""Times murex against its baselines on generated workloads and prints a table.

    python3 bench/bench.py --build build            full sizes (minutes)
    python3 bench/bench.py --build build --small    small sizes, to keep it working

Each measured command runs several times, interleaved with its baseline; the
table gives median wall times, their ratio and peak memory (the largest
resident set of the command and the processes it waited for). Baselines that
preprocess run GNU cpp through the built cpp.exe, so that both sides use the
same flags and macros.
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workload  # noqa: E402

PEAK_FILE = None  # where the sink cpp.exe reports murex's peak


def run(argv, max_files=None, stdin=None):
    """Runs argv to its end, with standard input from the file stdin; returns
    (seconds, peak KiB of murex's producing side when the sink reported one,
    else None)."""
    def limit():
        if max_files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (max_files, max_files))
    if os.path.exists(PEAK_FILE):
        os.remove(PEAK_FILE)
    env = dict(os.environ, MUREX_BENCH_PEAK=PEAK_FILE)
    source = open(stdin, "rb") if stdin else subprocess.DEVNULL
    start = time.perf_counter()
    status = subprocess.call(argv, stdin=source, stdout=subprocess.DEVNULL, env=env,
                             preexec_fn=limit if max_files else None)
    seconds = time.perf_counter() - start
    if stdin:
        source.close()
    if status != 0:
        sys.exit("benchmark command failed (%d): %s" % (status, " ".join(argv)))
    peak = None
    if os.path.exists(PEAK_FILE):
        with open(PEAK_FILE) as report:
            peak = int(report.read())
    return seconds, peak


def compare(runs, command, baseline, baseline_stdin=None):
    times, base_times, peaks = [], [], []
    for _ in range(runs):
        seconds, peak = run(command)
        times.append(seconds)
        peaks.append(peak or 0)
        base_times.append(run(baseline, stdin=baseline_stdin)[0])
    return statistics.median(times), statistics.median(base_times), max(peaks) or None


def compare_files(runs, command, baseline, sources):
    """Like compare, for a build that runs each command once per source, as
    make does: command(source) and baseline(source) give (argv, stdin)."""
    times, base_times = [], []
    for _ in range(runs):
        for side, times_of in ((command, times), (baseline, base_times)):
            total = 0.0
            for source in sources:
                argv, stdin = side(source)
                total += run(argv, stdin=stdin)[0]
            times_of.append(total)
    return statistics.median(times), statistics.median(base_times), None


def instructions(murex, source):
    """Instructions of murex's producing side on source, counted by callgrind."""
    if not shutil.which("valgrind"):
        return None
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                          "--trace-children=yes", murex, source],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    counts = [int(n.replace(",", "")) for n in re.findall(r"Collected : ([\d,]+)", out)]
    return max(counts) if counts else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build directory (default: build)")
    parser.add_argument("--small", action="store_true", help="small sizes, for CI")
    parser.add_argument("--runs", type=int, default=None, help="runs per command (default 11, small 3)")
    args = parser.parse_args()

    small = args.small
    runs = args.runs or (3 if small else 11)
    mb = 1_000_000
    throughput_size = 5 * mb if small else 100 * mb
    memory_repeat = 2 if small else 10          # times the throughput file: 1 GB at full size
    statements, files = (2_000, 200) if small else (20_000, 2_000)
    nesting = 500 if small else 10_000
    file_runs = 10 if small else 200           # a tiny source: many runs, the cost is per run
    library_runs = 1 if small else 5
    build = os.path.abspath(args.build)
    adapter = os.path.join(build, "cpp.exe")
    gfortran = shutil.which("gfortran")

    global PEAK_FILE
    tmp = tempfile.mkdtemp(prefix="murex-bench-")
    PEAK_FILE = os.path.join(tmp, "peak")
    try:
        # murex copies beside the sink and beside the real adapter.
        for kind, preprocessor in (("sink", os.path.join(build, "bench", "bench_sink")),
                                   ("real", os.path.join(build, "cpp.exe"))):
            os.makedirs(os.path.join(tmp, kind))
            shutil.copy2(os.path.join(build, "murex"), os.path.join(tmp, kind, "murex"))
            shutil.copy2(preprocessor, os.path.join(tmp, kind, "cpp.exe"))
        murex_sink = os.path.join(tmp, "sink", "murex")
        murex_real = os.path.join(tmp, "real", "murex")

        source = os.path.join(tmp, "through.F")
        workload.fixed_form(source, throughput_size)
        size = os.path.getsize(source)
        rows = []

        t, b, peak = compare(runs, [murex_sink, source], ["sh", "-c", 'cat "$0" | cat > /dev/null', source])
        rows.append(("throughput, %d MB" % (size // mb), t, b, peak, "1.3"))

        out = os.path.join(tmp, "out.f")
        t, b, peak = compare(runs, [murex_real, source, out], [adapter, "-", out], source)
        rows.append(("end to end, %d MB" % (size // mb), t, b, peak, "1.0"))

        tiny = os.path.join(tmp, "s.F")
        with open(tiny, "w") as f:
            f.write("      PROGRAM S\n      X = 1\n      END\n")
        t, b, _ = compare(file_runs, [murex_real, tiny, out], [adapter, "-", out], tiny)
        rows.append(("per file, 3 lines", t, b, None, "1.05"))
        library = workload.library(os.path.join(tmp, "library"))
        t, b, _ = compare_files(library_runs, lambda s: ([murex_real, s, out], None),
                                lambda s: ([adapter, "-", out], s), library)
        rows.append(("per file, a library of %d sources" % len(library), t, b, None, "1.05"))
        if gfortran:
            t, b, _ = compare_files(library_runs, lambda s: ([murex_real, s, out], None),
                                    lambda s: ([gfortran, "-cpp", "-E", s, "-o", out], None), library)
            rows.append(("... against gfortran -cpp -E", t, b, None, "-"))
            # murex-fc in front of the compiler, per source: what it adds to
            # a compile and to CMake's preprocessing step.
            fc = os.path.join(build, "murex-fc")
            obj = os.path.join(tmp, "s.o")
            t, b, _ = compare(file_runs, [fc, gfortran, "-c", tiny, "-o", obj],
                              [gfortran, "-cpp", "-c", tiny, "-o", obj])
            rows.append(("murex-fc gfortran -c, 3 lines", t, b, None, "1.10"))
            t, b, _ = compare(file_runs, [fc, gfortran, "-cpp", "-E", tiny, "-o", out],
                              [gfortran, "-cpp", "-E", tiny, "-o", out])
            rows.append(("murex-fc gfortran -cpp -E, 3 lines", t, b, None, "1.2"))
            t, b, _ = compare_files(library_runs, lambda s: ([fc, gfortran, "-cpp", "-E", s, "-o", out], None),
                                    lambda s: ([gfortran, "-cpp", "-E", s, "-o", out], None), library)
            rows.append(("murex-fc gfortran -cpp -E, the library", t, b, None, "1.2"))

        include_times = {}
        for name, dirs, last, aim in (("typical", 3, False, "1.2"), ("worst case", 10, True, "2.3")):
            root = os.path.join(tmp, name.replace(" ", "-"))
            os.makedirs(root)
            dir_names = workload.include_tree(root, files, statements, dirs, last)
            flags = ["-I" + d for d in dir_names]
            t, b, peak = compare(runs, [murex_sink] + flags + [os.path.join(root, "main.F")],
                                 [adapter] + flags + ["-", "/dev/null"], os.path.join(root, "main.c"))
            include_times[name] = t
            rows.append(("includes %s, %d over %d files, %d -I" % (name, statements, files, dirs), t, b, peak, aim))

        # A text larger than the pipe, so that murex forks its producer and
        # the sink can see its peak.
        small = os.path.join(tmp, "small.F")
        with open(small, "wb") as part, open(source, "rb") as whole:
            part.write(whole.read(mb))
        small_peak = max(run([murex_sink, small])[1] for _ in range(runs))
        big = os.path.join(tmp, "big.F")
        with open(big, "wb") as out_file, open(source, "rb") as chunk:
            data = chunk.read()
            for _ in range(memory_repeat):
                out_file.write(data)
        big_peak = run([murex_sink, big])[1]
        os.remove(big)
        workload.nesting(tmp, "deep", nesting)
        workload.nesting(tmp, "half", nesting // 2)
        nest_peak = run([murex_sink, os.path.join(tmp, "deep.F")], max_files=nesting + 64)[1]
        nest_peak_half = run([murex_sink, os.path.join(tmp, "half.F")], max_files=nesting + 64)[1]

        print("%-50s %10s %10s %7s %6s %10s" % ("workload", "murex s", "baseline s", "ratio", "aim", "peak KiB"))
        for name, t, b, peak, aim in rows:
            print("%-50s %10.4f %10.4f %7.2f %6s %10s" % (name, t, b, t / b, aim, peak or "-"))
        failed = statements * 8  # the worst case tries 8 more candidates per statement
        print("cost of a failed candidate: %.2f us" %
              ((include_times["worst case"] - include_times["typical"]) / failed * 1e6))
        print("memory: 1 MB input %d KiB; %d MB input %d KiB (+%d KiB)" %
              (small_peak, size * memory_repeat // mb, big_peak, big_peak - small_peak))
        per_level = (nest_peak - nest_peak_half) * 1024 / (nesting - nesting // 2)
        print("memory: nesting about %d levels %d KiB, about %d levels %d KiB: %.0f bytes per level" %
              (nesting, nest_peak, nesting // 2, nest_peak_half, per_level))
        sample = os.path.join(tmp, "sample.F")
        with open(source, "rb") as whole, open(sample, "wb") as part:
            part.write(whole.read(min(size, 10 * mb)))
        counted = instructions(murex_sink, sample)
        if counted:
            print("instructions per input MB: %.2f M" % (counted / (os.path.getsize(sample) / mb) / 1e6))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
