// Process running, sandboxes and byte comparison for the end-to-end tests.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace murex_test {

std::string built(const char *variable)
{
    const char *value = getenv(variable);
    if (!value || !*value) throw std::runtime_error(std::string(variable) + " is not set; run the tests through ctest");
    return value;
}

namespace {

// The environment murex is run in: the caller's, less anything that would
// change what it does.
std::vector<std::string> clean_environment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("INCLUDE=", 0) == 0 || entry.rfind("FAKE_CPP_", 0) == 0) continue;
        env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (auto &s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

void copy_executable(const std::string &from, const std::string &to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

result run(const std::vector<std::string> &argv, const run_options &options)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> env = clean_environment(options.env);
    std::vector<char *> arg_pointers = pointers(args);
    std::vector<char *> env_pointers = pointers(env);

    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (!options.stdin_path.empty()) {
            int file = open(options.stdin_path.c_str(), O_RDONLY);
            if (file < 0) _exit(124);
            dup2(file, 0);
            close(file);
        } else {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        close_range(3, ~0U, 0);  // only what a shell would hand over
        signal(SIGPIPE, SIG_DFL);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.max_files >= 0) {
            rlimit limit{static_cast<rlim_t>(options.max_files), static_cast<rlim_t>(options.max_files)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
        }
        if (options.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(123);
        execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    result r;
    size_t written = 0;
    int to_child = in[1];
    if (!options.stdin_path.empty() || options.input.empty()) {
        close(to_child);
        to_child = -1;
    } else {
        fcntl(to_child, F_SETFL, O_NONBLOCK);
    }
    int from_out = out[0], from_err = err[0];
    // Reads both streams to their ends: a producer may outlive the reader.
    while (from_out >= 0 || from_err >= 0 || to_child >= 0) {
        pollfd fds[3];
        int n = 0;
        if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
        if (from_out >= 0) fds[n++] = {from_out, POLLIN, 0};
        if (from_err >= 0) fds[n++] = {from_err, POLLIN, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == to_child) {
                ssize_t k = write(to_child, options.input.data() + written, options.input.size() - written);
                if (k > 0) written += k;
                if (k < 0 && errno != EAGAIN) written = options.input.size();
                if (written == options.input.size()) {
                    close(to_child);
                    to_child = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t k = read(fds[i].fd, buffer, sizeof buffer);
            int &fd = fds[i].fd == from_out ? from_out : from_err;
            if (k <= 0) {
                close(fd);
                fd = -1;
            } else {
                (fds[i].fd == from_out ? r.out : r.err).append(buffer, k);
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

sandbox::sandbox(preprocessor cpp)
{
    std::string pattern = (fs::temp_directory_path() / "murex-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    fs::create_directories(root_ + "/bin");
    fs::create_directories(work());
    copy_executable(built("MUREX_BIN"), murex());
    if (cpp == preprocessor::fake) copy_executable(built("FAKE_CPP_BIN"), root_ + "/bin/cpp.exe");
    if (cpp == preprocessor::real) copy_executable(built("CPP_EXE_BIN"), root_ + "/bin/cpp.exe");
}

sandbox::~sandbox()
{
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void sandbox::write(const std::string &path, const std::string &content) const
{
    fs::path full = path.rfind('/', 0) == 0 ? fs::path(path) : fs::path(work()) / path;
    if (full.has_parent_path()) fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
}

std::string sandbox::expand(const std::string &text) const
{
    std::string result = text;
    for (size_t at = 0; (at = result.find("$ROOT", at)) != std::string::npos; at += root_.size())
        result.replace(at, 5, root_);
    return result;
}

result sandbox::run_murex(const std::vector<std::string> &args, run_options options) const
{
    std::vector<std::string> argv{murex()};
    for (const auto &a : args) argv.push_back(expand(a));
    if (options.cwd.empty()) options.cwd = work();
    options.env.push_back("FAKE_CPP_ARGV=" + root_ + "/cpp.argv");
    options.env.push_back("FAKE_CPP_INPUT=" + root_ + "/cpp.input");
    return run(argv, options);
}

bool sandbox::cpp_started() const { return fs::exists(root_ + "/cpp.argv"); }

std::vector<std::string> sandbox::cpp_argv() const
{
    std::string raw = read_file(root_ + "/cpp.argv");
    std::vector<std::string> argv;
    for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1)
        argv.push_back(raw.substr(start, end - start));
    return argv;
}

std::string sandbox::cpp_input() const { return read_file(root_ + "/cpp.input"); }

std::string difference(const std::string &expected, const std::string &actual)
{
    if (expected == actual) return {};
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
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

}  // namespace murex_test

#include <gtest/gtest.h>

namespace murex_test {

const std::vector<std::string> not_started = {"<not started>"};

void check_cases(const std::vector<pipeline_case> &cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox box;
        for (const auto &[path, content] : c.files) box.write(box.expand(path), box.expand(content));
        run_options options;
        options.input = c.input;
        for (const auto &e : c.env) options.env.push_back(box.expand(e));
        result r = box.run_murex(c.args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, box.expand(c.err));
        if (c.cpp_argv == not_started) {
            EXPECT_FALSE(box.cpp_started());
            continue;
        }
        ASSERT_TRUE(box.cpp_started());
        if (!c.cpp_argv.empty()) {
            EXPECT_EQ(box.cpp_argv(), c.cpp_argv);
        }
        std::string diff = difference(box.expand(c.cpp_input), box.cpp_input());
        EXPECT_TRUE(diff.empty()) << diff;
    }
}

}  // namespace murex_test
