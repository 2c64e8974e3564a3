// Sandboxes, byte comparison and case tables for the end-to-end tests.
#include "harness.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace murex_test {

namespace {

// Gives the copy a fixed mode of 0755, whatever mode the source has. Read and execute for others
// let a run as nobody start the program.
void copy_executable(const std::string &from, const std::string &to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

// A preprocessor of none leaves bin/ without a cpp.exe; the other two kinds are installed under
// that same name.
sandbox::sandbox(preprocessor cpp)
{
    // mkdtemp writes the final name over the XXXXXX in place, so it needs a buffer it may change.
    std::string pattern = (fs::temp_directory_path() / "murex-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    // Must be set before work() and murex() are used, since both build their paths from it.
    root_ = pattern;
    fs::create_directories(root_ + "/bin");
    fs::create_directories(work());
    copy_executable(built("MUREX_BIN"), murex());
    if (cpp == preprocessor::fake) copy_executable(built("FAKE_CPP_BIN"), root_ + "/bin/cpp.exe");
    if (cpp == preprocessor::real) copy_executable(built("CPP_EXE_BIN"), root_ + "/bin/cpp.exe");
}

sandbox::~sandbox()
{
    // With an error code remove_all reports failure instead of throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void sandbox::write(const std::string &path, const std::string &content) const
{
    fs::path full = path.rfind('/', 0) == 0 ? fs::path(path) : fs::path(work()) / path;
    if (full.has_parent_path()) fs::create_directories(full.parent_path());
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // a run starts.
    std::ofstream(full, std::ios::binary) << content;
}

// Call it after the files are written: folders made later are not opened, and a folder restricted
// earlier is opened again.
run_options sandbox::unprivileged() const
{
    // The iterator below visits what lies under the root but not the root itself, which mkdtemp
    // made for its owner alone.
    fs::permissions(root_, fs::perms::all);
    // Files are left out, so a mode that a test set on a file stays in force.
    for (const auto &entry : fs::recursive_directory_iterator(root_))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
    run_options options;
    options.as_nobody = geteuid() == 0;
    return options;
}

std::string sandbox::expand(const std::string &text) const
{
    std::string result = text;
    // The search goes on behind the inserted root, so inserted text is not expanded again. With
    // the root "/tmp/t", "$ROOT/work:$ROOT" continues at 6 and finds the second one at 12.
    for (size_t at = 0; (at = result.find("$ROOT", at)) != std::string::npos; at += root_.size())
        result.replace(at, 5, root_);
    return result;
}

// Expands args but not options.env; check_cases expands its own entries before the call.
result sandbox::run_murex(const std::vector<std::string> &args, run_options options) const
{
    std::vector<std::string> argv{murex()};
    for (const auto &a : args) argv.push_back(expand(a));
    if (options.cwd.empty()) options.cwd = work();
    options.env.push_back("FAKE_CPP_ARGV=" + root_ + "/cpp.argv");
    options.env.push_back("FAKE_CPP_INPUT=" + root_ + "/cpp.input");
    return run(argv, options);
}

std::vector<pid_t> gnu_cpp_of(pid_t pid)
{
    // The driver counts only when no child is named cc1. An empty result means neither was found.
    std::vector<pid_t> found = children_named(pid, "cc1");
    return found.empty() ? children_named(pid, "cpp") : found;
}

// The record file stands for the start. It stays in the tree, so a second run in one sandbox would
// still see the first one's.
bool sandbox::cpp_started() const { return fs::exists(root_ + "/cpp.argv"); }

std::vector<std::string> sandbox::cpp_argv() const
{
    std::string raw = read_file(root_ + "/cpp.argv");
    std::vector<std::string> argv;
    // Each argument ends with a NUL, so empty ones survive: "a\0\0b\0" gives a, an empty string
    // and b.
    for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
        argv.push_back(raw.substr(start, end - start));
    return argv;
}

std::string sandbox::cpp_input() const { return read_file(root_ + "/cpp.input"); }

std::string difference(const std::string &expected, const std::string &actual)
{
    if (expected == actual) return {};
    // Ends at the first differing byte, or at the shorter length when one text begins the other.
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Both texts agree before at, so a line start found in expected holds for actual too. For
    // "a\nbc\n" and "a\nbd\n", at is 3, the newline is at 1 and the lines shown are "bc" and "bd".
    size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
    line_start = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
    auto line_at = [&](const std::string &s) {
        size_t end = s.find('\n', at);
        return s.substr(line_start, (end == std::string::npos ? s.size() : end) - line_start);
    };
    std::ostringstream message;
    message << "texts part at byte " << at << "\n  expected line: \"" << line_at(expected)
            << "\"\n  actual line:   \"" << line_at(actual) << "\"";
    return message.str();
}


// A value of its own, because an empty cpp_argv already means unchecked.
const std::vector<std::string> not_started = {"<not started>"};
const std::string absent = "<absent>";

void check_cases(const std::vector<pipeline_case> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox box;
        // Paths are expanded as well as contents, so a case can place a file at an absolute path
        // in its sandbox.
        for (const auto &[path, content] : c.files) box.write(box.expand(path), box.expand(content));
        run_options options;
        options.input = c.input;
        for (const auto &e : c.env) options.env.push_back(box.expand(e));
        result r = box.run_murex(c.args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, box.expand(c.err));
        EXPECT_EQ(r.out, box.expand(c.out));
        for (const auto &[path, content] : c.written) {
            std::string full = box.work() + "/" + path;
            std::string actual = fs::exists(full) ? read_file(full) : absent;
            std::string diff = difference(box.expand(content), actual);
            EXPECT_TRUE(diff.empty()) << path << ": " << diff;
        }
        // Decided before the records are read, as a run without a preprocessor leaves none.
        if (c.cpp_argv == not_started) {
            EXPECT_FALSE(box.cpp_started());
            continue;
        }
        // Applies even to a case that gives neither cpp_argv nor cpp_input: unless it says
        // not_started, a start is required.
        if (!box.cpp_started()) {
            ADD_FAILURE() << "the preprocessor was not started";
            continue;
        }
        if (!c.cpp_argv.empty()) {
            EXPECT_EQ(box.cpp_argv(), c.cpp_argv);
        }
        // Tests whether a text was given, not whether it is empty: an empty one demands that the
        // preprocessor read nothing.
        if (c.cpp_input) {
            std::string diff = difference(box.expand(*c.cpp_input), box.cpp_input());
            EXPECT_TRUE(diff.empty()) << diff;
        }
    }
}

// The last "sh" becomes $0 of the script, so "$@" is exactly the given argv, and exec puts that
// program in the shell's place.
std::vector<std::string> without_namespaces(std::vector<std::string> argv)
{
    // The limit is the user namespace's own: nothing outside it changes.
    argv.insert(argv.begin(), {"/usr/bin/unshare", "--user", "--map-root-user", "sh", "-c",
                               "echo 0 > /proc/sys/user/max_mnt_namespaces && exec \"$@\"", "sh"});
    return argv;
}

bool namespaces_can_be_refused()
{
    // The first probe shows that the wrapper itself works. Without it, a machine that refuses user
    // namespaces would fail the second probe too and look like a refused mount namespace.
    return run(without_namespaces({"/bin/true"}), {}).status == 0 &&
           run(without_namespaces({"/usr/bin/unshare", "--mount", "/bin/true"}), {}).status != 0;
}

std::string along_path(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // Empty entries are skipped, not read as the current folder: "/a::/b" tries /a and /b only.
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        std::string candidate = dirs.substr(at, colon - at) + "/" + name;
        if (colon > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = colon + 1;
    }
    return "";
}

std::vector<std::string> fortran_compilers()
{
    // Taken from the build without a search, so the list has at least one entry; the others join
    // only when found along PATH.
    std::vector<std::string> found = {built("GFORTRAN_BIN")};
    for (const char *name : {"gfortran-11", "flang-new-19", "flang-22"})
        if (!along_path(name).empty()) found.push_back(along_path(name));
    return found;
}

}  // namespace murex_test
