// Include statements end to end: where each file is found, the markers
// around it, and the lines that pass as they stand.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.h"

using namespace murex_test;

namespace {

using namespace std::string_literals;

// Line 5 includes x.inc; the markers must give every line its true number.
const std::string main_f = "      A\n      B\n      C\n      D\n      INCLUDE 'x.inc'\n      F\n      G\n";
std::string expanded(const std::string &main, const std::string &inc, const std::string &body = "      X\n")
{
    return "# 1 \"" + main + "\"\n      A\n      B\n      C\n      D\n# 1 \"" + inc + "\" 1\n" + body + "# 6 \"" + main +
           "\" 2\n      F\n      G\n";
}
// The opening marker and then main_f untouched: the INCLUDE line itself goes through, so no
// further marker is needed to keep the numbers right.
std::string not_expanded(const std::string &main) { return "# 1 \"" + main + "\"\n" + main_f; }

TEST(include, markers_and_lines)
{
    // Makes an include statement longer than one piece: 21 bytes of statement, 140 blanks and 11
    // bytes of comment are 172 bytes. The later pieces must share the fate of the first, dropped
    // with a found file and passed with a missing one.
    const std::string long_tail = std::string(140, ' ') + "! trailing\n";
    const std::string line132 = "      " + std::string(126, 'L') + "\n";
    // The s suffix keeps the embedded NUL bytes. Without it the literal would be read as a C
    // string, which ends at its first byte here, and the case would test an empty file.
    const std::string with_nuls = "\0include 'x.inc'\n      include\0'x.inc'\n      include 'x\0.inc'\n"s;
    // Expected text is compared with what the preprocessor receives, not with what it makes of it.
    // A dropped comment leaves an empty line, so later lines keep their numbers. Where m.F holds
    // an empty name, standard input is given the line S: reading it by mistake would put S in the
    // result. In the case with a directory, src/ joined with the empty name is src/ itself, which
    // is no file to include.
    check_cases({
        {.name = "an include at line 5", .args = {"main.F"}, .files = {{"main.F", main_f}, {"x.inc", "      X\n"}},
         .cpp_input = expanded("main.F", "x.inc")},
        {.name = "without markers the text replaces the line", .args = {"-P", "main.F"},
         .files = {{"main.F", main_f}, {"x.inc", "      X\n"}},
         .cpp_input = "      A\n      B\n      C\n      D\n      X\n      F\n      G\n"},
        {.name = "the '#' form with a quoted name is expanded here", .args = {"m.F"},
         .files = {{"m.F", "#include \"x.inc\"\n      Y\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"x.inc\" 1\n      X\n# 2 \"m.F\" 2\n      Y\n"},
        {.name = "the '<...>' form passes to the preprocessor", .args = {"m.F"},
         .files = {{"m.F", "#include <x.inc>\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n#include <x.inc>\n"},
        {.name = "nested includes restore the names", .args = {"m.F"},
         .files = {{"m.F", "      include 'a.inc'\n      M\n"},
          {"a.inc", "      A1\n      include 'b.inc'\n      A3\n"},
          {"b.inc", "      B1\n"}}, .cpp_input = "# 1 \"m.F\"\n# 1 \"a.inc\" 1\n      A1\n# 1 \"b.inc\" 1\n      B1\n# 3 \"a.inc\" 2\n      A3\n"
         "# 2 \"m.F\" 2\n      M\n"},
        {.name = "a missing include passes unchanged and numbering holds", .args = {"m.F"},
         .files = {{"m.F", "      include 'gone.inc'\n      include 'x.inc'\n      Y\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n      include 'gone.inc'\n# 1 \"x.inc\" 1\n      X\n# 3 \"m.F\" 2\n      Y\n"},
        {.name = "an include inside a comment line is a comment", .args = {"m.F"},
         .files = {{"m.F", "C     include 'x.inc'\n"}, {"x.inc", "      X\n"}}, .cpp_input = "# 1 \"m.F\"\n\n"},
        {.name = "with -C it is kept and still not expanded", .args = {"-C", "m.F"},
         .files = {{"m.F", "C     include 'x.inc'\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\nC     include 'x.inc'\n"},
        {.name = "a directive is not examined for an include", .args = {"m.F"},
         .files = {{"m.F", "C$    include 'x.inc'\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\nC$    include 'x.inc'\n"},
        {.name = "an included last line without newline gets one", .args = {"main.F"},
         .files = {{"main.F", main_f}, {"x.inc", "      X"}}, .cpp_input = expanded("main.F", "x.inc")},
        {.name = "an included last line without newline gets one without markers too", .args = {"-P", "m.F"},
         .files = {{"m.F", "      include 'x.inc'\n      Y\n"}, {"x.inc", "      X"}},
         .cpp_input = "      X\n      Y\n"},
        {.name = "an empty included file writes nothing", .args = {"m.F"},
         .files = {{"m.F", "      include 'x.inc'\n      Y"}, {"x.inc", ""}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"x.inc\" 1\n# 2 \"m.F\" 2\n      Y"},
        {.name = "the source's own last line keeps its missing newline", .args = {"m.F"},
         .files = {{"m.F", "      include 'x.inc'"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"x.inc\" 1\n      X\n# 2 \"m.F\" 2\n"},
        {.name = "a long include line is dropped whole", .args = {"m.F"},
         .files = {{"m.F", "      include 'x.inc'" + long_tail + "      Y\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"x.inc\" 1\n      X\n# 2 \"m.F\" 2\n      Y\n"},
        {.name = "a long unfound include line passes whole", .args = {"m.F"},
         .files = {{"m.F", "      include 'gone.inc'" + long_tail}},
         .cpp_input = "# 1 \"m.F\"\n      include 'gone.inc'" + long_tail},
        {.name = "a name that runs past the first piece is no statement", .args = {"m.F"},
         .files = {{"m.F", std::string(128, ' ') + "include 'x.inc'\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n" + std::string(128, ' ') + "include 'x.inc'\n"},
        {.name = "a line of 132 bytes counts once", .args = {"m.F"},
         .files = {{"m.F", line132 + "      include 'x.inc'\n      Y\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n" + line132 + "# 1 \"x.inc\" 1\n      X\n# 3 \"m.F\" 2\n      Y\n"},
        {.name = "a NUL before the keyword or the quote stops the statement", .args = {"m.F"},
         .files = {{"m.F", with_nuls}, {"x.inc", "      X\n"}}, .cpp_input = "# 1 \"m.F\"\n" + with_nuls},
        {.name = "standard input includes from the working directory", .input = "      include 'x.inc'\n",
         .files = {{"x.inc", "      X\n"}}, .cpp_input = "# 1 \"\"\n# 1 \"x.inc\" 1\n      X\n# 2 \"\" 2\n"},
        {.name = "an empty name is no include statement", .args = {"m.F"}, .input = "      S\n",
         .files = {{"m.F", "      include ''\n      M\n"}}, .cpp_input = "# 1 \"m.F\"\n      include ''\n      M\n"},
        {.name = "an empty name in standard input is no include statement either", .input = "      include ''\n      R\n",
         .cpp_input = "# 1 \"\"\n      include ''\n      R\n"},
        {.name = "an empty name joined with a directory names a directory", .args = {"src/m.F"},
         .files = {{"src/m.F", "      include ''\n"}}, .cpp_input = "# 1 \"src/m.F\"\n      include ''\n"},
    });
}

// The order the cases pin down is the directory of the including file, then the -I directories
// from left to right, then INCLUDE. The first candidate that is a file wins, and if there is none
// the statement passes unchanged. An absolute name skips the search.
TEST(include, search_order)
{
    // The copies of x.inc hold the same text whatever the directory, so only the name in the
    // entering marker shows which one was chosen. The second argument of expanded() is therefore
    // the real check.
    auto x = [](const std::string &dir) {
        return std::pair<std::string, std::string>{dir + "/x.inc", "      X\n"};
    };
    const std::pair<std::string, std::string> main_in_src{"src/main.F", main_f};
    // A bare name has no directory part, so its include is expected as "x.inc", without a leading
    // "./".
    const std::pair<std::string, std::string> main_here{"main.F", main_f};
    // A directory and a name are joined with one slash: "inc/" and "inc" both give inc/x.inc,
    // while an empty directory gives /x.inc, at the root. The file one/x.inc/y exists only to make
    // one/x.inc a directory, which the search must pass over to reach two/x.inc. In the backslash
    // case the file name has one backslash and the marker two, since markers escape it.
    check_cases({
        {.name = "an absolute name", .args = {"main.F"},
         .files = {{"main.F", "      include '$ROOT/abs/x.inc'\n"}, {"$ROOT/abs/x.inc", "      X\n"}},
         .cpp_input = "# 1 \"main.F\"\n# 1 \"$ROOT/abs/x.inc\" 1\n      X\n# 2 \"main.F\" 2\n"},
        {.name = "an absolute name is the only candidate", .args = {"-Iinc", "main.F"},
         .files = {{"main.F", "      include '$ROOT/abs/x.inc'\n"}, {"inc/$ROOT/abs/x.inc", "      X\n"}, x("inc")},
         .cpp_input = "# 1 \"main.F\"\n      include '$ROOT/abs/x.inc'\n"},
        {.name = "a file in src/ looks in src/ first", .args = {"src/main.F"},
         .files = {main_in_src, x("src"), x(".")}, .cpp_input = expanded("src/main.F", "src/x.inc")},
        {.name = "a file in src/ is never looked for in the working directory", .args = {"src/main.F"}, .files = {main_in_src, x(".")},
         .cpp_input = not_expanded("src/main.F")},
        {.name = "a bare-named file looks in the working directory", .args = {"main.F"},
         .files = {main_here, x("."), x("inc")}, .cpp_input = expanded("main.F", "x.inc")},
        {.name = "an absolute path with a root directory part", .args = {"$ROOT/work/src/main.F"},
         .files = {main_in_src, x("src")}, .cpp_input = expanded("$ROOT/work/src/main.F", "$ROOT/work/src/x.inc")},
        {.name = "the including directory wins over -I", .args = {"-Iinc", "src/main.F"},
         .files = {main_in_src, x("src"), x("inc")}, .cpp_input = expanded("src/main.F", "src/x.inc")},
        {.name = "-I directories in command-line order", .args = {"-Ione", "-I", "two", "src/main.F"},
         .files = {main_in_src, x("two"), x("one")}, .cpp_input = expanded("src/main.F", "one/x.inc")},
        {.name = "the second -I directory when the first lacks the file",
         .args = {"-Ione", "-I", "two", "src/main.F"}, .files = {main_in_src, x("two"), {"one/other", ""}},
         .cpp_input = expanded("src/main.F", "two/x.inc")},
        {.name = "inc/ and inc give the same candidate", .args = {"-Iinc/", "src/main.F"},
         .files = {main_in_src, x("inc")}, .cpp_input = expanded("src/main.F", "inc/x.inc")},
        {.name = "a directory is no include file", .args = {"-Ione", "-Itwo", "src/main.F"},
         .files = {main_in_src, {"one/x.inc/y", ""}, x("two")}, .cpp_input = expanded("src/main.F", "two/x.inc")},
        {.name = "INCLUDE after the -I directories", .args = {"-Iinc", "src/main.F"},
         .files = {main_in_src, x("inc"), x("env")}, .cpp_input = expanded("src/main.F", "inc/x.inc"),
         .env = {"INCLUDE=env"}},
        {.name = "INCLUDE is one directory, ';' and all", .args = {"src/main.F"},
         .files = {main_in_src, x("d1;d2"), x("d1")}, .cpp_input = expanded("src/main.F", "d1;d2/x.inc"),
         .env = {"INCLUDE=d1;d2"}},
        {.name = "a '\\' in the recorded name is no directory separator", .args = {"sub\\main.F"},
         .files = {{"sub\\main.F", main_f}, x(".")}, .cpp_input = expanded("sub\\\\main.F", "x.inc")},
        {.name = "the found file's name leads the next search", .args = {"main.F"},
         .files = {{"main.F", "      include 'inc/a.inc'\n"}, {"inc/a.inc", "      include 'b.inc'\n"}, {"inc/b.inc", "      B\n"},
          {"b.inc", "      WRONG\n"}}, .cpp_input = "# 1 \"main.F\"\n# 1 \"inc/a.inc\" 1\n# 1 \"inc/b.inc\" 1\n      B\n# 2 \"inc/a.inc\" 2\n# 2 \"main.F\" 2\n"},
        {.name = "an empty directory is the root, not the working directory", .args = {"-I", "", "src/main.F"},
         .files = {main_in_src, x(".")}, .cpp_input = not_expanded("src/main.F")},
        {.name = "an empty INCLUDE is the root, not the working directory", .args = {"src/main.F"}, .files = {main_in_src, x(".")},
         .cpp_input = not_expanded("src/main.F"), .env = {"INCLUDE="}},
    });
}

// A file already open in the chain is not expanded again: its statement
// passes for the preprocessor or the compiler to deal with.
TEST(include, cycles_pass_at_once)
{
    check_cases({
        {.name = "a file that includes itself", .args = {"m.F"},
         .files = {{"m.F", "      include 'self.inc'\n      Y\n"}, {"self.inc", "      X\n      include 'self.inc'\n"}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"self.inc\" 1\n      X\n      include 'self.inc'\n# 2 \"m.F\" 2\n      Y\n"},
        {.name = "a cycle through two files", .args = {"m.F"},
         .files = {{"m.F", "#include \"a.h\"\n"}, {"a.h", "#include \"b.h\"\n"}, {"b.h", "#include \"a.h\"\n"}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"a.h\" 1\n# 1 \"b.h\" 1\n#include \"a.h\"\n# 2 \"a.h\" 2\n# 2 \"m.F\" 2\n"},
        {.name = "control bytes of a name are escaped in octal in its markers", .args = {"m.F"},
         .files = {{"m.F", "      include 'a\tb\x7f.inc'\n"}, {"a\tb\x7f.inc", ""}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"a\\011b\\177.inc\" 1\n# 2 \"m.F\" 2\n"},
        {.name = "the same file twice in a row is no cycle", .args = {"m.F"},
         .files = {{"m.F", "      include 'x.inc'\n      include 'x.inc'\n"}, {"x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"x.inc\" 1\n      X\n# 2 \"m.F\" 2\n# 1 \"x.inc\" 1\n      X\n# 3 \"m.F\" 2\n"},
    });
}

// At the open-file limit an include is not silently left to the compiler,
// which would read it without the macros.
TEST(include, the_open_file_limit_stops_the_build)
{
    sandbox box;
    box.write("m.F", "      include 'a.inc'\n");
    // A file read whole at once lets its descriptor go: b.inc is larger
    // than one read, and stays open while c.inc is opened.
    std::string rest;
    while (rest.size() < 8192) rest += "C     more than one read holds\n";
    box.write("a.inc", "      include 'b.inc'\n");
    // The include comes first, so c.inc is opened while most of b.inc is still unread. rest is 265
    // lines of 31 bytes, 8215 in all.
    box.write("b.inc", "      include 'c.inc'\n" + rest);
    box.write("c.inc", "      include 'd.inc'\n");
    // Not reached when the limit works: neither its text nor a marker naming it appears in the
    // expected result.
    box.write("d.inc", "      C\n");
    run_options options;
    // A limit of 6 allows descriptors 0 to 5, and the standard streams take three of them. A
    // change in how many files murex holds open moves the point of failure, and with it the name
    // in the expected message.
    options.max_files = 6;
    result r = box.run_murex({"m.F"}, options);
    // This status means the limit was not put in place, so the checks below would say nothing
    // about it; the test stops here.
    ASSERT_NE(r.status, cannot_set_file_limit);
    EXPECT_EQ(r.err, "\nError opening source file c.inc: Too many open files\n");
    // Without -C a comment line becomes an empty one, so the rest of b.inc is expected as one
    // newline for each of its lines.
    std::string comments(std::count(rest.begin(), rest.end(), '\n'), '\n');
    // The #error line takes the place of the include statement, so the lines after it in b.inc
    // keep their numbers, and it makes the preprocessor fail. The text does not stop there: the
    // remainder of b.inc and both return markers still follow.
    EXPECT_EQ(box.cpp_input(), "# 1 \"m.F\"\n# 1 \"a.inc\" 1\n# 1 \"b.inc\" 1\n"
                               "#error murex: an include file could not be opened\n" +
                                   comments + "# 2 \"a.inc\" 2\n# 2 \"m.F\" 2\n");
}

}  // namespace
