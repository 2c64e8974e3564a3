// Dependency output: which files the rule lists, in what order and spelling,
// where it is written, and what happens when it cannot be.
#include <gtest/gtest.h>

#include "harness.h"

using namespace murex_test;

namespace {

// m.F includes a.inc twice and, through it, sub/b.inc; one name is not
// found, one is left to the preprocessor.
const std::vector<std::pair<std::string, std::string>> tree = {
    {"m.F", "      include 'a.inc'\n      include 'gone.inc'\n#include <x.h>\n      include 'a.inc'\n"},
    {"a.inc", "      include 'sub/b.inc'\n"},
    {"sub/b.inc", "      B\n"},
    {"gen/.keep", ""},
};
// The sources in the rule for m.F, one to a line behind a backslash, in the order they are first
// read: m.F, then a.inc, then sub/b.inc, which a.inc includes. The second include of a.inc adds
// nothing, and gone.inc and x.h are missing because murex read neither. It starts with the space
// after the colon, so "gen/m.f:" + listed is a whole rule.
const std::string listed = " \\\n m.F \\\n a.inc \\\n sub/b.inc\n";

TEST(dependencies, rules)
{
    // The last line cpp.exe gets when a name can't be written in the rule. By then cpp.exe is
    // already reading, so the failure has to travel in its input: GNU cpp fails on #error, and a
    // build can't take the output for good. With -M no preprocessor runs, and murex gives status 1
    // itself.
    const std::string no_rule = "#error murex: the dependency file could not be written\n";
    check_cases({
        {.name = "-MD: beside the output, the output its target", .args = {"-MD", "m.F", "gen/m.f"}, .files = tree,
         .cpp_argv = {"cpp.exe", "-", "gen/m.f"}, .written = {{"gen/m.d", "gen/m.f:" + listed}}},
        {.name = "-o is the output as well", .args = {"-MD", "-o", "gen/m.f", "m.F"}, .files = tree,
         .written = {{"gen/m.d", "gen/m.f:" + listed}}},
        {.name = "no output: beside the source, its object the target", .args = {"-MD", "sub/b.inc"}, .files = tree,
         .written = {{"sub/b.d", "b.o: \\\n sub/b.inc\n"}}},
        {.name = "-MF names the file, -MT and -MQ the targets", .args = {"-MD", "-MF", "deps", "-MT", "$(OBJ)/m.o",
                  "-MQ", "a b$c#", "-MTlast", "m.F", "gen/m.f"},
         .files = tree, .written = {{"deps", "$(OBJ)/m.o a\\ b$$c\\# last:" + listed}, {"gen/m.d", absent}}},
        {.name = "-MP adds an empty rule for every include", .args = {"-MMD", "-MP", "-MFd", "m.F", "gen/m.f"},
         .files = tree, .written = {{"d", "gen/m.f:" + listed + "\na.inc:\n\nsub/b.inc:\n"}}},
        {.name = "-MMD leaves out what only /usr/include gave", .args = {"-MMD", "-MF", "d", "s.F", "o.f"},
         .files = {{"s.F", "      include 'stdio.h'\n      include 'a.inc'\n"}, {"a.inc", ""}},
         .written = {{"d", "o.f: \\\n s.F \\\n a.inc\n"}}},
        {.name = "-MD lists it", .args = {"-MD", "-MF", "d", "s.F", "o.f"},
         .files = {{"s.F", "      include 'stdio.h'\n"}},
         .written = {{"d", "o.f: \\\n s.F \\\n /usr/include/stdio.h\n"}}},
        {.name = "-M writes the rule instead of preprocessing", .args = {"-M", "m.F"}, .files = tree,
         .cpp_argv = not_started, .out = "m.o:" + listed},
        {.name = "-MM with an output file writes the rule into it", .args = {"-MM", "-MP", "m.F", "gen/m.rule"},
         .files = tree, .cpp_argv = not_started,
         .written = {{"gen/m.rule", "m.o:" + listed + "\na.inc:\n\nsub/b.inc:\n"}}},
        {.name = "standard input is not listed", .args = {"-MD", "-", "out.f"}, .input = "      include 'a.inc'\n",
         .files = tree, .written = {{"out.d", "out.f: \\\n a.inc \\\n sub/b.inc\n"}}},
        {.name = "standard input with -MF and no output", .args = {"-MD", "-MF", "d"}, .input = "", .files = tree,
         .written = {{"d", "-:\n"}}},
        {.name = "standard input with no name for the file", .args = {"-MD"}, .input = "      X\n",
         .cpp_argv = not_started,
         .err = "murex: -MD and -MMD need -MF or an output file when the source is standard input\n", .status = 1},
        {.name = "names as make and Ninja read them back",
         .args = {"-MD", "-MF", "d", "-MQ", "o:$ \\ f", "m y.F", "o.f"},
         .files = {{"m y.F", "      include 'a b$#\\ .inc'\n      include ':c%d[e'\n      include 'f(g).\xc3\xa9'\n"},
                   {"a b$#\\ .inc", ""}, {":c%d[e", ""}, {"f(g).\xc3\xa9", ""}},
         .written = {{"d", "o\\:$$\\ \\\\\\ f: \\\n m\\ y.F \\\n a\\ b$$\\#\\\\\\ .inc \\\n \\:c%d[e \\\n"
                           " f(g).\xc3\xa9\n"}}},
        {.name = "-MP writes each include as a target the same way", .args = {"-MD", "-MP", "-MF", "d", "m.F", "o.f"},
         .files = {{"m.F", "      include 'a b:c$.inc'\n"}, {"a b:c$.inc", ""}},
         .written = {{"d", "o.f: \\\n m.F \\\n a\\ b\\:c$$.inc\n\na\\ b\\:c$$.inc:\n"}}},
        {.name = "a newline, which neither reads in a name", .args = {"-MD", "-MF", "d", "m\nF", "o.f"},
         .files = {{"m\nF", ""}},
         .cpp_input = "# 1 \"m\\nF\"\n" + no_rule,
         .err = "Cannot write dependency file d: the name \"m\\x0aF\" cannot be written so that make and Ninja read it "
                "back\n",
         .status = 1, .env = {"FAKE_CPP_STATUS=1"}, .written = {{"d", absent}}},
        {.name = "'%' makes a target a pattern", .args = {"-M", "-MQ", "a%b", "m.F"}, .files = tree,
         .cpp_argv = not_started,
         .err = "Cannot write dependency file (standard output): the name \"a%b\" cannot be written so that make and "
                "Ninja read it back\n",
         .status = 1},
        {.name = "-MP writes an include as a target, where '%' makes a pattern", .args = {"-MD", "-MP", "-MF", "d", "m.F", "o.f"},
         .files = {{"m.F", "      include 'a%b'\n"}, {"a%b", ""}}, .cpp_input = "# 1 \"m.F\"\n# 1 \"a%b\" 1\n# 2 \"m.F\" 2\n" + no_rule,
         .err = "Cannot write dependency file d: the name \"a%b\" cannot be written so that make and Ninja read it "
                "back\n",
         .status = 1, .env = {"FAKE_CPP_STATUS=1"}, .written = {{"d", absent}}},
        {.name = "the file may not be the source", .args = {"-MD", "-MF", "m.F", "m.F", "o.f"}, .files = tree,
         .cpp_argv = not_started, .err = "Dependency file m.F is the source file; not overwriting it\n",
         .status = 1, .written = {{"m.F", tree[0].second}}},
        {.name = "with -M, the output may not be the source", .args = {"-M", "m.F", "m.F"}, .files = tree,
         .cpp_argv = not_started, .err = "Output file m.F is the source file; not overwriting it\n", .status = 1},
        {.name = "the file may not be the output", .args = {"-MD", "-MF", "out.f", "m.F", "out.f"}, .files = tree,
         .cpp_argv = not_started, .err = "Dependency file out.f is the output file out.f; not writing both\n",
         .status = 1},
        {.name = "the default file may not be the output either", .args = {"-MD", "m.F", "gen/../out.d"},
         .files = tree, .cpp_argv = not_started,
         .err = "Dependency file gen/../out.d is the output file gen/../out.d; not writing both\n", .status = 1},
        {.name = "a dot in a folder's name is no suffix", .args = {"-MD", "dir.d/m"},
         .files = {{"dir.d/m", "      X\n"}}, .written = {{"dir.d/m.d", "m.o: \\\n dir.d/m\n"}}},
    });
}

// Each name make or Ninja would read as something else: as a pattern, a
// recipe, a variable, an archive member or a directive; as other files
// through a wildcard or '~'; cut short at a byte Ninja does not take, or
// with a backslash that one of them keeps and the other drops.
TEST(dependencies, names_without_a_form_both_read)
{
    // The name as it is on disk and as the message shows it. They differ only for the tab, the
    // carriage return and the byte 7f, which are shown as \x and two hex digits. Position matters:
    // a space or a colon inside a name can be quoted, as the test above shows, but "ab " and "ab:"
    // are refused. Likewise # and $ have a quoted form, but not right after a backslash.
    const std::pair<std::string, std::string> refused[] = {
        {"a;b", "a;b"}, {"a|b", "a|b"}, {"a=b", "a=b"}, {"a*b", "a*b"}, {"a?b", "a?b"}, {"a[b]", "a[b]"},
        {"~b", "~b"}, {"a(b)", "a(b)"}, {".IGNORE", ".IGNORE"}, {"a\"b", "a\"b"}, {"a'b", "a'b"},
        {"a&b", "a&b"}, {"a<b>", "a<b>"}, {"a^b", "a^b"}, {"a`b", "a`b"}, {"a\tb", "a\\x09b"},
        {"a\rb", "a\\x0db"}, {"a\x7f", "a\\x7f"}, {"ab\\", "ab\\"}, {"ab ", "ab "}, {"ab:", "ab:"},
        {"a\\#b", "a\\#b"}, {"a\\:b", "a\\:b"}, {"a\\$b", "a\\$b"},
    };
    // The status is the preprocessor's, which fails on murex's #error line.
    std::vector<pipeline_case> cases;
    // The odd name is the source itself and so the first file listed, while the target o.f is
    // harmless; the refusal can come only from the name under test. The case is called by the
    // shown form, which keeps control bytes out of the test's own output. Expecting d to be absent
    // also rules out half a rule left behind.
    for (const auto &[name, shown] : refused)
        cases.push_back({.name = shown, .args = {"-MD", "-MF", "d", name, "o.f"}, .files = {{name, ""}},
                         .err = "Cannot write dependency file d: the name \"" + shown +
                                "\" cannot be written so that make and Ninja read it back\n",
                         .status = 1, .env = {"FAKE_CPP_STATUS=1"}, .written = {{"d", absent}}});
    check_cases(cases);
}

}  // namespace
