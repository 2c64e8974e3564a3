"""Seeded generators for the benchmark's workloads."""
import os
import random


def fixed_form(path, size, seed=1):
    """About `size` bytes of fixed-form source: ~20 % comment lines, lines of
    20 to 72 bytes, an #ifdef block now and then."""
    rng = random.Random(seed)
    words = ["X", "Y", "ALPHA", "T(I)", "DT", "NEW(I)", "K", "SUM", "A(I,J)", "B(J)"]
    with open(path, "w") as out:
        written = 0
        block = []
        while written < size:
            r = rng.random()
            if r < 0.2:
                line = "C" + " comment " * rng.randint(2, 7)
            elif r < 0.21:
                line = "#ifdef DEBUG" if rng.random() < 0.5 else "#ifndef FAST"
                block.append(line)
            elif r < 0.22 and block:
                block.pop()
                line = "#endif"
            else:
                length = rng.randint(20, 72)
                line = "      " + " = ".join(rng.choice(words) for _ in range(2))
                while len(line) < length:
                    line += " + " + rng.choice(words)
            line = line[:72].ljust(20) + "\n"
            out.write(line)
            written += len(line)
        for _ in block:
            out.write("#endif\n")


def include_tree(root, files, statements, dirs, all_in_last, seed=2):
    """`files` small include files spread over `dirs` directories (or all in
    the last one), and two main sources that include them `statements` times:
    main.F in FORTRAN form for murex, main.c with #include for GNU cpp.
    Returns the directory list."""
    rng = random.Random(seed)
    dir_names = [os.path.join(root, "inc%d" % d) for d in range(dirs)]
    for d in dir_names:
        os.makedirs(d, exist_ok=True)
    for f in range(files):
        d = dir_names[-1] if all_in_last else dir_names[f % dirs]
        with open(os.path.join(d, "f%04d.inc" % f), "w") as out:
            for k in range(rng.randint(3, 8)):
                out.write("      INTEGER V%d_%d\n" % (f, k))
    with open(os.path.join(root, "main.F"), "w") as fortran, open(os.path.join(root, "main.c"), "w") as c:
        for s in range(statements):
            name = "f%04d.inc" % rng.randrange(files)
            fortran.write("      INCLUDE '%s'\n      X = %d\n" % (name, s))
            c.write('#include "%s"\n      X = %d\n' % (name, s))
    return dir_names


def nesting(root, name, levels):
    """A source NAME.F whose include statement opens a chain of `levels`
    files, each including the next, after more text than murex's pipe
    holds, so that murex forks its producer first."""
    with open(os.path.join(root, name + ".F"), "w") as out:
        out.write("      X = 0\n" * 30000)
        out.write("      INCLUDE '%s1.inc'\n" % name)
    for level in range(1, levels + 1):
        with open(os.path.join(root, "%s%d.inc" % (name, level)), "w") as out:
            out.write("      X = %d\n" % level)
            if level < levels:
                out.write("      INCLUDE '%s%d.inc'\n" % (name, level + 1))


def library(root, files=76, seed=3):
    """`files` fixed-form sources of 100 to 2,000 lines, each a subroutine
    with a comment block and a body, the sizes of a numerical library's
    routines. Returns their paths."""
    rng = random.Random(seed)
    os.makedirs(root, exist_ok=True)
    paths = []
    for f in range(files):
        path = os.path.join(root, "r%02d.f" % f)
        with open(path, "w") as out:
            out.write("      SUBROUTINE R%02d(N, A, LDA, INFO)\n" % f)
            lines = rng.randint(100, 2000)
            for k in range(lines):
                if k < lines // 3 or rng.random() < 0.1:
                    out.write("*     comment line %d of the routine's description\n" % k)
                else:
                    out.write("      A(%d, J) = A(%d, J) * ALPHA + BETA\n" % (k % 50 + 1, k % 40 + 1))
            out.write("      RETURN\n      END\n")
        paths.append(path)
    return paths
