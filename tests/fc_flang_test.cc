// murex-fc in front of LLVM's flang (19 and 22, each where it is installed):
// the probe that flang 22 alone builds wrong, objects and messages beside
// flang alone, the dependency rules murex-fc writes for it, its -E text, and
// how murex-fc tells which compiler it runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// Debian's drivers: flang-19 ships only flang-new-19.
std::vector<std::string> flangs()
{
    std::vector<std::string> found;
    for (const char *name : {"flang-new-19", "flang-22"})
        if (!along_path(name).empty()) found.push_back(name);
    return found;
}

#define FOR_EACH_FLANG(flang)                                                  \
    const std::vector<std::string> installed = flangs();                       \
    if (installed.empty()) {                                                   \
        GTEST_SKIP() << "neither flang-new-19 nor flang-22 is installed";      \
    }                                                                          \
    for (const std::string &flang : installed)

std::string scratch(const sandbox &box) { return box.root() + "/tmp"; }

run_options in_work(const sandbox &box)
{
    fs::create_directories(scratch(box));
    run_options options;
    options.cwd = box.work();
    options.env.push_back("TMPDIR=" + scratch(box));
    return options;
}

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string> &args)
{
    head.insert(head.end(), args.begin(), args.end());
    return head;
}

result run_fc(const sandbox &box, const std::string &compiler, const std::vector<std::string> &args)
{
    return run(with({built("MUREX_FC_BIN"), compiler}, args), in_work(box));
}

result run_alone(const sandbox &box, const std::string &compiler, const std::vector<std::string> &args)
{
    return run(with({contains(compiler, "/") ? compiler : along_path(compiler)}, args), in_work(box));
}

// The probe: a fixed-form source that INCLUDEs a file using -DN; a module
// in an #included file whose kind #if chooses; a USE that #ifdef chooses
// inside an INCLUDEd file. flang 22 alone gives INCLUDEd files no macros.
void write_probe(const sandbox &box)
{
    box.write("src/p.F", "      PROGRAM P\n      USE KINDS\n      INCLUDE 'use.inc'\n      INCLUDE 'size.inc'\n"
                         "      PRINT '(I0,1X,I0,1X,A)', NSIZE, KIND(X), WHICH\n      END\n");
    box.write("src/kinds.F90", "module kinds\n#include \"kinds.h\"\nend module kinds\n");
    box.write("inc/kinds.h", "#if PRECISION == 8\n  integer, parameter :: wp = 8\n#else\n"
                             "  integer, parameter :: wp = 4\n#endif\n");
    box.write("inc/use.inc", "#ifdef USE_FAST\n      USE FAST\n#else\n      USE SLOW\n#endif\n");
    box.write("inc/size.inc", "      INTEGER NSIZE\n      REAL(WP) X\n      PARAMETER (NSIZE = N)\n");
    box.write("src/modes.F90", "module fast\n  character(*), parameter :: which = 'fast'\nend module fast\n"
                               "module slow\n  character(*), parameter :: which = 'slow'\nend module slow\n");
}

TEST(fc_flang, the_probe_builds_right_where_flang_alone_may_not)
{
    const bool refusable = namespaces_can_be_refused();
    FOR_EACH_FLANG(flang)
    {
        SCOPED_TRACE(flang);
        sandbox box(preprocessor::none);
        write_probe(box);
        const std::vector<std::string> flags = {"-DN=7", "-DPRECISION=8", "-DUSE_FAST", "-Iinc"};
        // Where namespaces are refused, flang reads the copies by their paths.
        for (bool refused : {false, true}) {
            if (refused && !refusable) continue;
            SCOPED_TRACE(refused ? "no namespaces" : "bound");
            auto fc = [&](const std::vector<std::string> &args) {
                std::vector<std::string> argv = with({built("MUREX_FC_BIN"), flang}, args);
                return run(refused ? without_namespaces(argv) : argv, in_work(box));
            };
            for (const char *source : {"src/kinds.F90", "src/modes.F90"}) {
                result r = fc(with(flags, {"-c", source}));
                ASSERT_EQ(r.status, 0) << r.err;
            }
            result r = fc(with(flags, {"src/p.F", "kinds.o", "modes.o", "-o", "p"}));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(run({box.work() + "/p"}, in_work(box)).out, "7 8 fast\n");
            EXPECT_TRUE(fs::is_empty(scratch(box)));
        }
        // flang 22 alone takes N for an implicit REAL and USE_FAST as unset.
        result alone = run_alone(box, flang, with(flags, {"src/p.F", "kinds.o", "modes.o", "-o", "alone"}));
        if (alone.status == 0 && flang == "flang-22") {
            EXPECT_NE(run({box.work() + "/alone"}, in_work(box)).out, "7 8 fast\n");
        }
    }
}

