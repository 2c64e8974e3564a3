// Starting, watching and waiting for children, for cpp.exe and murex-fc.
// The handlers only record and pass on; whoever waits decides what follows.
#include "child.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

extern char **environ;

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// cpp.exe waits for GNU cpp and murex's producer; murex-fc for the compiler.
volatile pid_t children[2];
volatile sig_atomic_t caught = 0;
void (*childless_clean_up)() = nullptr;

// The signals this process set to be ignored for itself, which its
// children get back as they were.
sigset_t ignored_for_self;
bool ignored_for_self_made = false;

void pass_on(int sig)
{
    caught = sig;
    for (pid_t pid : children)
        if (pid > 0) kill(pid, sig);
    if (childless_clean_up) {
        childless_clean_up();
        end_by_signal(sig);
    }
}

bool was_ignored(int sig)
{
    struct sigaction old;
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void add_child(pid_t pid)
{
    for (volatile pid_t &slot : children)
        if (slot == 0) {
            slot = pid;
            return;
        }
}

void drop_child(pid_t pid)
{
    for (volatile pid_t &slot : children)
        if (slot == pid) slot = 0;
}

void block_ending_signals(int how, sigset_t *old)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals) sigaddset(&set, sig);
    sigprocmask(how, &set, old);
}

}  // namespace

void catch_ending_signals(void (*when_childless)())
{
    childless_clean_up = when_childless;
    for (int sig : ending_signals) {
        if (was_ignored(sig)) continue;
        struct sigaction action{};
        action.sa_handler = pass_on;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

int ending_signal() { return caught; }

void ignore_for_self(int sig)
{
    if (!ignored_for_self_made) {
        sigemptyset(&ignored_for_self);
        ignored_for_self_made = true;
    }
    if (was_ignored(sig)) return;
    signal(sig, SIG_IGN);
    sigaddset(&ignored_for_self, sig);
}

void watch_child(pid_t pid)
{
    sigset_t old;
    block_ending_signals(SIG_BLOCK, &old);
    add_child(pid);
    if (caught) kill(pid, caught);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

pid_t start_child(const char *path, char *const argv[], const child_plan &plan)
{
    // Blocked from before the last look at caught until the pid is known, so
    // that a signal either stops the start or reaches the child.
    sigset_t old;
    block_ending_signals(SIG_BLOCK, &old);
    if (caught) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        errno = EINTR;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (plan.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, plan.stdin_fd, 0);
    if (plan.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, plan.stdout_fd, 1);
    if (plan.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, plan.stderr_fd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &old);
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (ignored_for_self_made) {
        posix_spawnattr_setsigdefault(&attributes, &ignored_for_self);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!failed) add_child(pid);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (failed) {
        errno = failed;
        return -1;
    }
    return pid;
}

bool wait_child(pid_t pid, int &status)
{
    pid_t got;
    while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    drop_child(pid);
    return got == pid;
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

void end_like(int status)
{
    if (WIFSIGNALED(status)) end_by_signal(WTERMSIG(status));
    exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

void end_by_signal(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    exit(128 + sig);
}
