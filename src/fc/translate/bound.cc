// The bound translations. A user namespace keeps this process's own ids,
// so that what it and the compiler write outside belongs to the user as
// before; root needs none. The translations' files are in a tmpfs that is
// mounted nowhere: created by descriptor, each bound over its file, and
// gone with the namespace when the compiler ends, even by SIGKILL.
#include "bound.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "../../common/descriptor_io.h"

namespace {

bool write_proc_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = write_all(fd, text, strlen(text));
    return close(fd) == 0 && written;
}

bool enter_private_mount_namespace()
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        char map[64];
        snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
        // Past this point there is no way back; a map that cannot be
        // written leaves the compiler's writes failing, reported by it.
        if (!write_proc_file("/proc/self/uid_map", map) || !write_proc_file("/proc/self/setgroups", "deny"))
            return false;
        snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
        if (!write_proc_file("/proc/self/gid_map", map)) return false;
    }
    // A bind under a shared mount would show in the user's namespace too.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A tmpfs of the namespace's own, mounted nowhere. -1 when the kernel
// makes none (before Linux 5.2).
int detached_tmpfs()
{
    int fs = fsopen("tmpfs", FSOPEN_CLOEXEC);
    if (fs < 0) return -1;
    int mounted = fsconfig(fs, FSCONFIG_SET_STRING, "mode", "0700", 0) == 0 &&
                          fsconfig(fs, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0
                      ? fsmount(fs, FSMOUNT_CLOEXEC, 0)
                      : -1;
    close(fs);
    return mounted;
}

// The translation's text in a new file of the tmpfs, open; -1 on failure.
int write_translation(int tmpfs, std::size_t number, const translation &t)
{
    char name[32];
    snprintf(name, sizeof name, "%zu", number);
    int fd = openat(tmpfs, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (!write_all(fd, t.text, t.size) || futimens(fd, t.times) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool bind_over(int tmpfs, std::size_t number, const char *path)
{
    char name[32];
    snprintf(name, sizeof name, "%zu", number);
    int tree = open_tree(tmpfs, name, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
    if (tree < 0) return false;
    bool moved = move_mount(tree, "", AT_FDCWD, path, MOVE_MOUNT_F_EMPTY_PATH) == 0;
    close(tree);
    return moved;
}

}  // namespace

int enter_translation_namespace() { return enter_private_mount_namespace() ? detached_tmpfs() : -1; }

bool bind_translations(int tmpfs, const translation_set &set, int &stdin_fd)
{
    stdin_fd = -1;
    bool ok = true;
    std::size_t i = 0;
    for (; ok && i < set.count; ++i) {
        const translation &t = set.items[i];
        int fd = write_translation(tmpfs, i, t);
        ok = fd >= 0;
        if (ok && !t.path)
            stdin_fd = fd;
        else if (ok) {
            close(fd);
            ok = bind_over(tmpfs, i, t.path);
        }
    }
    close(tmpfs);
    if (ok) return true;
    // The copies then stand in for all: every file as it is again.
    for (std::size_t j = 0; j + 1 < i; ++j)
        if (set.items[j].path) umount2(set.items[j].path, MNT_DETACH);
    if (stdin_fd >= 0) close(stdin_fd);
    stdin_fd = -1;
    return false;
}