// flang reads the copy under the source's own name: objects and modules as
// flang alone makes them, with -g too for flang 19 (flang 22 alone gives a
// statement of an INCLUDEd file line 0 of the unit's file in -g's line
// table, through murex-fc its own line).
TEST(fc_flang, objects_and_modules_equal_those_of_flang_alone)
{
    FOR_EACH_FLANG(flang)
    {
        SCOPED_TRACE(flang);
        sandbox box(preprocessor::none);
        box.write("src/m.F90", "module m\n  implicit none\ncontains\n  subroutine s(x)\n    real, intent(inout) :: x\n"
                               "#include \"body.h\"\n  end subroutine s\nend module m\n");
        box.write("src/body.h", "    x = x * 3 + 1\n");
        std::vector<std::vector<std::string>> flag_sets = {{"-O2"}};
        if (flang == "flang-new-19") flag_sets.push_back({"-g"});
        for (const auto &flags : flag_sets) {
            SCOPED_TRACE(flags[0]);
            ASSERT_EQ(run_alone(box, flang, with(flags, {"-c", "src/m.F90", "-o", "m.o"})).status, 0);
            std::string object = read_file(box.work() + "/m.o"), module = read_file(box.work() + "/m.mod");
            result r = run_fc(box, flang, with(flags, {"-c", "src/m.F90", "-o", "m.o"}));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(read_file(box.work() + "/m.o") == object) << "the objects differ";
            EXPECT_TRUE(read_file(box.work() + "/m.mod") == module) << "the module files differ";
        }
    }
}

// Messages name the source and the included file at its own lines, never
// the copy.
TEST(fc_flang, messages_name_the_source_and_included_files)
{
    FOR_EACH_FLANG(flang)
    {
        SCOPED_TRACE(flang);
        sandbox box(preprocessor::none);
        box.write("src/e.F90", "program e\n  implicit none\n  include 'bad.inc'\n  print *, k\nend program e\n");
        box.write("inc/bad.inc", "  integer :: k\n  k = undeclared + 1\n");
        result r = run_fc(box, flang, {"-Iinc", "-c", "src/e.F90"});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(contains(r.err, "Semantic errors in src/e.F90")) << r.err;
        EXPECT_TRUE(contains(r.err, "inc/bad.inc:2:7: error")) << r.err;
        EXPECT_FALSE(contains(r.err, "murex-fc.")) << r.err;
        EXPECT_TRUE(fs::is_empty(scratch(box)));
    }
}

