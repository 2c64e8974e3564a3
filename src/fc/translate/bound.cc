// The bound translations. A user namespace keeps this process's own ids,
// so that what it and the compiler write outside belongs to the user as
// before; root needs none. The translations' files are in a tmpfs that is
// mounted nowhere: created by descriptor, each bound over its file, and
// gone with the namespace when the compiler ends, even by SIGKILL.
#include "bound.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

// This process entered a user namespace, whose capabilities it holds
// until give_up_privileges.
bool in_user_namespace = false;

// While the binds are made, only the one they need takes effect: a file
// murex-fc opens meanwhile is opened as the user may open it.
bool keep_only_mount_capability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0) return false;
    for (auto &part : caps) part.effective = 0;
    caps[CAP_SYS_ADMIN / 32].effective = 1u << (CAP_SYS_ADMIN % 32);
    return syscall(SYS_capset, &header, caps) == 0;
}

// A user namespace in which this process keeps its own ids, so that what it
// and the compiler write outside belongs to the user as before; root needs
// none. Nothing outside sees the mounts made in it.
bool enter_private_mount_namespace()
{
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        in_user_namespace = true;
        char map[64];
        snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
        // Past this point there is no way back; a map that cannot be
        // written leaves the compiler's writes failing, reported by it.
        if (!write_proc_file("/proc/self/uid_map", map) || !write_proc_file("/proc/self/setgroups", "deny"))
            return false;
        snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
        if (!write_proc_file("/proc/self/gid_map", map) || !keep_only_mount_capability()) return false;
    }
    // A bind under a shared mount would show in the user's namespace too.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Every capability goes: those in effect and permitted, those a program
// could inherit, and the bounding set, so that none comes back on exec.
// False with errno.
bool give_up_capabilities()
{
    // Dropping from the bounding set takes CAP_SETPCAP in effect.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0) return false;
    for (auto &part : caps) part.effective = part.permitted;
    if (syscall(SYS_capset, &header, caps) != 0) return false;
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap) >= 0; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap) != 0) return false;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return false;
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    return syscall(SYS_capset, &header, none) == 0;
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

bool bind_file_over(const char *file, const char *path) { return mount(file, path, nullptr, MS_BIND, nullptr) == 0; }

bool give_up_privileges() { return !in_user_namespace || give_up_capabilities(); }
