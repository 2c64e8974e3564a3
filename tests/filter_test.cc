// The line filter: comment lines, directives, markers and the bytes that
// pass untouched, line by line whatever a line's length.
#include <gtest/gtest.h>

#include "harness.h"

using namespace murex_test;

namespace {

using namespace std::string_literals;

// Followed by nothing, one C and two Cs, this gives lines of 131, 132 and 133 bytes before the
// newline. The added Cs stand at offsets 131 and 132, so a reader that took the start of a line's
// later piece for column 1 would find a comment mark there and lose text.
const std::string long_a = std::string(131, 'A');

TEST(line_filter, cases)
{
    // 300 bytes and a newline. The case that takes substr(0, 299) loses the last x along with the
    // newline, which gives a long comment line that runs to the very end of the input.
    const std::string c300 = "C" + std::string(299, 'x') + "\n";
    // Six blanks and 126 y fill offsets 0 to 131, so the C falls at offset 132. The line begins
    // with a blank and is therefore text: all 300 bytes must arrive, with no newline put in and
    // nothing dropped from the C on.
    const std::string body300 = "      " + std::string(126, 'y') + "C" + std::string(167, 'z') + "\n";
    // Fields a case leaves out are still checked at their defaults, so these runs must also exit
    // with 0 and write nothing to standard output or standard error. Among directives, the $
    // decides: CDIR$ passes, while CDIRX and CDIR are emptied like any comment, and mixed letter
    // case such as cGcC$ makes no difference. The s suffix on the NUL literals carries their
    // length; as plain C strings they would end at the first \0 and the case would test much less.
    check_cases({
        {.name = "an empty input is one marker", .args = {"p.F"}, .files = {{"p.F", ""}},
         .cpp_input = "# 1 \"p.F\"\n"},
        {.name = "an empty input without markers is nothing", .args = {"-P", "p.F"}, .files = {{"p.F", ""}},
         .cpp_input = ""},
        {.name = "standard input has the empty name", .cpp_input = "# 1 \"\"\n"},
        {.name = "comment marks in column 1 only", .args = {"p.F"},
         .files = {{"p.F", "C one\n* two\nc three\n      X\n CALL Y\n1     Z\n! free\nDX\nCALL F\n"}},
         .cpp_input = "# 1 \"p.F\"\n\n\n\n      X\n CALL Y\n1     Z\n! free\nDX\n\n"},
        {.name = "-C keeps comment lines", .args = {"-C", "p.F"}, .files = {{"p.F", "C one\n*\n"}},
         .cpp_input = "# 1 \"p.F\"\nC one\n*\n"},
        {.name = "directives are not comments", .args = {"p.F"},
         .files = {{"p.F", "C$OMP PARALLEL DO\n*$OMP END\nc$acc kernels\nC$    X = 1\nCDIR$ IVDEP\ncdec$ attributes\n"
                  "*Dir$ x\nCDIRX\nC$\nCDIR\nCGCC$ ATTRIBUTES x\n*gcc$ y\ncGcC$\n"}}, .cpp_input = "# 1 \"p.F\"\nC$OMP PARALLEL DO\n*$OMP END\nc$acc kernels\nC$    X = 1\nCDIR$ IVDEP\ncdec$ attributes\n"
         "*Dir$ x\n\nC$\n\nCGCC$ ATTRIBUTES x\n*gcc$ y\ncGcC$\n"},
        {.name = "a last line without newline stays so", .args = {"p.F"}, .files = {{"p.F", "      X\n      END"}},
         .cpp_input = "# 1 \"p.F\"\n      X\n      END"},
        {.name = "a last comment line without newline", .args = {"p.F"}, .files = {{"p.F", "      X\nC end"}},
         .cpp_input = "# 1 \"p.F\"\n      X\n\n"},
        {.name = "a long comment line becomes one newline", .args = {"p.F"}, .files = {{"p.F", c300 + "      X\n"}},
         .cpp_input = "# 1 \"p.F\"\n\n      X\n"},
        {.name = "a long comment line without newline at the end", .args = {"p.F"},
         .files = {{"p.F", c300.substr(0, 299)}}, .cpp_input = "# 1 \"p.F\"\n\n"},
        {.name = "-C passes a long comment line whole", .args = {"-C", "p.F"}, .files = {{"p.F", c300}},
         .cpp_input = "# 1 \"p.F\"\n" + c300},
        {.name = "a long line is not cut where a piece starts with C", .args = {"p.F"}, .files = {{"p.F", body300}},
         .cpp_input = "# 1 \"p.F\"\n" + body300},
        {.name = "lines of 131, 132 and 133 bytes", .args = {"p.F"},
         .files = {{"p.F", long_a + "\n" + long_a + "C\n" + long_a + "CC\n"}},
         .cpp_input = "# 1 \"p.F\"\n" + long_a + "\n" + long_a + "C\n" + long_a + "CC\n"},
        {.name = "NUL bytes pass", .args = {"p.F"}, .files = {{"p.F", "      X = 'a\0b'\n\0C\n"s}},
         .cpp_input = "# 1 \"p.F\"\n" + "      X = 'a\0b'\n\0C\n"s},
        {.name = "CR, high bytes and tabs pass", .args = {"p.F"}, .files = {{"p.F", "\tX = '\xe9\xff'\r\n\r\n"}},
         .cpp_input = "# 1 \"p.F\"\n\tX = '\xe9\xff'\r\n\r\n"},
        {.name = "a marker escapes quote, backslash and newline", .args = {"we\"ird\\na\nme.F"},
         .files = {{"we\"ird\\na\nme.F", "      X\n"}}, .cpp_input = "# 1 \"we\\\"ird\\\\na\\nme.F\"\n      X\n"},
        {.name = "other bytes of a name go as they stand", .args = {"d\xe9p 'x'.F"}, .files = {{"d\xe9p 'x'.F", ""}},
         .cpp_input = "# 1 \"d\xe9p 'x'.F\"\n"},
    });
}

// A line that only free form keeps and one that only fixed form keeps.
const std::pair<std::string, std::string> probe{"p.f90", "call x\n! c\n"};

// Free form: a line is a comment when its first byte other than a blank or tab is an exclamation
// mark, and column 1 has no meaning of its own. Words such as call, contains and character would
// be emptied by the fixed-form rule, so they show at once when the wrong form is in use.
TEST(line_filter, free_form)
{
    // 304 bytes before the newline, with the mark in column 4, so the decision made near the start
    // has to hold for the rest of a long line.
    const std::string long_comment = "   !" + std::string(300, '-') + "\n";
    check_cases({
        {.name = "C, c and * in column 1 are text", .args = {"p.f90"},
         .files = {{"p.f90", "call bump(n)\ncontains\ncharacter(len=20) :: s\n* x\ncommon_label: block\n"}},
         .cpp_input = "# 1 \"p.f90\"\ncall bump(n)\ncontains\ncharacter(len=20) :: s\n* x\ncommon_label: block\n"},
        {.name = "a ! as the first byte that is not a blank or tab", .args = {"p.f90"},
         .files = {{"p.f90", "! one /* opens\n   ! two\n\t !three */\nx = 1 ! trailing /*\n\n   \n"}},
         .cpp_input = "# 1 \"p.f90\"\n\n\n\nx = 1 ! trailing /*\n\n   \n"},
        {.name = "-C keeps them", .args = {"-C", "p.f90"}, .files = {{"p.f90", "! one\n  ! two\n"}},
         .cpp_input = "# 1 \"p.f90\"\n! one\n  ! two\n"},
        {.name = "directive lines pass", .args = {"p.f90"},
         .files = {{"p.f90", "!$omp parallel\n  !$acc kernels\n!$ x = 1\n!DIR$ IVDEP\n!dec$ x\n\t!GCC$ ATTRIBUTES\n"
                             "!Gcc$ y\n!DIRX\n!DE$\n"}},
         .cpp_input = "# 1 \"p.f90\"\n!$omp parallel\n  !$acc kernels\n!$ x = 1\n!DIR$ IVDEP\n!dec$ x\n"
                      "\t!GCC$ ATTRIBUTES\n!Gcc$ y\n\n\n"},
        {.name = "a long comment line is one newline", .args = {"p.f90"}, .files = {{"p.f90", long_comment + "y\n"}},
         .cpp_input = "# 1 \"p.f90\"\n\ny\n"},
        {.name = "with -C a long comment line passes whole", .args = {"-C", "p.f90"}, .files = {{"p.f90", long_comment}},
         .cpp_input = "# 1 \"p.f90\"\n" + long_comment},
        {.name = "a comment is never an include", .args = {"p.f90"},
         .files = {{"p.f90", "! include 'a.h'\n"}, {"a.h", "x\n"}}, .cpp_input = "# 1 \"p.f90\"\n\n"},
        {.name = "includes are read in the source's form, whatever their names", .args = {"p.f90"},
         .files = {{"p.f90", "include 'a.h'\n  #include \"b.inc\"\n"}, {"a.h", "call a\n! a\n"}, {"b.inc", "c b\n"}},
         .cpp_input = "# 1 \"p.f90\"\n# 1 \"a.h\" 1\ncall a\n\n# 2 \"p.f90\" 2\n# 1 \"b.inc\" 1\nc b\n# 3 \"p.f90\" 2\n"},
    });
}

// The form is read off the output of one two-line probe. Free form keeps "call x" and empties "!
// c"; fixed form does the reverse. Either mistake therefore changes both lines of the text that
// the preprocessor receives.
TEST(line_filter, the_form_of_a_run)
{
    // Builds one case from a file name, the options before it and the form expected. The options
    // come by value because the name is appended to them to make the argument list.
    auto form = [](const std::string &name, std::vector<std::string> options, bool free) {
        options.push_back(name);
        // The expected text keeps two lines in both forms, as the emptied line leaves its newline
        // behind.
        std::string sent = "# 1 \"" + name + "\"\n" + (free ? "call x\n\n" : "\n! c\n");
        // The name is already in options here, so a size above 1 means that a real option was
        // given, and options[0] is the first of them. Without that test the label of a plain run
        // would show the file name twice.
        return pipeline_case{.name = name + (options.size() > 1 ? " " + options[0] : ""), .args = options,
                             .files = {{name, probe.second}}, .cpp_input = sent};
    };
    std::vector<pipeline_case> cases;
    // The digits 90, 95, 03 and 08 select free form after a small or a capital f alike.
    for (const char *name : {"p.f90", "p.f95", "p.f03", "p.f08", "p.F90", "p.F95", "p.F03", "p.F08"})
        cases.push_back(form(name, {}, true));
    // Near misses that must stay fixed form: in p.f90.F only the last extension counts, in f90/p
    // the match is a folder, p.F9 and p.Ff90 are not quite the extension, and p has none.
    for (const char *name : {"p.f", "p.F", "p.for", "p.fpp", "p.F9", "p.f90.F", "p.Ff90", "f90/p", "p"})
        cases.push_back(form(name, {}, false));
    // An explicit option outranks the extension, here and in the reverse direction below.
    cases.push_back(form("p.F90", {"-ffixed-form"}, false));
    cases.push_back(form("p.F", {"-ffree-form"}, true));
    // With both options given the last one wins, so the two orders must give opposite results.
    cases.push_back(form("p.F", {"-ffree-form", "-ffixed-form"}, false));
    cases.push_back(form("p.F", {"-ffixed-form", "-ffree-form"}, true));
    // Standard input has no extension to judge by, so it falls back to fixed form.
    cases.push_back({.name = "standard input is fixed form", .input = probe.second, .cpp_input = "# 1 \"\"\n\n! c\n"});
    // The expected argv holds the program name alone and is compared whole, which shows that
    // -ffree-form is used up by murex and not handed on to the preprocessor.
    cases.push_back({.name = "standard input is free form with -ffree-form", .args = {"-ffree-form"}, .input = probe.second,
                     .cpp_input = "# 1 \"\"\ncall x\n\n", .cpp_argv = {"cpp.exe"}});
    check_cases(cases);
}

// The mark has to go before the form rules look at column 1. With the three bytes left in place,
// the C of "C x" would be the fourth byte of its line and the comment would pass as text.
TEST(line_filter, byte_order_mark)
{
    // Kept apart from the text that follows it, since a hex escape takes in as many hex digits as
    // it can: written in one literal, the C of "C x" would become part of the last escape.
    const std::string bom = "\xEF\xBB\xBF";
    check_cases({
        {.name = "a byte order mark is dropped at the start of the source", .args = {"p.F"}, .files = {{"p.F", bom + "C x\n      X\n"}},
         .cpp_input = "# 1 \"p.F\"\n\n      X\n"},
        {.name = "a byte order mark is dropped at the start of an included file", .args = {"p.F"},
         .files = {{"p.F", "      include 'a.inc'\n"}, {"a.inc", bom + "      A\n"}},
         .cpp_input = "# 1 \"p.F\"\n# 1 \"a.inc\" 1\n      A\n# 2 \"p.F\" 2\n"},
        {.name = "a byte order mark is dropped at the start of standard input", .input = bom + "      X\n", .cpp_input = "# 1 \"\"\n      X\n"},
        {.name = "a file of the mark alone", .args = {"p.F"}, .files = {{"p.F", bom}}, .cpp_input = "# 1 \"p.F\"\n"},
        {.name = "kept anywhere else", .args = {"p.F"}, .files = {{"p.F", "      X\n" + bom + "\n"}},
         .cpp_input = "# 1 \"p.F\"\n      X\n" + bom + "\n"},
        {.name = "a part of a mark is text", .args = {"p.F"}, .files = {{"p.F", "\xEF\xBB" "X\n"}},
         .cpp_input = "# 1 \"p.F\"\n\xEF\xBB" "X\n"},
    });
}

// GNU cpp ignores the markers inside a group it skips: after a directive
// that ends or moves on in a group whose text holds a marker, one more
// names the next line. Elsewhere the text is as it was.
TEST(line_filter, markers_after_groups_that_hold_includes)
{
    // One line long, so a return marker that counted lines of the included file instead of the
    // including one would give a wrong number.
    const std::pair<std::string, std::string> a{"a.inc", "      A\n"};
    const std::string skipped = "#if 0\n#include \"a.inc\"\n";
    const std::string entered = "#if 0\n# 1 \"a.inc\" 1\n      A\n# 3 \"p.F\" 2\n";
    check_cases({
        {.name = "#endif after an include", .args = {"p.F"},
         .files = {{"p.F", "#ifdef X\n#include \"a.inc\"\n#endif\n      Y\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n#ifdef X\n# 1 \"a.inc\" 1\n      A\n# 3 \"p.F\" 2\n#endif\n# 4 \"p.F\"\n      Y\n"},
        {.name = "#else and #endif each", .args = {"p.F"},
         .files = {{"p.F", skipped + "#else\n      B\n#endif\n      C\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n" + entered + "#else\n# 4 \"p.F\"\n      B\n#endif\n# 6 \"p.F\"\n      C\n"},
        {.name = "every #elif kind, and #endif at the end of the source", .args = {"p.F"},
         .files = {{"p.F", skipped + "#elif B\n#elifdef C\n#elifndef D\n#endif\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n" + entered +
                      "#elif B\n# 4 \"p.F\"\n#elifdef C\n# 5 \"p.F\"\n#elifndef D\n# 6 \"p.F\"\n#endif\n# 7 \"p.F\"\n"},
        {.name = "no include inside the group, none", .args = {"p.F"},
         .files = {{"p.F", "      INCLUDE 'a.inc'\n#if 0\n      X\n#else\n      Y\n#endif\n#else\n#endif\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n# 1 \"a.inc\" 1\n      A\n# 2 \"p.F\" 2\n"
                      "#if 0\n      X\n#else\n      Y\n#endif\n#else\n#endif\n"},
        {.name = "an include after #else, at #endif only", .args = {"p.F"},
         .files = {{"p.F", "#if 0\n#else\n#include \"a.inc\"\n#endif\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n#if 0\n#else\n# 1 \"a.inc\" 1\n      A\n# 4 \"p.F\" 2\n#endif\n# 5 \"p.F\"\n"},
        {.name = "nested groups, both #endif", .args = {"p.F"},
         .files = {{"p.F", "#ifdef A\n#if 1\n#include \"a.inc\"\n#endif\n#endif\n      Y\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n#ifdef A\n#if 1\n# 1 \"a.inc\" 1\n      A\n# 4 \"p.F\" 2\n"
                      "#endif\n# 5 \"p.F\"\n#endif\n# 6 \"p.F\"\n      Y\n"},
        {.name = "a # not in column 1, another name or case is no directive", .args = {"p.F"},
         .files = {{"p.F", skipped + " #endif\n#endiff\n#ENDIF\n#endif\n      Y\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n" + entered + " #endif\n#endiff\n#ENDIF\n#endif\n# 7 \"p.F\"\n      Y\n"},
        {.name = "blanks after the #", .args = {"p.F"},
         .files = {{"p.F", "#  if 0\n#include \"a.inc\"\n# \t\f\vendif\n      Y\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n#  if 0\n# 1 \"a.inc\" 1\n      A\n# 3 \"p.F\" 2\n"
                      "# \t\f\vendif\n# 4 \"p.F\"\n      Y\n"},
        {.name = "a continued #endif, with blanks or a CR after the backslash", .args = {"p.F"},
         .files = {{"p.F", skipped + "#endif \\\n  more \\ \n  last\\\r\n  end\n      Y\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n" + entered + "#endif \\\n  more \\ \n  last\\\r\n  end\n# 7 \"p.F\"\n      Y\n"},
        {.name = "a comment over lines, a blanked comment line in it", .args = {"p.F"},
         .files = {{"p.F", skipped + "#else /* a\nC fixed-form comment\n b */\n      Y\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n" + entered + "#else /* a\n\n b */\n# 6 \"p.F\"\n      Y\n"},
        {.name = "a quoted /* opens no comment", .args = {"p.F"},
         .files = {{"p.F", skipped + "#endif '/*' \"/*\"\n      Y\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n" + entered + "#endif '/*' \"/*\"\n# 4 \"p.F\"\n      Y\n"},
        {.name = "a comment opened past a long line's first piece", .args = {"p.F"},
         .files = {{"p.F", skipped + "#endif" + std::string(150, ' ') + "/* x\n  */\n      Y\n"}, a},
         .cpp_input =
             "# 1 \"p.F\"\n" + entered + "#endif" + std::string(150, ' ') + "/* x\n  */\n# 5 \"p.F\"\n      Y\n"},
        {.name = "an #if in a directive's continuation opens no group", .args = {"p.F"},
         .files = {{"p.F", skipped + "#endif \\\n#if 1\n      Y\n#endif\n      Z\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n" + entered + "#endif \\\n#if 1\n# 5 \"p.F\"\n      Y\n#endif\n      Z\n"},
        {.name = "a directive's run-on lines hide an #endif", .args = {"m.f"},
         .files = {{"m.f", "#if 0\n      include 'a1.inc'\n#define X \\\n#endif\n      m5\n#endif\n      m7\n"},
                   {"a1.inc", "      a1\n"}},
         .cpp_input = "# 1 \"m.f\"\n#if 0\n# 1 \"a1.inc\" 1\n      a1\n# 3 \"m.f\" 2\n#define X \\\n#endif\n      m5\n"
                      "#endif\n# 7 \"m.f\"\n      m7\n"},
        {.name = "an include on a directive's run-on line stands apart from it", .args = {"p.F"},
         .files = {{"p.F", "#if 0\n#else \\\n      INCLUDE 'a.inc'\n#endif\n      Y\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n#if 0\n#else \\\n\n# 1 \"a.inc\" 1\n      A\n# 4 \"p.F\" 2\n#endif\n# 5 \"p.F\"\n      Y\n"},
        {.name = "an include statement inside a comment is none", .args = {"p.F"},
         .files = {{"p.F", "#if 1\n      X /* a\n      INCLUDE 'a.inc'\n */\n#endif\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n#if 1\n      X /* a\n      INCLUDE 'a.inc'\n */\n#endif\n"},
        {.name = "run-on lines and comments in groups without an include change nothing", .args = {"p.F"},
         .files = {{"p.F", "#if 0\n#define X \\\n#endif\n      X /*\n#else\n */\n#/**/endif\n      INCLUDE 'a.inc'\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n#if 0\n#define X \\\n#endif\n      X /*\n#else\n */\n#/**/endif\n"
                      "# 1 \"a.inc\" 1\n      A\n# 9 \"p.F\" 2\n"},
        {.name = "in an included file, naming it", .args = {"p.F"},
         .files = {{"p.F", "      INCLUDE 'g.inc'\n      Y\n"}, {"g.inc", skipped + "#endif\n      G\n"}, a},
         .cpp_input = "# 1 \"p.F\"\n# 1 \"g.inc\" 1\n#if 0\n# 1 \"a.inc\" 1\n      A\n# 3 \"g.inc\" 2\n"
                      "#endif\n# 4 \"g.inc\"\n      G\n# 2 \"p.F\" 2\n      Y\n"},
        {.name = "an #endif that ends an included file without a newline", .args = {"p.F"},
         .files = {{"p.F", "      INCLUDE 'g.inc'\n"}, {"g.inc", skipped + "#endif"}, a},
         .cpp_input = "# 1 \"p.F\"\n# 1 \"g.inc\" 1\n#if 0\n# 1 \"a.inc\" 1\n      A\n# 3 \"g.inc\" 2\n"
                      "#endif\n# 2 \"p.F\" 2\n"},
        {.name = "-P writes none", .args = {"-P", "p.F"},
         .files = {{"p.F", "#ifdef X\n#include \"a.inc\"\n#endif\n      Y\n"}, a},
         .cpp_input = "#ifdef X\n      A\n#endif\n      Y\n"},
    });
}

}  // namespace
