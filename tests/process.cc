// Process running for the end-to-end tests.
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace murex_test {

// An empty value counts as unset, so a caller never gets an empty path back.
std::string built(const char *variable)
{
    const char *value = getenv(variable);
    if (!value || !*value) throw std::runtime_error(std::string(variable) + " is not set; run the tests through ctest");
    return value;
}

namespace {

// The environment murex is run in: the caller's, less anything that would
// change what it does, and less what extra sets anew (a program would find
// the caller's value first).
std::vector<std::string> clean_environment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (entry.rfind("INCLUDE=", 0) == 0 || entry.rfind("FAKE_CPP_", 0) == 0) continue;
        // The name keeps its "=", so that an extra "PATH=/bin" replaces "PATH=/usr/bin" but leaves
        // "PATHS=x" alone.
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto &x : extra) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Lays strings out as execve wants them, ended by a null pointer. The pointers borrow from
// strings, which must outlive them and stay unchanged.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (auto &s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

result run(const std::vector<std::string> &argv, const run_options &options)
{
    // A program that ends before it has read all its input is a result to
    // check, not the end of the test: the write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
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
            int file = open(options.stdin_path.c_str(), options.stdin_flags, 0644);
            if (file < 0) _exit(cannot_open_stdin);
            dup2(file, 0);
            close(file);
        } else {
            dup2(in[0], 0);
        }
        dup2(out[1], 1);
        if (!options.stderr_path.empty()) {
            int file = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0) _exit(cannot_open_stderr);
            dup2(file, 2);
            close(file);
        } else {
            dup2(err[1], 2);
        }
        // A copy of in[1] kept here would stop the program from ever seeing the end of its own
        // standard input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        close_range(3, ~0U, 0);  // only what a shell would hand over
        // An ignored signal stays ignored across execve, so the SIG_IGN set above is undone first.
        // The caller's list comes after it and may name SIGPIPE again.
        signal(SIGPIPE, SIG_DFL);
        for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
        // The redirections above are already open, so their relative paths start from the caller's
        // directory, while a relative argv[0] starts from cwd.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(cannot_enter_directory);
        if (options.max_files >= 0) {
            rlimit limit{static_cast<rlim_t>(options.max_files), static_cast<rlim_t>(options.max_files)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(cannot_set_file_limit);
        }
        if (options.max_file_size >= 0) {
            rlimit limit{static_cast<rlim_t>(options.max_file_size), static_cast<rlim_t>(options.max_file_size)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(cannot_set_file_limit);
        }
        // The group goes first: once the user is dropped, the process may no longer change its
        // group.
        if (options.as_nobody && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(cannot_drop_root);
        if (options.close_stderr) close(2);
        int unread[2];
        if (options.stderr_unread && pipe(unread) == 0) {
            // With the read end gone before the program starts, its first write to standard error
            // raises SIGPIPE, or fails with EPIPE where that is ignored.
            close(unread[0]);
            dup2(unread[1], 2);
            close(unread[1]);
        }
        // There is no PATH search, so argv[0] must be a path. execve returns only when it fails.
        execve(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        _exit(cannot_exec);
    }
    // The parent gives up the child's ends. Holding out[1] or err[1] would keep the reads below
    // from ever reaching an end, and holding in[0] would keep a write from failing once the child
    // has gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::thread beside;
    // The callback gets a thread of its own so that the loop below keeps draining the pipes while
    // it waits or sends signals.
    if (options.while_running) beside = std::thread(options.while_running, pid);

    result r;
    size_t written = 0;
    int to_child = in[1];
    if (!options.stdin_path.empty() || options.input.empty()) {
        close(to_child);
        to_child = -1;
    } else {
        // A blocking write of more than the pipe has room for could wait on a child that is itself
        // waiting for its output to be read.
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
                // One write may take only part: of 100000 bytes, a pipe that takes 65536 leaves
                // 34464 for a later round.
                ssize_t k = write(to_child, options.input.data() + written, options.input.size() - written);
                if (k > 0) written += k;
                // Any other error, such as EPIPE, counts as all written, so that the descriptor is
                // closed just below.
                if (k < 0 && errno != EAGAIN) written = options.input.size();
                if (written == options.input.size()) {
                    close(to_child);
                    to_child = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t k = read(fds[i].fd, buffer, sizeof buffer);
            // A reference, so that setting -1 below takes the stream out of the next poll.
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
    if (beside.joinable()) beside.join();
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

// A file that cannot be opened reads as empty, with no error.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<pid_t> children_named(pid_t pid, const std::string &comm)
{
    std::vector<pid_t> found;
    std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::istringstream children(read_file(task));
    for (pid_t child; children >> child;) {
        std::string name = read_file("/proc/" + std::to_string(child) + "/comm");
        // The kernel ends comm with a newline and cuts it to 15 characters, so a longer name never
        // matches. A child that has gone meanwhile reads as empty and is passed over.
        if (name == comm + "\n") found.push_back(child);
    }
    return found;
}

}  // namespace murex_test
