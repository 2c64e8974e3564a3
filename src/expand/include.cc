// Include statements: include_file_name recognises one in a piece,
// open_include searches for the file it names, open_in_dir tries one
// directory. Called from the line filter's include branch.
#include <cstdlib>
#include <cstring>

#include "../common/murex.h"

namespace {

// White space is these bytes only, whatever the locale: no byte from 0x80
// to 0xFF ever counts as one.
constexpr bool is_white(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// What may stand before the keyword, as a table: the recogniser runs on
// every line that is not a comment, and this skip is most of its work.
struct lead_table {
    bool skip[256] = {};
    constexpr lead_table()
    {
        for (int c = 0; c < 256; ++c) skip[c] = is_white(static_cast<unsigned char>(c)) || c == '#';
    }
};
constexpr lead_table lead;

// Room for building candidate paths, grown to the longest one yet: most
// candidates do not open, and only the one that does needs a string of
// its own.
char *candidate = nullptr;
size_t candidate_room = 0;

bool make_room(size_t size)
{
    if (size <= candidate_room) return true;
    void *grown = realloc(candidate, size);
    if (!grown) return false;
    candidate = static_cast<char *>(grown);
    candidate_room = size;
    return true;
}

// An empty directory has no last byte, so it is not '/' and one is added:
// the directory part of "/main.f" then yields "/name", the file beside it.
FILE *open_in_dir(const char *dir, const char *name)
{
    size_t dir_length = strlen(dir);
    size_t name_length = strlen(name);
    if (!make_room(dir_length + name_length + 2)) {
        fputs("Cannot allocate memory for include file path\n", stderr);
        return nullptr;
    }
    memcpy(candidate, dir, dir_length);
    size_t at = dir_length;
    if (dir_length == 0 || dir[dir_length - 1] != '/') candidate[at++] = '/';
    memcpy(candidate + at, name, name_length + 1);
    FILE *in = open_source(candidate);
    if (!in) return nullptr;  // a candidate that does not open is silent by rule
    char *recorded = strdup(candidate);
    if (!recorded) {
        fclose(in);
        fputs("Cannot allocate memory for include file path\n", stderr);
        return nullptr;
    }
    current_file_name = recorded;
    return in;
}

}  // namespace

char *include_file_name(const char *piece)
{
    const char *p = piece;
    while (lead.skip[static_cast<unsigned char>(*p)]) ++p;
    for (const char *keyword = "include"; *keyword; ++p, ++keyword) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != *keyword) return nullptr;
    }
    while (is_white(static_cast<unsigned char>(*p))) ++p;
    char quote = *p;
    if (quote != '\'' && quote != '"') return nullptr;
    const char *start = p + 1;
    const char *end = strchr(start, quote);
    if (!end) return nullptr;
    auto *name = static_cast<char *>(malloc(end - start + 1));
    if (!name) return nullptr;  // treated as no include statement, silently
    memcpy(name, start, end - start);
    name[end - start] = '\0';
    return name;
}

// Searches afresh every time, reading "INCLUDE" anew: nothing is cached.
FILE *open_include(const char *name)
{
    if (name[0] == '/') return open_source(name);

    FILE *in = nullptr;
    const char *slash = strrchr(current_file_name, '/');
    if (!slash) {
        in = open_source(name);
    } else {
        size_t length = slash - current_file_name;
        auto *dir = static_cast<char *>(malloc(length + 1));
        if (!dir) {
            fputs("Cannot allocate memory for include file path\n", stderr);
            return nullptr;
        }
        memcpy(dir, current_file_name, length);
        dir[length] = '\0';
        in = open_in_dir(dir, name);
        free(dir);
    }
    for (include_dir *d = include_dirs; d && !in; d = d->next) in = open_in_dir(d->dir, name);
    if (!in)
        if (const char *env = getenv("INCLUDE")) in = open_in_dir(env, name);
    if (!in) in = open_in_dir("/usr/include", name);
    return in;
}
