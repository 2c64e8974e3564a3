// Finding the compiler along PATH (never murex-fc itself) and becoming it,
// for a command with nothing to expand. The child layer runs it otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fc.h"

namespace {

// A link named after the compiler that leads back to murex-fc would run
// it again and again.
bool is_self(const char *path)
{
    static struct stat self;
    static bool known = stat("/proc/self/exe", &self) == 0;
    struct stat st;
    return known && stat(path, &st) == 0 && st.st_dev == self.st_dev && st.st_ino == self.st_ino;
}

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
        if (!candidate) return nullptr;
        // An empty entry is the working directory, as for a shell.
        if (dir_length) {
            memcpy(candidate, dir, dir_length);
            candidate[dir_length] = '/';
            memcpy(candidate + dir_length + 1, name, name_length + 1);
        } else {
            memcpy(candidate, name, name_length + 1);
        }
        if (access(candidate, X_OK) == 0 && !is_self(candidate)) return candidate;
        free(candidate);
        if (!*end) break;
        dir = end;
    }
    errno = ENOENT;
    return nullptr;
}

void exec_compiler(const char *path, char **argv) { execv(path, argv); }
