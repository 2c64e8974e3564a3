// Line numbers after a conditional group that holds an include, through
// the real GNU cpp and gfortran: murex, murex-fc, and murex-fc's #line copy
// under -pedantic-errors (which a "# N" marker left in it would fail), each
// beside gfortran -cpp alone where that builds the same program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

using namespace murex_test;

namespace {

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// Three lines that report where they stand: __LINE__, a compiler warning
// (a real constant stored in an integer) and a run-time error (an index
// past the bound, under -fcheck=bounds).
const char *const probe_free = "print '(I0)', __LINE__\ni = 2.5\na(i + 2) = 1\n";
const char *const probe_fixed = "      PRINT '(I0)', __LINE__\n      I = 2.5\n      A(I + 2) = 1\n";

// A statement valid in either form, 40 times: where GNU cpp skips its
// group but counts its lines as the includer's, every later line is off by
// 40 or more.
const std::string big_inc = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "      I = 0\n";
    return text;
}();

struct line_case {
    std::string name;
    bool free;
    std::string body;  // the program's statements; "@PROBE" where the probe goes
    std::vector<std::pair<std::string, std::string>> files = {};  // included files; the probe may be in one
    bool gfortran_builds = true;  // gfortran -cpp alone expands every include of it
};

std::string with_probe(const std::string &text, bool free)
{
    std::string out = text;
    std::size_t at = out.find("@PROBE\n");
    if (at != std::string::npos) out.replace(at, 7, free ? probe_free : probe_fixed);
    return out;
}

struct probe_place {
    std::string file;
    int line = 0;  // of the probe's __LINE__
};

probe_place find_probe(const std::string &file, const std::string &text)
{
    std::size_t at = text.find("@PROBE\n");
    if (at == std::string::npos) return {};
    int line = 1;
    for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return {file, line};
}

// What the program reported about the probe's lines.
void expect_probe_lines(const std::string &how, const result &compiled, const result &ran, const probe_place &probe,
                        bool includer_named)
{
    SCOPED_TRACE(how);
    EXPECT_EQ(compiled.status, 0) << compiled.err;
    EXPECT_TRUE(contains(compiled.err, probe.file + ":" + std::to_string(probe.line + 1) + ":")) << compiled.err;
    EXPECT_EQ(ran.out, std::to_string(probe.line) + "\n");
    // The #line markers of murex-fc's copy under -pedantic-errors carry no
    // include flags, so a run-time error names the includer; its line is right.
    std::string at = "At line " + std::to_string(probe.line + 2) + " of file ";
    EXPECT_TRUE(contains(ran.err, includer_named ? at : at + probe.file + "\n")) << ran.err;
}

