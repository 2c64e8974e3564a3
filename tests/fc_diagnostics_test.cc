// What a user reads first of a failed compile: the location and the quoted
// line of each error and warning, through murex-fc with the real gfortran
// and flang, fixed and free form, with namespaces and without. Each must be
// the user's own file and line, and equal what the compiler alone says of
// the same tree with #include in place of INCLUDE, which it reads right.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// Statements in six leading blanks read alike in both forms.
const std::string error_line = "      CALL FOO(\n";
const std::string warning_line = "      I = 2.5\n";

struct diagnostic_case {
    std::string name;
    std::string source;  // the program's lines between PROGRAM P and END
    std::vector<std::pair<std::string, std::string>> files;
    std::string location;  // "FILE:LINE", as the compiler alone on the twin names it
};

// The tree with each INCLUDE 'x' written #include "x".
std::string as_directives(const std::string &text)
{
    static const std::regex include_line(R"(^ *INCLUDE '([^']*)'.*$)", std::regex::multiline);
    return std::regex_replace(text, include_line, "#include \"$1\"");
}

const std::string head = "      PROGRAM P\n      INTEGER I\n";

// flang's messages less what names or quotes a copy where namespaces are
// refused: the "Could not parse" (or scan) line, and each quoted #include
// line with the marks under it.
std::string without_copy_lines(const std::string &text)
{
    static const std::regex copy_lines(R"(^error: Could not (parse|scan) .*\n|^ *#include ".*\n *\^+\n)",
                                       std::regex::multiline);
    return std::regex_replace(text, copy_lines, "");
}

const std::vector<diagnostic_case> cases = {
    {"before an include", error_line + "      INCLUDE 'a.inc'\n", {{"inc/a.inc", "      I = 1\n"}}, "p:3"},
    {"after an include", "      INCLUDE 'a.inc'\n" + error_line, {{"inc/a.inc", "      I = 1\n      I = 2\n"}},
     "p:4"},
    {"a warning after an include", "      INCLUDE 'a.inc'\n" + warning_line, {{"inc/a.inc", "      I = 1\n"}}, "p:4"},
    {"inside an included file", "      INCLUDE 'a.inc'\n      I = 3\n",
     {{"inc/a.inc", "      I = 1\n" + error_line}}, "inc/a.inc:2"},
    {"in a nested include", "      INCLUDE 'a.inc'\n      I = 3\n",
     {{"inc/a.inc", "      I = 1\n      INCLUDE 'b.inc'\n"}, {"inc/b.inc", "      I = 2\n" + warning_line}},
     "inc/b.inc:2"},
    {"after a skipped group that holds an include",
     "#ifdef NOPE\n      INCLUDE 'a.inc'\n#endif\n      I = 3\n" + error_line,
     {{"inc/a.inc", "      I = 1\n      I = 1\n      I = 1\n"}}, "p:7"},
    {"a line continued across an include", "      I = 1 +\n     &  2\n      INCLUDE 'a.inc'\n" + error_line,
     {{"inc/a.inc", "      I = 4\n"}}, "p:6"},
};

TEST(fc_diagnostics, locations_and_quoted_lines_are_the_users_and_the_compilers_own)
{
    const bool refusable = namespaces_can_be_refused();
    for (const std::string &compiler : fortran_compilers())
        for (const char *suffix : {".F", ".F90"})
            for (bool refused : {false, true})
                for (const diagnostic_case &c : cases) {
                    if (refused && !refusable) continue;
                    // Free form has its own continuation.
                    if (std::string(suffix) == ".F90" && contains(c.source, "\n     &")) continue;
                    SCOPED_TRACE(compiler + " " + suffix + ": " + c.name + (refused ? ", no namespaces" : ""));
                    const std::string source = std::string("p") + suffix;
                    std::string location = c.location;
                    if (location.rfind("p:", 0) == 0) location.replace(0, 1, source);
                    std::vector<std::string> said;
                    for (bool twin : {true, false}) {
                        sandbox box(preprocessor::none);
                        box.write(source, head + (twin ? as_directives(c.source) : c.source) + "      END\n");
                        for (const auto &[name, text] : c.files) box.write(name, twin ? as_directives(text) : text);
                        fs::create_directories(box.root() + "/tmp");
                        run_options options;
                        options.cwd = box.work();
                        options.env = {"TMPDIR=" + box.root() + "/tmp"};
                        std::vector<std::string> argv = {compiler, "-Iinc", "-Wall", "-c", source};
                        if (!twin) argv.insert(argv.begin(), built("MUREX_FC_BIN"));
                        if (!twin && refused) argv = without_namespaces(argv);
                        said.push_back(run(argv, options).err);
                    }
                    const std::string &alone = said[0], &through = said[1];
                    const bool flang = contains(compiler, "flang");
                    // flang names its main source ./p.F, and warns of no
                    // conversion.
                    auto names_location = [&](const std::string &text) {
                        return contains(text, location + ":") || contains(text, "./" + location + ":");
                    };
                    if (!(flang && contains(c.source + c.files.back().second, warning_line))) {
                        EXPECT_TRUE(names_location(alone)) << alone;
                        EXPECT_TRUE(names_location(through)) << through;
                    }
                    // Where namespaces are refused, flang's first message
                    // names the copy it reads, and its included-here notes
                    // quote the copy's #include lines: all else is equal.
                    if (refused && flang) {
                        EXPECT_EQ(without_copy_lines(through), without_copy_lines(alone))
                            << difference(alone, through);
                    } else {
                        EXPECT_EQ(through, alone) << difference(alone, through);
                    }
                }
}

// An INCLUDE that names no file is the compiler's own to report, at the
// INCLUDE line, as the compiler alone reports it.
TEST(fc_diagnostics, an_include_found_nowhere_is_reported_by_the_compiler)
{
    for (const std::string &compiler : fortran_compilers()) {
        SCOPED_TRACE(compiler);
        std::vector<std::string> said;
        for (bool through : {false, true}) {
            sandbox box(preprocessor::none);
            box.write("p.F", head + "      INCLUDE 'none.inc'\n      END\n");
            run_options options;
            options.cwd = box.work();
            std::vector<std::string> argv = {compiler, "-c", "p.F"};
            if (through) argv.insert(argv.begin(), built("MUREX_FC_BIN"));
            result r = run(argv, options);
            EXPECT_NE(r.status, 0);
            said.push_back(r.err);
        }
        EXPECT_TRUE(contains(said[0], "none.inc")) << said[0];
        EXPECT_EQ(said[1], said[0]);
    }
}

}  // namespace
