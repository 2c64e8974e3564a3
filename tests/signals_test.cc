// The signals that end a build, for both programs that run others: murex
// (as the cpp.exe it becomes, over GNU cpp and its own producer) and
// murex-fc (over the compiler). Each ends by the signal once its children
// have, or, where the signal was ignored when it started, runs on to success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;

namespace {

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The rest of those whose default ends a process, as another program or a
// timer may send them (SIGSEGV by kill, not by a fault).
const int other_ending_signals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS};

// More than the pipe holds, so that murex forks and becomes cpp.exe with
// its producer still writing.
const std::string more_than_a_pipe = [] {
    std::string text;
    while (text.size() < (1u << 20)) text += "      X = 1\n";
    return text;
}();

// How one run ended: by the signal, or with status 0 and its output whole.
void expect_ending(const result &r, int sig, bool ignored, const std::string &output, std::size_t size)
{
    if (ignored) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(size, more_than_a_pipe.size()) << output;
    } else {
        EXPECT_EQ(r.signal, sig) << r.err;
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST(ending_signals, murex_over_gnu_cpp)
{
    signal(SIGPIPE, SIG_IGN);  // the rest of the source may find no reader
    for (int sig : ending_signals)
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + (ignored ? ", ignored" : ""));
            sandbox box(preprocessor::real);
            std::string fifo = box.work() + "/src.F";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            run_options options;
            if (ignored) options.ignored_signals = {sig};
            options.while_running = [&](pid_t murex) {
                std::ofstream source(fifo);
                source << more_than_a_pipe.substr(0, more_than_a_pipe.size() / 2) << std::flush;
                for (int tries = 0; tries < 2000 && gnu_cpp_of(murex).empty(); ++tries) usleep(1000);
                kill(murex, sig);
                source << more_than_a_pipe.substr(more_than_a_pipe.size() / 2);
            };
            result r = box.run_murex({"-P", "src.F", "out.f"}, options);
            std::string out = box.work() + "/out.f";
            expect_ending(r, sig, ignored, out, fs::exists(out) ? fs::file_size(out) : 0);
        }
}

// Where the source stands as it is, murex-fc becomes the compiler, and the
// signal is the compiler's own; where namespaces are refused, it runs the
// compiler on a copy and ends as the compiler ended.
TEST(ending_signals, murex_fc_over_the_compiler)
{
    const bool refusable = namespaces_can_be_refused();
    std::vector<int> signals(std::begin(ending_signals), std::end(ending_signals));
    signals.insert(signals.end(), std::begin(other_ending_signals), std::end(other_ending_signals));
    for (bool refused : {false, true})
        for (int sig : signals)
            for (bool ignored : {false, true}) {
                if (refused && !refusable) continue;
                SCOPED_TRACE(std::string(strsignal(sig)) + (ignored ? ", ignored" : "") +
                             (refused ? ", no namespaces" : ""));
                sandbox box(preprocessor::none);
                // A comment line: the source has a translation, or a copy.
                box.write("p.F", "C\n" + more_than_a_pipe);
                // A compiler that takes its time, and then writes its
                // object: the source's text (its last word), without the
                // lines that name the source in a copy. Its name
                // tells murex-fc to read its command line as gfortran's.
                box.write(box.root() + "/gfortran-fake",
                          std::string("#!/bin/sh\nsleep 0.2\nfor last; do :; done\nexec ") +
                              (refused ? "sed 1,6d" : "cat") + " \"$last\" > p.o\n");
                fs::permissions(box.root() + "/gfortran-fake", fs::perms::owner_all);
                std::string scratch = box.root() + "/tmp";
                fs::create_directories(scratch);
                run_options options;
                options.cwd = box.work();
                // A sanitized build's own SEGV and BUS handlers would stand
                // where the signal was ignored.
                options.env = {"TMPDIR=" + scratch, "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0"};
                if (ignored) options.ignored_signals = {sig};
                // The compiler's own child, where murex-fc became it.
                const char *waited = refused ? "gfortran-fake" : "sleep";
                options.while_running = [&](pid_t fc) {
                    for (int tries = 0; tries < 2000 && children_named(fc, waited).empty(); ++tries) usleep(1000);
                    kill(fc, sig);
                };
                std::vector<std::string> argv = {built("MUREX_FC_BIN"), box.root() + "/gfortran-fake", "-c", "p.F"};
                result r = run(refused ? without_namespaces(argv) : argv, options);
                std::string object = box.work() + "/p.o";
                // The object is the source's text as the compiler read it:
                // its comment blank.
                std::size_t size = fs::exists(object) ? fs::file_size(object) - 1 : 0;
                expect_ending(r, sig, ignored, object, size);
                EXPECT_TRUE(fs::is_empty(scratch));
            }
}

// An include that is a FIFO is the compiler's to read: a signal while the
// compiler waits on it ends the run by that signal, as it ends the
// compiler alone, with no object and nothing left in the scratch folder.
TEST(ending_signals, while_the_compiler_waits_on_a_fifo_include)
{
    const bool refusable = namespaces_can_be_refused();
    for (int sig : {SIGINT, SIGTERM})
        for (int mode = 0; mode < 3; ++mode) {  // alone, murex-fc, murex-fc without namespaces
            if (mode == 2 && !refusable) continue;
            SCOPED_TRACE(std::string(strsignal(sig)) + ", mode " + std::to_string(mode));
            sandbox box(preprocessor::none);
            box.write("p.F", "      PROGRAM P\n      INCLUDE 'f.inc'\n      END\n");
            const std::string fifo = box.work() + "/f.inc";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const std::string scratch = box.root() + "/tmp";
            fs::create_directories(scratch);
            run_options options;
            options.cwd = box.work();
            options.env = {"TMPDIR=" + scratch};
            options.while_running = [&](pid_t pid) {
                // A writer opens without blocking only once the compiler reads.
                int writer = -1;
                for (int tries = 0; tries < 20000 && writer < 0; ++tries)
                    if ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) usleep(1000);
                kill(pid, sig);
                if (writer >= 0) close(writer);
            };
            std::vector<std::string> argv = {built("GFORTRAN_BIN"), "-c", "p.F"};
            if (mode == 0) argv.insert(argv.begin() + 1, "-cpp");
            if (mode > 0) argv.insert(argv.begin(), built("MUREX_FC_BIN"));
            result r = run(mode == 2 ? without_namespaces(argv) : argv, options);
            EXPECT_EQ(r.signal, sig) << r.status << r.err;
            EXPECT_FALSE(fs::exists(box.work() + "/p.o"));
            EXPECT_TRUE(fs::is_empty(scratch));
        }
}

}  // namespace
