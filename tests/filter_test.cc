// The line filter: comment lines, directives, markers and the bytes that
// pass untouched, line by line whatever a line's length.
#include <gtest/gtest.h>

#include "harness.h"

using namespace murex_test;

namespace {

std::string text(const char *bytes, size_t n) { return std::string(bytes, n); }

const std::string long_a = std::string(131, 'A');

TEST(line_filter, cases)
{
    const std::string c300 = "C" + std::string(299, 'x') + "\n";
    const std::string body300 = "      " + std::string(126, 'y') + "C" + std::string(167, 'z') + "\n";
    check_cases({
        {"an empty input is one marker", {"p.F"}, "", {{"p.F", ""}}, "# 1 \"p.F\"\n"},
        {"an empty input without markers is nothing", {"-P", "p.F"}, "", {{"p.F", ""}}, ""},
        {"standard input has the empty name", {}, "", {}, "# 1 \"\"\n"},
        {"comment marks in column 1 only", {"p.F"}, "",
         {{"p.F", "C one\n* two\nc three\n      X\n CALL Y\n1     Z\n! free\nDX\nCALL F\n"}},
         "# 1 \"p.F\"\n\n\n\n      X\n CALL Y\n1     Z\n! free\nDX\n\n"},
        {"-C keeps comment lines", {"-C", "p.F"}, "", {{"p.F", "C one\n*\n"}}, "# 1 \"p.F\"\nC one\n*\n"},
        {"directives are not comments", {"p.F"}, "",
         {{"p.F", "C$OMP PARALLEL DO\n*$OMP END\nc$acc kernels\nC$    X = 1\nCDIR$ IVDEP\ncdec$ attributes\n"
                  "*Dir$ x\nCDIRX\nC$\nCDIR\n"}},
         "# 1 \"p.F\"\nC$OMP PARALLEL DO\n*$OMP END\nc$acc kernels\nC$    X = 1\nCDIR$ IVDEP\ncdec$ attributes\n"
         "*Dir$ x\n\nC$\n\n"},
        {"a last line without newline stays so", {"p.F"}, "", {{"p.F", "      X\n      END"}},
         "# 1 \"p.F\"\n      X\n      END"},
        {"a last comment line without newline", {"p.F"}, "", {{"p.F", "      X\nC end"}}, "# 1 \"p.F\"\n      X\n\n"},
        {"a long comment line becomes one newline", {"p.F"}, "", {{"p.F", c300 + "      X\n"}},
         "# 1 \"p.F\"\n\n      X\n"},
        {"a long comment line without newline at the end", {"p.F"}, "", {{"p.F", c300.substr(0, 299)}},
         "# 1 \"p.F\"\n\n"},
        {"-C passes a long comment line whole", {"-C", "p.F"}, "", {{"p.F", c300}}, "# 1 \"p.F\"\n" + c300},
        {"a long line is not cut where a piece starts with C", {"p.F"}, "", {{"p.F", body300}},
         "# 1 \"p.F\"\n" + body300},
        {"lines of 131, 132 and 133 bytes", {"p.F"}, "",
         {{"p.F", long_a + "\n" + long_a + "C\n" + long_a + "CC\n"}},
         "# 1 \"p.F\"\n" + long_a + "\n" + long_a + "C\n" + long_a + "CC\n"},
        {"NUL bytes pass", {"p.F"}, "", {{"p.F", text("      X = 'a\0b'\n\0C\n", 18)}},
         "# 1 \"p.F\"\n" + text("      X = 'a\0b'\n\0C\n", 18)},
        {"CR, high bytes and tabs pass", {"p.F"}, "", {{"p.F", "\tX = '\xe9\xff'\r\n\r\n"}},
         "# 1 \"p.F\"\n\tX = '\xe9\xff'\r\n\r\n"},
        {"a marker escapes quote, backslash and newline", {"we\"ird\\na\nme.F"}, "",
         {{"we\"ird\\na\nme.F", "      X\n"}}, "# 1 \"we\\\"ird\\\\na\\nme.F\"\n      X\n"},
        {"other bytes of a name go as they stand", {"d\xe9p 'x'.F"}, "", {{"d\xe9p 'x'.F", ""}},
         "# 1 \"d\xe9p 'x'.F\"\n"},
    });
}

}  // namespace
