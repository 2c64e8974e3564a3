/*
 * Runs a program with the chosen output stream on a pipe and the other on /dev/null, gathers what
 * it prints, then reaps it. start_child and wait_child handle the process and read_to_end the
 * pipe. The first failure's errno is kept in failed across the closes.
 */
#include "child_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "child.h"
#include "descriptor_io.h"

bool read_child_output(const char *path, char *const argv[], const output_plan &plan, growing_text &out,
                       int &status)
{
    int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (quiet < 0) return false;
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0) {
        int failed = errno;
        close(quiet);
        errno = failed;
        return false;
    }
    child_plan child;
    child.stdin_fd = plan.stdin_fd >= 0 ? plan.stdin_fd : quiet;
    child.stdout_fd = plan.stream == 1 ? answer[1] : quiet;
    child.stderr_fd = plan.stream == 2 ? answer[1] : quiet;
    pid_t pid = start_child(path, argv, child);
    int failed = errno;
    // With this copy of the write end open, read_to_end would never see the pipe's end.
    close(answer[1]);
    close(quiet);
    bool ok = pid >= 0 && read_to_end(answer[0], out);
    if (pid >= 0 && !ok) failed = out.failed ? ENOMEM : errno;
    close(answer[0]);
    // Waited for even when the reading failed: no child is left behind.
    if (pid >= 0 && !wait_child(pid, status)) {
        ok = false;
        failed = errno;
    }
    if (!ok) errno = failed;
    return ok;
}
