// murex with the real cpp.exe over GNU cpp, and gfortran compiling what it
// writes: what a user building FORTRAN sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "harness.h"

using namespace murex_test;

namespace {

// Runs murex with a real preprocessor behind it and checks the text it writes, then what gfortran
// and the finished program make of that text. Tests usually write files into a sandbox of their
// own and call preprocess; compile_and_run, for fixed form, and build_and_run, for free form, go
// on to compile and run the result. Those two stop at the first step that fails and return its
// result, so a caller sees that step's status and messages. A few tests start cpp.exe directly,
// without murex.
bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// What murex with the real preprocessor prints for the files and arguments.
result preprocess(const sandbox &box, const std::vector<std::string> &args, const std::string &input = "")
{
    // Standard input is empty unless a test passes text, which matters to the tests that name no
    // source.
    run_options options;
    options.input = input;
    return box.run_murex(args, options);
}

TEST(real_cpp, macros_and_conditionals)
{
    sandbox box(preprocessor::real);
    box.write("p.F", "      X = VAL\n#ifdef DEBUG\n      PRINT *, 'debug'\n#else\n      PRINT *, 'quiet'\n#endif\n");
    // One macro is attached to its -D and the other is a word of its own, so both spellings must
    // reach the preprocessor.
    result with = preprocess(box, {"-DVAL=3", "-D", "DEBUG", "p.F"});
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_TRUE(contains(with.out, "      X = 3\n"));
    EXPECT_TRUE(contains(with.out, "'debug'"));
    EXPECT_FALSE(contains(with.out, "'quiet'"));
    result without = preprocess(box, {"-DVAL=4", "p.F"});
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_TRUE(contains(without.out, "      X = 4\n"));
    EXPECT_FALSE(contains(without.out, "'debug'"));
    EXPECT_TRUE(contains(without.out, "'quiet'"));
}

TEST(real_cpp, fortran_text_survives)
{
    sandbox box(preprocessor::real);
    // Each piece is a trap for a C preprocessor: // would start a comment, the apostrophe in don't
    // would open a character constant, and unix and linux are macros that GNU cpp sets to 1 by
    // default.
    box.write("p.F", "      S = 'it''s' // 'x' // \"y\" ! don't\n      unix linux i386 __linux__\n");
    result r = preprocess(box, {"-P", "p.F"});
    EXPECT_EQ(r.status, 0) << r.err;
    // An unmatched apostrophe usually draws a warning, so silence is checked as well as the text.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "      S = 'it''s' // 'x' // \"y\" ! don't\n      unix linux i386 __linux__\n");
    result marked = preprocess(box, {"p.F"});
    EXPECT_EQ(marked.status, 0) << marked.err;
    // GNU cpp on Linux reads stdc-predef.h before the source; a marker for it must not show in the
    // output.
    EXPECT_FALSE(contains(marked.out, "stdc-predef")) << marked.out;
    EXPECT_TRUE(contains(marked.out, "# 1 \"p.F\"\n      S = 'it''s'")) << marked.out;
}

TEST(real_cpp, output_file_standard_input_and_no_markers)
{
    sandbox box(preprocessor::real);
    result r = preprocess(box, {"-P", "-", "out.f"}, "C comment\n#define N 5\n      K = N\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string out = read_file(box.work() + "/out.f");
    EXPECT_TRUE(contains(out, "      K = 5\n"));
    // A marker begins with a hash and a space, while the #define in the input has no space there,
    // so a match could come from a marker alone.
    EXPECT_FALSE(contains(out, "# "));
    EXPECT_FALSE(contains(out, "comment"));
}

TEST(real_cpp, markers_name_the_source_even_with_quotes_in_its_name)
{
    sandbox box(preprocessor::real);
    // The name on disk holds a quote and a backslash. Both must be escaped in the marker, or the
    // quote would end the name early and the message below would show the wrong file.
    box.write("we\"ird\\.F", "      X\n#error stop here\n");
    result r = preprocess(box, {"we\"ird\\.F"});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(contains(r.err, "we\"ird\\.F:2:2: error: #error stop here")) << r.err;
}

TEST(real_cpp, adapter_translates_only_the_trailing_output_pair)
{
    sandbox box(preprocessor::real);
    std::string adapter = box.root() + "/bin/cpp.exe";
    run_options options;
    options.input = "#define A 1\n      A\n";
    options.cwd = box.work();
    // The last two words are "-" and "-DB", which looks like an output pair, but "-" is the folder
    // that -I owns. No file may be opened for it, so the expanded line comes out on standard
    // output.
    result to_stdout = run({adapter, "-P", "-I", "-", "-DB"}, options);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, "      1\n");
    // Here the pair is real: "-" belongs to no option and o.f follows it as the last word.
    result to_file = run({adapter, "-P", "-", "o.f"}, options);
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(read_file(box.work() + "/o.f"), "      1\n");
}

TEST(real_cpp, adapter_without_its_host_preprocessor)
{
    run_options options;
    options.input = "      X\n";
    // This cpp.exe was built with a preprocessor path that does not exist, so starting it fails,
    // and the message must give both the path and the system's reason.
    result r = run({built("NO_HOST_CPP_EXE_BIN")}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cpp.exe: cannot start the C preprocessor /nonexistent/cpp: No such file or directory\n");
}

// cpp.exe starts cc1 itself where it can, else GNU cpp's driver, also when
// the cc1 it was configured with is gone: the same bytes each way, messages
// and status too, on the bundled sources and on text that fails or warns,
// with options of each kind.
TEST(real_cpp, cc1_writes_what_the_driver_writes)
{
    const std::string sources = built("MUREX_SOURCE_DIR");
    // The last two start without a preprocessor and get their own build of cpp.exe copied to the
    // same place, so the three differ in how cpp.exe works and in nothing murex is told.
    sandbox cc1(preprocessor::real), driver(preprocessor::none), gone(preprocessor::none);
    std::filesystem::copy_file(built("DRIVER_CPP_EXE_BIN"), driver.root() + "/bin/cpp.exe");
    std::filesystem::copy_file(built("GONE_CC1_CPP_EXE_BIN"), gone.root() + "/bin/cpp.exe");
    // The same files under the same names go into every sandbox, because the messages quote the
    // names and are compared whole.
    for (const sandbox *box : {&cc1, &driver, &gone}) {
        box->write("odd.F", "#include \"nowhere.h\"\n");
        box->write("warns.F", "      X = __LINE__ /* c */\n#warning careful\n#if\n#endif\n");
        box->write("fails.F", "      INCLUDE 'odd.F'\n#error stop\n      Y\n");
    }
    struct source {
        std::string folder, name;  // an empty folder: the sandbox's own
    };
    std::vector<source> files = {{sources + "/examples", "src/heat.F"}, {"", "odd.F"}, {"", "warns.F"}, {"", "fails.F"}};
    // The order in which the folder is listed does not matter, since each file's output is
    // compared with that of the same file.
    for (const auto &entry : std::filesystem::directory_iterator(sources + "/tests/dropin/src"))
        if (entry.path().extension() != ".c") files.push_back({sources + "/tests/dropin", "src/" + entry.path().filename().string()});
    // The fourth set defines DEBUG and then undefines it, so a change in the order of the options
    // would show.
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"-C"}, {"-P", "-P"}, {"-DDEBUG", "-D", "WIDE=1", "-UDEBUG", "-Iinclude", "-I", "."}, {"-Wall"}, {"-fopenmp"}};
    for (const auto &file : files) {
        // Taken by copy, because the source and include folder are appended to it below and the
        // table is used again for the next file.
        for (auto options : option_sets) {
            SCOPED_TRACE(file.name + " " + ::testing::PrintToString(options));
            options.insert(options.end(), {"-Iinclude", file.name});
            run_options in;
            // The source's name and -Iinclude are both relative, so the run must start in the
            // folder that holds them.
            in.cwd = file.folder;
            // The driver's result is the reference; it is made once for each file and option set,
            // and both other builds are held to it.
            result with_driver = driver.run_murex(options, in);
            for (const sandbox *box : {&cc1, &gone}) {
                result r = box->run_murex(options, in);
                EXPECT_EQ(r.status, with_driver.status);
                EXPECT_EQ(difference(with_driver.out, r.out), "");
                EXPECT_EQ(r.err, with_driver.err);
            }
        }
    }
}

