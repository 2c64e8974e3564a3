// murex-fc at its edges: signals while it expands, a run killed outright,
// deaths by a write, a scratch folder that fills, endless includes and
// command lines longer than the system passes on. Every endless input runs
// with the scratch on disk and a file-size limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr long safety_limit = 300l << 20;  // above the copy's own bound

std::string scratch(const sandbox &box) { return box.root() + "/tmp"; }

run_options in_work(const sandbox &box, const std::string &tmpdir = "")
{
    fs::create_directories(scratch(box));
    run_options options;
    options.cwd = box.work();
    options.env = {"TMPDIR=" + (tmpdir.empty() ? scratch(box) : tmpdir)};
    options.max_file_size = safety_limit;
    return options;
}

std::string gfortran() { return built("GFORTRAN_BIN"); }

std::vector<std::string> with_gfortran(std::vector<std::string> args)
{
    args.insert(args.begin(), gfortran());
    return args;
}

std::vector<std::string> fc(const std::string &compiler, std::vector<std::string> args)
{
    args.insert(args.begin(), {built("MUREX_FC_BIN"), compiler});
    return args;
}

// The copies and their scratch folder are what murex-fc makes where
// namespaces are refused.
std::vector<std::string> fc_refused(const std::string &compiler, std::vector<std::string> args)
{
    return without_namespaces(fc(compiler, std::move(args)));
}

// A stand-in compiler; its name, gfortran-..., tells murex-fc to read its
// command line as gfortran's.
void write_compiler(const sandbox &box, const std::string &name, const std::string &script)
{
    box.write(box.root() + "/" + name, "#!/bin/sh\n" + script);
    fs::permissions(box.root() + "/" + name, fs::perms::owner_all);
}

