// murex-fc on a machine it shares with other users: what another user plants
// where the copies go never stops, spins or turns a run against anyone's
// files; a run keeps no privilege; the files it writes keep their owner and
// links as the compiler alone writing in place keeps them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

std::string gfortran() { return built("GFORTRAN_BIN"); }

// Another user, as root makes one: an id no one else's files have.
constexpr uid_t other_user = 4242;

// Runs plant as user uid, in a process of its own. False when it failed.
bool as_user(uid_t uid, const std::function<bool()> &plant)
{
    pid_t pid = fork();
    if (pid == 0) {
        umask(0);
        _exit(setgid(uid) == 0 && setuid(uid) == 0 && plant() ? 0 : 1);
    }
    int status;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder below dir nested until its name is longer than PATH_MAX, made
// by descriptor; true when made.
bool make_deep_tree(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (std::size_t length = dir.size(); fd >= 0 && length < PATH_MAX + 200; length += 11) {
        if (mkdirat(fd, "dddddddddd", 0755) != 0) break;
        int next = openat(fd, "dddddddddd", O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    bool made = fd >= 0 && close(fd) == 0;
    return made;
}

// What a planted tree holds, each entry by name, kind, owner and mode, to
// its full depth, walked by descriptor as the tree may be deeper than a path
// can name.
void add_listing(int fd, const std::string &below, std::vector<std::string> &out)
{
    DIR *listing = fdopendir(fd);
    if (!listing) return;
    std::vector<std::string> names;
    while (dirent *entry = readdir(listing))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        struct stat st;
        if (fstatat(dirfd(listing), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.push_back(below + name + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid));
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (sub >= 0) add_listing(sub, below + name + "/", out);
        }
    }
    closedir(listing);
}

std::vector<std::string> listing_of(const std::string &dir)
{
    std::vector<std::string> out;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd >= 0) add_listing(fd, "", out);
    return out;
}

// ---- what another user plants where the copies go ----

TEST(fc_users, another_users_plants_neither_stop_nor_turn_a_run)
{
    if (geteuid() != 0) GTEST_SKIP() << "making a second user needs root here";
    struct row {
        const char *name;
        bool victim_is_root;
        bool open_place;  // TMPDIR open to all without the sticky bit
        // Planted as the other user in the shared place, given the victim's
        // own folder's name there; the victim's decoy is a folder of its own.
        std::function<bool(const std::string &shared, const std::string &users_folder, const std::string &decoy)>
            plant;
        bool refused;  // murex-fc says the place, or the user's folder there, is not the user's alone
    };
    auto fifo_lock = [](const std::string &folder) {
        return mkdir(folder.c_str(), 0777) == 0 && mkfifo((folder + "/lock").c_str(), 0644) == 0;
    };
    const std::vector<row> rows = {
        {"a FIFO lock in a folder of a run's name, for root", true, false,
         [&](const std::string &shared, const std::string &, const std::string &) {
             return fifo_lock(shared + "/murex-fc.FFFFFF");
         },
         false},
        {"the user's folder made first by another, a FIFO lock in it", false, false,
         [&](const std::string &, const std::string &users, const std::string &) {
             return mkdir(users.c_str(), 0777) == 0 && fifo_lock(users + "/murex-fc.FFFFFF");
         },
         true},
        {"the user's folder made first by another, for root: 0777 with a lock and a tree", true, false,
         [&](const std::string &, const std::string &users, const std::string &) {
             std::string left = users + "/murex-fc.AAAAAA";
             return mkdir(users.c_str(), 0777) == 0 && mkdir(left.c_str(), 0777) == 0 &&
                    close(open((left + "/lock").c_str(), O_CREAT | O_WRONLY, 0644)) == 0 &&
                    mkdir((left + "/d").c_str(), 0755) == 0 &&
                    close(open((left + "/d/f").c_str(), O_CREAT | O_WRONLY, 0644)) == 0;
         },
         true},
        {"a left folder holding a tree deeper than PATH_MAX", true, false,
         [&](const std::string &shared, const std::string &, const std::string &) {
             std::string left = shared + "/murex-fc.BBBBBB";
             return mkdir(left.c_str(), 0777) == 0 &&
                    close(open((left + "/lock").c_str(), O_CREAT | O_WRONLY, 0644)) == 0 && make_deep_tree(left);
         },
         false},
        {"the user's folder a link to a folder of the user's", true, false,
         [&](const std::string &, const std::string &users, const std::string &decoy) {
             return symlink(decoy.c_str(), users.c_str()) == 0;
         },
         true},
        {"the user's folder a link, for another user", false, false,
         [&](const std::string &, const std::string &users, const std::string &decoy) {
             return symlink(decoy.c_str(), users.c_str()) == 0;
         },
         true},
        {"TMPDIR open to all without the sticky bit", false, true,
         [&](const std::string &, const std::string &, const std::string &) { return true; }, true},
    };
    // The scratch folder is made only where namespaces are refused; bound,
    // the translations need none, and the shared place is never touched.
    // A run as nobody is refused namespaces only as root of one of its own,
    // where the folder's owner would differ: those rows run bound alone.
    const bool refusable = namespaces_can_be_refused();
    for (bool refused : {false, true})
    for (const row &r : rows) {
        if (refused && (!refusable || !r.victim_is_root)) continue;
        SCOPED_TRACE(std::string(r.name) + (refused ? ", no namespaces" : ""));
        sandbox box(preprocessor::none);
        box.write("p.F", "      program p\n      include 'n.inc'\n      print *, n\n      end\n");
        box.write("n.inc", "      integer n\n      parameter (n = 3)\n");
        run_options options = box.unprivileged();  // the other user reaches the shared place
        options.as_nobody = !r.victim_is_root;
        uid_t victim = r.victim_is_root ? 0 : nobody;
        std::string shared = box.root() + "/shared", decoy = box.root() + "/decoy";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | (r.open_place ? fs::perms::none : fs::perms::sticky_bit));
        fs::create_directories(decoy + "/inner");
        box.write(decoy + "/inner/keep", "the user's own\n");
        ASSERT_EQ(chown(decoy.c_str(), victim, victim), 0);
        fs::permissions(decoy, fs::perms::owner_all);
        std::string users = shared + "/murex-fc-" + std::to_string(victim);
        ASSERT_TRUE(as_user(other_user, [&] { return r.plant(shared, users, decoy); }));
        std::vector<std::string> planted = listing_of(shared), kept = listing_of(decoy);
        options.cwd = box.work();
        options.env = {"TMPDIR=" + shared};
        // Bounded, so that a run that would wait for ever fails here.
        std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "60", built("MUREX_FC_BIN"), gfortran(),
                                         "-c", "p.F"};
        result got = run(refused ? without_namespaces(argv) : argv, options);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_TRUE(fs::exists(box.work() + "/p.o"));
        EXPECT_EQ(contains(got.err, "is not the user's alone: not used"), refused && r.refused) << got.err;
        std::vector<std::string> after = listing_of(shared);
        // What the run made in the shared place went with it.
        EXPECT_EQ(after, planted);
        EXPECT_EQ(listing_of(decoy), kept);
        EXPECT_EQ(read_file(decoy + "/inner/keep"), "the user's own\n");
    }
}

