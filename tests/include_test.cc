// Include statements end to end: where each file is found, the markers
// around it, and the lines that pass as they stand.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "harness.h"

using namespace murex_test;

namespace {

std::string text(const char *bytes, size_t n) { return std::string(bytes, n); }

// Line 5 includes x.inc; the markers must give every line its true number.
const std::string main_f = "      A\n      B\n      C\n      D\n      INCLUDE 'x.inc'\n      F\n      G\n";
std::string expanded(const std::string &main, const std::string &inc, const std::string &body = "      X\n")
{
    return "# 1 \"" + main + "\"\n      A\n      B\n      C\n      D\n# 1 \"" + inc + "\"\n" + body + "# 6 \"" + main +
           "\"\n      F\n      G\n";
}
std::string not_expanded(const std::string &main) { return "# 1 \"" + main + "\"\n" + main_f; }

TEST(include, markers_and_lines)
{
    const std::string long_tail = std::string(140, ' ') + "! trailing\n";
    const std::string line132 = "      " + std::string(126, 'L') + "\n";
    check_cases({
        {"an include at line 5", {"main.F"}, "", {{"main.F", main_f}, {"x.inc", "      X\n"}},
         expanded("main.F", "x.inc")},
        {"without markers the text replaces the line", {"-P", "main.F"}, "",
         {{"main.F", main_f}, {"x.inc", "      X\n"}}, "      A\n      B\n      C\n      D\n      X\n      F\n      G\n"},
        {"the '#' form with a quoted name is expanded here", {"m.F"}, "",
         {{"m.F", "#include \"x.inc\"\n      Y\n"}, {"x.inc", "      X\n"}},
         "# 1 \"m.F\"\n# 1 \"x.inc\"\n      X\n# 2 \"m.F\"\n      Y\n"},
        {"the '<...>' form passes to the preprocessor", {"m.F"}, "",
         {{"m.F", "#include <x.inc>\n"}, {"x.inc", "      X\n"}}, "# 1 \"m.F\"\n#include <x.inc>\n"},
        {"nested includes restore the names", {"m.F"}, "",
         {{"m.F", "      include 'a.inc'\n      M\n"},
          {"a.inc", "      A1\n      include 'b.inc'\n      A3\n"},
          {"b.inc", "      B1\n"}},
         "# 1 \"m.F\"\n# 1 \"a.inc\"\n      A1\n# 1 \"b.inc\"\n      B1\n# 3 \"a.inc\"\n      A3\n"
         "# 2 \"m.F\"\n      M\n"},
        {"a missing include passes unchanged and numbering holds", {"m.F"}, "",
         {{"m.F", "      include 'gone.inc'\n      include 'x.inc'\n      Y\n"}, {"x.inc", "      X\n"}},
         "# 1 \"m.F\"\n      include 'gone.inc'\n# 1 \"x.inc\"\n      X\n# 3 \"m.F\"\n      Y\n"},
        {"an include inside a comment line is a comment", {"m.F"}, "",
         {{"m.F", "C     include 'x.inc'\n"}, {"x.inc", "      X\n"}}, "# 1 \"m.F\"\n\n"},
        {"with -C it is kept and still not expanded", {"-C", "m.F"}, "",
         {{"m.F", "C     include 'x.inc'\n"}, {"x.inc", "      X\n"}}, "# 1 \"m.F\"\nC     include 'x.inc'\n"},
        {"a directive is not examined for an include", {"m.F"}, "",
         {{"m.F", "C$    include 'x.inc'\n"}, {"x.inc", "      X\n"}}, "# 1 \"m.F\"\nC$    include 'x.inc'\n"},
        {"an included last line without newline gets one", {"main.F"}, "",
         {{"main.F", main_f}, {"x.inc", "      X"}}, expanded("main.F", "x.inc")},
        {"... also without markers", {"-P", "m.F"}, "", {{"m.F", "      include 'x.inc'\n      Y\n"}, {"x.inc", "      X"}},
         "      X\n      Y\n"},
        {"an empty included file writes nothing", {"m.F"}, "", {{"m.F", "      include 'x.inc'\n      Y"}, {"x.inc", ""}},
         "# 1 \"m.F\"\n# 1 \"x.inc\"\n# 2 \"m.F\"\n      Y"},
        {"the source's own last line keeps its missing newline", {"m.F"}, "",
         {{"m.F", "      include 'x.inc'"}, {"x.inc", "      X\n"}}, "# 1 \"m.F\"\n# 1 \"x.inc\"\n      X\n# 2 \"m.F\"\n"},
        {"a long include line is dropped whole", {"m.F"}, "",
         {{"m.F", "      include 'x.inc'" + long_tail + "      Y\n"}, {"x.inc", "      X\n"}},
         "# 1 \"m.F\"\n# 1 \"x.inc\"\n      X\n# 2 \"m.F\"\n      Y\n"},
        {"a long unfound include line passes whole", {"m.F"}, "",
         {{"m.F", "      include 'gone.inc'" + long_tail}}, "# 1 \"m.F\"\n      include 'gone.inc'" + long_tail},
        {"a name that runs past the first piece is no statement", {"m.F"}, "",
         {{"m.F", std::string(128, ' ') + "include 'x.inc'\n"}, {"x.inc", "      X\n"}},
         "# 1 \"m.F\"\n" + std::string(128, ' ') + "include 'x.inc'\n"},
        {"a line of 132 bytes counts once", {"m.F"}, "",
         {{"m.F", line132 + "      include 'x.inc'\n      Y\n"}, {"x.inc", "      X\n"}},
         "# 1 \"m.F\"\n" + line132 + "# 1 \"x.inc\"\n      X\n# 3 \"m.F\"\n      Y\n"},
        {"a NUL before the keyword or the quote stops the statement", {"m.F"}, "",
         {{"m.F", text("\0include 'x.inc'\n      include\0'x.inc'\n      include 'x\0.inc'\n", 56)},
          {"x.inc", "      X\n"}},
         "# 1 \"m.F\"\n" + text("\0include 'x.inc'\n      include\0'x.inc'\n      include 'x\0.inc'\n", 56)},
        {"standard input includes from the working directory", {}, "      include 'x.inc'\n",
         {{"x.inc", "      X\n"}}, "# 1 \"\"\n# 1 \"x.inc\"\n      X\n# 2 \"\"\n"},
        {"an empty name from standard input reads the rest of it", {}, "      include ''\n      R\n", {},
         "# 1 \"\"\n# 1 \"\"\n      R\n# 2 \"\"\n"},
        {"an empty name from a bare-named file reads standard input", {"m.F"}, "      S\n",
         {{"m.F", "      include ''\n      M\n"}}, "# 1 \"m.F\"\n# 1 \"\"\n      S\n# 2 \"m.F\"\n      M\n"},
        {"an empty name joined with a directory names a directory", {"src/m.F"}, "",
         {{"src/m.F", "      include ''\n"}}, "# 1 \"src/m.F\"\n      include ''\n"},
    });
}

TEST(include, search_order)
{
    auto x = [](const std::string &dir) {
        return std::pair<std::string, std::string>{dir + "/x.inc", "      X\n"};
    };
    const std::pair<std::string, std::string> main_in_src{"src/main.F", main_f};
    const std::pair<std::string, std::string> main_here{"main.F", main_f};
    check_cases({
        {"an absolute name", {"main.F"}, "",
         {{"main.F", "      include '$ROOT/abs/x.inc'\n"}, {"$ROOT/abs/x.inc", "      X\n"}},
         "# 1 \"main.F\"\n# 1 \"$ROOT/abs/x.inc\"\n      X\n# 2 \"main.F\"\n"},
        {"an absolute name is the only candidate", {"-Iinc", "main.F"}, "",
         {{"main.F", "      include '$ROOT/abs/x.inc'\n"}, {"inc/$ROOT/abs/x.inc", "      X\n"}, x("inc")},
         "# 1 \"main.F\"\n      include '$ROOT/abs/x.inc'\n"},
        {"a file in src/ looks in src/ first", {"src/main.F"}, "", {main_in_src, x("src"), x(".")},
         expanded("src/main.F", "src/x.inc")},
        {"... and never in the working directory", {"src/main.F"}, "", {main_in_src, x(".")},
         not_expanded("src/main.F")},
        {"a bare-named file looks in the working directory", {"main.F"}, "", {main_here, x("."), x("inc")},
         expanded("main.F", "x.inc")},
        {"an absolute path with a root directory part", {"$ROOT/work/src/main.F"}, "", {main_in_src, x("src")},
         expanded("$ROOT/work/src/main.F", "$ROOT/work/src/x.inc")},
        {"the including directory wins over -I", {"-Iinc", "src/main.F"}, "", {main_in_src, x("src"), x("inc")},
         expanded("src/main.F", "src/x.inc")},
        {"-I directories in command-line order", {"-Ione", "-I", "two", "src/main.F"}, "",
         {main_in_src, x("two"), x("one")}, expanded("src/main.F", "one/x.inc")},
        {"the second -I directory when the first lacks the file", {"-Ione", "-I", "two", "src/main.F"}, "",
         {main_in_src, x("two"), {"one/other", ""}}, expanded("src/main.F", "two/x.inc")},
        {"inc/ and inc give the same candidate", {"-Iinc/", "src/main.F"}, "", {main_in_src, x("inc")},
         expanded("src/main.F", "inc/x.inc")},
        {"a directory is no include file", {"-Ione", "-Itwo", "src/main.F"}, "",
         {main_in_src, {"one/x.inc/y", ""}, x("two")}, expanded("src/main.F", "two/x.inc")},
        {"INCLUDE after the -I directories", {"-Iinc", "src/main.F"}, "", {main_in_src, x("inc"), x("env")},
         expanded("src/main.F", "inc/x.inc"), {}, "", 0, {"INCLUDE=env"}},
        {"INCLUDE is one directory, ';' and all", {"src/main.F"}, "", {main_in_src, x("d1;d2"), x("d1")},
         expanded("src/main.F", "d1;d2/x.inc"), {}, "", 0, {"INCLUDE=d1;d2"}},
        {"a '\\' in the recorded name is no directory separator", {"sub\\main.F"}, "",
         {{"sub\\main.F", main_f}, x(".")}, expanded("sub\\\\main.F", "x.inc")},
        {"the found file's name leads the next search", {"main.F"}, "",
         {{"main.F", "      include 'inc/a.inc'\n"}, {"inc/a.inc", "      include 'b.inc'\n"}, {"inc/b.inc", "      B\n"},
          {"b.inc", "      WRONG\n"}},
         "# 1 \"main.F\"\n# 1 \"inc/a.inc\"\n# 1 \"inc/b.inc\"\n      B\n# 2 \"inc/a.inc\"\n# 2 \"main.F\"\n"},
        {"an empty directory is the root, not the working directory", {"-I", "", "src/main.F"}, "",
         {main_in_src, x(".")}, not_expanded("src/main.F")},
        {"an empty INCLUDE likewise", {"src/main.F"}, "", {main_in_src, x(".")}, not_expanded("src/main.F"), {}, "", 0,
         {"INCLUDE="}},
    });
}

// Every level opens the same file until the open-file limit stops it; the
// deepest statement then passes as it stands.
std::string self_nesting(int depth)
{
    std::string out = "# 1 \"m.F\"\n";
    for (int i = 0; i < depth; ++i) out += "# 1 \"self.inc\"\n      X\n";
    out += "      include 'self.inc'\n      Y\n";
    for (int i = 1; i < depth; ++i) out += "# 3 \"self.inc\"\n      Y\n";
    out += "# 2 \"m.F\"\n      Y\n";
    return out;
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST(include, self_inclusion_nests_to_the_open_file_limit)
{
    // As high as this machine lets a process raise it, up to 200000.
    rlimit hard{};
    getrlimit(RLIMIT_NOFILE, &hard);
    long high = hard.rlim_max == RLIM_INFINITY ? 200000L : std::min(200000L, static_cast<long>(hard.rlim_max));
    for (long limit : {16L, high}) {
        SCOPED_TRACE(limit);
        sandbox box;
        box.write("m.F", "      include 'self.inc'\n      Y\n");
        box.write("self.inc", "      X\n      include 'self.inc'\n      Y\n");
        run_options options;
        options.max_files = limit;
        result r = box.run_murex({"m.F"}, options);
        if (r.status == 125) GTEST_SKIP() << "cannot raise the open-file limit to " << limit;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "");
        std::string sent = box.cpp_input();
        int depth = count(sent, "# 1 \"self.inc\"\n");
        EXPECT_GT(depth, limit - 10);
        EXPECT_LT(depth, limit);
        std::string diff = difference(self_nesting(depth), sent);
        EXPECT_TRUE(diff.empty()) << diff;
    }
}

}  // namespace