// flang 19 ends a free-form statement at a line marker, so an #include
// inside a continued statement (json-fortran's argument lists) carries
// none: it builds as flang alone builds it, and the lines after the
// statement keep their numbers.
TEST(fc_flang, an_include_inside_a_continued_statement)
{
    FOR_EACH_FLANG(flang)
    {
        SCOPED_TRACE(flang);
        sandbox box(preprocessor::none);
        const std::string head = "subroutine s(x,&\n#include \"args.inc\"\n  )\n  implicit none\n"
                                 "  integer :: x, a, b\n";
        box.write("src/args.inc", "  a, b &\n");
        box.write("src/c.F90", head + "  x = a + b ! it's a sum &\nend subroutine s\n");
        ASSERT_EQ(run_alone(box, flang, {"-O2", "-c", "src/c.F90", "-o", "alone.o"}).status, 0);
        result r = run_fc(box, flang, {"-O2", "-c", "src/c.F90", "-o", "through.o"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(box.work() + "/through.o") == read_file(box.work() + "/alone.o")) << "the objects differ";
        box.write("src/c.F90", head + "  x = undeclared\nend subroutine s\n");
        r = run_fc(box, flang, {"-c", "src/c.F90"});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(contains(r.err, "src/c.F90:6:7: error: No explicit type declared for 'undeclared'")) << r.err;
        EXPECT_TRUE(fs::is_empty(scratch(box)));
    }
}

// flang writes no rules and refuses -M and kin; murex-fc takes them and
// writes the rule murex-fc gfortran writes for the same command, less what
// only gfortran lists (its own header).
TEST(fc_flang, dependency_options_give_gfortrans_rules_from_murex_fc)
{
    const std::vector<std::string> installed = flangs();
    if (installed.empty()) {
        GTEST_SKIP() << "neither flang-new-19 nor flang-22 is installed";
    }
    const std::string flang = installed.back();
    struct row {
        std::vector<std::string> args;
        std::string rule_file;  // "" is standard output
    };
    const std::vector<row> rows = {
        {{"-MD", "-c", "src/u.F90"}, "u.d"},
        {{"-MMD", "-MP", "-c", "src/u.F90", "-o", "obj/u.o"}, "obj/u.d"},
        {{"-MD", "-MF", "deps/u.dep", "-MT", "t1", "-MQ", "t $2", "-c", "src/u.F90"}, "deps/u.dep"},
        {{"-M", "src/u.F90"}, ""},
        {{"-MM", "-MP", "-MF", "rule.d", "src/u.F90"}, "rule.d"},
    };
    for (const row &r : rows) {
        std::string line;
        for (const auto &a : r.args) line += " " + a;
        SCOPED_TRACE(line);
        std::vector<std::string> rules;
        for (const std::string &compiler : {built("GFORTRAN_BIN"), flang}) {
            sandbox box(preprocessor::none);
            box.write("src/u.F90", "program u\n  include 'a b.inc'\n#include \"h$.h\"\n  print *, n\nend program u\n");
            box.write("my inc/a b.inc", "  integer, parameter :: n = 2\n");
            box.write("my inc/h$.h", "  integer :: unused\n");
            for (const char *dir : {"obj", "deps"}) fs::create_directories(box.work() + "/" + dir);
            result got = run_fc(box, compiler, with({"-Imy inc"}, r.args));
            EXPECT_EQ(got.status, 0) << got.err;
            rules.push_back(r.rule_file.empty() ? got.out : read_file(box.work() + "/" + r.rule_file));
        }
        const std::string &gnu = rules[0], &ours = rules[1];
        std::string gnu_targets = gnu.substr(0, gnu.find(':')), our_targets = ours.substr(0, ours.find(':'));
        EXPECT_EQ(our_targets, gnu_targets) << ours;
        std::string expected = our_targets + ": src/u.F90 my\\ inc/a\\ b.inc my\\ inc/h$$.h\n";
        if (contains(line, "-MP")) expected += "my\\ inc/a\\ b.inc:\nmy\\ inc/h$$.h:\n";
        EXPECT_EQ(ours, expected);
        // gfortran's own rule names the same files in the same order, with
        // the header it includes first itself among them.
        std::size_t at = 0;
        for (const char *name : {"src/u.F90", "my\\ inc/a\\ b.inc", "my\\ inc/h$$.h"}) {
            std::size_t found = gnu.find(name, at);
            EXPECT_NE(found, std::string::npos) << name << " in " << gnu;
            at = found == std::string::npos ? at : found;
        }
    }
}

// The module files in murex-fc's rules for flang, from the text flang
// compiles: modules in included files, statements flang does not take for
// module statements, groups the command's macros decide, and what only its
// preprocessor decides (read from flang -E). A used module is named where flang finds it, and not at
// all where it finds none (its own, as ISO_FORTRAN_ENV).
TEST(fc_flang, rules_name_the_modules_a_source_provides_and_uses)
{
    const std::vector<std::string> installed = flangs();
    if (installed.empty()) {
        GTEST_SKIP() << "neither flang-new-19 nor flang-22 is installed";
    }
    struct row {
        const char *what;
        std::string source;  // src/x.F90, or src/x.F for fixed form
        std::string text;
        std::vector<std::string> args;
        std::string rule;
    };
    const std::vector<row> rows = {
        {"a module, an include", "src/grid.F90", "module grid\n  include 'n.inc'\nend module grid\n", {},
         "mods/grid.mod grid.o: src/grid.F90 inc/n.inc\n"},
        {"a submodule of a submodule", "src/leaf.F90", "submodule (grid : mid) leaf\nend submodule leaf\n", {},
         "mods/grid-leaf.mod leaf.o: src/leaf.F90 mods/grid-mid.mod\n"},
        {"uses, one in an included file", "src/u.F90",
         "program u\n  use grid, only: n\n  use, intrinsic :: iso_c_binding\n  use iso_fortran_env\n"
         "  use :: other\n  use , non_intrinsic :: lib\n  include 'uses.inc'\nend program u\n",
         {}, "u.o: src/u.F90 inc/uses.inc mods/grid.mod mods/other.mod inc/lib.mod \\\n mods/third.mod\n"},
        {"a module used where it is provided", "src/ab.F90",
         "module a\nend module a\nmodule b\n  use a; use grid\nend module b\n", {},
         "mods/a.mod mods/b.mod ab.o: src/ab.F90 mods/grid.mod\n"},
        {"no module statements", "src/m.F90",
         "module m\n  interface g\n    module procedure p\n  end interface\n  interface\n    module subroutine q\n"
         "    end subroutine\n  end interface\ncontains\n  subroutine p()\n    character(12) :: use\n"
         "    use = 'use grid' ! use other\n  end subroutine\nend module m\n",
         {}, "mods/m.mod m.o: src/m.F90\n"},
        {"continued, in free form", "src/c.F90", "module &\n  & c\n  use &\n    other\nend module\n", {},
         "mods/c.mod c.o: src/c.F90 mods/other.mod\n"},
        {"fixed form", "src/fix.F",
         "      MODULE FIX\n      USE GRID\n      USE\n     &  OTHER\nC     USE NOTTHIS\n      END MODULE\n", {},
         "mods/fix.mod fix.o: src/fix.F mods/grid.mod mods/other.mod\n"},
        {"chosen by #ifdef, named by a macro", "src/p.F90",
         "program p\n#ifdef WANT\n  use grid\n#else\n  use other\n#endif\n#define THE third\n  use THE\nend program\n",
         {"-DWANT"}, "p.o: src/p.F90 mods/grid.mod mods/third.mod\n"},
        {"chosen by #ifdef, not defined", "src/p.F90",
         "program p\n#ifdef WANT\n  use grid\n#else\n  use other\n#endif\nend program\n", {},
         "p.o: src/p.F90 mods/other.mod\n"},
        {"groups the command decides", "src/p.F90",
         "program p\n#ifdef MPI\n  use grid\n#else\n  use other\n#endif\n#ifndef MPI\n# if defined X\n  use lib\n"
         "# elif defined(Y)\n  use third\n# else\n  use absent\n# endif\n#endif\n#undef Y\n#if !defined(Y)\n  use grid\n"
         "#endif\nend program\n",
         {"-DMPI", "-UMPI", "-DY"}, "p.o: src/p.F90 mods/other.mod mods/third.mod mods/grid.mod\n"},
        {"a condition only flang decides", "src/p.F90",
         "program p\n#if LEVEL > 2\n  use grid\n#else\n  use other\n#endif\nend program\n", {"-DLEVEL=3"},
         "p.o: src/p.F90 mods/grid.mod\n"},
        {"a statement a macro makes", "src/q.F90",
         "program q\n  IMPORTS\nend program\n", {"-DIMPORTS=use grid"}, "q.o: src/q.F90 mods/grid.mod\n"},
        {"fixed form under #if", "src/fix.F",
         "      MODULE FIX\n#if 0\n      USE GRID\n#endif\n      USE OTHER\n      END MODULE\n", {},
         "mods/fix.mod fix.o: src/fix.F mods/other.mod\n"},
    };
    const bool refusable = namespaces_can_be_refused();
    for (const std::string &flang : installed) {
        for (const row &r : rows) {
            // flang -E reads the copy as the compile does, by its path where
            // namespaces are refused.
            for (bool refused : {false, true}) {
                if (refused && !refusable) continue;
                SCOPED_TRACE(flang + ": " + r.what + (refused ? ", no namespaces" : ""));
                sandbox box(preprocessor::none);
                box.write(r.source, r.text);
                box.write("inc/n.inc", "  integer, parameter :: n = 4\n");
                box.write("inc/uses.inc", "  use third\n");
                for (const char *module : {"mods/grid.mod", "mods/grid-mid.mod", "mods/other.mod", "mods/third.mod",
                                           "inc/lib.mod"})
                    box.write(module, "");
                std::vector<std::string> argv =
                    with({built("MUREX_FC_BIN"), flang, "-Iinc", "-Jmods", "-M", r.source}, r.args);
                result got = run(refused ? without_namespaces(argv) : argv, in_work(box));
                EXPECT_EQ(got.status, 0) << got.err;
                EXPECT_EQ(got.out, r.rule);
            }
        }
    }
}

// The same tree, compiled, gives the rules gfortran gives, less what only
// gfortran writes (.smod files, its own header).
TEST(fc_flang, module_rules_have_gfortrans_shape)
{
    const std::vector<std::string> installed = flangs();
    if (installed.empty()) {
        GTEST_SKIP() << "neither flang-new-19 nor flang-22 is installed";
    }
    const std::string flang = installed.back();
    std::vector<std::string> rules;
    for (const std::string &compiler : {built("GFORTRAN_BIN"), flang}) {
        sandbox box(preprocessor::none);
        box.write("src/grid.F90", "module grid\n  include 'n.inc'\nend module grid\n");
        box.write("inc/n.inc", "  integer, parameter :: n = 4\n");
        box.write("src/u.F90", "program u\n  use grid\n  print *, n\nend program u\n");
        fs::create_directories(box.work() + "/mods");
        std::string both;
        for (const char *source : {"src/grid.F90", "src/u.F90"}) {
            result got = run_fc(box, compiler, {"-Iinc", "-Jmods", "-MMD", "-c", source});
            EXPECT_EQ(got.status, 0) << got.err;
            both += read_file(box.work() + "/" + fs::path(source).stem().string() + ".d");
        }
        rules.push_back(both);
    }
    std::string gnu = rules[0];
    for (const std::string &gfortran_only : {std::string(" mods/grid.smod"), std::string(" \\\n"),
                                            std::string(" /usr/include/finclude/x86_64-linux-gnu/math-vector-fortran.h")})
        for (size_t at; (at = gnu.find(gfortran_only)) != std::string::npos;) gnu.erase(at, gfortran_only.size());
    EXPECT_EQ(rules[1], gnu);
    EXPECT_EQ(rules[1], "mods/grid.mod grid.o: src/grid.F90 inc/n.inc\nu.o: src/u.F90 mods/grid.mod\n");
}

// CMake's Ninja generator scans the -E text for included files; it reads
// GNU's markers, which murex-fc writes in place of flang's #line.
TEST(fc_flang, preprocessed_text_has_gnu_markers_naming_the_files)
{
    FOR_EACH_FLANG(flang)
    {
        SCOPED_TRACE(flang);
        sandbox box(preprocessor::none);
        box.write("src/u.F90", "program u\n#include \"a.h\"\n  include 'b.inc'\n  print *, A + n\nend program u\n");
        box.write("inc/a.h", "#define A 3\n");
        box.write("inc/b.inc", "  integer, parameter :: n = 2\n");
        for (bool to_file : {false, true}) {
            std::vector<std::string> args = {"-cpp", "-Iinc", "-E", "src/u.F90"};
            if (to_file) args.insert(args.end(), {"-o", "u-pp.f90"});
            result r = run_fc(box, flang, args);
            ASSERT_EQ(r.status, 0) << r.err;
            std::string text = to_file ? read_file(box.work() + "/u-pp.f90") : r.out;
            // The source named as flang alone names it.
            std::string alone = run_alone(box, flang, {"-cpp", "-Iinc", "-E", "src/u.F90"}).out;
            EXPECT_EQ(text.substr(0, text.find('\n')), "# 1 \"" + alone.substr(7, alone.find('"', 7) - 7) + "\"")
                << text << alone;
            EXPECT_TRUE(contains(text, "# 1 \"inc/a.h\"\n")) << text;
            EXPECT_TRUE(contains(text, "# 1 \"inc/b.inc\"\n")) << text;
            EXPECT_TRUE(contains(text, "3 + n")) << text;
            EXPECT_FALSE(contains(text, "#line")) << text;
            // The text compiles as CMake compiles it.
            if (to_file) {
                EXPECT_EQ(run_alone(box, flang, {"-c", "u-pp.f90"}).status, 0);
            }
        }
        // Asked for no markers, the text holds none, as flang alone's on
        // the tree written with #include.
        box.write("src/v.F90", "program u\n#include \"a.h\"\n#include \"b.inc\"\n  print *, A + n\nend program u\n");
        for (const std::vector<std::string> &no_markers : {std::vector<std::string>{"-P"}, {"-Xflang", "-P"}}) {
            result r = run_fc(box, flang, with({"-cpp", "-Iinc", "-E", "src/u.F90"}, no_markers));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(contains(r.out, "# 1 ")) << r.out;
            EXPECT_EQ(r.out, run_alone(box, flang, with({"-cpp", "-Iinc", "-E", "src/v.F90"}, no_markers)).out);
        }
    }
}

// By name (a link murex-flang-22 too), else by --version: a wrapper of
// another name is asked; a compiler murex-fc does not know is refused by
// name, and only when there is a source to expand. Asked, a compiler never
// reads murex-fc's standard input, which may hold the source.
TEST(fc_flang, the_compiler_is_known_by_its_name_or_its_version)
{
    FOR_EACH_FLANG(flang)
    {
        SCOPED_TRACE(flang);
        sandbox box(preprocessor::none);
        box.write("p.F90", "program p\n  include 'v.inc'\n  print '(I0)', v\nend program p\n");
        box.write("v.inc", "  integer, parameter :: v = VALUE\n");
        std::string links = box.root() + "/links";
        fs::create_directories(links);
        fs::create_symlink(built("MUREX_FC_BIN"), links + "/murex-" + flang);
        box.write(links + "/mywrapper",
                  "#!/bin/sh\n[ \"$1\" = --version ] && cat >/dev/null\nexec " + flang + " \"$@\"\n");
        fs::permissions(links + "/mywrapper", fs::perms::owner_all);
        run_options options = in_work(box);
        options.env.push_back("PATH=" + links + ":" + getenv("PATH"));
        result by_link = run({links + "/murex-" + flang, "-DVALUE=5", "p.F90", "-o", "p"}, options);
        EXPECT_EQ(by_link.status, 0) << by_link.err;
        EXPECT_EQ(run({box.work() + "/p"}, options).out, "5\n");
        result asked = run({built("MUREX_FC_BIN"), "mywrapper", "-DVALUE=6", "p.F90", "-o", "q"}, options);
        EXPECT_EQ(asked.status, 0) << asked.err;
        EXPECT_EQ(run({box.work() + "/q"}, options).out, "6\n");
        // flang 19 gives no macro to a file included from standard input
        // under -x f95-cpp-input, through murex-fc or not.
        if (flang == "flang-22") {
            run_options from_stdin = options;
            from_stdin.input = "program s\n  include 'v.inc'\n  print '(I0)', v\nend program s\n";
            result piped =
                run({built("MUREX_FC_BIN"), "mywrapper", "-DVALUE=7", "-x", "f95-cpp-input", "-", "-o", "s"}, from_stdin);
            EXPECT_EQ(piped.status, 0) << piped.err;
            EXPECT_EQ(run({box.work() + "/s"}, options).out, "7\n");
            // Without -x, standard input is Fortran to flang alone.
            from_stdin.input = "program t\n  include 'v.inc'\n  print '(I0)', v\nend program t\n";
            piped = run({built("MUREX_FC_BIN"), "mywrapper", "-DVALUE=8", "-cpp", "-c", "-", "-o", "t.o"}, from_stdin);
            EXPECT_EQ(piped.status, 0) << piped.err;
            ASSERT_EQ(run({links + "/mywrapper", "t.o", "-o", "t"}, options).status, 0);
            EXPECT_EQ(run({box.work() + "/t"}, options).out, "8\n");
        }
    }
    sandbox box(preprocessor::none);
    box.write("p.F90", "program p\nend program p\n");
    // flang 16 honours no marker: its commands pass through as they stand,
    // here flang 22's under that name, which then fails as flang 22 alone.
    if (std::find(installed.begin(), installed.end(), "flang-22") != installed.end()) {
        box.write("q.F90", "program q\n  include 'v.inc'\n  print *, v\nend program q\n");
        box.write("v.inc", "  integer, parameter :: v = VALUE\n");
        fs::create_symlink(along_path("flang-22"), box.root() + "/flang-new-16");
        result untouched = run_fc(box, box.root() + "/flang-new-16", {"-DVALUE=5", "-c", "q.F90"});
        EXPECT_NE(untouched.status, 0);
        EXPECT_TRUE(contains(untouched.err, "v.inc")) << untouched.err;
    }
    box.write(box.root() + "/othercc", "#!/bin/sh\necho \"Other Compiler 1.0\"\n");
    fs::permissions(box.root() + "/othercc", fs::perms::owner_all);
    result refused = run_fc(box, box.root() + "/othercc", {"-c", "p.F90"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "murex-fc: " + box.root() +
                               "/othercc is a compiler murex-fc does not know: neither its name nor its --version "
                               "says gfortran or flang\n");
    result untouched = run_fc(box, box.root() + "/othercc", {"-c", "x.c"});
    EXPECT_EQ(untouched.status, 0);
    EXPECT_EQ(untouched.out, "Other Compiler 1.0\n");
}

}  // namespace
