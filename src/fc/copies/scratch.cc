// The private folder the copies go into: made in the first place that takes
// one, inside a folder of the user's alone, locked for the run's life, named to the compiler by a descriptor it
// inherits, given up for the next place when it fills, and removed as the
// run ends, by a signal handler, or by a later run when this one was
// killed. expand.cc and main.cc call it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../../common/descriptor_io.h"
#include "../../common/paths.h"
#include "copies.h"

namespace {

// The places the copies may go to, in order: a later one when an earlier
// takes no folder or no more text. In a place other users write to, the
// run's folder goes into a folder of the user's own (own_name) made there
// once; the user's own place (XDG_RUNTIME_DIR) takes the run's folder
// itself.
struct scratch_place {
    const char *dir;
    bool users_own;
    // The user's folder there: own_name, or where another user took that
    // name, one the run made under a name no one could foresee.
    char users_name[48];
};
struct scratch_places {
    scratch_place at[4];
    int count = 0;
};
scratch_places places;
int place = -1;  // the one the folder is in, or the last tried
char own_name[32];  // murex-fc-UID

// A run's folder: its place, its name there and what it is, so that a
// removal takes it and nothing that came to stand in its stead.
struct run_folder {
    int place;
    char name[16];  // murex-fc.XXXXXX
    dev_t dev;
    ino_t ino;
    char *path;
};

// The folder, once made; read by a signal handler, so set and cleared with
// the signals blocked.
run_folder *volatile scratch = nullptr;
// While the copies move to another folder, the one they leave, which a
// signal handler removes too.
run_folder *volatile leaving = nullptr;
// The lock file in it, locked while this run lives: a later run removes a
// folder only when it can lock its lock file, so never a live run's, and a
// folder a killed run left behind goes with the next run.
const char lock_name[] = "lock";
int scratch_lock = -1;

// The scratch folder's descriptor that names it to the compiler, and the
// lock's just above: fixed numbers above the few a command has open, so that
// an inherited descriptor changes neither, nor do they take one the
// expansion or the compiler would use.
constexpr int given_fd_number = 63;

// What the compiler is told the scratch folder is: a name that is the same
// in every run, where the system gives one, for the compiler writes the
// name of its input into objects where no prefix map reaches.
char *given_scratch = nullptr;
int given_fd = -1;  // the descriptor given_scratch names, if it names one

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// What signal handlers may write: system calls only.
void say(const char *text) { (void)!write(2, text, strlen(text)); }

// A folder of the user's alone: no other user may list, add or swap what
// is in it.
bool is_users_own(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// A folder in which no other user can rename or remove what the user puts:
// the user's own, or one whose sticky bit keeps each name its owner's.
bool keeps_names(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return !(st.st_mode & 022) || (st.st_mode & S_ISVTX);
}

void pick_letters(char *at, int count)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[16];
    if (count > 16 || getrandom(bytes, count, GRND_NONBLOCK) != count) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mixed = now.tv_nsec ^ (static_cast<unsigned long>(getpid()) << 20) ^ now.tv_sec;
        for (unsigned char &b : bytes) b = static_cast<unsigned char>(mixed >>= 5);
    }
    for (int i = 0; i < count && i < 16; ++i) at[i] = letters[bytes[i] % (sizeof letters - 1)];
}

