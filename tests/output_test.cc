// Nothing lost, and the status tells the truth: with the real adapter over
// GNU cpp, what happens to the output and every file murex reads when a part
// of the pipeline fails, and what the user is told.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

// The names in work/, so that a temporary file left behind shows.
std::vector<std::string> listing(const sandbox &box)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(box.work())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

const std::string previous = "previous output\n";

// More text than the pipe to the preprocessor holds (256 KiB): the
// producer then runs as a process of its own beside the preprocessor.
const std::string more_than_a_pipe = [] {
    std::string text;
    while (text.size() < (1u << 20)) text += "      X = 1\n";
    return text;
}();

TEST(output, an_include_named_as_the_output_survives)
{
    const std::string include = "      PARAMETER (N = 3)\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"big.F", "p.inc"}, {"-o", "p.inc", "big.F"}, {"-MD", "-MF", "p.inc", "big.F", "o.f"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        sandbox box(preprocessor::real);
        box.write("big.F", "      PROGRAM BIG\n      INCLUDE 'p.inc'\n      END\n");
        box.write("p.inc", include);
        result r = box.run_murex(args, {});
        EXPECT_NE(r.status, 0);
        std::string role = args[0] == "-MD" ? "Dependency file" : "Output file";
        EXPECT_TRUE(contains(r.err, role + " p.inc is the include file p.inc; not overwriting it\n")) << r.err;
        EXPECT_EQ(read_file(box.work() + "/p.inc"), include);
    }
}

