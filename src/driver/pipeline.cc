// open_pipeout: splits murex into the preprocessor, which replaces the process
// the user started, and the producer that writes into its standard input.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/murex.h"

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

}  // namespace

int open_pipeout(const char *command, char *const argv[])
{
    int fds[2];
    if (pipe(fds) != 0) {
        int reason = errno;  // perror may change it, and the caller reports it too
        perror("pipe open failed in open_pipeout");
        errno = reason;
        return -1;
    }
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
        close(fds[0]);
        return fds[1];
    }

    close(fds[1]);
    if (dup2(fds[0], 0) < 0) {
        perror("failed to redirect stdin to pipe in open_pipeout");
        exit(1);
    }
    if (fds[0] != 0) close(fds[0]);
    if (const char *path = path_beside_self(command)) execv(path, argv);
    fputs("open_pipeout failed to exec ", stderr);
    perror(command);
    exit(1);
}

void finish_pipeout(int fd)
{
    // The work is done: the preprocessor's end no longer cuts it short.
    prctl(PR_SET_PDEATHSIG, 0);
    close(fd);
}
