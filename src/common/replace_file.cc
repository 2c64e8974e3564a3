// Whole-file replacement, and the choice of how for each kind of target:
// a link is followed and the file it leads to replaced; a device or FIFO is
// written directly; a regular file gets its new text in a temporary file
// beside it, or elsewhere when its folder takes no new file.
#include "replace_file.h"

#include "descriptor_io.h"
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Named temporary files to remove should a signal end the process; there
// are at most two (the output and the dependency file).
char *volatile named[2];

void remember_named(char *temp)
{
    for (auto &slot : named)
        if (!slot) {
            slot = temp;
            return;
        }
}

void forget_named(const char *temp)
{
    for (auto &slot : named)
        if (slot == temp) slot = nullptr;
}

// Where target's links lead, or target itself. The last link may lead
// nowhere yet: the file it names is then the one to create.
char *follow_links(const char *target)
{
    char *path = copy_of(target, strlen(target));
    for (int hops = 0; path && hops < 40; ++hops) {
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char link[PATH_MAX];
        ssize_t n = readlink(path, link, sizeof link);
        if (n < 0 || n == sizeof link) break;
        const char *slash = link[0] == '/' ? nullptr : strrchr(path, '/');
        std::size_t dir_length = slash ? slash - path + 1 : 0;
        char *next = static_cast<char *>(malloc(dir_length + n + 1));
        if (next) {
            memcpy(next, path, dir_length);
            memcpy(next + dir_length, link, n);
            next[dir_length + n] = '\0';
        }
        free(path);
        path = next;
    }
    free(path);
    errno = ELOOP;
    return nullptr;
}

mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// A named temporary file in dir: ".BASE.XXXXXX", hidden so that a
// half-written file is not mistaken for a product, BASE cut so that the
// name fits in NAME_MAX.
int create_named(const char *dir, const char *base, char **temp)
{
    std::size_t dir_length = strlen(dir), base_length = strlen(base);
    if (base_length > NAME_MAX - 8) base_length = NAME_MAX - 8;
    char *name = static_cast<char *>(malloc(dir_length + base_length + 10));
    if (!name) {
        errno = ENOMEM;
        return -1;
    }
    snprintf(name, dir_length + base_length + 10, "%s/.%.*s.XXXXXX", dir, static_cast<int>(base_length), base);
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        free(name);
        return -1;
    }
    remember_named(name);
    *temp = name;
    return fd;
}

// A new file in dir for the text, unnamed where the file system allows it,
// so that nothing is left behind whatever ends the process.
int create_in(file_replacement &r, const char *dir, const char *base, file_replacement::way unnamed,
              file_replacement::way named_way)
{
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);  // read back by a copy
    if (fd >= 0) {
        r.how = unnamed;
        return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
    fd = create_named(dir, base, &r.temp);
    if (fd >= 0) r.how = named_way;
    return fd;
}

// The text from the start of from onto to, which is truncated first.
bool copy_over(int from, const char *to)
{
    int fd = open(to, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!copy_from_start(from, fd)) {
        int reason = errno;
        close(fd);
        errno = reason;
        return false;
    }
    return close(fd) == 0;
}

// Gives the unnamed file its place: a link under a temporary name beside
// the target, then a rename over it, since a link cannot replace a file.
bool link_into_place(file_replacement &r)
{
    char *dir = folder_of(r.path);
    if (!dir) {
        errno = ENOMEM;
        return false;
    }
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", r.fd);
    for (int tries = 0; tries < 100; ++tries) {
        char *name = nullptr;
        int fd = create_named(dir, base_name(r.path), &name);  // a free name to link to
        if (fd < 0) break;
        close(fd);
        unlink(name);
        if (linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) {
            r.temp = name;  // from here on as if it had been named all along
            free(dir);
            return true;
        }
        int reason = errno;
        forget_named(name);
        free(name);
        errno = reason;
        if (reason != EEXIST) break;
    }
    int reason = errno;
    free(dir);
    errno = reason;
    return false;
}

