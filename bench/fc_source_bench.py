#!/usr/bin/env python3
"""Times one compile of a small source through murex-fc against the compiler
alone, the two interleaved run by run, and prints the medians, the median
of the run-by-run ratios and the spread of those ratios (the quartiles),
for -c and -E, of a source that needs no translation (its one #include is
the compiler's) and one that does (an INCLUDE and a comment line).

    python3 bench/fc_source_bench.py --build build --compiler flang-22 --runs 101
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

SOURCES = {"small.F90": """module small
  implicit none
contains
  subroutine scale(x, n)
    integer, intent(in) :: n
    real, intent(inout) :: x(n)
#include "body.h"
  end subroutine scale
end module small
""", "translated.F90": """module translated
  implicit none
contains
  ! a comment line, blank in the translation
  subroutine scale(x, n)
    integer, intent(in) :: n
    real, intent(inout) :: x(n)
    include 'body.h'
  end subroutine scale
end module translated
"""}


def timed(argv, cwd):
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="murex's build directory (default: build)")
    parser.add_argument("--compiler", default="flang-22", help="the compiler (default: flang-22)")
    parser.add_argument("--runs", type=int, default=101, help="compiles per side (default 101)")
    args = parser.parse_args()
    murex_fc = os.path.join(os.path.abspath(args.build), "murex-fc")
    tmp = tempfile.mkdtemp(prefix="murex-fc-bench-")
    try:
        for name, text in SOURCES.items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write(text)
        with open(os.path.join(tmp, "body.h"), "w") as f:
            f.write("    x = x * 2 + n\n")
        print("%-36s %11s %9s %7s %15s %5s" % ("per source", "murex-fc ms", "alone ms", "ratio", "ratio quartiles",
                                                "aim"))
        for name in SOURCES:
            for mode, aim in (("-c", "1.02"), ("-E", "1.05")):
                command = [args.compiler, mode, name] + (["-o", os.devnull] if mode == "-E" else [])
                sides = ([murex_fc] + command, command)
                times = ([], [])
                for r in range(args.runs):
                    for side in ((0, 1) if r % 2 == 0 else (1, 0)):
                        times[side].append(timed(sides[side], tmp))
                ratios = sorted(t / a for t, a in zip(*times))
                quartiles = statistics.quantiles(ratios, n=4)
                print("%-36s %11.1f %9.1f %7.3f %7.3f-%-7.3f %5s" % (
                    "%s %s %s" % (os.path.basename(args.compiler), mode, name),
                    statistics.median(times[0]) * 1e3, statistics.median(times[1]) * 1e3,
                    statistics.median(ratios), quartiles[0], quartiles[2], aim))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