TEST(line_numbers, after_a_group_that_holds_an_include)
{
    const std::vector<line_case> cases = {
        {.name = "#ifdef of an undefined macro", .free = true,
         .body = "#ifdef NEVER\n#include \"big.inc\"\n#endif\n@PROBE\n"},
        {.name = "#if 0", .free = false, .body = "#if 0\n#include \"big.inc\"\n#endif\n@PROBE\n"},
        {.name = "#ifndef of a macro the compiler defines", .free = true,
         .body = "#ifndef __GFORTRAN__\n#include \"big.inc\"\n#endif\n@PROBE\n"},
        {.name = "the dead branch before #else", .free = false,
         .body = "#if 0\n#include \"big.inc\"\n#else\n      I = 1\n#endif\n@PROBE\n"},
        {.name = "the dead branch before a live #elif", .free = true,
         .body = "#if 0\n#include \"big.inc\"\n#elif 1\n      I = 1\n#endif\n@PROBE\n"},
        {.name = "an #elif chain with an include in every branch", .free = false,
         .body = "#if 0\n#include \"big.inc\"\n#elif 0\n#include \"big.inc\"\n#elif 1\n#include \"big.inc\"\n"
                 "#else\n#include \"big.inc\"\n#endif\n@PROBE\n"},
        {.name = "a live include before a dead #else", .free = true,
         .body = "#if 1\n#include \"big.inc\"\n#else\n      I = 1\n#endif\n      I = 2\n@PROBE\n"},
        {.name = "nested groups, the outer one skipped", .free = false,
         .body = "#ifdef NEVER\n#if 1\n#include \"big.inc\"\n#endif\n#include \"big.inc\"\n#endif\n@PROBE\n"},
        {.name = "nested groups, the inner one skipped", .free = true,
         .body = "#if 1\n#if 0\n#include \"big.inc\"\n#endif\n@PROBE\n#endif\n"},
        {.name = "a FORTRAN INCLUDE under #ifdef", .free = false,
         .body = "#ifdef NEVER\n      INCLUDE 'big.inc'\n#endif\n@PROBE\n"},
        {.name = "a group in an #include'd file", .free = true, .body = "#include \"outer.inc\"\n",
         .files = {{"outer.inc", "#ifdef NEVER\n#include \"big.inc\"\n#endif\n@PROBE\n"}}},
        {.name = "a group in an INCLUDEd file", .free = false, .body = "      INCLUDE 'outer.inc'\n",
         .files = {{"outer.inc", "#if 0\n      INCLUDE 'big.inc'\n#endif\n@PROBE\n"}}, .gfortran_builds = false},
        {.name = "blanks after the #, a comment over lines and a continued #endif", .free = true,
         .body = "# if 0\n#include \"big.inc\"\n#\tendif /* the comment\n   goes on */ \\\n\n@PROBE\n"},
        {.name = "a continued #else", .free = false,
         .body = "#ifdef NEVER\n#include \"big.inc\"\n#else \\\n   \n      I = 1\n#endif\n@PROBE\n"},
        // GNU cpp reads every directive's run-on lines, and comments in
        // skipped text, before it looks for the group's end.
        {.name = "a continued #define hides an #endif", .free = false,
         .body = "#if 0\n      INCLUDE 'big.inc'\n#define X \\\n#endif\n      I = 5\n#endif\n@PROBE\n"},
        {.name = "a #pragma's open comment hides an #endif", .free = true,
         .body = "#if 0\n#include \"big.inc\"\n#pragma x /*\n#endif\n */\n#endif\n@PROBE\n"},
        {.name = "an #error's apostrophe and backslash", .free = false,
         .body = "#if 0\n#include \"big.inc\"\n#error it's \\\n#endif\n#endif\n@PROBE\n"},
        {.name = "an unknown directive continued", .free = true,
         .body = "#if 0\n#include \"big.inc\"\n#el\\\n#endif\n#endif\n@PROBE\n"},
        {.name = "a comment opened on a skipped line of text", .free = false,
         .body = "#if 0\n#include \"big.inc\"\n      X = 1 /* open\n#endif\n   */\n#endif\n@PROBE\n"},
        {.name = "a quoted /* on a skipped line opens none", .free = true,
         .body = "#if 0\n#include \"big.inc\"\nx = '/*' ! it's\n#endif\n@PROBE\n"},
        {.name = "a comment between the # and the name", .free = false,
         .body = "#if 0\n#include \"big.inc\"\n#/* x */endif\n@PROBE\n"},
        {.name = "a comment over lines before the name", .free = true,
         .body = "#if 0\n#include \"big.inc\"\n# /* x\n  y */ endif\n@PROBE\n"},
        {.name = "a splice inside the name", .free = false,
         .body = "#if 0\n#include \"big.inc\"\n#end\\\nif\n@PROBE\n"},
        {.name = "a text line continued onto an #endif", .free = false,
         .body = "#if 0\n#include \"big.inc\"\n      X = 1 \\\n#endif\n#endif\n@PROBE\n"},
    };
    const std::string gfortran = built("GFORTRAN_BIN");
    const std::vector<std::string> flags = {"-g", "-Wall", "-fcheck=bounds"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox box(preprocessor::real);
        std::filesystem::create_directories(box.root() + "/tmp");
        const std::string source = c.free ? "p.F90" : "p.F", output = c.free ? "out.f90" : "out.f";
        const std::string text = c.free ? "program p\ninteger :: a(3), i\n" + c.body + "end program p\n"
                                        : "      PROGRAM P\n      INTEGER A(3), I\n" + c.body + "      END\n";
        box.write(source, with_probe(text, c.free));
        box.write("big.inc", big_inc);
        probe_place probe = find_probe(source, text);
        for (const auto &[name, content] : c.files) {
            box.write(name, with_probe(content, c.free));
            if (probe.line == 0) probe = find_probe(name, content);
        }
        ASSERT_NE(probe.line, 0) << "no @PROBE in the case";

        run_options options;
        options.cwd = box.work();
        options.env = {"TMPDIR=" + box.root() + "/tmp", "GFORTRAN_ERROR_BACKTRACE=0"};
        auto compile = [&](std::vector<std::string> argv, const std::string &program) {
            argv.insert(argv.end(), flags.begin(), flags.end());
            argv.insert(argv.end(), {"-o", program});
            return run(argv, options);
        };
        auto run_program = [&](const std::string &program) { return run({box.work() + "/" + program}, options); };

        result expanded = box.run_murex({source, output}, options);
        ASSERT_EQ(expanded.status, 0) << expanded.err;
        result compiled = compile({gfortran, output}, "through");
        expect_probe_lines("murex", compiled, run_program("through"), probe, false);

        const std::string fc = built("MUREX_FC_BIN");
        compiled = compile({fc, gfortran, source}, "fc");
        expect_probe_lines("murex-fc", compiled, run_program("fc"), probe, false);
        compiled = compile({fc, gfortran, "-pedantic-errors", source}, "pedantic");
        expect_probe_lines("murex-fc -pedantic-errors", compiled, run_program("pedantic"), probe, probe.file != source);

        if (!c.gfortran_builds) continue;
        compiled = compile({gfortran, "-cpp", source}, "alone");
        expect_probe_lines("gfortran -cpp alone", compiled, run_program("alone"), probe, false);
        // The debug line table and all the rest: the same program, byte for byte.
        EXPECT_TRUE(read_file(box.work() + "/fc") == read_file(box.work() + "/alone")) << "the programs differ";
    }
}

}  // namespace
