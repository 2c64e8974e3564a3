// cpp.exe: the preprocessor murex starts, put in front of GNU cpp. It keeps
// murex's contract (standard input by default, "- OUT" names the output),
// sets the mode that leaves FORTRAN text intact, and makes the command's
// status true: murex's producing process is this process's child, so both
// it and GNU cpp are waited for, and the output is replaced only when both
// succeeded. Not part of murex.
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

#include "../src/common/files.h"
#include "../src/common/options.h"
#include "fortran_macros.h"

#ifndef HOST_CPP
#error "HOST_CPP must name the host C preprocessor"
#endif

extern char **environ;

namespace {

// Traditional mode keeps // and lone apostrophes as text; an ISO standard
// leaves unix, linux and i386 undefined, as they are ordinary FORTRAN
// names; freestanding keeps the C library's predefines header out.
const char *const fortran_mode[] = {"-traditional-cpp", "-std=c99", "-ffreestanding"};

// What gfortran -cpp predefines and GNU cpp does not, found when murex was
// configured; before the user's options, so that -U still removes one.
const char *const compiler_macros[] = {FORTRAN_MACROS nullptr};

char *temp_output = nullptr;

void remove_temp()
{
    if (temp_output) unlink(temp_output);
    free(temp_output);
    temp_output = nullptr;
}

// Interrupted, the half-written temporary file must not stay behind.
void on_signal(int sig)
{
    if (temp_output) unlink(temp_output);
    signal(sig, SIG_DFL);
    raise(sig);
}

[[noreturn]] void end_like(int status)
{
    remove_temp();
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        signal(sig, SIG_DFL);
        raise(sig);
        exit(128 + sig);
    }
    exit(WEXITSTATUS(status));
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Sends GNU cpp's output into a new file beside the output, unless the
// output is something other than a plain file, which is written directly.
const char *output_for_cpp(const char *output)
{
    struct stat st;
    bool exists = lstat(output, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return output;
    if (exists) {
        int fd = open(output, O_WRONLY | O_NOCTTY | O_CLOEXEC);  // GNU cpp would delete it
        if (fd < 0) {
            fprintf(stderr, "cpp.exe: cannot write the output file %s: %s\n", output, strerror(errno));
            exit(1);
        }
        close(fd);
    }
    char *temp = nullptr;
    int fd = create_beside(output, &temp);
    if (fd < 0) {
        // A writable output in a folder that takes no new file is written
        // in place, as GNU cpp alone would.
        if (exists) return output;
        fprintf(stderr, "cpp.exe: cannot create a file beside %s: %s\n", output, strerror(errno));
        exit(1);
    }
    close(fd);
    temp_output = temp;
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGHUP, on_signal);
    return temp;
}

// GNU cpp's arguments: the mode, the compiler's macros, the user's
// options, and the output murex named (behind "- ") as -o.
const char **cpp_arguments(int argc, char **argv, const char *&output)
{
    std::size_t room = 1 + sizeof fortran_mode / sizeof *fortran_mode +
                       sizeof compiler_macros / sizeof *compiler_macros + argc + 2;
    auto *args = static_cast<const char **>(malloc(room * sizeof(const char *)));
    if (!args) {
        fputs("cpp.exe: out of memory\n", stderr);
        exit(1);
    }
    std::size_t n = 0;
    args[n++] = HOST_CPP;
    for (const char *mode : fortran_mode) args[n++] = mode;
    for (const char *const *macro = compiler_macros; *macro; ++macro) args[n++] = *macro;
    output = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (takes_next_word(find_option(argv[i]), argv[i]) && i + 1 < argc) {
            args[n++] = argv[i];
            args[n++] = argv[++i];
        } else if (strcmp(argv[i], "-") == 0 && i == argc - 2) {
            output = argv[++i];  // GNU cpp would take a second name as a second input
        } else {
            args[n++] = argv[i];
        }
    }
    if (output) {
        args[n++] = "-o";
        args[n++] = output_for_cpp(output);
    }
    args[n] = nullptr;
    return args;
}

// Waits for GNU cpp and for every other child, murex's producing process.
// Ends like GNU cpp at once when it failed; returns the status of the first
// producer that failed, or 0.
int wait_for_both(pid_t cpp)
{
    int producer = 0;
    for (;;) {
        int status;
        pid_t done = waitpid(-1, &status, 0);
        if (done < 0) {
            if (errno == EINTR) continue;
            return producer;  // no child left
        }
        // A producer still running then has nothing left to do: it ends
        // with this process.
        if (done == cpp && !succeeded(status)) end_like(status);
        if (done != cpp && !succeeded(status) && !producer) producer = status;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const char *output;
    const char **args = cpp_arguments(argc, argv, output);
    pid_t cpp;
    int spawned = posix_spawn(&cpp, HOST_CPP, nullptr, nullptr, const_cast<char *const *>(args), environ);
    free(args);
    if (spawned != 0) {
        fprintf(stderr, "cpp.exe: cannot start the C preprocessor %s: %s\n", HOST_CPP, strerror(spawned));
        remove_temp();
        return 1;
    }
    // The pipe is GNU cpp's now: were it held open here, a producer would
    // block on it once GNU cpp has gone.
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        dup2(null, 0);
        close(null);
    }

    if (int producer = wait_for_both(cpp)) {
        const char *kept = temp_output ? "; the output is left as it was" : "";
        if (WIFSIGNALED(producer))
            fprintf(stderr, "cpp.exe: murex was killed by signal %d before its text was complete%s\n",
                    WTERMSIG(producer), kept);
        else
            fprintf(stderr, "cpp.exe: murex failed (status %d)%s\n", WEXITSTATUS(producer), kept);
        remove_temp();
        return 1;
    }
    if (temp_output && rename(temp_output, output) != 0) {
        fprintf(stderr, "cpp.exe: cannot replace the output file %s: %s\n", output, strerror(errno));
        remove_temp();
        return 1;
    }
    free(temp_output);
    return 0;
}
