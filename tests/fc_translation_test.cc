// The line-for-line translation through the real compilers: which lines
// murex-fc reads as include statements and comments (the expansion's own
// recognisers, so murex and murex-fc agree), the file each INCLUDE names
// under each compiler's own search, and what a C comment opener in a
// Fortran comment does once an INCLUDEd file is preprocessed.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

using files = std::vector<std::pair<std::string, std::string>>;

// Builds the tree, compiles p.F with args through murex-fc (or the compiler
// alone) and runs the program: what it prints, or the compile's messages.
std::string build_and_run(const std::string &compiler, const files &tree, const std::vector<std::string> &args,
                          bool through, bool refused = false)
{
    sandbox box(preprocessor::none);
    for (const auto &[name, text] : tree) box.write(name, text);
    fs::create_directories(box.root() + "/tmp");
    run_options options;
    options.cwd = box.work();
    options.env = {"TMPDIR=" + box.root() + "/tmp"};
    std::vector<std::string> argv = {compiler};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-o", "prog"});
    if (through) argv.insert(argv.begin(), built("MUREX_FC_BIN"));
    if (refused) argv = without_namespaces(argv);
    result built_run = run(argv, options);
    if (built_run.status != 0) return "compile failed: " + built_run.err;
    return run({box.work() + "/prog"}, options).out;
}

const std::string padded_include = "      INCLUDE 'k.inc'" + std::string(51, ' ') + "00012300\n";

// What each line is, as murex reads it: the number printed is the include's
// macro, which only a preprocessed include receives.
TEST(fc_translation, include_statements_and_comments_read_as_murex_reads_them)
{
    struct row {
        std::string name;
        files tree;
        std::string printed;  // "" where the compiler alone's INCLUDE reads it, without the macro
        std::vector<std::string> args = {};
    };
    const std::string k_inc = "      INTEGER N\n      PARAMETER (N = SIZE)\n";
    const std::vector<row> rows = {
        {"a sequence field past column 72", {{"p.F", "      PROGRAM P\n" + padded_include + "      PRINT *, N\n"
                                                      "      END\n"}, {"k.inc", k_inc}}, "3"},
        {"lower case, blanks before the name", {{"p.F", "      PROGRAM P\n      include    'k.inc'\n"
                                                          "      PRINT *, N\n      END\n"}, {"k.inc", k_inc}}, "3"},
        // murex reads no blank inside the keyword: the compiler's own INCLUDE
        // takes it, and no macro reaches the file.
        {"a blank inside the keyword", {{"p.F", "      PROGRAM P\n      IN CLUDE 'k.inc'\n      PRINT *, N\n"
                                                  "      END\n"}, {"k.inc", k_inc}}, ""},
        // Blank, a comment's /* opens no C comment that would swallow code.
        {"C comments with /* and */", {{"p.F", "      PROGRAM P\nC  a comment with /* in it\n"
                                                 "      PRINT *, 'one'\nC  and */ here\n      INCLUDE 'c.inc'\n"
                                                 "      END\n"},
                                         {"c.inc", "*  one with /* too\n      PRINT *, 'two'\nc  */\n"}},
         "one\n two"},
        // A '!' in column 1 of a fixed-form file is no comment line to
        // murex: both halves of the C comment stay, and it closes.
        {"a C comment across two ! lines in fixed form", {{"p.F", "      PROGRAM P\n      INCLUDE 'u.inc'\n"
                                                                  "      K = 2\n      PRINT *, K\n      END\n"},
                                                          {"u.inc", "      INTEGER I !/* an index\n"
                                                                    "! * and more */\n      INTEGER K\n"}},
         "2"},
        {"a directive sentinel stays", {{"p.F", "      PROGRAM P\n      INCLUDE 'o.inc'\n      PRINT *, N\n"
                                                  "      END\n"},
                                          {"o.inc", "      INTEGER N\n      N = 3\nC$    N = SIZE + 1\n"}}, "4",
         {"-fopenmp"}},
    };
    for (const std::string &compiler : fortran_compilers())
        for (const row &r : rows) {
            // flang links OpenMP from a libomp that may not be there.
            if (!r.args.empty() && contains(compiler, "flang")) continue;
            SCOPED_TRACE(compiler + ": " + r.name);
            std::vector<std::string> args = r.args;
            args.insert(args.end(), {"-DSIZE=3", "p.F"});
            std::string got = build_and_run(compiler, r.tree, args, true);
            if (r.printed.empty()) {
                EXPECT_EQ(got, build_and_run(compiler, r.tree, args, false));
            } else {
                EXPECT_TRUE(contains(got, r.printed)) << got;
            }
        }
}

