// The process edge of cpp.exe and murex-fc: a program started and waited for
// by its pid, the signals that end a build passed on to it, and this process
// ending as it ended. A signal that was ignored when this program started
// stays ignored, here and in every program it starts (GNU make's and nohup's
// convention).
#ifndef MUREX_CHILD_H
#define MUREX_CHILD_H

#include <sys/types.h>

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and every other signal whose default ends
// a process (SIGUSR1, SIGALRM, SIGABRT, a SIGSEGV sent by kill ...): each is
// passed on to the children and recorded, and the caller ends by it once
// they have ended. A process that gives when_childless ends at once when no
// child runs: the handler runs it, which must be async-signal-safe, and ends
// the process by the signal. A fault of this process's own ends it at once
// too, after when_childless.
void catch_ending_signals(void (*when_childless)() = nullptr);
// From now on an ending signal is only recorded, even with no child: for
// work that must finish once begun.
void defer_ending_signals();
// SIGPIPE and SIGXFSZ, unless ignored, end the process as by default, but
// after when_childless has run.
void clean_up_on_write_signals();
// The one that came, or 0.
int ending_signal();

// This process ignores sig for itself (its writes fail instead: SIGPIPE,
// SIGXFSZ); the programs it starts get it as this program got it.
void ignore_for_self(int sig);

// A child this process did not start but must pass signals on to and wait
// for: cpp.exe's producer, which murex forked before it became cpp.exe.
void watch_child(pid_t pid);

struct child_plan {
    int stdin_fd = -1;   // the child's standard input, or -1 for ours
    int stdout_fd = -1;  // its standard output, or -1 for ours
    int stderr_fd = -1;  // its standard error, or -1 for ours
};
// Starts the program at path, which ends should this process be killed.
// Its pid, or -1 with errno: the start failed (E2BIG for too long a command
// line), or an ending signal came first (EINTR), when nothing is started.
pid_t start_child(const char *path, char *const argv[], const child_plan &plan);
// Waits for exactly pid, through interruptions. False with errno when the
// wait failed; status is then unknown.
bool wait_child(pid_t pid, int &status);

bool succeeded(int status);  // exited with 0
// Ends as a child with this wait status ended: an exit status passes as it
// is, a death by signal is raised again, with no core file of its own.
[[noreturn]] void end_like(int status);
// own_core false: a child died of sig too, and its core file is the one
// to keep.
[[noreturn]] void end_by_signal(int sig, bool own_core = true);

#endif