// The copy of the first source, once murex-fc has begun to write it.
std::string wait_for_copy(const std::string &dir, bool with_text)
{
    for (int tries = 0; tries < 5000; ++tries) {
        std::error_code ignored;
        for (const auto &folder : fs::directory_iterator(dir + "/murex-fc-" + std::to_string(geteuid()), ignored))
            for (const auto &file : fs::directory_iterator(folder.path() / "0", ignored))
                if (!with_text || fs::file_size(file.path(), ignored) > 0) return file.path().string();
        std::this_thread::sleep_for(milliseconds(1));
    }
    return "";
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- a run killed outright ----

// Whether pid ends within a generous bound; a process that outlives its
// killer's death never does.
bool ends(pid_t pid)
{
    for (int tries = 0; tries < 20000; ++tries) {
        if (kill(pid, 0) != 0) return true;
        usleep(1000);
    }
    return false;
}

TEST(fc_edge, a_killed_run_takes_its_compiler_along_and_the_next_run_removes_its_folder)
{
    if (!namespaces_can_be_refused()) GTEST_SKIP() << "cannot refuse mount namespaces to a run here";
    sandbox box(preprocessor::none);
    box.write("p.F", "C\n      program p\n      end\n");  // a comment: a copy
    // A compiler that writes its object late, as one that is still busy.
    write_compiler(box, "gfortran-slow", "sleep 0.3\ncp \"$2\" p.o\n");
    run_options options = in_work(box);
    std::vector<pid_t> compiler;
    options.while_running = [&](pid_t pid) {
        for (int tries = 0; tries < 2000 && compiler.empty(); ++tries) {
            compiler = children_named(pid, "gfortran-slow");
            usleep(1000);
        }
        kill(pid, SIGKILL);
    };
    result r = run(fc_refused(box.root() + "/gfortran-slow", {"-c", "p.F"}), options);
    EXPECT_EQ(r.signal, SIGKILL);
    ASSERT_EQ(compiler.size(), 1u);
    EXPECT_TRUE(ends(compiler[0]));
    EXPECT_FALSE(fs::exists(box.work() + "/p.o"));
    EXPECT_FALSE(fs::is_empty(scratch(box)));  // nothing can remove it then

    result next = run(fc_refused(gfortran(), {"-c", "p.F"}), in_work(box));
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(fs::is_empty(scratch(box)));
}

TEST(fc_edge, a_later_run_leaves_a_live_runs_folder_alone)
{
    if (!namespaces_can_be_refused()) GTEST_SKIP() << "cannot refuse mount namespaces to a run here";
    sandbox box(preprocessor::none);
    box.write("p.F", "C\n      program p\n      include 'in.inc'\n      end\n");
    box.write("q.F", "C\n      program q\n      end\n");
    std::string fifo = box.work() + "/in.inc";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    result first;
    std::thread waiting([&] { first = run(fc_refused(gfortran(), {"-c", "p.F"}), in_work(box)); });
    std::string copy = wait_for_copy(scratch(box), false);
    ASSERT_FALSE(copy.empty());
    result second = run(fc_refused(gfortran(), {"-c", "q.F"}), in_work(box));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(fs::exists(copy));
    close(open(fifo.c_str(), O_WRONLY));  // an empty include: the first run goes on
    waiting.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(fs::is_empty(scratch(box)));
}

// Where namespaces work, murex-fc becomes the compiler, which reads the
// translation bound over the source: killed outright, it leaves nothing,
// for nothing was ever named outside its namespace.
TEST(fc_edge, a_run_killed_outright_leaves_nothing_where_the_translation_is_bound)
{
    sandbox box(preprocessor::none);
    box.write("p.F", "C a comment: a translation\n      program p\n      end\n");
    // The compiler keeps what it read, then waits to be killed.
    write_compiler(box, "gfortran-reads", "for last; do :; done\ncat \"$last\" > read.txt\nexec sleep 30\n");
    run_options options = in_work(box);
    std::vector<pid_t> waiting;
    options.while_running = [&](pid_t pid) {
        for (int tries = 0; tries < 5000 && waiting.empty(); ++tries) {
            if (fs::exists(box.work() + "/read.txt") && read_text("/proc/" + std::to_string(pid) + "/comm") == "sleep\n")
                waiting = {pid};
            usleep(1000);
        }
        kill(pid, SIGKILL);
    };
    result r = run(fc(box.root() + "/gfortran-reads", {"-c", "p.F"}), options);
    EXPECT_EQ(r.signal, SIGKILL);
    // murex-fc had become the compiler: the process killed was its.
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(read_text(box.work() + "/read.txt"), "\n      program p\n      end\n");
    EXPECT_TRUE(fs::is_empty(scratch(box)));
}

// Where namespaces are refused, murex-fc writes the -E text itself.
TEST(fc_edge, a_killed_run_leaves_the_output_it_writes_as_it_was)
{
    if (!namespaces_can_be_refused()) GTEST_SKIP() << "cannot refuse mount namespaces to a run here";
    sandbox box(preprocessor::none);
    box.write("p.F", "C\n      program p\n      end\n");
    box.write("y.f", "old\n");
    // Half its text, then busy.
    write_compiler(box, "gfortran-stalls", "echo '# 1 \"'\"$2\"'\"'\necho '      program p'\nexec sleep 5\n");
    run_options options = in_work(box);
    std::vector<pid_t> busy;
    options.while_running = [&](pid_t pid) {
        for (int tries = 0; tries < 2000 && busy.empty(); ++tries) {
            busy = children_named(pid, "sleep");
            usleep(1000);
        }
        std::this_thread::sleep_for(milliseconds(50));
        kill(pid, SIGKILL);
    };
    result r = run(fc_refused(box.root() + "/gfortran-stalls", {"-E", "p.F", "-o", "y.f"}), options);
    EXPECT_EQ(r.signal, SIGKILL);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_TRUE(ends(busy[0]));  // the compiler went too
    EXPECT_EQ(read_text(box.work() + "/y.f"), "old\n");
}

// A run killed once the compiler has written its objects, before murex-fc
// has rewritten the rules: each rule beside an object lists the included
// file, as gfortran alone leaves it, whether the compiler wrote one rule
// file for murex-fc or several in place.
TEST(fc_edge, a_run_killed_after_the_objects_leaves_rules_that_list_the_includes)
{
    struct row {
        const char *name;
        std::vector<std::string> args;
        std::vector<std::string> rules;
    };
    for (const row &c : std::vector<row>{
             {"one rule file", {"-c", "-MD", "-MF", "p.d", "p.F"}, {"p.d"}},
             {"one rule beside the object", {"-c", "-MD", "p.F", "-o", "p.o"}, {"p.d"}},
             {"rules of several sources in place", {"-c", "-MMD", "p.F", "q.F", "r.F"}, {"p.d", "q.d", "r.d"}},
         }) {
        SCOPED_TRACE(c.name);
        sandbox box(preprocessor::none);
        for (const std::string name : {"p", "q", "r"}) {
            box.write(name + ".F", "      subroutine " + name + "\n      include '" + name + ".inc'\n      end\n");
            box.write(name + ".inc", "      integer n\n");
        }
        box.write("p.d", "p.o: p.F\n");  // a rule from before the include
        // The compiler does its whole work, then stays busy.
        write_compiler(box, "gfortran-then-busy",
                       "case \"$*\" in *-###*) exec " + gfortran() + " \"$@\";; esac\n" + gfortran() +
                           " \"$@\" || exit\ntouch compiled\nexec sleep 30\n");
        run_options options = in_work(box);
        options.while_running = [&](pid_t pid) {
            for (int tries = 0; tries < 20000 && !fs::exists(box.work() + "/compiled"); ++tries) usleep(1000);
            kill(pid, SIGKILL);
        };
        result r = run(fc(box.root() + "/gfortran-then-busy", c.args), options);
        EXPECT_EQ(r.signal, SIGKILL);
        for (const std::string &rule : c.rules) {
            std::string text = read_text(box.work() + "/" + rule);
            std::string include = rule.substr(0, 1) + ".inc";
            EXPECT_TRUE(contains(text, " " + include)) << rule << ": " << text;
            EXPECT_FALSE(contains(text, "murex-fc.")) << rule << ": " << text;
        }
    }
}

// ---- deaths by a write ----

// A write past the file size limit fails and is reported, as murex's own
// do; standard error a pipe nobody reads ends murex-fc by SIGPIPE. Neither
// leaves the folder.
TEST(fc_edge, a_write_that_fails_by_a_signal_leaves_no_folder)
{
    if (!namespaces_can_be_refused()) GTEST_SKIP() << "cannot refuse mount namespaces to a run here";
    struct row {
        const char *name;
        int signal;  // how the run ends, or 0 for status 1
    };
    for (const row &c : std::vector<row>{{"file size limit", 0}, {"stderr unread", SIGPIPE}}) {
        SCOPED_TRACE(c.name);
        sandbox box(preprocessor::none);
        run_options options = in_work(box);
        std::string text = "C\n      program p\n";
        while (text.size() < 20000) text += "      x = 1\n";
        box.write("p.F", text + "      end\n");
        options.max_file_size = 4096;
        // murex-fc's own message, that the copy cannot be written.
        options.stderr_unread = c.signal != 0;
        result r = run(fc_refused(gfortran(), {"-c", "p.F"}), options);
        if (c.signal) {
            EXPECT_EQ(r.signal, c.signal);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(fs::is_empty(scratch(box)));
    }
}

// A core_pattern of "core" writes the core in the dying process's folder:
// the compiler dumps in sub/, and murex-fc, ending by the same signal, would
// dump in work/.
TEST(fc_edge, the_compilers_core_file_is_the_only_one)
{
    if (read_text("/proc/sys/kernel/core_pattern").rfind("core", 0) != 0)
        GTEST_SKIP() << "core_pattern is not a plain file name here";
    sandbox box(preprocessor::none);
    box.write("p.F", "      program p\n      end\n");
    fs::create_directories(box.work() + "/sub");
    write_compiler(box, "gfortran-crashes", "cd sub && kill -SEGV $$\n");
    result r = run({"/bin/sh", "-c", "ulimit -c unlimited && exec \"$@\"", "sh", built("MUREX_FC_BIN"),
                    box.root() + "/gfortran-crashes", "-c", "p.F"},
                   in_work(box));
    EXPECT_EQ(r.signal, SIGSEGV);
    bool compiler_dumped = false;
    for (const auto &file : fs::directory_iterator(box.work() + "/sub"))
        compiler_dumped |= file.path().filename().string().rfind("core", 0) == 0;
    if (!compiler_dumped) GTEST_SKIP() << "no core file was written here";
    for (const auto &file : fs::directory_iterator(box.work()))
        EXPECT_NE(file.path().filename().string().rfind("core", 0), 0u) << file.path();
}

// ---- a scratch folder that fills ----

// murex-fc alone in a mount namespace whose /dev/shm is a tmpfs of 64 KiB:
// the copies move on to /tmp, and the build is what gfortran alone builds.
std::vector<std::string> with_small_shm(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"/usr/bin/unshare", "-m", "sh", "-c",
                               "mount -t tmpfs -o size=64k tmpfs /dev/shm && exec env -u TMPDIR \"$@\"", "sh"});
    return argv;
}

