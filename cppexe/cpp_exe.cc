// cpp.exe: the preprocessor murex starts, put in front of GNU cpp. It keeps
// murex's side of the hand-over (src/common/handover.h), sets the mode that
// leaves FORTRAN text intact with the Fortran compiler's macros, and makes
// the command's status true: it waits for GNU cpp and for murex's producing
// process, and replaces the output and the dependency file only when both
// succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../src/common/child.h"
#include "../src/common/descriptor_io.h"
#include "../src/common/handover.h"
#include "../src/common/options.h"
#include "../src/common/replace_file.h"
#include "fortran_macros.h"

#ifndef HOST_CPP
#error "HOST_CPP must name the host C preprocessor"
#endif

namespace {

// Traditional mode keeps // and lone apostrophes as text, and C89 defines
// no __STDC_VERSION__, which gfortran lacks too; freestanding keeps
// the C library's predefines header out; and the compiler's own macros take
// the place of the C preprocessor's (found when murex was configured).
const char *const fortran_mode[] = {"-traditional-cpp", "-std=c89", "-ffreestanding", CPP_MODE_UNDEFINES nullptr};
const char *const compiler_macros[] = {FORTRAN_MACROS nullptr};
const char *const openmp_macros[] = {OPENMP_MACROS nullptr};

template <std::size_t n> constexpr std::size_t count(const char *const (&)[n]) { return n - 1; }

#ifdef HOST_CC1
// GNU cpp's driver does little but start cc1, at the cost of a program's
// start per file; cpp.exe starts cc1 itself, with the words the driver
// gives it, found and checked when murex was configured. Among them stand
// these, where the driver puts the options cpp.exe passes on.
const char comments_place[] = "-C", no_markers_place[] = "-P", include_dirs_place[] = "-I", macros_place[] = "-D";
#define CC1_COMMENTS comments_place
#define CC1_NO_MARKERS no_markers_place
#define CC1_INCLUDE_DIRS include_dirs_place
#define CC1_MACROS macros_place
#include "host_cc1.h"
const char *const cc1_words[] = {HOST_CC1_WORDS nullptr};
// -fopenmp's, which hold its macros and what the driver adds for it; empty
// when they could not be found or checked.
const char *const cc1_openmp_words[] = {HOST_CC1_OPENMP_WORDS nullptr};

// The user's option at i, when the driver hands it to cc1 as it stands: -C,
// -P, or -D, -U, -I and its word, which the driver makes a word of its own;
// or -fopenmp, which picks the words. Its letter ('o' for -fopenmp), or 0.
char plain_option(int i, int argc, char **argv)
{
    const char *a = argv[i];
    if (strcmp(a, "-fopenmp") == 0) return 'o';
    if (a[0] != '-' || !a[1] || !strchr("CPDUI", a[1])) return 0;
    if (a[1] == 'C' || a[1] == 'P') return a[2] ? 0 : a[1];
    const char *word = a[2] ? a + 2 : i + 1 < argc ? argv[i + 1] : "";
    return *word && strcmp(a, "-I-") != 0 ? a[1] : 0;
}

// cc1's arguments, when the driver would start the cc1 of the configured
// words with nothing but plain options: none that the driver itself reads,
// and nothing in the environment that points it to another cc1. Null
// otherwise, and when out of memory.
const char **cc1_arguments(int argc, char **argv)
{
    if (getenv("GCC_EXEC_PREFIX") || getenv("COMPILER_PATH")) return nullptr;
    std::size_t comments = 0, no_markers = 0, words = 0;
    bool openmp = false;
    for (int i = 1; i < argc; ++i) {
        if (is_output_pair(i, argc, argv)) {
            ++i;
            continue;
        }
        char letter = plain_option(i, argc, argv);
        if (!letter) return nullptr;
        comments += letter == 'C';
        no_markers += letter == 'P';
        openmp |= letter == 'o';
        if (letter != 'C' && letter != 'P' && letter != 'o') {
            words += 2;
            if (!argv[i][2]) ++i;
        }
    }
    const char *const *mode = openmp ? cc1_openmp_words : cc1_words;
    if (!*mode) return nullptr;
    std::size_t fixed = openmp ? count(cc1_openmp_words) : count(cc1_words);
    auto **args = static_cast<const char **>(malloc((2 + fixed + comments + no_markers + words) * sizeof(const char *)));
    if (!args) return nullptr;
    std::size_t n = 0;
    args[n++] = HOST_CC1;
    // Each of the user's options of the kinds given, as the driver gives it.
    auto add_options = [&](const char *kinds) {
        for (int i = 1; i < argc; ++i) {
            if (is_output_pair(i, argc, argv)) {
                ++i;
                continue;
            }
            char letter = plain_option(i, argc, argv);
            if (letter == 'o') continue;  // in the words
            bool separate = !argv[i][2];
            if (strchr(kinds, letter)) {
                static const char *const spelled[] = {"-C", "-P", "-D", "-U", "-I"};
                args[n++] = spelled[strchr("CPDUI", letter) - "CPDUI"];
                if (letter != 'C' && letter != 'P') args[n++] = separate ? argv[i + 1] : argv[i] + 2;
            }
            if (separate && letter != 'C' && letter != 'P') ++i;
        }
    };
    for (const char *const *word = mode; *word; ++word) {
        if (*word == comments_place)
            add_options("C");
        else if (*word == no_markers_place)
            add_options("P");
        else if (*word == include_dirs_place)
            add_options("I");
        else if (*word == macros_place)
            add_options("DU");
        else
            args[n++] = *word;
    }
    args[n] = nullptr;
    return args;
}
#endif

struct arguments {
    const char **cpp = nullptr;    // GNU cpp's; null when out of memory
    const char **cc1 = nullptr;    // cc1's, when cpp.exe may start it itself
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
    if (!args.cpp) return args;
    std::size_t n = 0;
    args.cpp[n++] = HOST_CPP;
    for (std::size_t i = 0; i < count(fortran_mode); ++i) args.cpp[n++] = fortran_mode[i];
    for (std::size_t i = 0; i < count(compiler_macros); ++i) args.cpp[n++] = compiler_macros[i];
    bool openmp = false;
    for (int i = 1; i < argc; ++i) openmp |= strcmp(argv[i], "-fopenmp") == 0;
    for (std::size_t i = 0; openmp && i < count(openmp_macros); ++i) args.cpp[n++] = openmp_macros[i];
    args.cpp[n++] = "-";
    for (int i = 1; i < argc; ++i) {
        if (find_murex_option(argv[i], nullptr).match.owns_next && i + 1 < argc) {
            args.cpp[n++] = argv[i];
            args.cpp[n++] = argv[++i];
        } else if (is_output_pair(i, argc, argv)) {
            args.output = argv[++i];
        } else {
            args.cpp[n++] = argv[i];
        }
    }
    args.cpp[n] = nullptr;
#ifdef HOST_CC1
    args.cc1 = cc1_arguments(argc, argv);
#endif
    return args;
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

// Both files are begun before GNU cpp starts, so that one that cannot be
// written fails the run at once. False, reported.
bool begin_outputs(outputs &files, const char *output, const handed_file &rule)
{
    if (output && !begin_replacement(files.output, output)) {
        fprintf(stderr, "cpp.exe: cannot write the output file %s: %s\n", output, strerror(errno));
        return false;
    }
    if (rule.path && !begin_replacement(files.dependencies, rule.path)) {
        fprintf(stderr, "Cannot write dependency file %s: %s\n", rule.path, strerror(errno));
        abandon(files);
        return false;
    }
    return true;
}

// A signal passed on ends this process once the children have ended.
void end_if_signalled(outputs &files)
{
    if (!ending_signal()) return;
    abandon(files);  // the producer, told too, ends with this process
    end_by_signal(ending_signal());
}

// GNU cpp over the pipe on standard input, its output copied onto output_fd.
struct cpp_run {
    bool ran = false;      // started and waited for; status is its own
    int status = 0;
    bool written = false;  // its output went out whole
    int write_error = 0;
};

// cc1 where cpp.exe may start it, else the driver, which also takes over
// from a cc1 that is gone (GCC upgraded since murex was configured). The
// program's path goes to started.
pid_t start_preprocessor(const arguments &args, const child_plan &plan, const char *&started)
{
#ifdef HOST_CC1
    if (args.cc1) {
        started = HOST_CC1;
        pid_t pid = start_child(HOST_CC1, const_cast<char *const *>(args.cc1), plan);
        if (pid >= 0 || errno != ENOENT) return pid;
    }
#endif
    started = HOST_CPP;
    return start_child(HOST_CPP, const_cast<char *const *>(args.cpp), plan);
}

cpp_run run_cpp(const arguments &args, int output_fd, outputs &files)
{
    cpp_run run;
    int through[2];
    if (pipe2(through, O_CLOEXEC) != 0) {
        perror("cpp.exe: pipe");
        return run;
    }
    child_plan plan;
    plan.stdout_fd = through[1];
    const char *started;
    pid_t cpp = start_preprocessor(args, plan, started);
    close(through[1]);
    if (cpp < 0) {
        close(through[0]);
        end_if_signalled(files);
        fprintf(stderr, "cpp.exe: cannot start the C preprocessor %s: %s\n", started, strerror(errno));
        return run;
    }
    // The pipe is GNU cpp's now: were it held open here, a producer would
    // block on it once GNU cpp has gone.
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        dup2(null, 0);
        close(null);
    }
    run.written = copy_output(through[0], output_fd);
    run.write_error = errno;
    close(through[0]);
    if (!wait_child(cpp, run.status)) {
        fprintf(stderr, "cpp.exe: cannot wait for the C preprocessor: %s\n", strerror(errno));
        return run;
    }
    run.ran = true;
    return run;
}

// murex's producing process, when it forked. False, reported: its text was
// not complete.
bool wait_for_producer(pid_t producer, const outputs &files)
{
    if (!producer) return true;
    int status;
    if (!wait_child(producer, status)) {
        fprintf(stderr, "cpp.exe: cannot wait for murex: %s\n", strerror(errno));
        return false;
    }
    if (succeeded(status)) return true;
    const char *kept = files.output.path && files.output.how != file_replacement::way::direct
                           ? "; the output is left as it was"
                           : "";
    if (WIFSIGNALED(status))
        fprintf(stderr, "cpp.exe: murex was killed by signal %d before its text was complete%s\n", WTERMSIG(status),
                kept);
    else
        fprintf(stderr, "cpp.exe: murex failed (status %d)%s\n", WEXITSTATUS(status), kept);
    return false;
}

// The dependency file first: a rule without its output only makes the next
// build do the work again. False, reported.
bool finish_outputs(outputs &files, const handed_file &rule, const char *output)
{
    if (files.dependencies.path &&
        (!copy_from_start(rule.fd, files.dependencies.fd) || !finish_replacement(files.dependencies))) {
        fprintf(stderr, "Cannot write dependency file %s: %s\n", rule.path, strerror(errno));
        abandon(files);
        return false;
    }
    if (files.output.path && !finish_replacement(files.output)) {
        fprintf(stderr, "cpp.exe: cannot replace the output file %s: %s\n", output, strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // A signal is passed on to the children and ends this process only once
    // they have ended and nothing of the run is left behind.
    catch_ending_signals();
    ignore_for_self(SIGXFSZ);  // a file over the size limit fails its write instead
    pid_t producer = take_producer();
    if (producer) watch_child(producer);
    // Held until the process ends, as everything the run refers to.
    static handed_file rule = take_dependency_file();
    static arguments args = cpp_arguments(argc, argv);
    if (!args.cpp) {
        fputs("cpp.exe: out of memory\n", stderr);
        return 1;
    }

    outputs files;
    if (!begin_outputs(files, args.output, rule)) return 1;
    cpp_run cpp = run_cpp(args, files.output.path ? files.output.fd : 1, files);
    end_if_signalled(files);
    if (!cpp.ran || !succeeded(cpp.status)) {
        // A producer still running then has nothing left to do: it ends
        // with this process.
        abandon(files);
        if (!cpp.ran) return 1;
        end_like(cpp.status);
    }
    bool complete = wait_for_producer(producer, files);
    end_if_signalled(files);
    if (!complete) {
        abandon(files);
        return 1;
    }
    if (!cpp.written) {
        const char *shown = args.output ? args.output : "(standard output)";
        fprintf(stderr, "cpp.exe: cannot write the output file %s: %s\n", shown, strerror(cpp.write_error));
        abandon(files);
        return 1;
    }
    return finish_outputs(files, rule, args.output) ? 0 : 1;
}