// Another user took the user's folder's name in a shared place, which would
// leave the user no place there: the run makes a folder of its own, named
// murex-fc-UID.XXXXXX, gone with the run once empty. The user hears of it.
int make_fresh_users_folder(int base, scratch_place &at)
{
    fprintf(stderr, "murex-fc: %s/%s is not the user's alone: not used\n", at.dir, own_name);
    for (int tries = 0; tries < 100; ++tries) {
        char name[sizeof at.users_name];
        int length = snprintf(name, sizeof name - 8, "%s.", own_name);
        pick_letters(name + length, 6);
        name[length + 6] = '\0';
        if (mkdirat(base, name, 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        int fd = openat(base, name, folder_flags);
        if (fd >= 0 && is_users_own(fd)) {
            memcpy(at.users_name, name, sizeof name);
            return fd;
        }
        if (fd >= 0) close(fd);
        errno = EPERM;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

// The user's folder in place i, made when make says so: a descriptor, or
// -1 with errno, EPERM when it or the place is not the user's alone. Walked by descriptor,
// the last step not followed, and checked on the descriptor opened: what
// another user planted under the name is never entered. System calls only.
int open_users_folder(int i, bool make)
{
    scratch_place &at = places.at[i];
    int base = open(at.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return -1;
    if (at.users_own) {
        if (is_users_own(base)) return base;
        close(base);
        errno = EPERM;
        return -1;
    }
    int fd = -1;
    if (!keeps_names(base)) {
        errno = EPERM;
    } else {
        if (make && mkdirat(base, at.users_name, 0700) != 0 && errno != EEXIST) {
            int failed = errno;
            close(base);
            errno = failed;
            return -1;
        }
        fd = openat(base, at.users_name, folder_flags);
        if (fd >= 0 && !is_users_own(fd)) {
            close(fd);
            fd = -1;
            errno = EPERM;
        }
        if (fd < 0 && make && (errno == EPERM || errno == ELOOP || errno == ENOTDIR) &&
            strcmp(at.users_name, own_name) == 0)
            fd = make_fresh_users_folder(base, at);
    }
    int failed = errno;
    close(base);
    errno = failed;
    return fd;
}

// The user's folder goes once empty, unless another run of the user's is
// using it, or it is the user's own place.
void remove_users_folder_if_empty(int i)
{
    if (places.at[i].users_own) return;
    int base = open(places.at[i].dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return;
    unlinkat(base, places.at[i].users_name, AT_REMOVEDIR);  // fails, as it should, while anything is in it
    close(base);
}

// A removal walks one folder at a time (the copies' folders go as deep as
// the sources' names, and a command may run under a low limit of open
// files), and knows each folder above by what it is, so that going up by
// ".." reaches the folder it came from or stops. No memory but this and
// the stack's, so that a signal handler may remove a tree.
struct level {
    dev_t dev;
    ino_t ino;
    unsigned long removed_before;  // the count of removals as it was entered
};
constexpr int max_depth = PATH_MAX / 2;  // a name of PATH_MAX bytes goes no deeper
level levels[max_depth];
constexpr unsigned long max_removals = 1ul << 24;

// Hands take the name of each entry of the folder fd but . and .., read from
// where its offset stands, with no memory but the stack's. False when a
// read failed.
template <class taker> bool read_entries(int fd, taker take)
{
    alignas(dirent64) char block[2048];
    ssize_t n;
    while ((n = getdents64(fd, block, sizeof block)) > 0)
        for (ssize_t at = 0; at < n;) {
            auto *entry = reinterpret_cast<dirent64 *>(block + at);
            at += entry->d_reclen;
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) take(entry->d_name);
        }
    return n == 0;
}

// Removes what it can in the folder fd, passes over it again while a pass
// removes anything (a removal may hide entries from the pass in progress),
// counted in removed. Sets sub to a folder in it that holds something, and
// returns true, for the walk to go into; false when nothing is left that it
// could remove.
bool clear_folder(int fd, char (&sub)[NAME_MAX + 1], unsigned long &removed)
{
    for (;;) {
        bool any = false;
        sub[0] = '\0';
        if (lseek(fd, 0, SEEK_SET) != 0) return false;
        bool read = read_entries(fd, [&](const char *name) {
            if (unlinkat(fd, name, 0) == 0 || (errno == EISDIR && unlinkat(fd, name, AT_REMOVEDIR) == 0)) {
                any = true;
                ++removed;
            } else if ((errno == ENOTEMPTY || errno == EEXIST) && !sub[0] && strlen(name) <= NAME_MAX) {
                strcpy(sub, name);
            }
        });
        if (!read || removed > max_removals) return false;
        if (sub[0]) return true;
        if (!any) return false;
    }
}

// The folder name in parent, opened, when it is the one dev and ino say and
// the user's; -1 otherwise.
int open_folder_known(int parent, const char *name, dev_t dev, ino_t ino)
{
    int fd = openat(parent, name, folder_flags);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino || st.st_uid != geteuid())) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Empties the folder fd, which it closes. Every step by descriptor, none
// followed; into nothing on another file system. The work is bounded: each
// time the walk goes into a folder it removes something there or gives up,
// and it gives up past max_depth. True when nothing is left in it.
bool empty_tree(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    int depth = 0;
    unsigned long removed = 0;
    levels[0] = {st.st_dev, st.st_ino, 0};
    bool whole = true;
    for (;;) {
        char sub[NAME_MAX + 1];
        if (clear_folder(fd, sub, removed)) {
            int child = depth + 1 < max_depth ? openat(fd, sub, folder_flags) : -1;
            struct stat cs;
            if (child >= 0 && fstat(child, &cs) == 0 && cs.st_dev == levels[0].dev) {
                close(fd);
                fd = child;
                levels[++depth] = {cs.st_dev, cs.st_ino, removed};
                continue;
            }
            if (child >= 0) close(child);
            whole = false;
            break;
        }
        if (depth == 0) break;
        // Nothing more goes here: up, unless this visit removed nothing,
        // which the next would not either.
        bool progressed = removed > levels[depth].removed_before;
        int up = openat(fd, "..", folder_flags);
        close(fd);
        fd = up;
        struct stat us;
        --depth;
        if (!progressed || up < 0 || fstat(up, &us) != 0 || us.st_dev != levels[depth].dev ||
            us.st_ino != levels[depth].ino) {
            whole = false;
            break;
        }
    }
    if (fd >= 0) close(fd);
    return whole;
}

// Removes a run's folder, and the user's folder it leaves empty. The user's
// folder is let go during the walk, which then takes two descriptors at
// most. A folder it cannot remove is left, with one message. System calls
// only.
void remove_run_folder(const run_folder &folder)
{
    int users = open_users_folder(folder.place, false);
    int fd = users >= 0 ? open_folder_known(users, folder.name, folder.dev, folder.ino) : -1;
    if (users >= 0) close(users);
    bool gone = fd < 0 && errno == ENOENT;
    if (fd >= 0 && empty_tree(fd) && (users = open_users_folder(folder.place, false)) >= 0) {
        gone = unlinkat(users, folder.name, AT_REMOVEDIR) == 0 || errno == ENOENT;
        close(users);
    }
    if (gone) {
        remove_users_folder_if_empty(folder.place);
    } else {
        say("murex-fc: cannot remove ");
        say(folder.path);
        say("\n");
    }
}

void block_signals(sigset_t &old)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
}

// The folders murex-fc runs left in the user's folder of place i when they
// were killed: those whose lock file no live run holds. Cheap: one read of
// the folder, and a lock tried for each run's folder in it. A lock that is
// not a regular file is no run's: it is left alone, never opened to wait.
void remove_left_folders(int i)
{
    int users = open_users_folder(i, false);
    if (users < 0) return;
    read_entries(users, [&](const char *name) {
        if (strncmp(name, "murex-fc.", 9) != 0 || strlen(name) != 15) return;
        char lock_path[32];
        snprintf(lock_path, sizeof lock_path, "%s/%s", name, lock_name);
        struct stat st, lock_st;
        if (fstatat(users, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
        int lock = openat(users, lock_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (lock < 0) return;  // not a folder of this kind, or one being made
        if (fstat(lock, &lock_st) == 0 && S_ISREG(lock_st.st_mode) && flock(lock, LOCK_EX | LOCK_NB) == 0) {
            int left = open_folder_known(users, name, st.st_dev, st.st_ino);
            bool gone = left >= 0 && empty_tree(left) && unlinkat(users, name, AT_REMOVEDIR) == 0;
            // Under a low limit of open files it waits for a later run.
            if (!gone && errno != EMFILE && errno != ENFILE)
                fprintf(stderr, "murex-fc: cannot remove %s/%s/%s\n", places.at[i].dir, places.at[i].users_name,
                        name);
        }
        close(lock);
    });
    close(users);
}

// The lock moves above the descriptors a run uses. Under a limit of open
// files too low for that, every descriptor counts: the lock file goes, and
// with it the folder's claim to be removed by a later run should this one
// be killed; this run still removes it as it ends.
void keep_lock_high(int users, const char *lock_path, int &lock)
{
    int high = fcntl(lock, F_DUPFD_CLOEXEC, given_fd_number + 1);
    if (high < 0) unlinkat(users, lock_path, 0);
    close(lock);
    lock = high;
}

// A name no other folder in users has: murex-fc. and six letters.
void pick_name(char (&name)[16])
{
    memcpy(name, "murex-fc.", 9);
    pick_letters(name + 9, 6);
    name[15] = '\0';
}

// A new folder in the user's folder of place i, its lock held. Null with
// errno.
run_folder *make_locked_folder(int i, int &lock)
{
    for (int tries = 0; tries < 100; ++tries) {
        // Another run of the user's may remove the user's folder, empty,
        // between its opening and the new folder in it.
        int users = open_users_folder(i, true);
        if (users < 0) return nullptr;
        auto *folder = static_cast<run_folder *>(malloc(sizeof(run_folder)));
        if (!folder) {
            close(users);
            return nullptr;
        }
        folder->place = i;
        pick_name(folder->name);
        // Two descriptors at most, for a command may run under a low limit
        // of open files: the new folder is reached by its name in the
        // user's folder, where no one else puts anything.
        char lock_path[32];
        snprintf(lock_path, sizeof lock_path, "%s/%s", folder->name, lock_name);
        bool in_place = mkdirat(users, folder->name, 0700) == 0;
        struct stat st;
        lock = in_place && fstatat(users, folder->name, &st, AT_SYMLINK_NOFOLLOW) == 0
                   ? openat(users, lock_path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                   : -1;
        int failed = errno;
        struct stat lock_st;
        // Another run's clean-up may have taken the lock before this one
        // did, and removed the folder.
        bool made = lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0 && fstat(lock, &lock_st) == 0 &&
                    lock_st.st_nlink > 0;
        if (made) {
            folder->dev = st.st_dev;
            folder->ino = st.st_ino;
            const scratch_place &at = places.at[i];
            char *users_path = at.users_own ? nullptr : join_path(at.dir, at.users_name);
            folder->path = at.users_own ? join_path(at.dir, folder->name)
                           : users_path ? join_path(users_path, folder->name)
                                        : nullptr;
            free(users_path);
            made = folder->path != nullptr;
            failed = ENOMEM;
            if (made) keep_lock_high(users, lock_path, lock);
        }
        if (!made && in_place) {
            if (lock >= 0) unlinkat(users, lock_path, 0);
            unlinkat(users, folder->name, AT_REMOVEDIR);
        }
        close(users);
        if (made) return folder;
        if (lock >= 0) close(lock);
        lock = -1;
        free(folder);
        if (failed != EEXIST && failed != ENOENT && failed != EWOULDBLOCK) {
            errno = failed;
            return nullptr;
        }
    }
    errno = EEXIST;
    return nullptr;
}

// The folder, made in the first place from place on that takes one. False
// with errno.
bool make_scratch_from(int first)
{
    int failed = ENOENT;
    for (int i = first; i < places.count; ++i) {
        remove_left_folders(i);
        sigset_t old;
        block_signals(old);
        int lock = -1;
        run_folder *folder = make_locked_folder(i, lock);
        failed = errno;
        if (folder) {
            scratch = folder;
            scratch_lock = lock;
            place = i;
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (folder) return true;
        // Another user's: an attack or a mistake, which the user hears of.
        if (failed == EPERM) fprintf(stderr, "murex-fc: %s is not the user's alone: not used\n", places.at[i].dir);
    }
    errno = failed;
    return false;
}

// Removes a folder that is leaving, which stays known to the signal handler
// until it is gone.
void remove_leaving(run_folder *folder, int lock)
{
    remove_run_folder(*folder);
    sigset_t old;
    block_signals(old);
    leaving = nullptr;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(lock);
    free(folder->path);
    free(folder);
}
// A copy of the tree at from in the new folder to, but for the lock file.
bool copy_tree(int from, int to)
{
    DIR *listing = fdopendir(from);
    if (!listing) {
        close(from);
        return false;
    }
    bool ok = true;
    while (dirent *entry = readdir(listing)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, lock_name) == 0) continue;
        struct stat st;
        if (fstatat(dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub_from = openat(dirfd(listing), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int sub_to = mkdirat(to, name, 0700) == 0 ? openat(to, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            ok = sub_from >= 0 && sub_to >= 0 && copy_tree(sub_from, sub_to);
            if (sub_from >= 0 && sub_to < 0) close(sub_from);
            if (sub_to >= 0) close(sub_to);
        } else {
            int in = openat(dirfd(listing), name, O_RDONLY | O_CLOEXEC);
            int out = openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ok = in >= 0 && out >= 0 && copy_from_start(in, out);
            if (in >= 0) close(in);
            if (out >= 0 && close(out) != 0) ok = false;
        }
        if (!ok) break;
    }
    closedir(listing);
    return ok;
}

// path, in the old folder, as it is in the new one. Null when out of memory.
char *moved_path(const char *path, const char *old_folder, const char *new_folder)
{
    std::size_t old_length = strlen(old_folder);
    return join_path(new_folder, path + old_length + 1);
}

// The name the compiler is given follows the folder: the descriptor that
// names it is pointed at the new one, or, without one, the name changes,
// and old_name is the one the copies had (malloc'd; null when out of
// memory).
void give_new_folder(const char *old_folder, char *&old_name)
{
    if (given_fd >= 0) {
        int fd = open(scratch->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            dup3(fd, given_fd, 0);  // inherited by the compiler
            close(fd);
        }
        return;
    }
    old_name = strdup(old_folder);
    given_scratch = scratch->path;
}

// The scratch directory by a descriptor the compiler inherits:
// /proc/self/fd/N is the same name in every run and says nothing of where the
// directory is. N is a fixed number above the few a command has open, so an
// inherited descriptor does not change it, nor does it take one the
// expansion or the compiler would use; under a limit this low the real name
// stands instead.

bool name_scratch_by_descriptor()
{
    int fd = open(scratch->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    given_fd = fcntl(fd, F_DUPFD, given_fd_number);  // inherited by the compiler
    close(fd);
    if (given_fd < 0) return false;
    char name[32];
    snprintf(name, sizeof name, "/proc/self/fd/%d", given_fd);
    struct stat by_name, by_fd;
    if (stat(name, &by_name) == 0 && fstat(given_fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
        by_name.st_ino == by_fd.st_ino)
        given_scratch = strdup(name);
    if (given_scratch) return true;
    close(given_fd);  // no /proc, or no memory
    given_fd = -1;
    return false;
}

}  // namespace

bool make_scratch()
{
    // Without a TMPDIR the copies go to memory (the user's XDG_RUNTIME_DIR,
    // or /dev/shm): a directory made and removed on a disk's file system
    // costs a compile more than all the rest of murex-fc's work. A TMPDIR
    // that takes no directory gives way to /tmp, as it does for the
    // compiler's own temporary files. The name may stand in an
    // -ffile-prefix-map=OLD=NEW, which the compiler splits at the last '=',
    // so it holds none.
    snprintf(own_name, sizeof own_name, "murex-fc-%u", static_cast<unsigned>(geteuid()));
    const char *dir = getenv("TMPDIR");
    const char *runtime = dir ? nullptr : getenv("XDG_RUNTIME_DIR");
    const scratch_place candidates[] = {{dir, false, ""}, {runtime, true, ""}, {dir ? nullptr : "/dev/shm", false, ""}, {"/tmp", false, ""}};
    for (const scratch_place &tried : candidates)
        if (tried.dir && tried.dir[0] == '/' && !strchr(tried.dir, '=') && strlen(tried.dir) < PATH_MAX - 64) {
            places.at[places.count] = tried;
            memcpy(places.at[places.count++].users_name, own_name, sizeof own_name);
        }
    if (make_scratch_from(0)) {
        if (!name_scratch_by_descriptor()) given_scratch = scratch->path;
        return true;
    }
    fprintf(stderr, "murex-fc: cannot make a directory in %s: %s\n",
            places.count ? places.at[places.count - 1].dir : "/tmp", strerror(errno));
    return false;
}

bool scratch_gives_way(int error, char *&writing, int writing_fd, char *&old_name)
{
    old_name = nullptr;
    if (error != ENOSPC && error != EDQUOT) return false;
    run_folder *old_folder = scratch;
    int old_lock = scratch_lock, old_place = place;
    leaving = old_folder;  // a plain store: the handler reads either value whole
    for (int next = old_place + 1; next < places.count && make_scratch_from(next); next = place + 1) {
        // The copy being written has on disk all its descriptor took.
        char *path = moved_path(writing, old_folder->path, scratch->path);
        int from = open(old_folder->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int to = open(scratch->path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool copied = from >= 0 && to >= 0 && copy_tree(from, to);
        if (from >= 0 && to < 0) close(from);
        if (to >= 0) close(to);
        int fd = copied && path ? open(path, O_RDWR | O_CLOEXEC) : -1;
        if (fd >= 0 && lseek(fd, 0, SEEK_END) >= 0 && dup3(fd, writing_fd, O_CLOEXEC) == writing_fd) {
            close(fd);
            give_new_folder(old_folder->path, old_name);
            free(writing);
            writing = path;
            remove_leaving(old_folder, old_lock);
            return true;
        }
        if (fd >= 0) close(fd);
        free(path);
        sigset_t old;
        block_signals(old);
        run_folder *failed = scratch;
        int failed_lock = scratch_lock;
        scratch = old_folder;
        scratch_lock = old_lock;
        leaving = failed;
        sigprocmask(SIG_SETMASK, &old, nullptr);
        remove_leaving(failed, failed_lock);
        leaving = old_folder;
    }
    leaving = nullptr;
    return false;
}

char *make_scratch_file_name(const char *name) { return join_path(given_scratch, name); }

char *scratch_path(const char *name) { return join_path(scratch->path, name); }

void remove_scratch()
{
    if (!scratch) return;
    if (given_fd >= 0) close(given_fd);
    given_fd = -1;
    // Known to the signal handler until it is gone.
    remove_run_folder(*scratch);
    sigset_t old;
    block_signals(old);
    run_folder *folder = scratch;
    scratch = nullptr;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(scratch_lock);
    scratch_lock = -1;
    if (given_scratch != folder->path) free(given_scratch);
    given_scratch = nullptr;
    free(folder->path);
    free(folder);
}

const char *scratch_folder() { return scratch ? scratch->path : nullptr; }

const char *given_scratch_name() { return given_scratch; }

void remove_scratch_at_once()
{
    if (scratch) remove_run_folder(*scratch);
    if (leaving) remove_run_folder(*leaving);
}
