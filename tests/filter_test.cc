// The line filter: comment lines, directives, markers and the bytes that
// pass untouched, line by line whatever a line's length.
#include <gtest/gtest.h>

#include "harness.h"

using namespace murex_test;

namespace {

using namespace std::string_literals;

const std::string long_a = std::string(131, 'A');

TEST(line_filter, cases)
{
    const std::string c300 = "C" + std::string(299, 'x') + "\n";
    const std::string body300 = "      " + std::string(126, 'y') + "C" + std::string(167, 'z') + "\n";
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
                  "*Dir$ x\nCDIRX\nC$\nCDIR\n"}}, .cpp_input = "# 1 \"p.F\"\nC$OMP PARALLEL DO\n*$OMP END\nc$acc kernels\nC$    X = 1\nCDIR$ IVDEP\ncdec$ attributes\n"
         "*Dir$ x\n\nC$\n\n"},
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

}  // namespace
