#!/usr/bin/env python3
"""The modules murex-fc names in flang's rules, where it decides #ifdef,
#ifndef and #if defined groups itself, against the same text where it must
ask flang -E: random nests of groups, #define and #undef, -D and -U, in
free and fixed form, each once as it is and once with a statement that
begins with a macro, which sends it to flang. The two rules must agree.

Usage: module_groups_test.py MUREX_FC"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

NAMES = ["A", "B", "C"]
MODULES = ["ma", "mb", "mc", "md"]
CONDITIONS = ["#ifdef {}", "#ifndef {}", "#if defined({})", "#if !defined {}", "#if 0", "#if 1"]


def lines_of(rng, fixed, depth=0):
    indent = "      " if fixed else "  "
    plain = [indent + "x = 1", indent + "USE, INTRINSIC :: md",
             ("C     USE mb" if fixed else "  ! use mb"),
             (indent + "USE\n     &  ma" if fixed else "  use &\n    ma")]
    out = []
    for _ in range(rng.randint(1, 4)):
        r = rng.random()
        if r < 0.3:
            out.append(indent + "use " + rng.choice(MODULES))
        elif r < 0.4:
            out.append("#define " + rng.choice(NAMES))
        elif r < 0.5:
            out.append("#undef " + rng.choice(NAMES))
        elif r < 0.85 and depth < 3:
            out.append(rng.choice(CONDITIONS).format(rng.choice(NAMES)))
            out += lines_of(rng, fixed, depth + 1)
            for _ in range(rng.randint(0, 2)):
                if rng.random() < 0.5:
                    out.append("#elif defined " + rng.choice(NAMES))
                    out += lines_of(rng, fixed, depth + 1)
                else:
                    out.append("#else")
                    out += lines_of(rng, fixed, depth + 1)
                    break
            out.append("#endif")
        else:
            out.append(rng.choice(plain))
    return out


def rule(fc, flang, args, source, work):
    run = subprocess.run([fc, flang, "-Jmods", "-M"] + args + [source], cwd=work, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("FAIL: murex-fc {} -M {} {}: {}".format(flang, " ".join(args), source, run.stderr))
    return run.stdout.split(":", 1)[1].replace("\\\n", " ").split()[1:]


def main():
    fc = sys.argv[1]
    flang = next((f for f in ("flang-22", "flang-new-19") if shutil.which(f)), None)
    if not flang:
        print("no flang is installed: skipped")
        return 77
    work = tempfile.mkdtemp()
    try:
        os.mkdir(os.path.join(work, "mods"))
        for module in MODULES:
            open(os.path.join(work, "mods", module + ".mod"), "w").close()
        for seed in range(40):
            rng = random.Random(seed)
            fixed = seed % 2 == 1
            suffix = ".F" if fixed else ".F90"
            indent = "      " if fixed else "  "
            body = lines_of(rng, fixed)
            args = []
            for name in NAMES:
                r = rng.random()
                args += ["-D" + name] if r < 0.3 else ["-U" + name] if r < 0.4 else ["-D" + name, "-U" + name] if r < 0.5 else []
            head, end = [indent + "program p"], [indent + "end program"]
            with open(os.path.join(work, "decided" + suffix), "w") as f:
                f.write("\n".join(head + body + end) + "\n")
            with open(os.path.join(work, "asked" + suffix), "w") as f:
                f.write("\n".join(head + body + ["#define ASK", indent + "ASK"] + end) + "\n")
            decided = rule(fc, flang, args, "decided" + suffix, work)
            asked = rule(fc, flang, args, "asked" + suffix, work)
            if decided != asked:
                text = open(os.path.join(work, "decided" + suffix)).read()
                sys.exit("FAIL: seed {} {}: murex-fc names {}, flang -E {}\n{}".format(seed, args, decided, asked, text))
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