// The reason murex exists: a macro and an #ifdef inside an INCLUDEd file.
const char *const program =
    "      PROGRAM P\n"
    "      INCLUDE 'size.inc'\n"
    "      PRINT '(I0)', NSIZE\n"
    "      END\n";
// SCALE has no default here, so a compile that includes this must define it. With SCALE=7, NSIZE
// is 7, or 10 * 7 = 70 when BIG is defined too.
const char *const size_inc =
    "C     the size, set per build\n"
    "      INTEGER NSIZE\n"
    "#ifdef BIG\n"
    "      PARAMETER (NSIZE = 10 * SCALE)\n"
    "#else\n"
    "      PARAMETER (NSIZE = SCALE)\n"
    "#endif\n";

result compile_and_run(const sandbox &box, const std::vector<std::string> &defines)
{
    std::vector<std::string> args = defines;
    // The paths are relative to the sandbox's work folder, where murex writes p.f and gfortran
    // then reads it.
    args.insert(args.end(), {"-Iinc", "src/p.F", "p.f"});
    result pre = preprocess(box, args);
    if (pre.status != 0) return pre;
    run_options options;
    options.cwd = box.work();
    // gfortran does not preprocess a file ending in a lower-case .f, so a macro or #ifdef that
    // murex left behind would fail here.
    result compiled = run({built("GFORTRAN_BIN"), "-o", "p", "p.f"}, options);
    if (compiled.status != 0) return compiled;
    return run({box.work() + "/p"}, options);
}

