// What a user sees when the pipeline cannot be set up or its parts fail.
#include <sys/stat.h>

#include <fstream>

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

TEST(failures, no_pipe_can_be_made)
{
    sandbox box;
    box.write("p.F", "      X\n");
    run_options options;
    options.max_files = 4;  // room for the source, none for the pipe
    result r = box.run_murex({"p.F"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "pipe open failed in open_pipeout: Too many open files\n"
              "\nError forking cpp.exe: Too many open files\n");
    EXPECT_FALSE(box.cpp_started());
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