// Under -x, the form is the compiler's by the name alone, each compiler its
// own way. A fixed-form comment with /* is blanked, else the preprocessor
// would swallow the code after it; a free-form statement that begins with
// C stays.
TEST(fc_translation, a_sources_form_by_its_suffix_is_the_compilers)
{
    struct row {
        const char *suffix;
        bool gfortran_fixed, flang_fixed;
    };
    const std::vector<row> rows = {
        {"for", true, true}, {"ftn", true, false}, {"fpp", false, true}, {"ff", false, true}, {"zz", false, false},
    };
    const std::string fixed = "      PROGRAM P\nC  a comment with /* in it\n      PRINT *, 'one'\nC  and */ here\n"
                              "      END\n";
    const std::string free = "      PROGRAM P\n      INTEGER C\n      C = 1\nC = 2\n      PRINT *, C\n      END\n";
    for (const std::string &compiler : fortran_compilers())
        for (const row &r : rows) {
            SCOPED_TRACE(compiler + ": p." + r.suffix);
            const bool is_fixed = contains(compiler, "flang") ? r.flang_fixed : r.gfortran_fixed;
            const std::string name = std::string("p.") + r.suffix;
            const files tree = {{name, is_fixed ? fixed : free}};
            const std::vector<std::string> args = {"-x", "f95-cpp-input", name};
            std::string got = build_and_run(compiler, tree, args, true);
            EXPECT_TRUE(contains(got, is_fixed ? "one\n" : "2\n")) << got;
        }
}

// A nested INCLUDE whose name stands in two folders: gfortran takes the
// main source's folder, flang the includer's. The #include written for it
// must lead the compiler's own #include search, which begins in the
// includer's folder, to that same file; in both modes, as the compiler
// alone builds it.
TEST(fc_translation, each_include_is_the_file_the_compilers_own_search_finds)
{
    const files tree = {
        {"src/p.F", "      PROGRAM P\n      INCLUDE 'a.inc'\n      PRINT *, N\n      END\n"},
        {"inc/a.inc", "      INTEGER N\n      INCLUDE 'b.inc'\n"},
        {"inc/b.inc", "      PARAMETER (N = 1)\n"},
        {"src/b.inc", "      PARAMETER (N = 2)\n"},
    };
    const bool refusable = namespaces_can_be_refused();
    for (const std::string &compiler : fortran_compilers()) {
        SCOPED_TRACE(compiler);
        std::string alone = build_and_run(compiler, tree, {"-Iinc", "src/p.F"}, false);
        EXPECT_TRUE(contains(alone, contains(compiler, "flang") ? "1" : "2")) << alone;
        EXPECT_EQ(build_and_run(compiler, tree, {"-Iinc", "src/p.F"}, true), alone);
        if (refusable) {
            EXPECT_EQ(build_and_run(compiler, tree, {"-Iinc", "src/p.F"}, true, true), alone);
        }
    }
}

