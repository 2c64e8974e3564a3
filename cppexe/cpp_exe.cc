// cpp.exe: the preprocessor murex starts, put in front of GNU cpp. It keeps
// murex's contract (standard input by default, "- OUT" names the output),
// sets the mode that leaves FORTRAN text intact with the Fortran compiler's
// macros, and makes the command's status true: it waits for GNU cpp and for
// murex's producing process, and replaces the output and the dependency file
// only when both succeeded. Not part of murex.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../src/common/descriptor_io.h"
#include "../src/common/options.h"
#include "../src/common/replace_file.h"
#include "fortran_macros.h"

#ifndef HOST_CPP
#error "HOST_CPP must name the host C preprocessor"
#endif

extern char **environ;

namespace {

// Traditional mode keeps // and lone apostrophes as text, and C89 defines
// no __STDC_VERSION__, which gfortran lacks too; freestanding keeps
// the C library's predefines header out; and the compiler's own macros take
// the place of the C preprocessor's (found when murex was configured).
const char *const fortran_mode[] = {"-traditional-cpp", "-std=c89", "-ffreestanding", CPP_MODE_UNDEFINES nullptr};
const char *const compiler_macros[] = {FORTRAN_MACROS nullptr};
const char *const openmp_macros[] = {OPENMP_MACROS nullptr};

template <std::size_t n> constexpr std::size_t count(const char *const (&)[n]) { return n - 1; }

// The processes this one started, by pid: a terminating signal is passed on
// to them, and they are waited for before this process ends by it.
volatile pid_t children[2];
volatile sig_atomic_t ending_signal = 0;

void pass_signal_on(int sig)
{
    ending_signal = sig;
    for (pid_t pid : children)
        if (pid > 0) kill(pid, sig);
}

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void end_by_signal(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    exit(128 + sig);
}

// A status as the command's own: an exit status passes as it is, a death
// by signal is raised again.
[[noreturn]] void end_like(int status)
{
    if (WIFSIGNALED(status)) end_by_signal(WTERMSIG(status));
    exit(WEXITSTATUS(status));
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

int wait_for(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 0;  // not ours after all: nothing to wait for
    return status;
}

struct arguments {
    const char **cpp = nullptr;    // GNU cpp's
    const char *output = nullptr;  // behind murex's "- "
};

// GNU cpp's arguments: the mode, the compiler's macros and the input "-"
// first, so that no user option can take one of them as its word (one that
// lacks its word makes GNU cpp fail instead), then the user's options.
arguments cpp_arguments(int argc, char **argv)
{
    std::size_t room = 2 + count(fortran_mode) + count(compiler_macros) + count(openmp_macros) + argc;
    arguments args;
    args.cpp = static_cast<const char **>(malloc(room * sizeof(const char *)));
    if (!args.cpp) {
        fputs("cpp.exe: out of memory\n", stderr);
        exit(1);
    }
    std::size_t n = 0;
    args.cpp[n++] = HOST_CPP;
    for (std::size_t i = 0; i < count(fortran_mode); ++i) args.cpp[n++] = fortran_mode[i];
    for (std::size_t i = 0; i < count(compiler_macros); ++i) args.cpp[n++] = compiler_macros[i];
    bool openmp = false;
    for (int i = 1; i < argc; ++i) openmp |= strcmp(argv[i], "-fopenmp") == 0;
    for (std::size_t i = 0; openmp && i < count(openmp_macros); ++i) args.cpp[n++] = openmp_macros[i];
    args.cpp[n++] = "-";
    for (int i = 1; i < argc; ++i) {
        if (takes_next_word(find_option(argv[i]), argv[i]) && i + 1 < argc) {
            args.cpp[n++] = argv[i];
            args.cpp[n++] = argv[++i];
        } else if (strcmp(argv[i], "-") == 0 && i == argc - 2) {
            args.output = argv[++i];
        } else {
            args.cpp[n++] = argv[i];
        }
    }
    args.cpp[n] = nullptr;
    return args;
}

// What murex hands over through the environment, taken out of it so that
// GNU cpp does not see it: "PID" of its producing process, and "FD PATH" of
// the dependency rule it wrote.
pid_t take_producer()
{
    const char *value = getenv("MUREX_PRODUCER");
    pid_t pid = value ? static_cast<pid_t>(atol(value)) : 0;
    unsetenv("MUREX_PRODUCER");
    return pid;
}

struct handed_file {
    int fd = -1;
    char *path = nullptr;
};

handed_file take_dependency_file()
{
    handed_file file;
    if (const char *value = getenv("MUREX_DEPENDENCY_FILE")) {
        char *end;
        long fd = strtol(value, &end, 10);
        if (end != value && *end == ' ' && fcntl(static_cast<int>(fd), F_GETFD) >= 0) {
            file.fd = static_cast<int>(fd);
            file.path = strdup(end + 1);
        }
    }
    unsetenv("MUREX_DEPENDENCY_FILE");
    return file;
}

bool starts_with(const char *line, const char *end, const char *prefix)
{
    std::size_t length = strlen(prefix);
    return static_cast<std::size_t>(end - line) >= length && memcmp(line, prefix, length) == 0;
}

// GNU cpp reads the text from a pipe, so its output begins by naming
// "<stdin>". A compiler that reads the output names its unit after the
// first marker, so these lines name the source, as gfortran -cpp -E writes
// them: "# 1 "main.F90"", "# 1 "<built-in>"", "# 1 "<command-line>"",
// "# 1 "main.F90"". murex's own first marker, which follows them, gives the
// name (empty for standard input, which keeps "<stdin>").
struct head {
    enum { incomplete, none, found } state = incomplete;
    const char *lines[16];   // GNU cpp's, up to and including "# 1 "<stdin>""
    std::size_t count = 0;
    const char *name = nullptr;
    std::size_t name_length = 0;
    std::size_t length = 0;  // through murex's marker
};

head find_head(const char *block, std::size_t length, bool at_end)
{
    head h;
    const char *end = block + length;
    for (const char *p = block;;) {
        const char *newline = static_cast<const char *>(memchr(p, '\n', end - p));
        if (!newline) {
            if (at_end) h.state = head::none;
            return h;
        }
        if (!starts_with(p, newline, "# ") || (h.count == 0 && !starts_with(p, end, "# 0 \"<stdin>\"\n"))) {
            h.state = head::none;
            return h;
        }
        if (h.count > 0 && starts_with(h.lines[h.count - 1], end, "# 1 \"<stdin>\"\n")) {
            if (!starts_with(p, newline, "# 1 \"") || newline[-1] != '"' || newline - p < 6) {
                h.state = head::none;
                return h;
            }
            h.name = p + 5;
            h.name_length = newline - 1 - h.name;
            if (h.name_length == 0) {
                h.name = "<stdin>";
                h.name_length = 7;
            }
            h.length = newline + 1 - block;
            h.state = head::found;
            return h;
        }
        if (h.count == sizeof h.lines / sizeof *h.lines) {
            h.state = head::none;
            return h;
        }
        h.lines[h.count++] = p;
        p = newline + 1;
    }
}

bool write_head(int to, const head &h)
{
    for (std::size_t i = 0; i < h.count; ++i) {
        const char *at = h.lines[i] + 2;
        const char *line_end = strchr(at, '\n') + 1;
        std::size_t digits = strspn(at, "0123456789");
        bool zero = digits == 1 && at[0] == '0';
        if (!write_all(to, "# ", 2) || !write_all(to, zero ? "1" : at, zero ? 1 : digits)) return false;
        at += digits;
        if (starts_with(at, line_end, " \"<stdin>\"")) {
            if (!write_all(to, " \"", 2) || !write_all(to, h.name, h.name_length) || !write_all(to, "\"", 1))
                return false;
            at += 10;
        }
        if (!write_all(to, at, line_end - at)) return false;
    }
    return true;
}

// GNU cpp's output onto the output, with its head rewritten. Reads to the
// end even when a write fails, so that GNU cpp is never left blocked.
bool copy_output(int from, int to)
{
    static char block[1 << 16];
    std::size_t length = 0;
    ssize_t n = 1;
    head h;
    // The head is a few short lines, nearly always in the first read.
    while (h.state == head::incomplete) {
        n = read_some(from, block + length, 4096 - length);
        if (n > 0) length += n;
        h = find_head(block, length, n <= 0 || length == 4096);
    }
    int reason = 0;
    bool ok = h.state != head::found || write_head(to, h);
    std::size_t taken = h.state == head::found ? h.length : 0;
    ok = ok && write_all(to, block + taken, length - taken);
    if (!ok) reason = errno;
    // The rest moves between the pipe and the output inside the kernel,
    // where the output takes it so.
    while (ok && n > 0 && (n = splice(from, nullptr, to, nullptr, 1 << 20, SPLICE_F_MOVE)) != 0) {
        if (n > 0 || errno == EINTR) continue;
        if (errno != EINVAL) {
            ok = false;
            reason = errno;
        }
        n = 1;
        break;
    }
    while (n > 0 && (n = read_some(from, block, sizeof block)) > 0)
        if (ok && !write_all(to, block, n)) {
            ok = false;
            reason = errno;
        }
    errno = reason;
    return ok;
}

void block_ending_signals(int how)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals) sigaddset(&set, sig);
    sigprocmask(how, &set, nullptr);
}

