// Runs built programs the way a user would: in a fresh directory tree, with
// murex copied next to the cpp.exe a test chooses, and compares bytes.
#ifndef MUREX_TESTS_HARNESS_H
#define MUREX_TESTS_HARNESS_H

#include <string>
#include <utility>
#include <vector>

namespace murex_test {

// Built programs, handed over by CTest through the environment.
std::string built(const char *variable);

struct result {
    std::string out, err;
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;
};

struct run_options {
    std::string input;                // standard input
    std::string cwd;
    std::vector<std::string> env;     // "NAME=value" on top of a clean environment
    long max_files = -1;              // RLIMIT_NOFILE, when set
    std::string stdin_path;           // a file as standard input, in place of input
    bool as_nobody = false;           // drop root, so that file permissions hold
};

// Starts argv[0] and reads its output and error to their ends.
result run(const std::vector<std::string> &argv, const run_options &options);

enum class preprocessor { none, fake, real };

// A temporary tree: bin/ holds murex and the chosen cpp.exe, work/ is the
// working directory. Removed when the sandbox goes.
class sandbox {
public:
    explicit sandbox(preprocessor cpp = preprocessor::fake);
    ~sandbox();
    sandbox(const sandbox &) = delete;
    sandbox &operator=(const sandbox &) = delete;

    const std::string &root() const { return root_; }
    std::string work() const { return root_ + "/work"; }
    std::string murex() const { return root_ + "/bin/murex"; }
    // Writes a file below work/ (or at an absolute path), making its folders.
    void write(const std::string &path, const std::string &content) const;
    // "$ROOT" in a text stands for the sandbox's root.
    std::string expand(const std::string &text) const;

    // Runs murex with the fake preprocessor recording into the sandbox.
    result run_murex(const std::vector<std::string> &args, run_options options) const;
    bool cpp_started() const;
    std::vector<std::string> cpp_argv() const;
    std::string cpp_input() const;

private:
    std::string root_;
};

std::string read_file(const std::string &path);

// Empty when equal; otherwise where the texts part, for a failure message.
std::string difference(const std::string &expected, const std::string &actual);

}  // namespace murex_test

#endif

namespace murex_test {

// One run of murex against the recording cpp.exe, and what it must give.
struct pipeline_case {
    std::string name;
    std::vector<std::string> args;
    std::string input;                                        // standard input
    std::vector<std::pair<std::string, std::string>> files;   // below work/
    std::string cpp_input;                                    // what the preprocessor reads
    std::vector<std::string> cpp_argv = {};                   // checked unless empty
    std::string err = "";
    int status = 0;
    std::vector<std::string> env = {};
};

// The cpp_argv of a case in which no preprocessor may start.
extern const std::vector<std::string> not_started;

// Runs every case in its own sandbox; "$ROOT" in args, files, env and the
// expected texts stands for the sandbox's root.
void check_cases(const std::vector<pipeline_case> &cases);

}  // namespace murex_test
