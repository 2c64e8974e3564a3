#!/usr/bin/env python3
"""Times one compile of a small source through murex-fc against the compiler
alone, the two interleaved run by run, and prints the medians and their ratio.

    python3 bench/fc_source_bench.py --build build --compiler flang-22 --runs 101
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

SOURCE = """module small
  implicit none
contains
  subroutine scale(x, n)
    integer, intent(in) :: n
    real, intent(inout) :: x(n)
#include "body.h"
  end subroutine scale
end module small
"""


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
        with open(os.path.join(tmp, "small.F90"), "w") as f:
            f.write(SOURCE)
        with open(os.path.join(tmp, "body.h"), "w") as f:
            f.write("    x = x * 2 + n\n")
        sides = ([murex_fc, args.compiler, "-c", "small.F90"], [args.compiler, "-c", "small.F90"])
        times = ([], [])
        for r in range(args.runs):
            for side in ((0, 1) if r % 2 == 0 else (1, 0)):
                times[side].append(timed(sides[side], tmp))
        through, alone = statistics.median(times[0]), statistics.median(times[1])
        print("%-30s %10s %10s %7s %6s" % ("per source", "murex-fc ms", "alone ms", "ratio", "aim"))
        print("%-30s %10.1f %10.1f %7.3f %6s" % (args.compiler + " -c", through * 1e3, alone * 1e3,
                                                 through / alone, "1.10"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
