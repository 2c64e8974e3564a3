// Runs murex the way a user would: in a fresh directory tree, with murex
// copied next to the cpp.exe a test chooses; compares bytes, and runs tables
// of cases as GoogleTest checks.
#ifndef MUREX_TESTS_HARNESS_H
#define MUREX_TESTS_HARNESS_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace murex_test {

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
    // Root reads everything, so runs that need permissions to hold drop to
    // nobody: this opens every folder of the tree to it and gives options
    // that run as nobody when the tests run as root.
    run_options unprivileged() const;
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

// argv run where no mount namespace can be made, as in a container whose
// seccomp refuses them: in a user namespace of its own that allows none.
// The first run of it shows whether this machine lets a test do that.
std::vector<std::string> without_namespaces(std::vector<std::string> argv);
bool namespaces_can_be_refused();

// The program's path along PATH, or "".
std::string along_path(const std::string &name);
// gfortran, then gfortran-11 and each flang that is installed (flang-new-19,
// flang-22), by path.
std::vector<std::string> fortran_compilers();
// GNU cpp as the cpp.exe in pid started it: cc1 itself, or the driver.
std::vector<pid_t> gnu_cpp_of(pid_t pid);

// Empty when equal; otherwise where the texts part, for a failure message.
std::string difference(const std::string &expected, const std::string &actual);

// One run of murex against the recording cpp.exe, and what it must give.
struct pipeline_case {
    std::string name;
    std::vector<std::string> args = {};
    std::string input = "";                                        // standard input
    std::vector<std::pair<std::string, std::string>> files = {};   // below work/
    std::optional<std::string> cpp_input = {};                     // what the preprocessor reads, when given
    std::vector<std::string> cpp_argv = {};                        // checked unless empty
    std::string err = "";
    int status = 0;
    std::vector<std::string> env = {};
    std::vector<std::pair<std::string, std::string>> written = {};  // files below work/ after the run
    std::string out = "";                                          // standard output
};

// The content of a written file that must not exist.
extern const std::string absent;

// The cpp_argv of a case in which no preprocessor may start.
extern const std::vector<std::string> not_started;

// Runs every case in its own sandbox; "$ROOT" in args, files, env and the
// expected texts stands for the sandbox's root.
void check_cases(const std::vector<pipeline_case> &cases);

}  // namespace murex_test

#endif