TEST(output, a_producer_killed_half_way_leaves_the_previous_output)
{
    sandbox box(preprocessor::real);
    box.write("out.f", previous);
    std::string fifo = box.work() + "/src.F";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_options options;
    options.while_running = [&](pid_t murex) {
        std::ofstream source(fifo);
        source << more_than_a_pipe << std::flush;
        // The producer is the murex among the children of the process that
        // became cpp.exe.
        for (int tries = 0; tries < 1000; ++tries) {
            std::vector<pid_t> producers = children_named(murex, "murex");
            if (!producers.empty()) {
                kill(producers[0], SIGKILL);
                return;
            }
            usleep(1000);
        }
    };
    result r = box.run_murex({"src.F", "out.f"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cpp.exe: murex was killed by signal 9 before its text was complete; the output is left as it was\n");
    EXPECT_EQ(read_file(box.work() + "/out.f"), previous);
    EXPECT_EQ(listing(box), (std::vector<std::string>{"out.f", "src.F"}));
}

// GNU cpp fails at once on an option it does not know, while murex waits
// on a FIFO that nobody opens: the command ends, and so does the producer
// (it holds standard error, so the run would not end before it).
TEST(output, a_producer_left_waiting_ends_with_the_preprocessor)
{
    sandbox box(preprocessor::real);
    box.write("m.F", more_than_a_pipe + "      include 'never.inc'\n");
    ASSERT_EQ(mkfifo((box.work() + "/never.inc").c_str(), 0600), 0);
    result r = box.run_murex({"-fno-such-option", "m.F", "out.f"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no-such-option")) << r.err;
    EXPECT_FALSE(fs::exists(box.work() + "/out.f"));
}

TEST(output, a_failed_preprocessing_leaves_the_previous_output_and_rule)
{
    sandbox box(preprocessor::real);
    box.write("out.f", previous);
    box.write("out.d", "previous rule\n");
    box.write("p.F", "      X = 1\n#error stop\n");
    result r = box.run_murex({"-MD", "p.F", "out.f"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "p.F:2:2: error: #error stop")) << r.err;
    EXPECT_EQ(read_file(box.work() + "/out.f"), previous);
    EXPECT_EQ(read_file(box.work() + "/out.d"), "previous rule\n");
    EXPECT_EQ(listing(box), (std::vector<std::string>{"out.d", "out.f", "p.F"}));
}

// cpp.exe's own arguments come before the user's, so an option that lacks
// its word makes GNU cpp fail instead of taking the output as its word.
TEST(output, an_option_missing_its_word_fails_and_keeps_the_output)
{
    sandbox box(preprocessor::real);
    box.write("out.f", previous);
    box.write("p.F", "      X = 1\n");
    result r = box.run_murex({"p.F", "out.f", "-d"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "-d")) << r.err;
    EXPECT_EQ(read_file(box.work() + "/out.f"), previous);
    EXPECT_EQ(read_file(box.work() + "/p.F"), "      X = 1\n");
}

TEST(output, a_dependency_file_that_cannot_be_made_fails_before_anything_is_written)
{
    sandbox box(preprocessor::real);
    box.write("m.F", "      X\n");
    result r = box.run_murex({"-MD", "-MF", "nowhere/d", "m.F", "o.f"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot write dependency file nowhere/d: No such file or directory\n");
    EXPECT_FALSE(fs::exists(box.work() + "/o.f"));
}

// Past the file size limit a write fails, is reported, and nothing is
// replaced or left behind.
TEST(output, the_file_size_limit_keeps_the_previous_files)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-MD", "p.F", "out.f"}, {"-M", "-MF", "out.d", "p.F"}, {"p.F", "out.f"}}) {
        SCOPED_TRACE(args[0]);
        sandbox box(preprocessor::real);
        box.write("p.F", "      X = 1\n");
        box.write("out.f", previous);
        box.write("out.d", "previous rule\n");
        run_options options;
        options.max_file_size = args[0] == "p.F" ? 4 : 0;
        result r = box.run_murex(args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
        EXPECT_EQ(read_file(box.work() + "/out.f"), previous);
        EXPECT_EQ(read_file(box.work() + "/out.d"), "previous rule\n");
        EXPECT_EQ(listing(box), (std::vector<std::string>{"out.d", "out.f", "p.F"}));
    }
}

// A child the process had before it became murex is not waited for: murex
// ends while it still runs, blocked until the gate opens. A murex that
// waited would never end.
TEST(output, children_murex_did_not_start_are_not_waited_for)
{
    sandbox box(preprocessor::real);
    box.write("p.F", "      X = 1\n");
    const std::string gate = box.work() + "/gate";
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    run_options options;
    options.cwd = box.work();
    result r = run({"/bin/sh", "-c", "cat gate >/dev/null 2>&1 & echo $! > child; exec \"$0\" -P p.F out.f",
                    box.murex()},
                   options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(box.work() + "/out.f"), "      X = 1\n");
    pid_t child = std::stoi(read_file(box.work() + "/child"));
    EXPECT_EQ(kill(child, 0), 0);  // still running
    close(open(gate.c_str(), O_WRONLY | O_CLOEXEC));
}

// Names up to the file system's limit: the temporary file's name is cut to fit.
TEST(output, names_of_the_longest_length_work)
{
    sandbox box(preprocessor::real);
    box.write("p.F", "      X = 1\n");
    std::string out(255, 'o'), rule(255, 'd');
    result r = box.run_murex({"-P", "-MD", "-MF", rule, "p.F", out}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(box.work() + "/" + out), "      X = 1\n");
    EXPECT_EQ(read_file(box.work() + "/" + rule), out + ": \\\n p.F\n");
}

// A signal to the command reaches GNU cpp and the producer; the command
// ends by it only once they have, and leaves nothing behind.
TEST(output, a_terminating_signal_leaves_the_previous_output_and_nothing_else)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        sandbox box(preprocessor::real);
        box.write("out.f", previous);
        std::string fifo = box.work() + "/src.F";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::vector<pid_t> cpp;
        run_options options;
        options.while_running = [&](pid_t murex) {
            std::ofstream source(fifo);
            source << more_than_a_pipe << std::flush;
            for (int tries = 0; tries < 2000 && cpp.empty(); ++tries) {
                cpp = gnu_cpp_of(murex);
                usleep(1000);
            }
            kill(murex, sig);
        };
        result r = box.run_murex({"src.F", "out.f"}, options);
        EXPECT_EQ(r.signal, sig);
        ASSERT_FALSE(cpp.empty());
        EXPECT_NE(kill(cpp[0], 0), 0);  // waited for, not left running
        EXPECT_EQ(read_file(box.work() + "/out.f"), previous);
        EXPECT_EQ(listing(box), (std::vector<std::string>{"out.f", "src.F"}));
    }
}

TEST(output, success_keeps_the_mode_and_leaves_no_temporary_file)
{
    sandbox box(preprocessor::real);
    box.write("p.F", "      X = 1\n");
    box.write("kept.f", previous);
    chmod((box.work() + "/kept.f").c_str(), 0640);
    for (const std::string out : {"kept.f", "new.f"}) {
        result r = box.run_murex({"-P", "p.F", out}, {});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(box.work() + "/" + out), "      X = 1\n");
    }
    mode_t mask = umask(0);
    umask(mask);
    struct stat kept, fresh;
    stat((box.work() + "/kept.f").c_str(), &kept);
    stat((box.work() + "/new.f").c_str(), &fresh);
    EXPECT_EQ(kept.st_mode & 07777, 0640u);
    EXPECT_EQ(fresh.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(listing(box), (std::vector<std::string>{"kept.f", "new.f", "p.F"}));
}

// A link is followed and what it leads to replaced, only on success; a
// device or FIFO is written as it is and stays what it was.
TEST(output, links_devices_and_fifos_stay_what_they_are)
{
    sandbox box(preprocessor::real);
    box.write("p.F", "      X = 1\n");
    box.write("bad.F", "#error stop\n");
    box.write("sub/target.f", previous);
    fs::create_symlink("sub/target.f", box.work() + "/link.f");
    result r = box.run_murex({"bad.F", "link.f"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(box.work() + "/link.f"));
    EXPECT_EQ(read_file(box.work() + "/sub/target.f"), previous);
    r = box.run_murex({"-P", "p.F", "link.f"}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(box.work() + "/link.f"));
    EXPECT_EQ(read_file(box.work() + "/sub/target.f"), "      X = 1\n");
    EXPECT_EQ(listing(box), (std::vector<std::string>{"bad.F", "link.f", "p.F", "sub"}));

    // Devices are written as they are: never replaced, and two names of one
    // device are no clash.
    struct device_case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const device_case devices[] = {
        {{"bad.F", "/dev/null"}, 1, ""},
        {{"-MD", "-MF", "/dev/null", "-P", "p.F", "/dev/null"}, 0, ""},
        {{"-M", "-o", "/dev/null", "p.F"}, 0, ""},
        {{"bad.F", "/dev/stdout"}, 1, "# 1 \"bad.F\"\n# 1 \"<built-in>\"\n# 1 \"<command-line>\"\n# 1 \"bad.F\"\n"},
        {{"-P", "p.F", "/dev/stdout"}, 0, "      X = 1\n"},
    };
    for (const device_case &c : devices) {
        r = box.run_murex(c.args, {});
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_TRUE(fs::exists("/dev/stdout"));
    }

    std::string fifo = box.work() + "/fifo.f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string read_back;
    run_options options;
    options.while_running = [&](pid_t) {
        std::ifstream in(fifo);
        read_back.assign(std::istreambuf_iterator<char>(in), {});
    };
    r = box.run_murex({"-P", "p.F", "fifo.f"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_back, "      X = 1\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(output, a_read_only_output_is_neither_written_nor_deleted)
{
    sandbox box(preprocessor::real);
    box.write("p.F", "      X = 1\n");
    box.write("out.f", previous);
    chmod((box.work() + "/out.f").c_str(), 0444);
    run_options options = box.unprivileged();
    result r = box.run_murex({"p.F", "out.f"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cpp.exe: cannot write the output file out.f: Permission denied\n");
    EXPECT_EQ(read_file(box.work() + "/out.f"), previous);
    EXPECT_EQ(listing(box), (std::vector<std::string>{"out.f", "p.F"}));
}

// The text waits in TMPDIR and is copied over the output only once complete.
TEST(output, a_writable_output_in_a_read_only_folder_is_replaced_only_on_success)
{
    sandbox box(preprocessor::real);
    box.write("p.F", "      X = 1\n");
    box.write("bad.F", "#error stop\n");
    box.write("out/p.f", previous);
    box.write("tmp/.keep", "");
    run_options options = box.unprivileged();
    options.env.push_back("TMPDIR=" + box.work() + "/tmp");
    chmod((box.work() + "/tmp").c_str(), 0777);
    chmod((box.work() + "/out/p.f").c_str(), 0666);
    chmod((box.work() + "/out").c_str(), 0555);
    result r = box.run_murex({"-P", "bad.F", "out/p.f"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(box.work() + "/out/p.f"), previous);
    r = box.run_murex({"-P", "p.F", "out/p.f"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(box.work() + "/out/p.f"), "      X = 1\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(box.work() + "/tmp"), {}), 1);
    chmod((box.work() + "/out").c_str(), 0755);
}

TEST(output, a_closed_standard_error_leaves_the_output_clean)
{
    sandbox box(preprocessor::real);
    box.write("w.F", "      X = 1\n#warning careful\n      Y = 2\n");
    run_options options;
    options.close_stderr = true;
    result r = box.run_murex({"-P", "w.F", "out.f"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(box.work() + "/out.f"), "      X = 1\n      Y = 2\n");
}

TEST(output, an_unreadable_include_fails_the_build)
{
    // Also on a line that a directive's backslash carries on to, where the
    // #error would be part of the directive.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"      include 'p.inc'\n", "src/m.F:1:2: error: #error murex: an include file could not be opened"},
        {"#if 0\n#else \\\n      include 'p.inc'\n#endif\n",
         "src/m.F:4:2: error: #error murex: an include file could not be opened"}};
    for (const auto &[source, message] : sources) {
        SCOPED_TRACE(source);
        sandbox box(preprocessor::real);
        box.write("src/m.F", source);
        box.write("src/p.inc", "      FRESH\n");
        box.write("inc/p.inc", "      STALE\n");
        chmod((box.work() + "/src/p.inc").c_str(), 0);
        run_options options = box.unprivileged();
        result r = box.run_murex({"-Iinc", "src/m.F", "m.f"}, options);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(contains(r.err, "\nError opening source file src/p.inc: Permission denied\n")) << r.err;
        EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_FALSE(fs::exists(box.work() + "/m.f"));
    }
}

TEST(output, a_trailing_bare_I_leaves_the_output_to_murex)
{
    sandbox box(preprocessor::real);
    box.write("n.F", "      NEW\n");
    box.write("n.f", "      OLD\n");
    result r = box.run_murex({"-P", "n.F", "n.f", "-I"}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Missing include file after -I\n");
    EXPECT_EQ(read_file(box.work() + "/n.f"), "      NEW\n");
}

// Standard input that never ends, as a terminal's: reading it would hang.
TEST(output, an_empty_include_name_does_not_read_standard_input)
{
    sandbox box(preprocessor::real);
    box.write("m.F", "      include ''\n      X\n");
    std::string fifo = box.root() + "/tty";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int held = open(fifo.c_str(), O_RDWR);
    run_options options;
    options.stdin_path = fifo;
    result r = box.run_murex({"-P", "m.F"}, options);
    close(held);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "      include ''\n      X\n");
}

TEST(output, the_pipe_failure_reason_survives_a_standard_error_file)
{
    sandbox box;
    box.write("p.F", "      X\n");
    run_options options;
    options.max_files = 4;  // room for the source, none for the pipe
    options.stderr_path = box.root() + "/err";
    result r = box.run_murex({"p.F"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(box.root() + "/err"),
              "pipe open failed in open_pipeout: Too many open files\n"
              "\nError forking cpp.exe: Too many open files\n");
}

TEST(output, a_read_error_on_standard_input_names_it)
{
    sandbox box;
    run_options options;
    options.stdin_path = box.root() + "/written-only";  // open, but not for reading
    options.stdin_flags = O_WRONLY | O_CREAT;
    result r = box.run_murex({"-P"}, options);
    EXPECT_EQ(r.err, "\nError reading source file standard input: Bad file descriptor\n");
    EXPECT_EQ(box.cpp_input(), "#error murex: read error, the rest of this file is missing\n");
}

}  // namespace
