// The command line: murex's own settings, the argument vector the
// preprocessor gets, the input and output names, and their messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

using namespace murex_test;

namespace {

// Runs murex on many command lines and checks what reaches a fake cpp.exe, both its argument
// vector and its standard input, along with murex's own messages and exit status. Two tests are
// tables handed to check_cases, where a row gives arguments, files and input and states the
// results it expects. The other two set up sandboxes themselves, because they need a FIFO or a
// terminal as standard input. The tests share the constants here and no other state, so their
// order does not matter.
const std::pair<std::string, std::string> program{"p.F", "C comment\n      X = 1\n"};
const std::string program_sent = "# 1 \"p.F\"\n\n      X = 1\n";
// Expected with status 1 and no preprocessor started: for a third name, for an output named twice,
// for -o without its word and for an abbreviated long option. A complaint from the scan comes
// before it.
const std::string usage = "Usage: murex [options] [infile [outfile]]\n";

// A word that is neither an option nor owned by one is a name: the first is the input, the second
// the output. The preprocessor reads the source on its standard input, so the input name is
// dropped and the output moves to the end behind a "-". Thus -DA=1 p.F -Iinc out.f -UB becomes
// -DA=1 -Iinc -UB - out.f.
TEST(command_line, cases)
{
    // A trailing -D, -U, -I or -include without its word costs a message and the run goes on,
    // while three names, an unreadable input or an output that is the input end it before cpp.exe
    // starts. The row with ./p.F shows that the last check sees through a different spelling. In
    // the row with --, the later -P still removes the marker and -D still takes Y, yet cpp.exe
    // gets just -DA and the output pair.
    check_cases({
        {.name = "no arguments: standard input, cpp.exe alone", .input = "      X\n",
         .cpp_input = "# 1 \"\"\n      X\n", .cpp_argv = {"cpp.exe"}},
        {.name = "a lone - is standard input", .args = {"-"}, .input = "      X\n",
         .cpp_input = "# 1 \"\"\n      X\n", .cpp_argv = {"cpp.exe"}},
        {.name = "one name is the input", .args = {"p.F"}, .files = {program}, .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe"}},
        {.name = "two names: the output reaches cpp behind -", .args = {"p.F", "out.f"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-", "out.f"}},
        {.name = "- and an output name", .args = {"-", "out.f"}, .input = "      X\n",
         .cpp_input = "# 1 \"\"\n      X\n", .cpp_argv = {"cpp.exe", "-", "out.f"}},
        {.name = "options keep their order among names", .args = {"-DA=1", "p.F", "-Iinc", "out.f", "-UB"},
         .files = {program}, .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe", "-DA=1", "-Iinc", "-UB", "-", "out.f"}},
        {.name = "-I attached and -I separate both reach cpp", .args = {"-Iinc", "-I", "lib", "p.F"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-Iinc", "-I", "lib"}},
        {.name = "-C keeps comment lines and is passed on", .args = {"-C", "p.F"}, .files = {program},
         .cpp_input = "# 1 \"p.F\"\nC comment\n      X = 1\n", .cpp_argv = {"cpp.exe", "-C"}},
        {.name = "-P stops markers and is passed on", .args = {"-P", "p.F"}, .files = {program},
         .cpp_input = "\n      X = 1\n", .cpp_argv = {"cpp.exe", "-P"}},
        {.name = "only the second character counts", .args = {"-Cx", "-Pyz", "p.F"}, .files = {program},
         .cpp_input = "C comment\n      X = 1\n", .cpp_argv = {"cpp.exe", "-Cx", "-Pyz"}},
        {.name = "unknown options change nothing and are passed on", .args = {"-traditional", "p.F", "-W"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-traditional", "-W"}},
        {.name = "-D consumes the next argument, even one that looks like a source", .args = {"-D", "X.F", "p.F"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-D", "X.F"}},
        {.name = "-U consumes a lone -", .args = {"-U", "-", "p.F"}, .files = {program}, .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe", "-U", "-"}},
        {.name = "the argument after a bare -I is a directory whatever it looks like", .args = {"-I", "-P", "p.F"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-I", "-P"}},
        {.name = "a -- consumed by -I is passed on and ends nothing", .args = {"-I", "--", "-DX", "p.F"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-I", "--", "-DX"}},
        {.name = "-- ends what cpp gets but not murex's own scan",
         .args = {"-DA", "--", "-P", "-D", "Y", "p.F", "out.f"}, .files = {program}, .cpp_input = "\n      X = 1\n",
         .cpp_argv = {"cpp.exe", "-DA", "-", "out.f"}},
        {.name = "a trailing bare -D is reported and not passed on", .args = {"p.F", "-D"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe"}, .err = "Missing macro name after -D\n"},
        {.name = "a trailing bare -U is reported and not passed on", .args = {"p.F", "-U"}, .files = {program}, .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe"}, .err = "Missing macro name after -U\n"},
        {.name = "a trailing bare -I adds no directory and is not passed on", .args = {"p.F", "out.f", "-I"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-", "out.f"},
         .err = "Missing include file after -I\n"},
        {.name = "a trailing -include is reported and not passed on", .args = {"p.F", "-include"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe"}, .err = "Missing argument after -include\n"},
        {.name = "three names", .args = {"a", "b", "c"}, .cpp_input = "", .cpp_argv = not_started,
         .err = usage, .status = 1},
        {.name = "scan messages come before the usage message", .args = {"a", "b", "c", "-D"}, .cpp_input = "",
         .cpp_argv = not_started, .err = "Missing macro name after -D\n" + usage,
         .status = 1},
        {.name = "an empty name is no name, not standard input", .args = {"", "out.f"}, .input = "      X\n",
         .cpp_input = "", .cpp_argv = not_started, .err = "\nError opening source file : No such file or directory\n",
         .status = 1},
        {.name = "a missing input", .args = {"nope.F"}, .cpp_input = "", .cpp_argv = not_started,
         .err = "\nError opening source file nope.F: No such file or directory\n", .status = 1},
        {.name = "a directory is not a source", .args = {"src"}, .files = {{"src/x", ""}}, .cpp_input = "",
         .cpp_argv = not_started, .err = "\nError opening source file src: Is a directory\n", .status = 1},
        {.name = "the output may not be the input", .args = {"p.F", "./p.F"}, .files = {program}, .cpp_input = "",
         .cpp_argv = not_started, .err = "Output file ./p.F is the source file; not overwriting it\n", .status = 1},
        {.name = "the preprocessor's status is murex's", .args = {"p.F"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe"}, .status = 3, .env = {"FAKE_CPP_STATUS=3"}},
    });
}

// Which word is a name, which belongs to an option, and what of it the
// preprocessor gets.
TEST(command_line, options_that_own_a_word)
{
    check_cases({
        {.name = "-o names the output", .args = {"-o", "out.f", "p.F"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-", "out.f"}},
        {.name = "-oFILE names the output", .args = {"p.F", "-oout.f"}, .files = {program}, .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe", "-", "out.f"}},
        {.name = "-o after the source", .args = {"-DA", "p.F", "-o", "out.f", "-UB"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-DA", "-UB", "-", "out.f"}},
        {.name = "-o and a second name", .args = {"-o", "a.f", "p.F", "b.f"}, .files = {program},
         .cpp_argv = not_started, .err = usage, .status = 1},
        {.name = "-o twice", .args = {"-o", "a.f", "-ob.f", "p.F"}, .files = {program}, .cpp_argv = not_started,
         .err = usage, .status = 1},
        {.name = "-o with nothing after it", .args = {"p.F", "-o"}, .files = {program}, .cpp_argv = not_started,
         .err = "Missing argument after -o\n" + usage, .status = 1},
        {.name = "-o naming the source", .args = {"-o", "p.F", "p.F"}, .files = {program}, .cpp_argv = not_started,
         .err = "Output file p.F is the source file; not overwriting it\n", .status = 1},
        {.name = "the preprocessor's options that own the next word",
         .args = {"-include", "defs.h", "-imacros", "m.h", "-isystem", "sys", "-idirafter", "after", "-iquote",
                  "q", "-iprefix", "pre/", "-iwithprefix", "w", "-iwithprefixbefore", "wb", "-isysroot", "root",
                  "-imultilib", "ml", "-imultiarch", "x86_64-linux-gnu", "-specs", "s.specs", "--dumpd", "dd", "p.F"},
         .files = {program}, .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe", "-include", "defs.h", "-imacros", "m.h", "-isystem", "sys", "-idirafter", "after",
                      "-iquote", "q", "-iprefix", "pre/", "-iwithprefix", "w", "-iwithprefixbefore", "wb",
                      "-isysroot", "root", "-imultilib", "ml", "-imultiarch", "x86_64-linux-gnu", "-specs",
                      "s.specs", "--dumpd", "dd"}},
        {.name = "the word they own may look like a name, an option or -", .args = {"-include", "x.F", "-isystem",
                  "-o", "-imacros", "-", "p.F"},
         .files = {program}, .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe", "-include", "x.F", "-isystem", "-o", "-imacros", "-"}},
        {.name = "-A owns the next word, even the name of a file that exists", .args = {"-A", "sys", "p.F"},
         .files = {program, {"sys", "      SYS\n"}}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-A", "sys"}},
        {.name = "the compiler driver's options that own the next word",
         .args = {"-x", "c", "-B", "b", "-L", "l", "-T", "t", "-u", "u", "-e", "e", "-l", "m", "-z", "z",
                  "-Xpreprocessor", "xp", "-Xlinker", "xl", "-Xassembler", "xa", "-dumpbase", "db",
                  "-dumpbase-ext", "dbe", "-dumpdir", "dd", "-aux-info", "ai", "-wrapper", "w", "--param", "p=1",
                  "-undef", "p.F"},
         .files = {program}, .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe", "-x", "c", "-B", "b", "-L", "l", "-T", "t", "-u", "u", "-e", "e", "-l", "m", "-z",
                      "z", "-Xpreprocessor", "xp", "-Xlinker", "xl", "-Xassembler", "xa", "-dumpbase", "db",
                      "-dumpbase-ext", "dbe", "-dumpdir", "dd", "-aux-info", "ai", "-wrapper", "w", "--param", "p=1",
                      "-undef"}},
        {.name = "attached, they own nothing more", .args = {"-xc", "-Ab", "-lm", "p.F", "out.f"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-xc", "-Ab", "-lm", "-", "out.f"}},
        {.name = "a trailing -A is reported and not passed on", .args = {"p.F", "out.f", "-A"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-", "out.f"}, .err = "Missing argument after -A\n"},
        {.name = "murex's own options never reach the preprocessor",
         .args = {"-MD", "-MP", "-MF", "d", "-MT", "t", "-MQ", "q", "-MFe", "-ffree-form", "-ffixed-form", "p.F",
                  "out.f"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-", "out.f"}},
        {.name = "--output FILE is -o", .args = {"--output", "x.f", "p.F"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-", "x.f"}},
        {.name = "--output=FILE is -o", .args = {"p.F", "--output=x.f"}, .files = {program},
         .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "-", "x.f"}},
        {.name = "--include-directory DIR is -I", .args = {"--include-directory", "inc", "m.F"},
         .files = {{"m.F", "      include 'x.inc'\n"}, {"inc/x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"inc/x.inc\" 1\n      X\n# 2 \"m.F\" 2\n",
         .cpp_argv = {"cpp.exe", "--include-directory", "inc"}},
        {.name = "--include-directory=DIR is -I", .args = {"--include-directory=inc", "m.F"},
         .files = {{"m.F", "      include 'x.inc'\n"}, {"inc/x.inc", "      X\n"}},
         .cpp_input = "# 1 \"m.F\"\n# 1 \"inc/x.inc\" 1\n      X\n# 2 \"m.F\" 2\n",
         .cpp_argv = {"cpp.exe", "--include-directory=inc"}},
        {.name = "--define-macro and --undefine-macro own a word as -D and -U do",
         .args = {"--define-macro", "x.F", "--undefine-macro", "y.F", "--define-macro=Z", "p.F"}, .files = {program},
         .cpp_input = program_sent,
         .cpp_argv = {"cpp.exe", "--define-macro", "x.F", "--undefine-macro", "y.F", "--define-macro=Z"}},
        {.name = "--include is GNU's -include, not an abbreviation", .args = {"--include", "x.h", "p.F"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe", "--include", "x.h"}},
        {.name = "an abbreviation of --define-macro", .args = {"--defin", "FOO=3", "p.F"}, .files = {program},
         .cpp_argv = not_started, .err = "murex: --defin abbreviates a long option; write it in full\n" + usage,
         .status = 1},
        {.name = "an abbreviation of --output with its word attached", .args = {"--out=x.f", "p.F"},
         .files = {program}, .cpp_argv = not_started,
         .err = "murex: --out=x.f abbreviates a long option; write it in full\n" + usage, .status = 1},
        {.name = "the word after -MF is a file, whatever it looks like", .args = {"-MD", "-MF", "x.F", "p.F"},
         .files = {program}, .cpp_input = program_sent, .cpp_argv = {"cpp.exe"}},
    });
}

// Standard input that never ends: reading it, or starting anything that
// does, would hang.
TEST(command_line, help_and_version)
{
    sandbox box;
    std::string fifo = box.root() + "/tty";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for both directions, a FIFO on Linux opens at once instead of waiting for its other
    // end. The descriptor also counts as a writer, so a reader would never see the end of input.
    int held = open(fifo.c_str(), O_RDWR);
    for (const std::string option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        run_options options;
        options.stdin_path = fifo;
        // The option stands between a macro and a source name, and this test writes no p.F. Status
        // 0 therefore shows that the option is answered before the source is opened.
        result r = box.run_murex({"-DX", option, "p.F"}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(box.cpp_started());
        if (option == "--version") {
            // A search backwards from position 0 can match at the very start alone, so this tests
            // a prefix.
            EXPECT_EQ(r.out.rfind("murex ", 0), 0u) << r.out;
            // The newline in front ties the text to the start of a line, and the slash at the end
            // asks for an absolute path.
            EXPECT_NE(r.out.find("\ncpp.exe runs /"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\nwith the macros of /"), std::string::npos) << r.out;
        } else {
            // The option lines come from the table; the macros are one command away.
            for (const char *line : {"Usage: murex [options] [infile [outfile]]\n", "\n  -MF FILE ", "\n  -o FILE ",
                                     "\n  -MP ", " -isystem,", "\nmurex -dM </dev/null lists the macros.\n"})
                EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
        }
    }
    // Kept open until both runs are over, since closing it sooner would take away the writer that
    // makes a read hang.
    close(held);
}

// A terminal as the source says so on standard error, where a silent wait
// would look like a hang; a pipe, or a source named, does not.
TEST(command_line, a_terminal_as_the_source_is_told_it_is_read)
{
    const char hint[] = "murex: reading FORTRAN from standard input (end it with Ctrl-D)\n";
    struct row {
        const char *what;
        std::vector<std::string> args;
        // True puts a pseudo-terminal on standard input; false feeds the same line of FORTRAN
        // through options.input.
        bool terminal;
        // The whole of standard error, so an empty string demands silence.
        std::string err;
    };
    const std::vector<row> rows = {
        {"no arguments at a terminal", {}, true, hint},
        {"- at a terminal", {"-", "out.f"}, true, hint},
        {"no arguments, a pipe", {}, false, ""},
        {"a source named, at a terminal", {"p.F"}, true, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new sandbox for each row, so that the recorded input cannot come from an earlier run.
        sandbox box;
        // The same text as is typed or piped below, so that one check on what cpp.exe received
        // serves every row, whichever source murex read.
        box.write("p.F", "      END\n");
        run_options options;
        int master = -1;
        if (r.terminal) {
            // O_NOCTTY keeps the new terminal from becoming the test process's controlling
            // terminal.
            master = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master, 0);
            // The other end of the pair cannot be opened until it has been granted and unlocked,
            // so both calls come before its name is handed to the run.
            ASSERT_EQ(grantpt(master), 0);
            ASSERT_EQ(unlockpt(master), 0);
            options.stdin_path = ptsname(master);
            options.stdin_flags = O_RDWR | O_NOCTTY;
            // The text, then the end of input as a user types it.
            options.while_running = [&](pid_t) {
                // The last byte is Ctrl-D, which a terminal in its usual line mode turns into the
                // end of input when it comes at the start of a line. Without the newline before
                // it, it would merely hand over the pending text and the reader would wait on. The
                // size less one leaves out the string's closing null, so 11 bytes are written.
                const char typed[] = "      END\n\x04";
                EXPECT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
            };
        } else {
            options.input = "      END\n";
        }
        result got = box.run_murex(r.args, options);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, r.err);
        // Searched for rather than compared whole, because a marker line with a name that differs
        // by row comes first.
        EXPECT_EQ(box.cpp_input().find("      END\n") != std::string::npos, true) << box.cpp_input();
        // Closing the master hangs up the terminal, so it waits until murex has finished. In the
        // pipe row master is still -1 and there is nothing to close.
        if (master >= 0) close(master);
    }
}

}  // namespace
