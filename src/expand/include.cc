// Include statements: include_file_name recognises one in a piece,
// open_include searches for the file it names. Called from the line
// filter's include branch.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "expand.h"

namespace {

// White space is these bytes only, whatever the locale: no byte from 0x80
// to 0xFF ever counts as one.
constexpr bool is_white(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// What may stand before the keyword, as a table: the recogniser runs on
// every line that is not a comment, and this skip is most of its work.
// filter.cc keeps the same table less the newline, for its look along
// whole lines of the buffer.
struct lead_table {
    bool skip[256] = {};
    constexpr lead_table()
    {
        for (int c = 0; c < 256; ++c) skip[c] = is_white(static_cast<unsigned char>(c)) || c == '#';
    }
};
constexpr lead_table lead;

enum class outcome { opened, absent, stop };

void fail_search(found_include &found, const char *message)
{
    fputs(message, stderr);
    found.failed = true;
}

// Only "not there" sends the search on. A file that is there but cannot be
// read must not be replaced by a stale copy further down the path, nor, at
// the open-file limit, by the compiler's own reading of an unmacroed copy.
outcome try_candidate(const char *path, bool system_only, found_include &found)
{
    struct stat st;
    if (found.regular_only && stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        char *recorded = strdup(path);
        if (!recorded) {
            fail_search(found, "Cannot allocate memory for include file path\n");
            return outcome::stop;
        }
        found = found_include{nullptr, recorded, system_only, false, true, true};
        return outcome::opened;
    }
    source_stream *in = open_source(path);
    if (!in) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case EISDIR:
            return outcome::absent;
        default:
            fprintf(stderr, "\nError opening source file %s: %s\n", path, strerror(errno));
            found.failed = true;
            return outcome::stop;
        }
    }
    char *recorded = strdup(path);
    if (!recorded) {
        close_source(in);
        fail_search(found, "Cannot allocate memory for include file path\n");
        return outcome::stop;
    }
    found = found_include{in, recorded, system_only, false, found.regular_only, false};
    return outcome::opened;
}

// An empty directory has no last byte, so it is not '/' and one is added:
// the directory part of "/main.f" then yields "/name", the file beside it.
outcome open_in_dir(path_room &room, const char *dir, std::size_t dir_length, const char *name, bool system_only,
                    found_include &found)
{
    std::size_t name_length = strlen(name);
    std::size_t size = dir_length + name_length + 2;
    if (size > room.size) {
        void *grown = realloc(room.bytes, size);
        if (!grown) {
            fail_search(found, "Cannot allocate memory for include file path\n");
            return outcome::stop;
        }
        room.bytes = static_cast<char *>(grown);
        room.size = size;
    }
    char *candidate = room.bytes;
    memcpy(candidate, dir, dir_length);
    std::size_t at = dir_length;
    if (dir_length == 0 || dir[dir_length - 1] != '/') candidate[at++] = '/';
    memcpy(candidate + at, name, name_length + 1);
    return try_candidate(candidate, system_only, found);
}

outcome open_in_dir(path_room &room, const char *dir, const char *name, bool system_only, found_include &found)
{
    return open_in_dir(room, dir, strlen(dir), name, system_only, found);
}

}  // namespace

bool place_list::add(place_kind kind, const char *dir, bool system_only, const search_place *(*ask)())
{
    auto *node = static_cast<search_place *>(malloc(sizeof(search_place)));
    if (!node) return false;
    *node = search_place{nullptr, kind, dir, system_only, ask};
    (last ? last->next : first) = node;
    last = node;
    return true;
}

bool make_murex_search(place_list &include_dirs, include_search &search)
{
    place_list places;
    if (!places.add(place_kind::includer_folder)) return false;
    if (include_dirs.first) {
        places.last->next = include_dirs.first;
        places.last = include_dirs.last;
    }
    include_dirs = place_list{};
    bool made = places.add(place_kind::variable, "INCLUDE") && places.add(place_kind::folder, "/usr/include", true);
    search = include_search{places.first, places.first};
    return made;
}