TEST(gfortran, macros_inside_an_included_file)
{
    sandbox box(preprocessor::real);
    box.write("src/p.F", program);
    box.write("inc/size.inc", size_inc);
    result small = compile_and_run(box, {"-DSCALE=7"});
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(small.out, "7\n");
    result big = compile_and_run(box, {"-DSCALE=7", "-DBIG"});
    EXPECT_EQ(big.status, 0) << big.err;
    EXPECT_EQ(big.out, "70\n");
}

TEST(gfortran, errors_point_into_the_included_file)
{
    sandbox box(preprocessor::real);
    box.write("src/p.F", "C     a long first line follows\n      PROGRAM P\n" "      INCLUDE 'bad.inc'\n      END\n");
    box.write("inc/bad.inc", "      INTEGER K\n" + std::string("C") + std::string(200, '-') + "\n      K = = 2\n");
    result r = compile_and_run(box, {});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(contains(r.err, "inc/bad.inc:3:")) << r.err;
}

// A free-form program as gfortran -cpp users write it: a module, contains,
// statements that start in column 1 with c, a comment holding /* and a later
// one holding */ with code between them, a !$ line, and an included .h file
// that uses a macro.
const char *const free_program =
    "module counter\n"
    "implicit none\n"
    "contains\n"
    "subroutine bump(n)\n"
    "integer, intent(inout) :: n\n"
    "n = n + STEP\n"
    "end subroutine bump\n"
    "end module counter\n"
    "program p\n"
    "use counter\n"
    "implicit none\n"
    "include 'extra.h'\n"
    "integer :: n\n"
    "character(len=3) :: s = 'abc'\n"
    "n = 0\n"
    "! results go to /usr/* by default\n"
    "call bump(n)\n"
    "! the */ of the comment above\n"
    "call bump(n)\n"
    "!$ n = n + 100\n"
    "print '(I0,1X,A)', n + extra, s\n"
    "end program p\n";

// Options for murex and for gfortran are separate lists, so one that both must know, such as
// -fopenmp, has to be passed in each. The env settings reach gfortran and the program but not
// murex.
result build_and_run(const sandbox &box, const std::vector<std::string> &murex_args,
                     const std::vector<std::string> &fortran_args, const std::string &source,
                     const std::vector<std::string> &env = {})
{
    std::vector<std::string> args = murex_args;
    args.insert(args.end(), {source, "out.f90"});
    result pre = preprocess(box, args);
    if (pre.status != 0) return pre;
    run_options options;
    options.cwd = box.work();
    options.env = env;
    std::vector<std::string> compile{built("GFORTRAN_BIN")};
    compile.insert(compile.end(), fortran_args.begin(), fortran_args.end());
    compile.insert(compile.end(), {"-o", "prog", "out.f90"});
    result compiled = run(compile, options);
    if (compiled.status != 0) return compiled;
    return run({box.work() + "/prog"}, options);
}

TEST(gfortran, a_free_form_program)
{
    sandbox box(preprocessor::real);
    box.write("src/p.F90", free_program);
    box.write("inc/extra.h", "integer, parameter :: extra = EXTRA\n");
    for (bool openmp : {false, true}) {
        SCOPED_TRACE(openmp ? "with -fopenmp" : "without -fopenmp");
        std::vector<std::string> flag = openmp ? std::vector<std::string>{"-fopenmp"} : std::vector<std::string>{};
        std::vector<std::string> args = {"-DSTEP=2", "-DEXTRA=1000", "-Iinc"};
        args.insert(args.end(), flag.begin(), flag.end());
        result r = build_and_run(box, args, flag, "src/p.F90");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, openmp ? "1104 abc\n" : "1004 abc\n");
    }
}

