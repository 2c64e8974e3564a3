// open_pipeout: the pipe to the preprocessor, which replaces the process the
// user started, and the producer that writes into its standard input. This
// file alone decides when to fork and when to become the preprocessor.
#include "pipeline.h"

#include "../common/handover.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A command name without a directory is looked for beside murex's own
// executable only: never in the working directory or along PATH, so a
// cpp.exe planted in a source tree cannot run, and an installed murex finds
// its preprocessor wherever it is started from.
char *path_beside_self(const char *command)
{
    static char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    if (n < 0) return nullptr;
    if (static_cast<size_t>(n) >= sizeof path) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    char *slash = static_cast<char *>(memrchr(path, '/', n));
    size_t dir_length = slash ? slash - path + 1 : 0;
    size_t command_size = strlen(command) + 1;
    if (dir_length + command_size > sizeof path) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(path + dir_length, command, command_size);
    return path;
}

text_writer pipe_writer;
const char *pending_command = nullptr;
char *const *pending_argv = nullptr;
int read_end = -1;
bool forked = false;

// Returns only when the command could not be started, reported.
void become_command()
{
    if (dup2(read_end, 0) < 0) {
        perror("failed to redirect stdin to pipe in open_pipeout");
        return;
    }
    if (read_end != 0) close(read_end);
    if (const char *path = path_beside_self(pending_command)) execv(path, pending_argv);
    fputs("open_pipeout failed to exec ", stderr);
    perror(pending_command);
}

// The pipe is full: someone must read it now. A child goes on writing; the
// process that the user started becomes the command, which waits for the
// child by the pid it is told. This runs inside a write, with the filter
// above it: where the process cannot go on, it ends here, for nothing above
// could take the failure back.
void fork_producer(text_writer &out)
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork failed in open_pipeout");
        exit(1);
    }
    if (pid == 0) {
        // The preprocessor's process waits for this one; if it ends first,
        // nothing will read what this one writes, so it ends too, even when
        // blocked on a FIFO.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        close(read_end);
        fcntl(out.fd, F_SETFL, 0);  // from now on a full pipe waits for its reader
        out.on_full = nullptr;
        forked = true;
        return;
    }
    close(out.fd);
    if (hand_over_producer(pid))
        become_command();
    else
        fputs("Cannot allocate memory\n", stderr);
    exit(1);
}

}  // namespace

// Most sources' text fits in the pipe: this process writes it there and
// then becomes the command, and no second process is needed. Only when the
// pipe fills does it fork.
text_writer *open_pipeout(const char *command, char *const argv[])
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        int reason = errno;  // perror may change it, and the caller reports it too
        perror("pipe open failed in open_pipeout");
        errno = reason;
        return nullptr;
    }
    // Room for the whole text of most sources, and little enough that a
    // parallel build stays far below a user's allowance for pipe buffers.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 18);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    pending_command = command;
    pending_argv = argv;
    read_end = fds[0];
    pipe_writer.fd = fds[1];
    pipe_writer.on_full = fork_producer;
    return &pipe_writer;
}

text_writer *open_null_sink()
{
    pipe_writer.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return pipe_writer.fd < 0 ? nullptr : &pipe_writer;
}

int finish_pipeout(bool failed)
{
    close(pipe_writer.fd);
    if (forked) {
        // The work is done: the preprocessor's end no longer cuts it short.
        prctl(PR_SET_PDEATHSIG, 0);
        return failed ? 1 : 0;
    }
    become_command();
    return 1;
}
