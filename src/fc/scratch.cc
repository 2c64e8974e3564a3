// The private folder the copies go into: made in the first place that takes
// one, locked for the run's life, named to the compiler by a descriptor it
// inherits, given up for the next place when it fills, and removed as the
// run ends, by a signal handler, or by a later run when this one was
// killed. expand.cc and main.cc call it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/descriptor_io.h"
#include "../common/paths.h"
#include "fc.h"

namespace {

// The folders the copies may go to, in order: a later one when an earlier
// takes no folder or no more text.
struct scratch_places {
    const char *dirs[3];
    int count = 0;
};
scratch_places places;
int place = -1;  // the one the folder is in, or the last tried

// The folder, once made; read by a signal handler, so set and cleared with
// the signals blocked.
char *volatile scratch = nullptr;
// While the copies move to another folder, the one they leave, which a
// signal handler removes too.
char *volatile leaving = nullptr;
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

// System calls only, with no memory but the stack's, so that a signal
// handler may remove the folder (readdir and opendir are not
// async-signal-safe), and one folder open at a time, for the copies' folders
// go as deep as the sources' names and a command may run under a low limit
// of open files. path (PATH_MAX bytes) is lengthened on the way down and
// restored. Entries removed while a folder is read may hide others, so it
// is read again until nothing is left.
void remove_tree(char *path, std::size_t length)
{
    for (bool again = true; again;) {
        again = false;
        int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) break;
        char folder[NAME_MAX + 1] = "";
        alignas(dirent64) char block[2048];
        ssize_t n;
        while (!folder[0] && (n = getdents64(fd, block, sizeof block)) > 0)
            for (ssize_t at = 0; at < n && !folder[0];) {
                auto *entry = reinterpret_cast<dirent64 *>(block + at);
                at += entry->d_reclen;
                const char *name = entry->d_name;
                if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
                if (unlinkat(fd, name, 0) == 0) {
                    again = true;
                } else if (errno == EISDIR && strlen(name) <= NAME_MAX) {
                    strcpy(folder, name);
                }
            }
        close(fd);
        std::size_t name_length = strlen(folder);
        if (name_length && length + 1 + name_length < PATH_MAX) {
            path[length] = '/';
            memcpy(path + length + 1, folder, name_length + 1);
            remove_tree(path, length + 1 + name_length);
            path[length] = '\0';
            again = true;
        }
    }
    rmdir(path);
}

void remove_tree(const char *folder)
{
    char path[PATH_MAX];
    std::size_t length = strlen(folder);
    if (length >= PATH_MAX) return;
    memcpy(path, folder, length + 1);
    remove_tree(path, length);
}

void block_signals(sigset_t &old)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
}

// The folders murex-fc runs left in dir when they were killed: those whose
// lock file no live run holds. Cheap: one read of dir, and a lock tried for
// each murex-fc folder in it.
void remove_left_folders(const char *dir)
{
    DIR *listing = opendir(dir);
    if (!listing) return;
    int dir_fd = dirfd(listing);
    while (dirent *entry = readdir(listing)) {
        if (strncmp(entry->d_name, "murex-fc.", 9) != 0 || strlen(entry->d_name) != 15) continue;
        char lock_path[32];
        snprintf(lock_path, sizeof lock_path, "%.15s/%s", entry->d_name, lock_name);
        int fd = openat(dir_fd, lock_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;  // not a folder of this kind, or one being made
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            char *left = join_path(dir, entry->d_name);
            if (left) remove_tree(left);
            free(left);
        }
        close(fd);
    }
    closedir(listing);
}

// The lock moves above the descriptors a run uses. Under a limit of open
// files too low for that, every descriptor counts: the lock file goes, and
// with it the folder's claim to be removed by a later run should this one
// be killed; this run still removes it as it ends.
void keep_lock_high(const char *folder, int &lock)
{
    int high = fcntl(lock, F_DUPFD_CLOEXEC, given_fd_number + 1);
    if (high < 0) {
        char *lock_path = join_path(folder, lock_name);
        if (lock_path) unlink(lock_path);
        free(lock_path);
    }
    close(lock);
    lock = high;
}