TEST(fc_edge, a_full_dev_shm_gives_way_to_tmp)
{
    sandbox box(preprocessor::none);
    run_options plain;
    plain.cwd = box.work();
    plain.max_file_size = safety_limit;
    if (run(with_small_shm({"/bin/true"}), plain).status != 0)
        GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
    std::string big = "      subroutine big\n";
    while (big.size() < 200000) big += "      x = 1\n";
    box.write("big.F", big + "      end\n");
    box.write("small.F", "      subroutine small\n      end\n");
    struct row {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> objects;
    };
    for (const row &c : std::vector<row>{
             {"the copy that fills it", {"-c", "big.F"}, "", {"big.o"}},
             {"copies made before it filled", {"-c", "small.F", "big.F"}, "", {"small.o", "big.o"}},
             {"standard input", {"-c", "-x", "f77-cpp-input", "-", "-o", "in.o"}, big + "      end\n", {"in.o"}},
         }) {
        SCOPED_TRACE(c.name);
        run_options options = plain;
        options.input = c.input;
        ASSERT_EQ(run(with_gfortran(c.args), options).status, 0);
        std::vector<std::string> expected;
        for (const std::string &object : c.objects) expected.push_back(read_text(box.work() + "/" + object));
        std::set<std::string> before;
        for (const auto &entry : fs::directory_iterator("/tmp")) before.insert(entry.path());
        result r = run(with_small_shm(fc(gfortran(), c.args)), options);
        EXPECT_EQ(r.status, 0) << r.err;
        for (std::size_t i = 0; i < c.objects.size(); ++i)
            EXPECT_EQ(read_text(box.work() + "/" + c.objects[i]), expected[i]) << c.objects[i];
        for (const auto &entry : fs::directory_iterator("/tmp"))
            EXPECT_FALSE(!before.count(entry.path()) && contains(entry.path(), "murex-fc.")) << entry.path();
    }
}

