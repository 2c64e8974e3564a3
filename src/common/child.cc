// Starting, watching and waiting for children, for cpp.exe and murex-fc.
// The handlers only record and pass on; whoever waits decides what follows.
#include "child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

extern char **environ;

namespace {

// Every signal whose default ends a process, but SIGKILL and SIGSTOP's kin,
// which none may handle, and the write signals below.
constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSYS,  SIGTRAP,
                                  SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};
constexpr int write_signals[] = {SIGPIPE, SIGXFSZ};

// cpp.exe waits for GNU cpp and murex's producer; murex-fc for the compiler.
volatile pid_t children[2];
volatile sig_atomic_t caught = 0;
void (*volatile clean_up)() = nullptr;
volatile sig_atomic_t at_once = 0;  // an ending signal with no child ends the process in the handler

// The signals this process handles, which a child must not handle between
// fork and exec.
sigset_t handled;

// The signals this process set to be ignored for itself, which its
// children get back as they were.
sigset_t ignored_for_self;
bool ignored_for_self_made = false;

bool childless()
{
    for (pid_t pid : children)
        if (pid > 0) return false;
    return true;
}

// A fault of this process's own, not a signal sent to it: returning would
// run the faulting instruction again.
bool is_own_fault(int sig, const siginfo_t *info)
{
    bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
    return fault && info && info->si_code > 0;
}

void pass_on(int sig, siginfo_t *info, void *)
{
    if (is_own_fault(sig, info)) {
        if (clean_up) clean_up();
        end_by_signal(sig);
    }
    caught = sig;
    for (pid_t pid : children)
        if (pid > 0) kill(pid, sig);
    if (at_once && childless()) {
        if (clean_up) clean_up();
        end_by_signal(sig);
    }
}

// The write failed by a signal whose default would end the process with
// its work left behind.
void end_after_clean_up(int sig, siginfo_t *, void *)
{
    if (clean_up) clean_up();
    end_by_signal(sig);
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

// No handler interrupts another: the clean-up runs once.
void handle(int sig, void (*handler)(int, siginfo_t *, void *))
{
    if (was_ignored(sig)) return;
    struct sigaction action{};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int other : ending_signals) sigaddset(&action.sa_mask, other);
    for (int other : write_signals) sigaddset(&action.sa_mask, other);
    if (sigaction(sig, &action, nullptr) != 0) return;
    static bool handled_made = false;
    if (!handled_made) {
        sigemptyset(&handled);
        handled_made = true;
    }
    sigaddset(&handled, sig);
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
    clean_up = when_childless;
    at_once = when_childless != nullptr;
    for (int sig : ending_signals) handle(sig, pass_on);
}

void defer_ending_signals() { at_once = 0; }

void clean_up_on_write_signals()
{
    for (int sig : write_signals) handle(sig, end_after_clean_up);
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

namespace {

// The child's side of start_child, between fork and exec: only
// async-signal-safe calls. Returns only on failure, with errno.
void become_child(const char *path, char *const argv[], const child_plan &plan, pid_t parent, const sigset_t &mask)
{
    // The handlers are this process's: until exec replaces them, a signal
    // would run them in the child.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&handled, sig) == 1 || (ignored_for_self_made && sigismember(&ignored_for_self, sig) == 1))
            signal(sig, SIG_DFL);
    int wanted[3] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd};
    for (int fd = 0; fd < 3; ++fd) {
        if (wanted[fd] < 0) continue;
        // dup2 onto itself would keep close-on-exec.
        if (wanted[fd] == fd ? fcntl(fd, F_SETFD, 0) != 0 : dup2(wanted[fd], fd) != fd) return;
    }
    // A compiler whose caller was killed would run on and write its output
    // for a run that has failed. SIGTERM lets it remove its own temporary
    // files; one that started with SIGTERM ignored gets SIGKILL.
    if (prctl(PR_SET_PDEATHSIG, was_ignored(SIGTERM) ? SIGKILL : SIGTERM) != 0) return;
    // The parent may have died before the prctl.
    if (getppid() != parent) _exit(127);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execve(path, argv, environ);
}

}  // namespace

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
    // The child reports a failed exec through this pipe, which a successful
    // exec closes empty.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int failed = errno;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        errno = failed;
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        become_child(path, argv, plan, parent, old);
        int failed = errno;
        while (write(report[1], &failed, sizeof failed) < 0 && errno == EINTR) {
        }
        _exit(127);
    }
    int failed = pid < 0 ? errno : 0;
    close(report[1]);
    if (pid > 0) {
        ssize_t n;
        while ((n = read(report[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
        }
        if (n != sizeof failed) failed = 0;
        if (failed) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        } else {
            add_child(pid);
        }
    }
    close(report[0]);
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
    if (WIFSIGNALED(status)) end_by_signal(WTERMSIG(status), false);
    exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

void end_by_signal(int sig, bool own_core)
{
    // The child's core file is the one worth keeping; this process's would
    // take its name. Not dumpable holds where a core limit would not: a
    // core_pattern that pipes to a program ignores the limit.
    if (!own_core) prctl(PR_SET_DUMPABLE, 0);
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    exit(128 + sig);
}