// A new folder in dir, its lock held. Null with errno.
char *make_locked_folder(const char *dir, int &lock)
{
    for (int tries = 0; tries < 100; ++tries) {
        char *folder = join_path(dir, "murex-fc.XXXXXX");
        if (!folder) return nullptr;
        if (!mkdtemp(folder)) {
            free(folder);
            return nullptr;
        }
        char *lock_path = join_path(folder, lock_name);
        lock = lock_path ? open(lock_path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
        int failed = errno;
        free(lock_path);
        if (lock < 0) {
            rmdir(folder);
            free(folder);
            errno = failed;
            return nullptr;
        }
        // Another run's clean-up may have taken the lock before this one
        // did, and removed the folder.
        struct stat st;
        if (flock(lock, LOCK_EX | LOCK_NB) == 0 && fstat(lock, &st) == 0 && st.st_nlink > 0) {
            keep_lock_high(folder, lock);
            return folder;
        }
        close(lock);
        lock = -1;
        free(folder);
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
        remove_left_folders(places.dirs[i]);
        sigset_t old;
        block_signals(old);
        int lock = -1;
        char *folder = make_locked_folder(places.dirs[i], lock);
        failed = errno;
        if (folder) {
            scratch = folder;
            scratch_lock = lock;
            place = i;
        }
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (folder) return true;
    }
    errno = failed;
    return false;
}

// Removes a folder that is leaving, which stays known to the signal handler
// until it is gone.
void remove_leaving(char *folder, int lock)
{
    remove_tree(folder);
    sigset_t old;
    block_signals(old);
    leaving = nullptr;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(lock);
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
        int fd = open(scratch, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            dup3(fd, given_fd, 0);  // inherited by the compiler
            close(fd);
        }
        return;
    }
    old_name = strdup(old_folder);
    given_scratch = scratch;
}

// The scratch directory by a descriptor the compiler inherits:
// /proc/self/fd/N is the same name in every run and says nothing of where the
// directory is. N is a fixed number above the few a command has open, so an
// inherited descriptor does not change it, nor does it take one the
// expansion or the compiler would use; under a limit this low the real name
// stands instead.

bool name_scratch_by_descriptor()
{
    int fd = open(scratch, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    // Without a TMPDIR the copies go to memory (/dev/shm): a directory made
    // and removed on a disk's file system costs a compile more than all the
    // rest of murex-fc's work. A TMPDIR that takes no directory gives way to
    // /tmp, as it does for the compiler's own temporary files. The name may
    // stand in an -ffile-prefix-map=OLD=NEW, which the compiler splits at
    // the last '=', so it holds none.
    const char *dir = getenv("TMPDIR");
    const char *const candidates[] = {dir, dir ? nullptr : "/dev/shm", "/tmp"};
    for (const char *tried : candidates)
        if (tried && tried[0] == '/' && !strchr(tried, '=')) places.dirs[places.count++] = tried;
    if (make_scratch_from(0)) {
        if (!name_scratch_by_descriptor()) given_scratch = scratch;
        return true;
    }
    fprintf(stderr, "murex-fc: cannot make a directory in %s: %s\n",
            places.count ? places.dirs[places.count - 1] : "/tmp", strerror(errno));
    return false;
}

bool scratch_gives_way(int error, char *&writing, int writing_fd, char *&old_name)
{
    old_name = nullptr;
    if (error != ENOSPC && error != EDQUOT) return false;
    char *old_folder = scratch;
    int old_lock = scratch_lock, old_place = place;
    leaving = old_folder;  // a plain store: the handler reads either value whole
    for (int next = old_place + 1; next < places.count && make_scratch_from(next); next = place + 1) {
        // The copy being written has on disk all its descriptor took.
        char *path = moved_path(writing, old_folder, scratch);
        int from = open(old_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int to = open(scratch, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool copied = from >= 0 && to >= 0 && copy_tree(from, to);
        if (from >= 0 && to < 0) close(from);
        if (to >= 0) close(to);
        int fd = copied && path ? open(path, O_RDWR | O_CLOEXEC) : -1;
        if (fd >= 0 && lseek(fd, 0, SEEK_END) >= 0 && dup3(fd, writing_fd, O_CLOEXEC) == writing_fd) {
            close(fd);
            give_new_folder(old_folder, old_name);
            free(writing);
            writing = path;
            remove_leaving(old_folder, old_lock);
            return true;
        }
        if (fd >= 0) close(fd);
        free(path);
        sigset_t old;
        block_signals(old);
        char *failed = scratch;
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

char *scratch_path(const char *name) { return join_path(scratch, name); }

void remove_scratch()
{
    if (!scratch) return;
    if (given_fd >= 0) close(given_fd);
    given_fd = -1;
    // Known to the signal handler until it is gone.
    remove_tree(scratch);
    sigset_t old;
    block_signals(old);
    char *folder = scratch;
    scratch = nullptr;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    close(scratch_lock);
    scratch_lock = -1;
    if (given_scratch != folder) free(given_scratch);
    given_scratch = nullptr;
    free(folder);
}

const char *scratch_folder() { return scratch; }

const char *given_scratch_name() { return given_scratch; }

void remove_scratch_at_once()
{
    if (scratch) remove_tree(scratch);
    if (leaving) remove_tree(leaving);
}
