// What a user sees when the pipeline cannot be set up or its parts fail.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

using namespace murex_test;

namespace {

TEST(failures, no_cpp_exe_beside_murex_and_a_decoy_in_the_working_directory)
{
    sandbox box(preprocessor::none);
    box.write("cpp.exe", "#!/bin/sh\ntouch decoy-ran\n");
    chmod((box.work() + "/cpp.exe").c_str(), 0755);
    box.write("p.F", "      X\n");
    run_options options;
    options.env.push_back("PATH=" + box.work() + ":/usr/bin:/bin");
    result r = box.run_murex({"p.F"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "open_pipeout failed to exec cpp.exe: No such file or directory\n");
    EXPECT_FALSE(std::ifstream(box.work() + "/decoy-ran").good());
}

TEST(failures, output_naming_the_source_read_from_standard_input)
{
    sandbox box;
    const std::string source = "      X = 1\n";
    box.write("p.F", source);
    run_options options;
    options.stdin_path = box.work() + "/p.F";
    result r = box.run_murex({"-", "p.F"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Output file p.F is the source file; not overwriting it\n");
    EXPECT_EQ(read_file(box.work() + "/p.F"), source);
}

}  // namespace

namespace {

// Larger than the pipe (256 KiB) and every stream buffer together:
// what is not read then has to wait, or be cut off.
constexpr std::size_t big_source = 1 << 20;

TEST(faults, a_preprocessor_that_exits_without_reading)
{
    sandbox box;
    box.write("big.F", std::string(big_source, 'x'));
    run_options options;
    options.env = {"FAKE_CPP_READ=0", "FAKE_CPP_STATUS=4"};
    result r = box.run_murex({"big.F"}, options);  // returns only once every writer of stderr has gone
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "");
}

// GNU cpp killed half way: the command dies by the same signal, and the
// previous output stays.
TEST(faults, a_preprocessor_killed_by_a_signal)
{
    sandbox box(preprocessor::real);
    box.write("out.f", "previous\n");
    std::string fifo = box.work() + "/src.F";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run_options options;
    options.while_running = [&](pid_t murex) {
        std::ofstream source(fifo);
        source << std::string(big_source, 'x') << std::flush;
        for (int tries = 0; tries < 2000; ++tries) {
            std::vector<pid_t> cpp = gnu_cpp_of(murex);
            if (!cpp.empty()) {
                kill(cpp[0], SIGKILL);
                return;
            }
            usleep(1000);
        }
    };
    result r = box.run_murex({"src.F", "out.f"}, options);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(read_file(box.work() + "/out.f"), "previous\n");
}

TEST(faults, input_from_a_fifo_and_from_dev_null)
{
    sandbox box;
    std::string fifo = box.work() + "/pipe.F";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo) << "C comment\n      X\n"; });
    result r = box.run_murex({"pipe.F"}, {});
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.cpp_input(), "# 1 \"pipe.F\"\n\n      X\n");

    r = box.run_murex({"/dev/null"}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.cpp_input(), "# 1 \"/dev/null\"\n");

    run_options from_null;
    from_null.stdin_path = "/dev/null";
    r = box.run_murex({}, from_null);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box.cpp_input(), "# 1 \"\"\n");
}

TEST(faults, a_candidate_longer_than_the_path_limit)
{
    sandbox box;
    std::string deep(PATH_MAX + 100, 'd');
    box.write("main.F", "      include 'x.inc'\n");
    box.write("inc/x.inc", "      X\n");
    result r = box.run_murex({"-I" + deep, "-Iinc", "main.F"}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.cpp_input(), "# 1 \"main.F\"\n# 1 \"inc/x.inc\" 1\n      X\n# 2 \"main.F\" 2\n");
}

TEST(faults, a_line_longer_than_every_buffer_without_newline)
{
    sandbox box;
    std::string line = "      X = '" + std::string(big_source, 'y') + "'";
    box.write("long.F", line);
    result r = box.run_murex({"long.F"}, {});
    EXPECT_EQ(r.status, 0);
    std::string sent = box.cpp_input();
    EXPECT_TRUE(sent == "# 1 \"long.F\"\n" + line) << "sent " << sent.size() << " bytes";
}

}  // namespace

namespace {

// Reading /proc/self/mem from its start fails with EIO: a read error on
// demand. (Not as the source: that is opened before the fork, and once the
// other process has become the preprocessor it reads as empty.) The preprocessor must be told, or it would succeed on a text that
// silently lacks the file.
TEST(faults, a_read_error_stops_the_preprocessor)
{
    const std::string stop = "#error murex: read error, the rest of this file is missing\n";
    const std::string report = "\nError reading source file /proc/self/mem: Input/output error\n";
    check_cases({
        {.name = "in an include", .args = {"m.F"},
         .files = {{"m.F", "      X\n      include '/proc/self/mem'\n      Y\n"}},
         .cpp_input = "# 1 \"m.F\"\n      X\n# 1 \"/proc/self/mem\" 1\n" + stop + "# 3 \"m.F\" 2\n      Y\n",
         .err = report},
        {.name = "in a nested include, without markers", .args = {"-P", "m.F"},
         .files = {{"m.F", "      X\n      include 'a.inc'\n      Y\n"}, {"a.inc", "      A\n      include '/proc/self/mem'\n"}},
         .cpp_input = "      X\n      A\n" + stop + "      Y\n", .err = report},
    });

    sandbox box(preprocessor::real);
    box.write("m.F", "      include '/proc/self/mem'\n");
    result r = box.run_murex({"m.F"}, {});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("/proc/self/mem:1:2: error: #error murex: read error"), std::string::npos) << r.err;
}

}  // namespace
