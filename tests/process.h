// Starts a built program as a shell would and reads what it writes: the
// process layer of the end-to-end tests, with no test framework in it.
#ifndef MUREX_TESTS_PROCESS_H
#define MUREX_TESTS_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace murex_test {

// Built programs, handed over by CTest through the environment.
std::string built(const char *variable);

struct result {
    std::string out, err;
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
};

// What the started process sets up before it runs the program. A failed
// step ends it with one of these statuses, which no program here uses.
enum setup_failure : int {
    cannot_open_stderr = 122,
    cannot_drop_root = 123,
    cannot_open_stdin = 124,
    cannot_set_file_limit = 125,
    cannot_enter_directory = 126,
    cannot_exec = 127,
};

// The unprivileged user a test runs as, so that file permissions hold.
constexpr unsigned nobody = 65534;

struct run_options {
    std::string input;                // standard input
    std::string cwd;
    std::vector<std::string> env;     // "NAME=value" on top of a clean environment
    long max_files = -1;              // RLIMIT_NOFILE, when set
    long max_file_size = -1;          // RLIMIT_FSIZE in bytes, when set
    std::string stdin_path;           // a file as standard input, in place of input
    int stdin_flags = 0;              // how stdin_path is opened (O_RDONLY)
    bool as_nobody = false;           // drop root, so that file permissions hold
    bool close_stderr = false;        // start it with descriptor 2 closed
    bool stderr_unread = false;       // standard error a pipe whose reader has gone
    std::string stderr_path;          // standard error into this file, in place of err
    std::vector<int> ignored_signals;  // started with these ignored, as nohup does
    std::function<void(pid_t)> while_running;  // run in a thread of its own beside the process
};

// Starts argv[0] and reads its output and error to their ends.
result run(const std::vector<std::string> &argv, const run_options &options);

std::string read_file(const std::string &path);

// The process ids of pid's children whose command name is comm.
std::vector<pid_t> children_named(pid_t pid, const std::string &comm);

}  // namespace murex_test

#endif
