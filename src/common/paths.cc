// File names taken apart and compared, by the rules in paths.h.
#include "paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The folder that holds name, resolved, into real (PATH_MAX bytes).
bool resolve_folder(const char *name, char *real)
{
    // realpath needs an existing folder, so a missing one gives false, as does running out of
    // memory.
    char *folder = folder_of(name);
    bool resolved = folder && realpath(folder, real);
    free(folder);
    return resolved;
}

}  // namespace

// The caller must supply at least length readable bytes, as memcpy does not stop at a NUL.
char *copy_of(const char *s, std::size_t length)
{
    auto *copy = static_cast<char *>(malloc(length + 1));
    if (!copy) return nullptr;
    memcpy(copy, s, length);
    copy[length] = '\0';
    return copy;
}

const char *base_name(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

const char *suffix_of(const char *name)
{
    // Searching only the base name keeps a dot in a folder from counting. A leading dot does
    // count: ".f" is all suffix.
    const char *base = base_name(name);
    const char *dot = strrchr(base, '.');
    return dot ? dot : base + strlen(base);
}

char *with_suffix(const char *name, const char *suffix)
{
    // For "src/a.f" and ".d", keep is 5 and the result "src/a.d" takes 5 + 2 + 1 bytes.
    std::size_t keep = suffix_of(name) - name, length = strlen(suffix);
    auto *result = static_cast<char *>(malloc(keep + length + 1));
    if (!result) return nullptr;
    memcpy(result, name, keep);
    memcpy(result + keep, suffix, length + 1);
    return result;
}

char *join_path(const char *dir, const char *name)
{
    std::size_t dir_length = strlen(dir);
    auto *path = static_cast<char *>(malloc(dir_length + 1 + strlen(name) + 1));
    if (!path) return nullptr;
    memcpy(path, dir, dir_length);
    path[dir_length] = '/';
    strcpy(path + dir_length + 1, name);
    return path;
}

char *folder_of(const char *name)
{
    const char *slash = strrchr(name, '/');
    if (!slash) return copy_of(".", 1);
    // For "/x" the slash itself is kept, since a length of 0 would give an empty name instead of
    // the root.
    return copy_of(name, slash == name ? 1 : slash - name);
}

bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    bool a_exists = stat(a, &sa) == 0, b_exists = stat(b, &sb) == 0;
    // Testing one mode is enough, because equal device and inode numbers mean both names reach the
    // same file. stat follows links, so a link and its target compare equal.
    if (a_exists && b_exists)
        return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // If just one name exists they cannot be the same file. With neither there, "out.d" and
    // "./out.d" agree in base name and are then compared by resolved folder.
    if (a_exists || b_exists || strcmp(base_name(a), base_name(b)) != 0) return false;
    char real_a[PATH_MAX], real_b[PATH_MAX];
    return resolve_folder(a, real_a) && resolve_folder(b, real_b) && strcmp(real_a, real_b) == 0;
}
