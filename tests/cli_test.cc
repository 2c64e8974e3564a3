// The command line: murex's own settings, the argument vector the
// preprocessor gets, the input and output names, and their messages.
#include <gtest/gtest.h>

#include "harness.h"

using namespace murex_test;

namespace {

const std::pair<std::string, std::string> program{"p.F", "C comment\n      X = 1\n"};
const std::string program_sent = "# 1 \"p.F\"\n\n      X = 1\n";

TEST(command_line, cases)
{
    check_cases({
        {"no arguments: standard input, cpp.exe alone", {}, "      X\n", {}, "# 1 \"\"\n      X\n", {"cpp.exe"}},
        {"a lone - is standard input", {"-"}, "      X\n", {}, "# 1 \"\"\n      X\n", {"cpp.exe"}},
        {"one name is the input", {"p.F"}, "", {program}, program_sent, {"cpp.exe"}},
        {"two names: the output reaches cpp behind -", {"p.F", "out.f"}, "", {program}, program_sent,
         {"cpp.exe", "-", "out.f"}},
        {"- and an output name", {"-", "out.f"}, "      X\n", {}, "# 1 \"\"\n      X\n", {"cpp.exe", "-", "out.f"}},
        {"options keep their order among names", {"-DA=1", "p.F", "-Iinc", "out.f", "-UB"}, "", {program},
         program_sent, {"cpp.exe", "-DA=1", "-Iinc", "-UB", "-", "out.f"}},
        {"-I attached and -I separate both reach cpp", {"-Iinc", "-I", "lib", "p.F"}, "", {program}, program_sent,
         {"cpp.exe", "-Iinc", "-I", "lib"}},
        {"-C keeps comment lines and is passed on", {"-C", "p.F"}, "", {program},
         "# 1 \"p.F\"\nC comment\n      X = 1\n", {"cpp.exe", "-C"}},
        {"-P stops markers and is passed on", {"-P", "p.F"}, "", {program}, "\n      X = 1\n", {"cpp.exe", "-P"}},
        {"only the second character counts", {"-Cx", "-Pyz", "p.F"}, "", {program}, "C comment\n      X = 1\n",
         {"cpp.exe", "-Cx", "-Pyz"}},
        {"unknown options change nothing and are passed on", {"-traditional", "-x", "p.F", "-W"}, "", {program},
         program_sent, {"cpp.exe", "-traditional", "-x", "-W"}},
        {"-D consumes the next argument, even one that looks like a source", {"-D", "X.F", "p.F"}, "", {program},
         program_sent, {"cpp.exe", "-D", "X.F"}},
        {"-U consumes a lone -", {"-U", "-", "p.F"}, "", {program}, program_sent, {"cpp.exe", "-U", "-"}},
        {"the argument after a bare -I is a directory whatever it looks like", {"-I", "-P", "p.F"}, "", {program},
         program_sent, {"cpp.exe", "-I", "-P"}},
        {"a -- consumed by -I is passed on and ends nothing", {"-I", "--", "-DX", "p.F"}, "", {program},
         program_sent, {"cpp.exe", "-I", "--", "-DX"}},
        {"-- ends what cpp gets but not murex's own scan", {"-DA", "--", "-P", "-D", "Y", "p.F", "out.f"}, "",
         {program}, "\n      X = 1\n", {"cpp.exe", "-DA", "-", "out.f"}},
        {"-D last", {"p.F", "-D"}, "", {program}, program_sent, {"cpp.exe", "-D"}, "Missing macro name after -D\n"},
        {"-U last", {"p.F", "-U"}, "", {program}, program_sent, {"cpp.exe", "-U"}, "Missing macro name after -U\n"},
        {"-I last adds no directory", {"p.F", "-I"}, "", {program}, program_sent, {"cpp.exe", "-I"},
         "Missing include file after -I\n"},
        {"three names", {"a", "b", "c"}, "", {}, "", not_started, "Usage: murex [options] [infile [outfile]]\n", 1},
        {"scan messages come before the usage message", {"a", "b", "c", "-D"}, "", {}, "", not_started,
         "Missing macro name after -D\nUsage: murex [options] [infile [outfile]]\n", 1},
        {"a missing input", {"nope.F"}, "", {}, "", not_started,
         "\nError opening source file nope.F: No such file or directory\n", 1},
        {"a directory is not a source", {"src"}, "", {{"src/x", ""}}, "", not_started,
         "\nError opening source file src: Is a directory\n", 1},
        {"the output may not be the input", {"p.F", "./p.F"}, "", {program}, "", not_started,
         "Output file ./p.F is the source file; not overwriting it\n", 1},
        {"the preprocessor's status is murex's", {"p.F"}, "", {program}, program_sent, {"cpp.exe"}, "", 3,
         {"FAKE_CPP_STATUS=3"}},
    });
}

}  // namespace
