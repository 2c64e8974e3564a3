#!/usr/bin/env python3
"""Times one compile of a small source through murex-fc against the compiler
alone, the two interleaved run by run, and prints the medians, the median
of the run-by-run ratios and the spread of those ratios (the quartiles),
for -c and -E, of a source that needs no translation (its one #include is
the compiler's) and one that does (an INCLUDE and a comment line). The last
rows run a compiler that does nothing (/bin/true by the compiler's name):
what murex-fc itself adds, the floor of the ratios above.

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
        # Known by its name, as the compiler is.
        stand_in = os.path.join(tmp, "bin", os.path.basename(args.compiler))
        os.makedirs(os.path.dirname(stand_in))
        os.symlink(shutil.which("true"), stand_in)
        print("%-36s %11s %9s %8s %7s %15s %5s" % ("per source", "murex-fc ms", "alone ms", "added ms", "ratio",
                                                     "ratio quartiles", "aim"))
        rows = [(args.compiler, name, mode, aim) for name in SOURCES for mode, aim in (("-c", "1.02"), ("-E", "1.05"))]
        rows += [(stand_in, name, "-c", "") for name in SOURCES]
        for compiler, name, mode, aim in rows:
            command = [compiler, mode, name] + (["-o", os.devnull] if mode == "-E" else [])
            sides = ([murex_fc] + command, command)
            times = ([], [])
            for r in range(args.runs):
                for side in ((0, 1) if r % 2 == 0 else (1, 0)):
                    times[side].append(timed(sides[side], tmp))
            ratios = sorted(t / a for t, a in zip(*times))
            quartiles = statistics.quantiles(ratios, n=4)
            through, alone = statistics.median(times[0]) * 1e3, statistics.median(times[1]) * 1e3
            label = "%s %s %s" % ("do-nothing" if compiler == stand_in else os.path.basename(compiler), mode, name)
            print("%-36s %11.2f %9.2f %8.2f %7.3f %7.3f-%-7.3f %5s" % (
                label, through, alone, through - alone, statistics.median(ratios), quartiles[0], quartiles[2], aim))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