// ---- no privilege kept ----

// As a user who is not root, in the user namespace murex-fc makes for its
// binds: the compiler starts with no capability, and a file of the user's
// that the user may not write stays refused, as to gfortran alone.
TEST(fc_users, a_run_keeps_no_capability_of_its_namespace)
{
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root here";
    sandbox box(preprocessor::none);
    box.write("p.F", "      program p\n      include 'n.inc'\n      end\n");
    box.write("n.inc", "      integer n\n");
    box.write(box.root() + "/gfortran-caps",
              "#!/bin/sh\ngrep -E '^Cap(Eff|Prm|Amb)' /proc/self/status > caps.txt\nexec " + gfortran() + " \"$@\"\n");
    fs::permissions(box.root() + "/gfortran-caps", fs::perms::all);
    run_options options = box.unprivileged();
    options.cwd = box.work();
    fs::create_directories(box.root() + "/tmp");
    ASSERT_EQ(chown((box.root() + "/tmp").c_str(), nobody, nobody), 0);
    options.env = {"TMPDIR=" + box.root() + "/tmp"};
    result r = run({built("MUREX_FC_BIN"), box.root() + "/gfortran-caps", "-c", "p.F"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(box.work() + "/caps.txt"),
              "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\nCapAmb:\t0000000000000000\n");
    struct row {
        const char *name;
        std::vector<std::string> args;
        std::string file;
    };
    for (const row &c : std::vector<row>{
             {"a write-protected rule file", {"-c", "p.F", "-MD", "-MF", "x.d"}, "x.d"},
             {"a write-protected -E output", {"-E", "p.F", "-o", "e.f"}, "e.f"},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<result> runs;
        std::vector<std::string> left;
        for (bool through : {false, true}) {
            std::string path = box.work() + "/" + c.file;
            box.write(path, "old\n");
            ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            std::vector<std::string> argv = {gfortran()};
            if (through) argv.insert(argv.begin(), built("MUREX_FC_BIN"));
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            runs.push_back(run(argv, options));
            left.push_back(fs::exists(path) ? read_file(path) : "(removed)");
            fs::remove(path);
        }
        EXPECT_EQ(left[1], left[0]);
        EXPECT_EQ(runs[1].status, runs[0].status);
        EXPECT_TRUE(contains(runs[1].err, "Permission denied")) << runs[1].err;
    }
}

// ---- files written in place ----

// Another user's file, open to all, in a sticky shared folder; a file with a
// second link: the compiler alone writes each in place, and so does
// murex-fc, for root and for another user alike.
TEST(fc_users, a_file_written_keeps_its_owner_and_links)
{
    if (geteuid() != 0) GTEST_SKIP() << "making a second user needs root here";
    struct row {
        const char *name;
        std::vector<std::string> args;
        std::string file;
        bool as_nobody;
    };
    for (const row &c : std::vector<row>{
             {"another user's rule file, for root", {"-c", "p.F", "-MD", "-MF", "x.d"}, "x.d", false},
             {"root's rule file, for another user", {"-c", "p.F", "-MD", "-MF", "x.d", "-o", "tmp/p.o"}, "x.d", true},
             {"another user's -E output, for root", {"-E", "p.F", "-o", "e.f"}, "e.f", false},
             {"root's -E output, for another user", {"-E", "p.F", "-o", "e.f"}, "e.f", true},
             {"-MF the source itself", {"-c", "p.F", "-MD", "-MF", "p.F"}, "p.F", false},
         }) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        std::vector<struct stat> stats;
        for (bool through : {false, true}) {
            sandbox box(preprocessor::none);
            box.write("p.F", "      program p\n      include 'n.inc'\n      end\n");
            box.write("n.inc", "      integer n\n");
            run_options options = c.as_nobody ? box.unprivileged() : run_options{};
            fs::create_directories(box.work() + "/tmp");
            fs::permissions(box.work(), fs::perms::all | fs::perms::sticky_bit);
            uid_t owner = c.as_nobody ? 0 : other_user;
            std::string path = box.work() + "/" + c.file;
            if (c.file != "p.F") {
                box.write(path, "old\n");
                ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
                fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
                fs::create_hard_link(path, box.root() + "/second-link");
            }
            uid_t runner = c.as_nobody ? nobody : 0;
            ASSERT_EQ(chown((box.work() + "/tmp").c_str(), runner, runner), 0);
            options.cwd = box.work();
            options.env = {"TMPDIR=" + box.work() + "/tmp"};
            std::vector<std::string> argv = {gfortran()};
            if (through) argv.insert(argv.begin(), built("MUREX_FC_BIN"));
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            result r = run(argv, options);
            EXPECT_EQ(r.status, 0) << r.err;
            struct stat st{};
            EXPECT_EQ(stat(path.c_str(), &st), 0);
            stats.push_back(st);
            texts.push_back(read_file(path));
            if (c.file != "p.F") {
                EXPECT_EQ(read_file(box.root() + "/second-link"), texts.back());
            }
        }
        EXPECT_EQ(stats[1].st_uid, stats[0].st_uid);
        EXPECT_EQ(stats[1].st_gid, stats[0].st_gid);
        EXPECT_EQ(stats[1].st_mode, stats[0].st_mode);
        EXPECT_EQ(stats[1].st_nlink, stats[0].st_nlink);
        EXPECT_TRUE(contains(texts[1], "n.inc")) << texts[1];
    }
}

}  // namespace