// GNU cpp, reading the pipe on standard input and writing onto output_to.
// Its pid, or 0 on failure, reported.
pid_t start_cpp(const char *const *args, int output_to)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output_to, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : ending_signals) sigaddset(&defaults, sig);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, HOST_CPP, &actions, &attributes, const_cast<char *const *>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        fprintf(stderr, "cpp.exe: cannot start the C preprocessor %s: %s\n", HOST_CPP, strerror(failed));
        return 0;
    }
    return pid;
}

// What this run replaces; one that was never begun, or is finished, is
// empty, and abandoning it does nothing.
struct outputs {
    file_replacement output, dependencies;
};

void abandon(outputs &files)
{
    abandon_replacement(files.output);
    abandon_replacement(files.dependencies);
}

// A signal passed on ends this process once the children have ended.
void end_if_signalled(outputs &files)
{
    if (!ending_signal) return;
    abandon(files);  // the producer, told too, ends with this process
    end_by_signal(ending_signal);
}

}  // namespace

int main(int argc, char **argv)
{
    // A signal is passed on to the children and ends this process only once
    // they have ended and nothing of the run is left behind.
    block_ending_signals(SIG_BLOCK);
    for (int sig : ending_signals) signal(sig, pass_signal_on);
    signal(SIGXFSZ, SIG_IGN);  // a file over the size limit fails its write instead

    children[0] = take_producer();
    // Held until the process ends, as everything the run refers to.
    static handed_file rule = take_dependency_file();
    static arguments args = cpp_arguments(argc, argv);

    outputs files;
    int output_fd = 1;
    if (args.output) {
        if (!begin_replacement(files.output, args.output)) {
            fprintf(stderr, "cpp.exe: cannot write the output file %s: %s\n", args.output, strerror(errno));
            return 1;
        }
        output_fd = files.output.fd;
    }
    if (rule.path) {
        if (!begin_replacement(files.dependencies, rule.path)) {
            fprintf(stderr, "Cannot write dependency file %s: %s\n", rule.path, strerror(errno));
            abandon(files);
            return 1;
        }
    }

    int through[2];
    if (pipe2(through, O_CLOEXEC) != 0) {
        perror("cpp.exe: pipe");
        abandon(files);
        return 1;
    }
    pid_t cpp = start_cpp(args.cpp, through[1]);
    close(through[1]);
    if (!cpp) {
        abandon(files);
        return 1;
    }
    children[1] = cpp;
    block_ending_signals(SIG_UNBLOCK);
    if (ending_signal) pass_signal_on(ending_signal);
    // The pipe is GNU cpp's now: were it held open here, a producer would
    // block on it once GNU cpp has gone.
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        dup2(null, 0);
        close(null);
    }

    bool written = copy_output(through[0], output_fd);
    int write_error = errno;
    close(through[0]);
    int cpp_status = wait_for(cpp);
    children[1] = 0;
    end_if_signalled(files);
    if (!succeeded(cpp_status)) {
        // A producer still running then has nothing left to do: it ends
        // with this process.
        abandon(files);
        end_like(cpp_status);
    }
    int producer_status = children[0] > 0 ? wait_for(children[0]) : 0;
    children[0] = 0;
    end_if_signalled(files);
    const char *kept = files.output.path && files.output.how != file_replacement::way::direct
                           ? "; the output is left as it was"
                           : "";
    if (!succeeded(producer_status)) {
        if (WIFSIGNALED(producer_status))
            fprintf(stderr, "cpp.exe: murex was killed by signal %d before its text was complete%s\n",
                    WTERMSIG(producer_status), kept);
        else
            fprintf(stderr, "cpp.exe: murex failed (status %d)%s\n", WEXITSTATUS(producer_status), kept);
        abandon(files);
        return 1;
    }
    if (!written) {
        fprintf(stderr, "cpp.exe: cannot write the output file %s: %s\n", args.output ? args.output : "(standard output)",
                strerror(write_error));
        abandon(files);
        return 1;
    }
    // The dependency file first: a rule without its output only makes the
    // next build do the work again.
    if (files.dependencies.path &&
        (!copy_from_start(rule.fd, files.dependencies.fd) || !finish_replacement(files.dependencies))) {
        fprintf(stderr, "Cannot write dependency file %s: %s\n", rule.path, strerror(errno));
        abandon(files);
        return 1;
    }
    if (files.output.path) {
        if (!finish_replacement(files.output)) {
            fprintf(stderr, "cpp.exe: cannot replace the output file %s: %s\n", args.output, strerror(errno));
            return 1;
        }
    }
    return 0;
}