// Found through an absolute -I (CMake's, into the build folder), an
// INCLUDEd file keeps the name the compiler alone gives it (gfortran: as
// written; flang: the path it found): no object carries the folder that
// the compiler alone's does not.
TEST(fc_translation, an_include_found_through_an_absolute_folder_keeps_its_name_as_written)
{
    for (const std::string &compiler : fortran_compilers()) {
        SCOPED_TRACE(compiler);
        sandbox box(preprocessor::none);
        box.write("gen/p.inc", "      PRINT *, 'hello'\n");
        box.write("src/pp.F", "      PROGRAM PP\n      INCLUDE 'p.inc'\n      END\n");
        run_options options;
        options.cwd = box.work();
        const std::vector<std::string> args = {"-O2", "-I" + box.work() + "/gen", "-c", "src/pp.F", "-o"};
        std::vector<std::string> alone = {compiler}, through = {built("MUREX_FC_BIN"), compiler};
        for (auto *argv : {&alone, &through}) argv->insert(argv->end(), args.begin(), args.end());
        alone.push_back("alone.o");
        through.push_back("through.o");
        ASSERT_EQ(run(alone, options).status, 0);
        result r = run(through, options);
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream a(box.work() + "/alone.o", std::ios::binary), t(box.work() + "/through.o", std::ios::binary);
        std::string alone_object((std::istreambuf_iterator<char>(a)), {});
        std::string through_object((std::istreambuf_iterator<char>(t)), {});
        EXPECT_EQ(contains(through_object, box.work() + "/gen"), contains(alone_object, box.work() + "/gen"));
        EXPECT_TRUE(alone_object == through_object) << "the objects differ";
    }
}

// A source that includes itself once, under a macro of its own, as a
// template does: the include reaches the source, in both modes.
TEST(fc_translation, a_source_that_includes_itself_reaches_itself)
{
    const std::string text = "#ifndef SECOND\n      PROGRAM P\n      INTEGER N\n      N = 1\n#define SECOND\n"
                             "      INCLUDE 'p.F'\n      PRINT *, N\n      END\n#else\n      N = N + 41\n#endif\n";
    std::string directive = text;
    directive.replace(directive.find("      INCLUDE 'p.F'"), 19, "#include \"p.F\"");
    const bool refusable = namespaces_can_be_refused();
    for (const std::string &compiler : fortran_compilers()) {
        SCOPED_TRACE(compiler);
        std::string alone = build_and_run(compiler, {{"p.F", directive}}, {"p.F"}, false);
        EXPECT_TRUE(contains(alone, "42")) << alone;
        EXPECT_EQ(build_and_run(compiler, {{"p.F", text}}, {"p.F"}, true), alone);
        if (refusable) {
            EXPECT_EQ(build_and_run(compiler, {{"p.F", text}}, {"p.F"}, true, true), alone);
        }
    }
}

// flang takes standard input for Fortran without -x: under -cpp it is
// preprocessed, and so translated, in both modes.
TEST(fc_translation, standard_input_under_cpp_is_translated_for_flang)
{
    const bool refusable = namespaces_can_be_refused();
    for (const std::string &compiler : fortran_compilers()) {
        if (!contains(compiler, "flang")) continue;
        for (bool refused : {false, true}) {
            if (refused && !refusable) continue;
            SCOPED_TRACE(compiler + (refused ? ", no namespaces" : ""));
            sandbox box(preprocessor::none);
            box.write("k.inc", "      INTEGER N\n      PARAMETER (N = SIZE)\n");
            run_options options;
            options.cwd = box.work();
            options.input = "      PROGRAM P\n      INCLUDE 'k.inc'\n      PRINT *, N\n      END\n";
            std::vector<std::string> argv = {built("MUREX_FC_BIN"), compiler, "-ffixed-form", "-cpp", "-DSIZE=3",
                                             "-c", "-", "-o", "p.o"};
            result r = run(refused ? without_namespaces(argv) : argv, options);
            ASSERT_EQ(r.status, 0) << r.err;
            options.input = "";
            ASSERT_EQ(run({compiler, "p.o", "-o", "p"}, options).status, 0);
            EXPECT_TRUE(contains(run({box.work() + "/p"}, options).out, " 3")) << "no macro in the include";
        }
    }
}

// Once an INCLUDEd file is preprocessed, a /* in a trailing ! comment
// opens a C comment, as it does in any preprocessed source: the result is
// the compiler's own on the same tree written with #include.
TEST(fc_translation, a_c_comment_opened_in_a_trailing_comment_reads_as_the_preprocessor_reads_it)
{
    const std::string t_inc = "      N = 5 ! see /* below\n      N = 1\n      M = 2 ! */\n";
    const files with_include = {{"p.F", "      PROGRAM P\n      INTEGER N, M\n      M = 0\n      INCLUDE 't.inc'\n"
                                        "      PRINT *, N, M\n      END\n"},
                                {"t.inc", t_inc}};
    const files with_directive = {{"p.F", "      PROGRAM P\n      INTEGER N, M\n      M = 0\n#include \"t.inc\"\n"
                                          "      PRINT *, N, M\n      END\n"},
                                  {"t.inc", t_inc}};
    for (const std::string &compiler : fortran_compilers()) {
        SCOPED_TRACE(compiler);
        EXPECT_EQ(build_and_run(compiler, with_include, {"p.F"}, true),
                  build_and_run(compiler, with_directive, {"p.F"}, false));
    }
}

}  // namespace