void drop_temp(file_replacement &r)
{
    if (!r.temp) return;
    forget_named(r.temp);
    unlink(r.temp);
    free(r.temp);
    r.temp = nullptr;
}

bool fail_begin(file_replacement &r)
{
    int reason = errno;
    free(r.path);
    r.path = nullptr;
    errno = reason;
    return false;
}

}  // namespace

bool begin_replacement(file_replacement &r, const char *target)
{
    r = file_replacement{};
    struct stat st;
    bool exists = stat(target, &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Opened by the name given: /dev/stdout leads to no path of its own.
        r.path = copy_of(target, strlen(target));
        r.fd = r.path ? open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
        return r.fd >= 0 || fail_begin(r);
    }
    r.path = follow_links(target);
    if (!r.path) return false;
    if (exists) {
        // Another user's file, or one that may not be written: never replaced.
        int probe = open(r.path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) return fail_begin(r);
        close(probe);
    }
    // A new file in its place would change what the compiler alone keeps,
    // writing in place: another owner or group, or a link to the same file
    // cut. The text then waits elsewhere and is copied over it.
    // In murex-fc's user namespace every id it does not map reads as the
    // overflow id (65534), which may then look like the user's own.
    constexpr uid_t overflow_id = 65534;
    bool keeps_file = exists && (st.st_uid != geteuid() || st.st_gid != getegid() || st.st_uid == overflow_id ||
                                 st.st_gid == overflow_id || st.st_nlink > 1);
    char *dir = keeps_file ? nullptr : folder_of(r.path);
    r.fd = dir ? create_in(r, dir, base_name(r.path), file_replacement::way::link, file_replacement::way::rename) : -1;
    free(dir);
    if (r.fd < 0 && exists) {
        // The folder takes no new file, but the file may be written: the
        // text waits elsewhere and is copied over it once complete.
        const char *tmpdir = getenv("TMPDIR");
        r.fd = create_in(r, tmpdir && tmpdir[0] ? tmpdir : "/tmp", "murex", file_replacement::way::copy,
                         file_replacement::way::copy);
    }
    if (r.fd < 0) return fail_begin(r);
    fchmod(r.fd, exists ? st.st_mode & 07777 : new_file_mode());
    return true;
}

bool finish_replacement(file_replacement &r)
{
    bool done = true;
    int reason = 0;
    switch (r.how) {
    case file_replacement::way::direct:
        done = close(r.fd) == 0;
        reason = errno;
        r.fd = -1;
        break;
    case file_replacement::way::copy:
        done = copy_over(r.fd, r.path);
        reason = errno;
        break;
    case file_replacement::way::link:
        done = link_into_place(r);
        reason = errno;
        [[fallthrough]];
    case file_replacement::way::rename:
        if (done && close(r.fd) != 0) {
            done = false;
            reason = errno;
        }
        r.fd = -1;
        if (done && rename(r.temp, r.path) != 0) {
            done = false;
            reason = errno;
        }
        if (done) {
            forget_named(r.temp);
            free(r.temp);
            r.temp = nullptr;
        }
        break;
    }
    abandon_replacement(r);
    errno = reason;
    return done;
}

void abandon_replacement(file_replacement &r)
{
    if (r.fd >= 0) close(r.fd);
    r.fd = -1;
    drop_temp(r);
    free(r.path);
    r.path = nullptr;
}

void remove_temporary_files()
{
    for (char *temp : named)
        if (temp) unlink(temp);
}


bool replace_file(const char *target, const char *bytes, std::size_t length)
{
    file_replacement r;
    if (!begin_replacement(r, target)) return false;
    if (!write_all(r.fd, bytes, length)) {
        int reason = errno;
        abandon_replacement(r);
        errno = reason;
        return false;
    }
    return finish_replacement(r);
}
