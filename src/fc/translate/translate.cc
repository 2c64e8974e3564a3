// The line-for-line pass. Each line is read with the expansion's own
// recognisers (what a comment line is, what an include statement is, in
// each form), so that murex and murex-fc never read a line differently.
// The include search is the compiler's, as its profile models it: the file
// an INCLUDE line names is the one the compiler's INCLUDE search finds, and
// the #include written in its place is spelt so that the compiler's
// #include search, which starts in the includer's folder, finds that same
// file.
#include "translate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../../common/descriptor_io.h"
#include "../../common/growing_text.h"
#include "../../common/marker_name.h"
#include "../../common/paths.h"
#include "../copies/copies.h"
#include "../run.h"

namespace {

struct walk {
    const compiler_command &command;
    const include_search &search;
    const fc_source &source;
    file_list &files;  // what the source's translation reaches
    translation_set &set;
    path_room room;
    const char *main_name;  // the main source's name, as the search knows it
    int k;                  // the source's index
    bool source_reached = false;  // an include reached the source itself
};

// path from the root, malloc'd; null when out of memory or the working
// folder is out of reach.
char *absolute_path(const char *path)
{
    if (path[0] == '/') return strdup(path);
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? join_path(cwd, path) : nullptr;
}

template <typename T>
bool grow(T *&items, std::size_t count, std::size_t &room)
{
    if (count < room) return true;
    std::size_t more = room ? room * 2 : 16;
    void *grown = realloc(items, more * sizeof *items);
    if (!grown) return false;
    items = static_cast<T *>(grown);
    room = more;
    return true;
}

// Marks the file as seen; false when it was seen before (or no memory).
bool first_sight(translation_set &set, const struct stat &st, bool &failed)
{
    for (std::size_t i = 0; i < set.seen_count; ++i)
        if (set.seen[i].dev == st.st_dev && set.seen[i].ino == st.st_ino) return false;
    if (!grow(set.seen, set.seen_count, set.seen_room)) {
        failed = true;
        return false;
    }
    set.seen[set.seen_count++] = {st.st_dev, st.st_ino};
    return true;
}

bool same_identity(const char *a, const struct stat &b)
{
    struct stat st;
    return stat(a, &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

// How the includer's #include names the file at found: the name as written
// when the compiler's #include search leads there too, else the path from
// the includer's folder, else the absolute path. Malloc'd; null when out
// of memory. Where the search leads there through an absolute folder (an
// -I of CMake's), the compiler would name the file by that folder, in
// objects too, where gfortran alone names it as written: shown_as is then
// the name as written, for the file's translation to take.
// shown: the name the compiler then shows for it (malloc'd).
char *include_spelling(walk &w, const char *name, const char *found, const struct stat &file,
                       const char *including, char *&shown_as, char *&shown)
{
    found_include by_directive = open_include(w.search, w.room, name, include_form::directive, including,
                                              w.main_name, true);
    bool same = by_directive.in && by_directive.in->dev == file.st_dev && by_directive.in->ino == file.st_ino;
    bool by_absolute_folder = same && w.command.profile->names_includes_as_written && by_directive.path[0] == '/' &&
                              name[0] != '/' && !strpbrk(name, "\"\\");
    if (by_directive.in) close_source(by_directive.in);
    if (by_absolute_folder && !(shown_as = strdup(name))) {
        free(by_directive.path);
        return nullptr;
    }
    if (same) {
        shown = by_absolute_folder ? strdup(name) : by_directive.path;
        if (by_absolute_folder) free(by_directive.path);
        return shown ? strdup(name) : nullptr;
    }
    free(by_directive.path);
    char *folder = folder_of(including);
    if (!folder) return nullptr;
    growing_text spelling;
    if (found[0] != '/' && including[0] != '/') {
        // Up from the includer's folder to the working one.
        for (const char *p = folder; *p;) {
            const char *slash = strchrnul(p, '/');
            std::size_t length = slash - p;
            if (length && !(length == 1 && p[0] == '.')) spelling.add("../");
            p = *slash ? slash + 1 : slash;
        }
        spelling.add(found);
        char *tried = spelling.failed ? nullptr : join_path(folder, spelling.c_str());
        // A folder on the way that is a link, or "..", climbs elsewhere.
        bool leads_there = tried && same_identity(tried, file);
        if (leads_there)
            shown = tried;
        else
            free(tried);
        if (!leads_there) spelling.clear();
    }
    free(folder);
    if (!spelling.size) {
        free(spelling.release());
        char cwd[PATH_MAX];
        char *whole = found[0] == '/' || !getcwd(cwd, sizeof cwd) ? strdup(found) : join_path(cwd, found);
        shown = whole ? strdup(whole) : nullptr;
        if (!shown) free(whole);
        return shown ? whole : nullptr;
    }
    if (!shown) return nullptr;
    return spelling.release();
}

// How flang names a file that a statement of another reached: by the
// folder of the includer's own name when it lies beside it (so from a main
// source, which flang names ./NAME), ./NAME when in the working folder, else
// as found. The name a copy's #line gives the file at found, which name
// reached from the file at including that flang names named. Malloc'd; null
// when out of memory.
char *name_as_flang_shows(const char *found, const char *name, const char *including, const char *named)
{
    const char *slash = strrchr(including, '/');
    char *folder = slash ? copy_of(including, slash - including) : nullptr;
    char *beside = folder ? join_path(folder, name) : strdup(name);
    free(folder);
    if (!beside) return nullptr;
    const bool is_beside = name[0] != '/' && strcmp(found, beside) == 0;
    free(beside);
    if (is_beside) {
        char *named_folder = folder_of(named);
        char *shown = named_folder ? join_path(named_folder, name) : nullptr;
        free(named_folder);
        return shown;
    }
    return name[0] != '/' && strcmp(found, name) == 0 ? join_path(".", name) : strdup(found);
}

// A relative main source's name as flang names it, ./NAME; malloc'd, null
// when out of memory.
char *main_name_as_flang_shows(const char *name) { return name[0] == '/' ? strdup(name) : join_path(".", name); }

// depth: how many folders below the scratch folder the file's copy lies,
// or -1 for a copy whose folder the compiler does not know (standard
// input's); 0 for one not copied.
bool translate_file(walk &w, source_stream *in, const char *path, int depth, const char *shown_as = nullptr);

// Where each file is copied, the file the includer's statement reached, by
// the name of its copy. The number it has or is about to get.
std::size_t copy_number(const translation_set &set, const struct stat &st)
{
    std::size_t i = 0;
    while (i < set.seen_count && !(set.seen[i].dev == st.st_dev && set.seen[i].ino == st.st_ino)) ++i;
    return i;
}

void add_copy_spelling(walk &w, int depth, const struct stat &st, growing_text &out)
{
    char copy[32];
    included_copy_name(copy, w.k, copy_number(w.set, st));
    if (depth < 0) {
        out.add(given_scratch_name());
        out.add('/');
    }
    for (int i = 0; i < depth; ++i) out.add("../");
    out.add(copy);
}

// A file the includer's statement reached: listed for the source's rules,
// and translated when it is a regular file not seen before.
bool reach(walk &w, found_include &found, const char *shown_as)
{
    bool ok = add_file(w.files, found.path, found.system_only);
    if (!ok) fputs("murex-fc: Cannot allocate memory\n", stderr);
    struct stat st;
    bool failed = false;
    bool known = ok && fstat(found.in->fd, &st) == 0;
    bool translate = known && first_sight(w.set, st, failed);
    if (failed) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        ok = false;
    }
    // A copy's includes are spelt from its own folder, and the source's
    // copy lies in a folder of its own: the source that includes itself is
    // copied once more, as an included file (the first the walk saw).
    if (known && !failed && !translate && w.set.as_copies && !w.source_reached && strcmp(w.source.name, "-") != 0 &&
        copy_number(w.set, st) == 0) {
        w.source_reached = true;
        translate = true;
    }
    if (translate) return translate_file(w, found.in, found.path, 0, shown_as);
    close_source(found.in);
    return ok;
}

// One line: blanked, an #include in place of an INCLUDE, or as it is; the
// files its statement reaches walked. False, reported.
bool translate_line(walk &w, const char *path, const char *named, int depth, const char *line, std::size_t length,
                    growing_text &out, bool &changed)
{
    const bool free_form = w.source.free_form;
    const bool has_newline = line[length - 1] == '\n';
    if (!w.command.keep_comments && is_blanked_comment(line, length, free_form)) {
        if (has_newline) out.add('\n');
        changed = true;
        return true;
    }
    char name_room[piece_max + 1];
    include_form form;
    const char *name = include_file_name(line, length < piece_max ? length : piece_max, name_room, form);
    // A file that is not a regular one is never opened: a FIFO is read
    // once, by the compiler.
    found_include found = name ? open_include(w.search, w.room, name, form, path, w.main_name, true)
                               : found_include{};
    if (found.failed) return false;  // reported by the search
    if (!found.in) {
        // Not found, the compiler looks for it itself and fails as alone;
        // what no translation can stand in for is the compiler's own to
        // read (gfortran refuses a device).
        bool listed = !found.special || add_file(w.files, found.path, found.system_only);
        // A copy's folder is not the includer's: the compiler is sent to
        // what the name found from there.
        char *absolute = w.set.as_copies && found.special && name[0] != '/' ? absolute_path(found.path) : nullptr;
        if (absolute && !strchr(absolute, '"')) {
            out.add("#include \"");
            out.add(absolute);
            out.add(has_newline ? "\"\n" : "\"");
        } else {
            out.add(line, length);
        }
        free(absolute);
        free(found.path);
        if (!listed) fputs("murex-fc: Cannot allocate memory\n", stderr);
        return listed;
    }
    struct stat st;
    if (fstat(found.in->fd, &st) != 0) {
        fprintf(stderr, "murex-fc: cannot read %s: %s\n", found.path, strerror(errno));
        close_source(found.in);
        free(found.path);
        return false;
    }
    // A copy's folder holds no file of the user's: every include names
    // the copy of its file, which names the file itself. What only the
    // system's folders hold is found from anywhere, as it is.
    const bool to_copy = w.set.as_copies && !found.system_only;
    char *spelling = nullptr, *shown_as = nullptr, *shown = nullptr;
    if (form == include_form::fortran || to_copy) {
        spelling = form == include_form::fortran
                       ? include_spelling(w, name, found.path, st, path, shown_as, shown)
                       : strdup(found.path);
        if (!spelling) {
            fputs("murex-fc: Cannot allocate memory\n", stderr);
            close_source(found.in);
            free(found.path);
            return false;
        }
    }
    // The preprocessor's #include takes no escape: a name with a quote
    // stays the compiler's own INCLUDE.
    if (to_copy || (spelling && !strchr(spelling, '"'))) {
        out.add("#include \"");
        if (to_copy)
            add_copy_spelling(w, depth, st, out);
        else
            out.add(spelling);
        out.add(has_newline ? "\"\n" : "\"");
        changed = true;
    } else {
        out.add(line, length);
    }
    const char *marker = !to_copy                         ? (spelling ? shown_as : nullptr)
                         : form == include_form::fortran ? (shown_as ? shown_as : shown)
                                                         : spelling;
    // A copy's #line gives a file the name the compiler alone gives it.
    const bool dotted = to_copy && w.command.profile->dotted_names && !shown_as;
    char *flang_named = dotted ? name_as_flang_shows(found.path, name, path, named) : nullptr;
    if (flang_named) marker = flang_named;
    bool ok = (!dotted || flang_named) && reach(w, found, marker);
    if (dotted && !flang_named) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        close_source(found.in);
    }
    free(flang_named);
    free(spelling);
    free(shown_as);
    free(shown);
    free(found.path);
    return ok;
}

// The translation of the open file at path, added to the set when it
// differs from the file, or when every file is copied.
bool translate_file(walk &w, source_stream *in, const char *path, int depth, const char *shown_as)
{
    // Read whole and closed at once: under a low limit of open files, a
    // nest of includes holds none open.
    growing_text text;
    struct stat st;
    const bool standard_input = in->standard_input;
    bool known = fstat(in->fd, &st) == 0;
    bool read = read_to_end(in->fd, text);
    int error = errno;
    close_source(in);
    if (!read) {
        if (text.failed)
            fputs("murex-fc: Cannot allocate memory\n", stderr);
        else
            fprintf(stderr, "murex-fc: cannot read %s: %s\n", path, strerror(error));
        return false;
    }
    translation_set &set = w.set;
    const bool is_source = path == w.main_name;
    growing_text out;
    bool changed = shown_as != nullptr || set.as_copies;
    // GNU cpp's __BASE_FILE__ would name a source's copy: the copy names
    // the source. Before 12, GNU cpp warns of the define unless it stands
    // in a header of the system's; 12 takes it, and a header's #include
    // would add a blank line to its text without markers.
    growing_text header;
    if (set.as_copies && is_source && !standard_input && w.command.profile->names_base_file) {
        char name[32];
        base_header_name(name, w.k);
        out.add("#if __GNUC__ < 12\n#include \"");
        for (int i = 0; i < depth; ++i) out.add("../");
        out.add(name);
        out.add("\"\n#else\n");
        header.add("#pragma GCC system_header\n");
        for (growing_text *text : {&header, &out}) {
            text->add("#define __BASE_FILE__ \"");
            add_marker_name(*text, path);
            text->add("\"\n");
        }
        out.add("#endif\n");
    }
    // Lines before the file's own, which no one reads by number: the
    // compiler names the file by the #line alone, which unlike a "# 1"
    // marker a pedantic GNU cpp takes without a word.
    if (changed) {
        out.add("#line 1 \"");
        add_marker_name(out, shown_as ? shown_as : path);
        out.add("\"\n");
    }
    for (std::size_t at = 0; at < text.size;) {
        const char *line = text.data + at;
        const void *newline = memchr(line, '\n', text.size - at);
        std::size_t length = newline ? static_cast<const char *>(newline) - line + 1 : text.size - at;
        if (!translate_line(w, path, shown_as ? shown_as : path, depth, line, length, out, changed)) return false;
        at += length;
    }
    if (out.failed || header.failed) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    // Standard input is read once: its text goes to the compiler either way.
    if (!changed && !standard_input) return true;
    for (std::size_t i = 0; known && !standard_input && !set.as_copies && i < set.count; ++i)
        if (set.items[i].dev == st.st_dev && set.items[i].ino == st.st_ino) return true;  // another source's
    char *kept_path = standard_input ? nullptr : strdup(path);
    if ((!kept_path && !standard_input) || !grow(set.items, set.count, set.room)) {
        free(kept_path);
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    std::size_t size = out.size, header_size = header.size;
    char *header_text = header_size ? header.release() : nullptr;
    translation &t = set.items[set.count++] =
        translation{kept_path, out.release(), size, header_text, header_size, {}, 0, 0, w.k, is_source, 0};
    if (known) t.times[0] = st.st_atim, t.times[1] = st.st_mtim, t.dev = st.st_dev, t.ino = st.st_ino;
    if (known && !is_source) t.number = copy_number(set, st);
    return true;
}

}  // namespace

bool translate_sources(fc_run &run, translation_set &set)
{
    const compiler_command &command = run.command;
    for (int k = 0; k < command.source_count; ++k) {
        const fc_source &source = command.sources[k];
        const bool standard_input = strcmp(source.name, "-") == 0;
        source_stream *in = open_fc_source(run, k);
        if (!in) continue;
        const char *name = standard_input ? command.profile->stdin_name : source.name;
        walk w{command, run.search, source, run.sources[k].files, set, {}, name, k};
        set.seen_count = 0;  // each source's rules list what it reaches
        struct stat st;
        bool failed = false;
        bool ok = true;
        // A copy names its source as the compiler alone names it.
        const bool dotted = set.as_copies && !standard_input && command.profile->dotted_names;
        char *named = dotted ? main_name_as_flang_shows(name) : nullptr;
        if (dotted && !named) {
            failed = true;
            close_source(in);
        } else if (standard_input || (in->regular && fstat(in->fd, &st) == 0 && first_sight(set, st, failed))) {
            ok = translate_file(w, in, name, standard_input ? -1 : copy_folder_depth(name), named);
        } else {
            close_source(in);
        }
        free(named);
        if (failed) {
            fputs("murex-fc: Cannot allocate memory\n", stderr);
            ok = false;
        }
        free(w.room.bytes);
        if (!ok) return false;
    }
    return true;
}

translation_set::~translation_set()
{
    for (std::size_t i = 0; i < count; ++i) {
        free(items[i].path);
        free(items[i].text);
        free(items[i].header);
    }
    free(items);
    free(seen);
}

void included_copy_name(char *room, int source, std::size_t number) { snprintf(room, 32, "i%d.%zu", source, number); }

void base_header_name(char *room, int source) { snprintf(room, 32, "b%d.h", source); }
