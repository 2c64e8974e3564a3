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


def fortran_project(root, files, seed=4):
    """A CMake project, with a Makefile beside it for make's built-in rules,
    of `files` small sources that gfortran alone builds as well: two thirds
    fixed-form .F subroutines that INCLUDE a parameter file and take an
    #ifdef branch, one third free-form .F90 modules that #include a header
    of kinds. No source uses another, so a build runs as wide as it may.
    Returns the sources' names."""
    rng = random.Random(seed)
    os.makedirs(os.path.join(root, "src"), exist_ok=True)
    os.makedirs(os.path.join(root, "include"), exist_ok=True)
    with open(os.path.join(root, "include", "params.inc"), "w") as out:
        out.write("      INTEGER NMAX\n      PARAMETER (NMAX = 64)\n"
                  "      DOUBLE PRECISION ALPHA\n      PARAMETER (ALPHA = 0.5D0)\n")
    with open(os.path.join(root, "include", "kinds.h"), "w") as out:
        out.write("#define REAL_KIND 8\n#ifdef FAST\n#define UNROLL 4\n#else\n#define UNROLL 1\n#endif\n")
    names = []
    for f in range(files):
        if f % 3 < 2:
            name = "r%03d.F" % f
            lines = ["      SUBROUTINE R%03d(N, A, B, S)" % f,
                     "      INCLUDE 'params.inc'",
                     "      INTEGER N, I, J",
                     "      DOUBLE PRECISION A(NMAX, NMAX), B(NMAX), S"]
            for k in range(rng.randint(4, 12)):
                lines += ["C     step %d" % k,
                          "      DO %d J = 1, N" % (100 + k),
                          "      DO %d I = 1, N" % (200 + k),
                          "#ifdef FAST",
                          "      A(I, J) = A(I, J) * ALPHA + B(I) * %d.0D0" % (k + 1),
                          "#else",
                          "      A(I, J) = A(I, J) + ALPHA * B(J) - %d.0D0" % k,
                          "#endif",
                          "  %d  CONTINUE" % (200 + k),
                          "  %d  CONTINUE" % (100 + k),
                          "      S = S + A(%d, 1)" % (k % 8 + 1)]
            lines += ["      RETURN", "      END"]
        else:
            name = "m%03d.F90" % f
            lines = ['#include "kinds.h"',
                     "module m%03d" % f,
                     "  implicit none",
                     "contains",
                     "  pure function f%03d(x) result(y)" % f,
                     "    real(REAL_KIND), intent(in) :: x(:)",
                     "    real(REAL_KIND) :: y",
                     "    integer :: i",
                     "    y = 0"]
            for k in range(rng.randint(4, 10)):
                lines += ["    do i = 1, size(x), UNROLL",
                          "      y = y + x(i) ** %d / (%d + i)" % (k % 3 + 1, k + 1),
                          "    end do"]
            lines += ["  end function", "end module"]
        with open(os.path.join(root, "src", name), "w") as out:
            out.write("\n".join(lines) + "\n")
        names.append(name)
    listed = " ".join("src/" + n for n in names)
    with open(os.path.join(root, "CMakeLists.txt"), "w") as out:
        out.write("cmake_minimum_required(VERSION 3.18)\nproject(generated LANGUAGES Fortran)\n"
                  "add_library(generated STATIC %s)\n"
                  "target_include_directories(generated PRIVATE include)\n"
                  "target_compile_definitions(generated PRIVATE FAST)\n" % listed)
    objects = " ".join("src/" + n.rsplit(".", 1)[0] + ".o" for n in names)
    with open(os.path.join(root, "Makefile"), "w") as out:
        out.write("FFLAGS = -O2 -Iinclude\nCPPFLAGS = -DFAST\n"
                  "libgenerated.a: %s\n\tar rcs $@ $^\n"
                  "%%.o: %%.F90\n\t$(COMPILE.F) $(OUTPUT_OPTION) $<\n"
                  "clean:\n\trm -f libgenerated.a src/*.o *.mod\n" % objects)
    return names