// A name lies inside one piece, so it never needs more room than one.
const char *include_file_name(const char *piece, std::size_t length, char (&name)[piece_max + 1],
                              include_form &form)
{
    // A NUL is neither lead, keyword, white space nor quote, so only the
    // name needs looking at for one.
    const char *end = piece + length;
    const char *p = piece;
    while (p < end && lead.skip[static_cast<unsigned char>(*p)]) ++p;
    form = memchr(piece, '#', p - piece) ? include_form::directive : include_form::fortran;
    for (const char *keyword = "include"; *keyword; ++p, ++keyword) {
        if (p == end) return nullptr;
        char c = *p;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != *keyword) return nullptr;
    }
    while (p < end && is_white(static_cast<unsigned char>(*p))) ++p;
    if (p == end || (*p != '\'' && *p != '"')) return nullptr;
    const char *start = p + 1;
    const char *close = static_cast<const char *>(memchr(start, *p, end - start));
    // No name is no file: gfortran and GNU cpp reject it too.
    if (!close || close == start || memchr(start, '\0', close - start)) return nullptr;
    memcpy(name, start, close - start);
    name[close - start] = '\0';
    return name;
}

namespace {

// The file name in file's folder; the name alone when file has no '/' (its
// folder is the working one).
outcome open_beside(path_room &room, const char *file, const char *name, bool system_only, found_include &found)
{
    const char *slash = strrchr(file, '/');
    return slash ? open_in_dir(room, file, slash - file, name, system_only, found)
                 : try_candidate(name, system_only, found);
}

// Each folder of a ':'-separated list, an empty one being the working folder.
outcome open_in_path(path_room &room, const char *path, const char *name, bool system_only, found_include &found)
{
    outcome at = outcome::absent;
    for (const char *dir = path; at == outcome::absent; ++dir) {
        const char *colon = strchrnul(dir, ':');
        at = colon == dir ? try_candidate(name, system_only, found)
                          : open_in_dir(room, dir, colon - dir, name, system_only, found);
        if (!*colon) break;
        dir = colon;
    }
    return at;
}

outcome open_in_place(path_room &room, const search_place &place, const char *name, const char *including,
                      const char *main_source, found_include &found)
{
    switch (place.kind) {
    case place_kind::folder: return open_in_dir(room, place.dir, name, place.system_only, found);
    case place_kind::includer_folder: return open_beside(room, including, name, place.system_only, found);
    case place_kind::main_folder: return open_beside(room, main_source, name, place.system_only, found);
    case place_kind::working_folder: return try_candidate(name, place.system_only, found);
    case place_kind::variable: {
        const char *value = getenv(place.dir);
        return value ? open_in_dir(room, value, name, place.system_only, found) : outcome::absent;
    }
    case place_kind::path_variable: {
        const char *value = getenv(place.dir);
        return value ? open_in_path(room, value, name, place.system_only, found) : outcome::absent;
    }
    case place_kind::asked: {
        outcome at = outcome::absent;
        for (const search_place *p = place.ask(); p && at == outcome::absent; p = p->next)
            at = open_in_place(room, *p, name, including, main_source, found);
        return at;
    }
    }
    return outcome::absent;
}

}  // namespace

// Searches afresh every time, reading the environment anew: nothing is
// cached but what a compiler was asked.
found_include open_include(const include_search &search, path_room &room, const char *name, include_form form,
                           const char *including, const char *main_source, bool regular_only)
{
    found_include found{};
    found.regular_only = regular_only;
    if (name[0] == '/') {
        try_candidate(name, false, found);
        return found;
    }
    outcome at = outcome::absent;
    const search_place *places = form == include_form::fortran ? search.fortran : search.directive;
    for (const search_place *p = places; p && at == outcome::absent; p = p->next)
        at = open_in_place(room, *p, name, including, main_source, found);
    return found;
}
