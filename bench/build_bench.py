#!/usr/bin/env python3
"""Times whole builds of a generated Fortran project through the drop-in
against the same builds with the compiler alone, and prints a table.

    python3 bench/build_bench.py --build build            a few hundred sources (minutes)
    python3 bench/build_bench.py --build build --small    a handful, to keep it working

Each build starts from a clean tree (configured once per side); the two
sides alternate run by run, and the table gives the median wall times and
the median of the run-by-run ratios, which a machine whose speed drifts
moves less than the ratio of the medians. The rows: CMake with Ninja at full width, CMake with Unix
Makefiles at make -j1, and make's built-in rules at -j1 with FC=gfortran
against FC=murex-gfortran. --compiler flang-22 times another compiler the
same way (CMAKE_Fortran_COMPILER, and FC="murex-fc flang-22").
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workload  # noqa: E402


def run(argv, cwd=None):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("benchmark command failed (%d): %s\n%s" % (done.returncode, " ".join(argv), done.stderr[-2000:]))
    return seconds


def compare(runs, sides):
    """sides: (clean, build) argv pairs for the drop-in and for the baseline.
    Returns their median build times and the median of the ratios taken run
    by run, which a machine whose speed drifts moves less; the side that
    runs first alternates."""
    times = ([], [])
    for r in range(runs):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for side in order:
            clean, build = sides[side]
            run(clean)
            times[side].append(run(build))
    ratios = [t / b for t, b in zip(*times)]
    return statistics.median(times[0]), statistics.median(times[1]), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="murex's build directory (default: build)")
    parser.add_argument("--small", action="store_true", help="a handful of sources, one run, for CI")
    parser.add_argument("--runs", type=int, default=None, help="builds per side (default 5, small 1)")
    parser.add_argument("--files", type=int, default=None, help="sources in the project (default 200, small 6)")
    parser.add_argument("--compiler", default="gfortran", help="the Fortran compiler (default: gfortran)")
    args = parser.parse_args()
    runs = args.runs or (1 if args.small else 5)
    files = args.files or (6 if args.small else 200)
    build = os.path.abspath(args.build)
    rules = os.path.join(build, "murex-fortran.cmake")
    murex_fc = os.path.join(build, "murex-fc")
    jobs = str(len(os.sched_getaffinity(0)))  # the processors this run may use

    tmp = tempfile.mkdtemp(prefix="murex-build-bench-")
    try:
        source = os.path.join(tmp, "project")
        workload.fortran_project(source, files)
        rows = []
        for generator, width in (("Ninja", jobs), ("Unix Makefiles", "1")):
            sides = []
            for side in ("dropin", "plain"):
                tree = os.path.join(tmp, "%s-%s" % (generator.replace(" ", ""), side))
                configure = ["cmake", "-S", source, "-B", tree, "-G", generator, "-DCMAKE_BUILD_TYPE=Release",
                             "-DCMAKE_Fortran_COMPILER=" + args.compiler]
                if side == "dropin":
                    configure.append("-DCMAKE_USER_MAKE_RULES_OVERRIDE_Fortran=" + rules)
                run(configure)
                sides.append((["cmake", "--build", tree, "--target", "clean"],
                              ["cmake", "--build", tree, "-j", width]))
            rows.append(("CMake, %s -j%s, %d sources" % (generator, width, files),) + compare(runs, sides))

        sides = []
        for side, fc in (("dropin", murex_fc + " " + args.compiler), ("plain", args.compiler)):
            tree = os.path.join(tmp, "make-" + side)
            shutil.copytree(source, tree)
            sides.append((["make", "-s", "-C", tree, "clean"], ["make", "-s", "-C", tree, "-j1", "FC=" + fc]))
        rows.append(("make's built-in rules -j1, %d sources" % files,) + compare(runs, sides))

        print("%-45s %10s %10s %7s %6s" % ("build", "drop-in s", "compiler s", "ratio", "aim"))
        for name, t, b, ratio in rows:
            print("%-45s %10.3f %10.3f %7.3f %6s" % (name, t, b, ratio, "1.02"))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