// ---- long command lines ----

// 600 names of 4 KiB are more than exec passes on, which gfortran alone
// takes from a response file: murex-fc passes its command on in one.
TEST(fc_edge, a_command_too_long_to_start_goes_in_a_response_file)
{
    sandbox box(preprocessor::none);
    box.write("p.F", "      program p\n      print '(a)', MSG\n      end\n");
    box.write("libe.a", "!<arch>\n");
    std::string words = "-DMSG=\"'a \\\"b\\\\c'\"\n";  // blanks, quotes and a backslash
    std::string name = "libe.a";
    while (name.size() < 4000) name = "./" + name;
    for (int i = 0; i < 600; ++i) words += name + "\n";
    box.write("args.rsp", words);
    for (const char *program : {"alone", "through"}) {
        SCOPED_TRACE(program);
        std::vector<std::string> args = {"-cpp", "p.F", "@args.rsp", "-o", program};
        result r = run(program == std::string("alone") ? with_gfortran(args) : fc(gfortran(), args), in_work(box));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(run({box.work() + "/" + program}, in_work(box)).out, "a \"b\\c\n");
    }
    EXPECT_EQ(read_text(box.work() + "/alone"), read_text(box.work() + "/through"));
    EXPECT_TRUE(fs::is_empty(scratch(box)));
}

// Where no copy can be bound over its source, the prefix maps name them.
// gfortran copies every option into one string of its environment, of at
// most 128 KiB: a prefix map per source would overflow it for a command of
// thousands of sources. Sources whose names climb alike share one map.
TEST(fc_edge, sources_share_their_prefix_maps)
{
    if (!namespaces_can_be_refused()) GTEST_SKIP() << "cannot refuse mount namespaces to a run here";
    sandbox box(preprocessor::none);
    for (const char *name : {"a.F90", "src/b.F90", "src/deep/c.F90", "../up/d.F90", "../up/e.F90"})
        box.write(name, "! a comment: a copy\nprogram p\nend program p\n");
    write_compiler(box, "gfortran-maps", "for word; do case $word in -ffile-prefix-map=*) echo \"$word\";; esac; done\n");
    const std::vector<std::string> args = {"-c", "a.F90", "src/b.F90", "src/deep/c.F90", "../up/d.F90", "../up/e.F90",
                                           "a.F90"};
    result r = run(without_namespaces(fc(box.root() + "/gfortran-maps", args)), in_work(box));
    ASSERT_EQ(r.status, 0) << r.err;
    // One map for the names that stay below the working folder, one for
    // those that climb one folder, and one for a.F90 named twice.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    // Bound, the translations stand in their files' places and the command
    // is the user's: no map.
    r = run(fc(box.root() + "/gfortran-maps", args), in_work(box));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