namespace {

// Where namespaces are refused, the compiler reads copies, yet its rule,
// its -E text (with markers and without) and __BASE_FILE__ are those of the
// compiler alone on the tree written with #include, and it warns of
// nothing: no copy is named.
TEST(fc_translation, where_namespaces_are_refused_nothing_names_a_copy)
{
    if (!namespaces_can_be_refused()) GTEST_SKIP() << "cannot refuse mount namespaces to a run here";
    for (const std::string &compiler : fortran_compilers()) {
        if (contains(compiler, "flang")) continue;
        SCOPED_TRACE(compiler);
        const std::string source = "      PROGRAM P\n      CHARACTER(*), PARAMETER :: B = __BASE_FILE__\n"
                                   "      INCLUDE 'a.inc'\n      PRINT *, N, B\n      END\n";
        const std::string nested = "      INTEGER N\n      INCLUDE 'b.inc'\n#include \"c.h\"\n";
        auto as_directives = [](std::string text) {
            for (const char *name : {"a.inc", "b.inc"}) {
                std::string line = std::string("      INCLUDE '") + name + "'";
                std::size_t at = text.find(line);
                if (at != std::string::npos) text.replace(at, line.size(), std::string("#include \"") + name + "\"");
            }
            return text;
        };
        std::vector<std::string> rules, texts;
        for (bool through : {false, true}) {
            sandbox box(preprocessor::none);
            box.write("src/p.F", through ? source : as_directives(source));
            box.write("inc/a.inc", through ? nested : as_directives(nested));
            box.write("inc/b.inc", "      PARAMETER (N = 1)\n");
            box.write("inc/c.h", "#define C 1\n");
            fs::create_directories(box.root() + "/tmp");
            run_options options;
            options.cwd = box.work();
            options.env = {"TMPDIR=" + box.root() + "/tmp"};
            for (const char *mode : {"-c", "-E", "-P"}) {
                std::vector<std::string> argv = {compiler, "-Iinc", "-MMD", "-MF", "p.d", mode, "src/p.F", "-Werror"};
                if (std::string(mode) == "-P") argv.insert(argv.begin() + 1, "-E");
                if (!through) argv.insert(argv.begin() + 1, "-cpp");
                if (through) {
                    argv.insert(argv.begin(), built("MUREX_FC_BIN"));
                    argv = without_namespaces(argv);
                }
                result r = run(argv, options);
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                if (std::string(mode) != "-c") texts.push_back(r.out);
                if (std::string(mode) == "-P") continue;
                std::ifstream rule(box.work() + "/p.d");
                rules.emplace_back(std::istreambuf_iterator<char>(rule), std::istreambuf_iterator<char>());
            }
            EXPECT_TRUE(fs::is_empty(box.root() + "/tmp"));
        }
        EXPECT_EQ(texts[2], texts[0]);
        // Without markers, gfortran 11's text gains a blank line where
        // the copy includes its header.
        if (!contains(compiler, "gfortran-11")) {
            EXPECT_EQ(texts[3], texts[1]);
        }
        // The same names; murex-fc lists the included files right after the
        // source, before the one gfortran includes of its own.
        auto names = [](const std::string &rule) {
            std::istringstream words(rule);
            std::multiset<std::string> set;
            for (std::string word; words >> word;)
                if (word != "\\") set.insert(word);
            return set;
        };
        EXPECT_EQ(names(rules[2]), names(rules[0])) << rules[2];
        EXPECT_EQ(names(rules[3]), names(rules[1])) << rules[3];
        EXPECT_TRUE(contains(rules[0], "inc/b.inc") && contains(rules[0], "inc/c.h")) << rules[0];
    }
}

}  // namespace
