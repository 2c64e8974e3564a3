// Running the compiler: finding it along PATH (never a murex-fc),
// starting it, waiting for it while passing on the signals that would end
// a build, and ending as it ended. main.cc calls these in that order.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fc.h"

extern char **environ;

namespace {

// The signals that end a build: each is passed on to the compiler, and
// murex-fc ends by it once the scratch directory is gone.
constexpr int forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t caught = 0;
volatile pid_t running = 0;

void on_signal(int signal)
{
    caught = signal;
    if (running > 0) kill(running, signal);
}

// A link named after the compiler that leads back to murex-fc would run
// it again and again.
bool is_self(const char *path)
{
    static struct stat self;
    static bool known = stat("/proc/self/exe", &self) == 0;
    struct stat st;
    return known && stat(path, &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino;
}

// A link to another murex-fc, as when folders of links named like the
// compiler lead to a build tree's murex-fc and to an installed one: each
// would start the other without end.
bool leads_to_murex_fc(const char *path)
{
    char *resolved = realpath(path, nullptr);
    if (!resolved) return false;
    const char *slash = strrchr(resolved, '/');
    bool found = strcmp(slash ? slash + 1 : resolved, "murex-fc") == 0;
    free(resolved);
    return found;
}

bool is_murex_fc(const char *path) { return is_self(path) || leads_to_murex_fc(path); }

}  // namespace

const char *find_compiler(const char *name)
{
    if (strchr(name, '/')) return name;
    const char *path = getenv("PATH");
    if (!path) path = "/usr/local/bin:/usr/bin:/bin";
    std::size_t name_length = strlen(name);
    for (const char *dir = path;; ++dir) {
        const char *end = strchrnul(dir, ':');
        std::size_t dir_length = end - dir;
        auto *candidate = static_cast<char *>(malloc(dir_length + 1 + name_length + 1));
        if (!candidate) {
            fputs("murex-fc: Cannot allocate memory\n", stderr);
            return nullptr;
        }
        // An empty entry is the working directory, as for a shell.
        if (dir_length) {
            memcpy(candidate, dir, dir_length);
            candidate[dir_length] = '/';
            memcpy(candidate + dir_length + 1, name, name_length + 1);
        } else {
            memcpy(candidate, name, name_length + 1);
        }
        if (access(candidate, X_OK) == 0 && !is_murex_fc(candidate)) return candidate;
        free(candidate);
        if (!*end) break;
        dir = end;
    }
    fprintf(stderr, "murex-fc: %s: not found along PATH\n", name);
    return nullptr;
}

void exec_compiler(const char *path, char **argv)
{
    execv(path, argv);
    fprintf(stderr, "murex-fc: cannot run %s: %s\n", path, strerror(errno));
}

void catch_signals()
{
    for (int signal : forwarded) {
        struct sigaction old;
        // One that the caller ignores (nohup, a background job) stays
        // ignored, for the compiler too.
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

bool interrupted() { return caught != 0; }

pid_t start_compiler(const char *path, char **argv, const run_plan &plan)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (plan.stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, plan.stdin_fd, 0);
    if (plan.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, plan.stdout_fd, 1);
    // murex-fc ignores SIGPIPE while it copies the compiler's output; the
    // compiler gets the default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    int failed = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed) {
        fprintf(stderr, "murex-fc: cannot run %s: %s\n", path, strerror(failed));
        return -1;
    }
    running = pid;
    if (caught) kill(pid, caught);  // it came before the pid was known
    return pid;
}

int wait_compiler(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            perror("murex-fc: waitpid");
            status = 1 << 8;
            break;
        }
    running = 0;
    return status;
}

void exit_like(int wait_status)
{
    int signal = caught ? static_cast<int>(caught) : WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    if (signal) {
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        sigaction(signal, &action, nullptr);
        sigset_t unblock;
        sigemptyset(&unblock);
        sigaddset(&unblock, signal);
        sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
        raise(signal);
        exit(128 + signal);
    }
    exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1);
}
