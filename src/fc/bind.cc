// The copies under the sources' own names: murex-fc enters a mount
// namespace of its own and binds each copy over its source, so that the
// compiler, started with the user's command line as it stands, reads the
// copy where it would read the source. Its debug info, messages, run-time
// errors and every string it compiles in then name the source as the
// compiler alone names it, which no option achieves (gfortran's prefix map
// misses a failed ALLOCATE's message; flang has none). Where namespaces are
// refused, the compiler is given the copies' paths. The user namespace that
// allows the binds gives this process every capability in it: only the one
// for mounts takes effect while binds are made, and all go once they are
// made, before murex-fc writes any file of the user's or starts the
// compiler. main.cc calls these after the copies are written and before the
// compiler starts.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/descriptor_io.h"
#include "../common/paths.h"
#include "fc.h"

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

}  // namespace

bool bind_copies_over_sources(compiler_command &command)
{
    bool any = false;
    for (int k = 0; k < command.source_count; ++k) any = any || command.sources[k].copy;
    if (!any) return false;
    // What stands at each bound path: one file given twice (a.F ./a.F) has
    // a copy for each name, of which only one can stand in its place, and
    // once it does, the second name leads to it.
    auto *bound_files = static_cast<struct stat *>(malloc(command.source_count * sizeof(struct stat)));
    if (!bound_files || !enter_private_mount_namespace()) {
        free(bound_files);
        return false;
    }
    int bound_count = 0;
    for (int k = 0; k < command.source_count; ++k) {
        fc_source &source = command.sources[k];
        struct stat &file = bound_files[bound_count];
        // Bound, the copy would read an include that murex found nowhere
        // from the source's own folder, where the compiler alone would not
        // look for it. The compile is to fail as it fails alone.
        // Nor may it stand over a source the command writes its rule into, as
        // the compiler alone overwrites it: its copy goes by its own path.
        if (!source.copy || source.unfound_in_includes || stat(source.name, &file) != 0 ||
            (command.rule_path && same_file(command.rule_path, source.name)))
            continue;
        bool taken = false;
        for (int i = 0; i < bound_count && !taken; ++i)
            taken = bound_files[i].st_dev == file.st_dev && bound_files[i].st_ino == file.st_ino;
        char *copy = taken ? nullptr : real_copy_path(source.copy);
        source.bound = copy && mount(copy, source.name, nullptr, MS_BIND, nullptr) == 0 &&
                       stat(source.name, &file) == 0;
        bound_count += source.bound;
        free(copy);
    }
    free(bound_files);
    return true;
}

bool bind_file_over(const char *file, const char *path) { return mount(file, path, nullptr, MS_BIND, nullptr) == 0; }

bool give_up_privileges() { return !in_user_namespace || give_up_capabilities(); }
