// The copies under the sources' own names, for a compiler that no option
// tells a copy's true name (flang): murex-fc enters a mount namespace of its
// own and binds each copy over its source, so that the compiler, started
// with the user's command line as it stands, reads the copy where it would
// read the source. Its debug info, messages and run-time errors then name
// the source, and no random folder name enters an object. main.cc calls it
// once, after the copies are written and before the compiler starts.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/descriptor_io.h"
#include "fc.h"

namespace {

bool write_proc_file(const char *path, const char *text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = write_all(fd, text, strlen(text));
    return close(fd) == 0 && written;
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

}  // namespace

void bind_copies_over_sources(compiler_command &command)
{
    bool any = false;
    for (int k = 0; k < command.source_count; ++k) any = any || command.sources[k].copy;
    if (!any || !enter_private_mount_namespace()) return;
    for (int k = 0; k < command.source_count; ++k) {
        fc_source &source = command.sources[k];
        char *copy = source.copy ? real_copy_path(source.copy) : nullptr;
        source.bound = copy && mount(copy, source.name, nullptr, MS_BIND, nullptr) == 0;
        free(copy);
    }
}