TEST(gfortran, an_openmp_program_runs_on_the_threads_asked_for)
{
    sandbox box(preprocessor::real);
    box.write("t.f90",
              "program t\n"
              "integer :: threads\n"
              "threads = 0\n"
              "!$omp parallel reduction(+:threads)\n"
              "threads = threads + 1\n"
              "!$omp end parallel\n"
              "print '(I0)', threads\n"
              "end program t\n");
    // Every thread adds 1 to its own copy and the reduction sums them, so three threads print 3.
    // If murex dropped the !$omp lines as comments, the program would print 1.
    result r = build_and_run(box, {"-fopenmp"}, {"-fopenmp"}, "t.f90", {"OMP_NUM_THREADS=3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "3\n");
}

TEST(gfortran, errors_in_free_form_at_their_true_file_and_line)
{
    sandbox box(preprocessor::real);
    box.write("src/p.F90", "program p\n! a comment\ninclude 'ok.h'\ninteger :: k\nk = = 2\nend program p\n");
    // The three bytes in front are the UTF-8 byte order mark. Left in place, they would reach
    // gfortran in the middle of its input, and an error naming ok.h would give them away.
    box.write("src/ok.h", "\xEF\xBB\xBF" "integer :: j\n! the byte order mark above is dropped\n");
    result r = build_and_run(box, {}, {}, "src/p.F90");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(contains(r.err, "src/p.F90:5:")) << r.err;
    EXPECT_FALSE(contains(r.err, "ok.h")) << r.err;
}

// Code written for gfortran -cpp tests gfortran's own macros.
TEST(gfortran, its_predefined_macros_hold_through_murex)
{
    sandbox box(preprocessor::real);
    const char *const program =
        "program g\n"
        "#if defined __GFORTRAN__ && defined _LANGUAGE_FORTRAN\n"
        "print '(A)', 'gfortran'\n"
        "#else\n"
        "print '(A)', 'other'\n"
        "#endif\n"
        "end program g\n";
    box.write("g.F90", program);
    run_options options;
    options.cwd = box.work();
    ASSERT_EQ(preprocess(box, {"g.F90", "through.f90"}).status, 0);
    // Both objects come from the same gfortran; the one difference is whether murex or gfortran's
    // own -cpp did the preprocessing.
    ASSERT_EQ(run({built("GFORTRAN_BIN"), "-c", "through.f90", "-o", "through.o"}, options).status, 0);
    ASSERT_EQ(run({built("GFORTRAN_BIN"), "-cpp", "-c", "g.F90", "-o", "direct.o"}, options).status, 0);
    for (const std::string object : {"through", "direct"})
        ASSERT_EQ(run({built("OBJCOPY_BIN"), "-O", "binary", "--only-section=.text", "--only-section=.rodata", object + ".o",
                       object + ".bin"},
                      options)
                      .status,
                  0);
    EXPECT_EQ(read_file(box.work() + "/through.bin"), read_file(box.work() + "/direct.bin"));
    // Two empty files would be equal as well, so the string from the first branch must be present.
    EXPECT_NE(read_file(box.work() + "/through.bin").find("gfortran"), std::string::npos);

    // The #if needs both macros, so undefining one through murex is enough to select the other
    // branch.
    result off = build_and_run(box, {"-U__GFORTRAN__"}, {}, "g.F90");
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "other\n");
}

}  // namespace

