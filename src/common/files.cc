/*
 * Makes an empty hidden sibling of a target, with the permissions the finished file should have;
 * the caller then owns both descriptor and name.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

int create_beside(const char *path, char **temp)
{
    const char *slash = strrchr(path, '/');
    // Counts the slash too: "sub/x.d" gives 4 and the template "sub/.x.d.XXXXXX"; a bare name
    // gives 0.
    std::size_t dir_length = slash ? slash - path + 1 : 0;
    const char *base = path + dir_length;
    static const char suffix[] = ".XXXXXX";
    char *name = static_cast<char *>(malloc(dir_length + 1 + strlen(base) + sizeof suffix));
    if (!name) {
        errno = ENOMEM;
        return -1;
    }
    memcpy(name, path, dir_length);
    name[dir_length] = '.';  // hidden, so a half-written file is not mistaken for a product
    strcpy(name + dir_length + 1, base);
    strcat(name, suffix);

    struct stat st;
    mode_t mode;
    if (stat(path, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask reports the mask only while setting another, so it is put back at once; 022 yields
        // 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0 || fchmod(fd, mode) != 0) {
        // Saved first, since the cleanup may change errno.
        int reason = errno;
        if (fd >= 0) {
            close(fd);
            unlink(name);
        }
        free(name);
        errno = reason;
        return -1;
    }
    *temp = name;
    return fd;
}
