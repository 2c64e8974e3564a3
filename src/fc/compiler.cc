// Finding the compiler along PATH (never a murex-fc), asking it what
// only it knows, and becoming it, for a command with nothing to expand. The
// child layer runs it otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../common/child.h"
#include "../common/child_output.h"
#include "../common/descriptor_io.h"
#include "../common/growing_text.h"
#include "../common/paths.h"
#include "compiler.h"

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

// The first program called name along PATH, a murex-fc skipped when
// skip_murex_fc says so. malloc'd; null with errno.
char *search_path(const char *name, bool skip_murex_fc)
{
    const char *path = getenv("PATH");
    if (!path) path = "/usr/local/bin:/usr/bin:/bin";
    for (const char *dir = path;; ++dir) {
        const char *end = strchrnul(dir, ':');
        std::size_t dir_length = end - dir;
        // An empty entry is the working directory, as for a shell.
        char *entry = copy_of(dir, dir_length);
        char *candidate = !entry ? nullptr : dir_length ? join_path(entry, name) : strdup(name);
        free(entry);
        if (!candidate) return nullptr;
        if (access(candidate, X_OK) == 0 && !(skip_murex_fc && is_murex_fc(candidate))) return candidate;
        free(candidate);
        if (!*end) break;
        dir = end;
    }
    errno = ENOENT;
    return nullptr;
}

}  // namespace

const char *find_compiler(const char *name) { return strchr(name, '/') ? name : search_path(name, true); }

const char *compiler_word(const char *name, const char *path)
{
    if (strchr(name, '/')) return name;
    char *first = search_path(name, false);
    struct stat by_name, found;
    bool same = first && stat(first, &by_name) == 0 && stat(path, &found) == 0 && by_name.st_dev == found.st_dev &&
                by_name.st_ino == found.st_ino;
    free(first);
    return same ? name : path;
}

void exec_compiler(const char *path, char **argv) { execv(path, argv); }

char *ask_compiler(const char *compiler, const char *option)
{
    char *argv[] = {const_cast<char *>(compiler), const_cast<char *>(option), nullptr};
    growing_text text;
    int status;
    if (!read_child_output(compiler, argv, output_plan{}, text, status) || !succeeded(status)) return nullptr;
    char *line = text.release();
    if (line) line[strcspn(line, "\n")] = '\0';
    return line;
}

char *write_response_file(const char *folder, char *const *argv)
{
    // The driver splits the file as libiberty's buildargv does: a backslash
    // takes the next byte as it is, and '' is an empty word.
    growing_text text;
    for (char *const *word = argv + 1; *word; ++word) {
        if (!**word) text.add("''", 2);
        for (const char *c = *word; *c; ++c) {
            if (strchr(" \t\n\r\f\v'\"\\", *c)) text.add("\\", 1);
            text.add(c, 1);
        }
        text.add("\n", 1);
    }
    std::size_t length = strlen(folder);
    auto *path = static_cast<char *>(malloc(length + sizeof "/arguments"));
    if (!path || text.failed) {
        free(path);
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(path, folder, length);
    strcpy(path + length, "/arguments");
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0 && write_all(fd, text.data, text.size);
    int failed = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        failed = errno;
    }
    if (!written) {
        free(path);
        errno = failed;
        return nullptr;
    }
    return path;
}