namespace {

// The output reads as gfortran -cpp -E writes it, so that a compiler that
// compiles it names the right files.
TEST(real_cpp, the_output_begins_with_the_source)
{
    sandbox box(preprocessor::real);
    box.write("src/m.F90", "x = 1\n");
    result r = preprocess(box, {"src/m.F90"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("# 1 \"src/m.F90\"\n# 1 \"<built-in>\"\n# 1 \"<command-line>\"\n# 1 \"src/m.F90\"\nx = 1\n", 0),
              0u)
        << r.out;
    r = preprocess(box, {}, "      X\n");
    EXPECT_EQ(r.out.rfind("# 1 \"<stdin>\"\n# 1 \"<built-in>\"\n# 1 \"<command-line>\"\n# 1 \"<stdin>\"\n      X\n", 0),
              0u)
        << r.out;
}

// Exactly the compiler's macros, names and values: none of the C
// preprocessor's own (__linux__, __x86_64__, ...).
TEST(gfortran, the_macros_are_the_compilers)
{
    sandbox box(preprocessor::real);
    box.write("empty.F", "");
    box.write("empty.f90", "");
    // Keeps the #define lines and sorts them, so that two listings compare equal whatever order
    // they were written in.
    auto sorted_defines = [](const std::string &listing) {
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
            if (listing.compare(at, 8, "#define ") == 0) lines.push_back(listing.substr(at, end - at));
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    run_options options;
    options.cwd = box.work();
    // -O0 fills the place of an option in the plain round; -fopenmp brings in the compiler's
    // OpenMP macro, which murex must then list too.
    for (const char *openmp : {"-O0", "-fopenmp"}) {
        SCOPED_TRACE(openmp);
        result murex = preprocess(box, {openmp, "-dM", "empty.F"});
        result gfortran = run({built("GFORTRAN_BIN"), openmp, "-cpp", "-dM", "-E", "empty.f90"}, options);
        EXPECT_EQ(murex.status, 0) << murex.err;
        EXPECT_EQ(sorted_defines(murex.out), sorted_defines(gfortran.out));
    }
}

// gfortran keeps an included file apart only when the markers carry GNU's
// flags: a run-time error in it names it.
TEST(gfortran, run_time_messages_name_the_included_file)
{
    sandbox box(preprocessor::real);
    // The subscript is set at run time and is one past the array's three elements, so the program
    // compiles and fails only when the included line runs.
    box.write("main.F90", "program p\ninteger :: a(3), i\ni = 4\ninclude 'body.inc'\nend program p\n");
    box.write("body.inc", "! the body\na(i) = 1\nprint *, a(1)\n");
    result pre = preprocess(box, {"main.F90", "out.f90"});
    ASSERT_EQ(pre.status, 0) << pre.err;
    run_options options;
    options.cwd = box.work();
    // Without bounds checking the stray store might pass unnoticed, and there would be no message
    // to name a file.
    result compiled = run({built("GFORTRAN_BIN"), "-fcheck=bounds", "-o", "prog", "out.f90"}, options);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    result ran = run({box.work() + "/prog"}, options);
    EXPECT_NE(ran.status, 0);
    EXPECT_TRUE(contains(ran.err, "At line 2 of file body.inc")) << ran.err;
}

// As CMake's Ninja rules compile a preprocessed file: its unit is the source.
TEST(gfortran, a_preprocessed_compile_names_its_unit_after_the_source)
{
    sandbox box(preprocessor::real);
    box.write("src/m.F90", "subroutine s\nend subroutine s\n");
    ASSERT_EQ(preprocess(box, {"src/m.F90", "m.f90.i"}).status, 0);
    run_options options;
    options.cwd = box.work();
    result compiled =
        run({built("GFORTRAN_BIN"), "-fpreprocessed", "-ffree-form", "-g", "-c", "-x", "f95", "m.f90.i", "-o", "m.o"},
            options);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    result info = run({built("READELF_BIN"), "--debug-dump=info", box.work() + "/m.o"}, options);
    EXPECT_TRUE(contains(info.out, "src/m.F90")) << info.out;
    EXPECT_FALSE(contains(info.out, "m.f90.i")) << info.out;
}

// Guarded #include files that include each other: GNU cpp's guards end the
// cycle, as without murex. A name holding a carriage return reaches GNU cpp
// escaped.
TEST(real_cpp, guarded_cycles_and_odd_names)
{
    sandbox box(preprocessor::real);
    // m.F includes a.h, which includes b.h, which includes a.h again; by then A_H is defined and
    // the second reading is empty. USE_A is defined after that inner include, so its expansion
    // shows that a.h was read to its end.
    box.write("m.F", "#include \"a.h\"\n      USE_A\n");
    box.write("a.h", "#ifndef A_H\n#define A_H\n#include \"b.h\"\n#define USE_A A_OK\n#endif\n");
    box.write("b.h", "#ifndef B_H\n#define B_H\n#include \"a.h\"\n#endif\n");
    box.write("m2.F", "      include 'c\rr.inc'\n");
    box.write("c\rr.inc", "      CR\n");
    result r = preprocess(box, {"-P", "m.F"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "      A_OK\n");
    r = preprocess(box, {"m2.F"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "      CR\n")) << r.out;
}

}  // namespace
