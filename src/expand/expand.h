// The expansion's interface: a source opened as a stream, the settings and
// include search one expansion runs with, and expand_source, which copies the
// source with its includes into a writer. murex, murex-fc and the fuzz check
// each build an expansion value; nothing here is shared between two of them.
#ifndef MUREX_EXPAND_H
#define MUREX_EXPAND_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "../common/text_writer.h"

// FORTRAN's fixed-form line was 72 columns plus a sequence field; 132 is
// free form's limit. A line's first piece of at most this many bytes is what
// decides whether it is a comment or an include statement.
constexpr std::size_t piece_max = 132;

// A source being read: murex's own buffer over a descriptor, so that lines
// are found in place. The buffer follows the struct in the same allocation.
struct source_stream {
    int fd;               // -1 once a file is read to its end
    int error;            // errno of a failed read, 0 otherwise
    bool standard_input;  // the user's descriptor 0, never closed here
    bool at_end;          // the descriptor has said end of file
    bool bom_checked;     // a byte order mark at the start is dropped once
    bool regular;
    // The line filter's look ahead: the buffer holds no backslash and no
    // "/*" from begin up to this offset; 0 again at every fill.
    std::uint32_t plain_to;
    std::size_t begin, end, capacity;
    text_writer *lent_to;  // holds bytes of the buffer: settled before a refill
    dev_t dev;             // what it is, to refuse reading a file murex writes
    ino_t ino;
    char line_buffer[piece_max + 1];  // a first piece that a refill cut in two
    char *buffer() { return reinterpret_cast<char *>(this + 1); }
};

// src/expand/source_stream.cc
// The source gets a large buffer, include files one sized to them. Null on
// failure, with errno.
source_stream *open_source(const char *path, bool main_source = false);
source_stream *open_standard_input();
void close_source(source_stream *in);
// A line's first piece: up to and including its newline, at most piece_max
// bytes. It lies in the source's buffer, or in its line_buffer when it went
// on past the buffer's end; either way it is valid until the next read.
struct piece {
    const char *bytes;
    std::size_t length;  // 0 at the end of the source, or after a read error
    bool gathered;       // in line_buffer, so not to be lent
};
piece read_piece(source_stream *in);
piece buffered(source_stream *in);  // what is read and not yet taken, reading more when nothing is
void take_buffered(source_stream *in, std::size_t length);  // done with that much of it
void copy_rest_of_line(source_stream *in, text_writer &out);
bool skip_rest_of_line(source_stream *in);

// src/expand/file_list.cc: the files that went into the text
struct listed_file {
    char *name;        // as opened, as the markers name it
    bool system_only;  // found in a place -MMD leaves out
};
struct file_list {
    listed_file *files = nullptr;
    std::size_t count = 0, room = 0;
    std::uint32_t *slots = nullptr;  // index + 1; 0 is empty
    std::size_t slot_count = 0;
};
bool add_file(file_list &list, const char *name, bool system_only);  // false when out of memory
void clear_files(file_list &list);  // empty again, its memory given back

// src/expand/include.cc
// The include statement's form: FORTRAN's INCLUDE 'x', or the
// preprocessor's #include "x". A compiler may search each its own way.
enum class include_form { fortran, directive };

// The places a search looks in, in order.
enum class place_kind {
    folder,           // dir
    includer_folder,  // the folder of the file that holds the statement
    main_folder,      // the folder of the main source, as its name was given
    working_folder,   // the working folder, the name found there named as written
    variable,         // the folder the environment variable dir names, its whole value
    path_variable,    // the folders of the environment variable dir, split at ':' (an empty one is ".")
    asked,            // the places ask() gives, learnt when a search first gets this far
};
struct search_place {
    search_place *next;
    place_kind kind;
    const char *dir;
    bool system_only;              // what -MMD leaves out
    const search_place *(*ask)();  // asked: the folders it stands for, learnt once
};
struct place_list {
    search_place *first = nullptr, *last = nullptr;  // the list only grows
    // False when out of memory.
    bool add(place_kind kind, const char *dir = nullptr, bool system_only = false,
             const search_place *(*ask)() = nullptr);
};

// Where include files are looked for, for each form. Complete before the
// first source is read; expansions that run one after another may share it.
struct include_search {
    const search_place *fortran = nullptr;
    const search_place *directive = nullptr;
};

// murex's own search, for both forms: the includer's folder, the folders of
// include_dirs (-I, in order), which it takes over, $INCLUDE and
// /usr/include. False when out of memory.
bool make_murex_search(place_list &include_dirs, include_search &search);

// The room one expansion builds candidate paths in, grown to the longest
// one yet: most candidates do not open, and only the one that does needs a
// string of its own.
struct path_room {
    char *bytes = nullptr;
    std::size_t size = 0;
};

// The name of the include statement in the piece, copied into name, or
// null; form says which statement it is. A NUL byte ends the piece for this
// purpose.
const char *include_file_name(const char *piece, std::size_t length, char (&name)[piece_max + 1],
                              include_form &form);

// What the search found: the open stream and the path it was opened as
// (malloc'd, owned by the caller). Neither when nothing was found.
struct found_include {
    source_stream *in;
    char *path;
    bool system_only;  // found in a place -MMD leaves out
    bool failed;       // a candidate exists but could not be opened; reported
    bool regular_only;  // asked: a file found that is not a regular one is not opened
    bool special;       // so found: path is set, in is null
};
// The statement in the file named including, which the main source named
// main_source brought in, names name.
found_include open_include(const include_search &search, path_room &room, const char *name, include_form form,
                           const char *including, const char *main_source, bool regular_only = false);

// A file that this run writes and so must never read: the output and the
// dependency file, when they are regular files that exist before the run
// (name is null otherwise).
struct written_file {
    const char *name;
    const char *role;  // "Output file", "Dependency file"
    dev_t dev;
    ino_t ino;
};

// src/expand/filter.cc
// One expansion's settings and what it reports back.
struct expansion {
    bool strip_comments = true;  // false after -C
    bool line_markers = true;    // false after -P
    bool free_form = false;      // .f90 and kin, or -ffree-form
    bool raw_marker_names = false;  // names written as they are, for a compiler that reads them so
    // The main source's name in its markers, as given: "" for murex's
    // standard input, "<stdin>" for the compiler's.
    const char *current_file_name = "";
    include_search search;
    text_writer *out = nullptr;
    file_list *files = nullptr;  // filled when a dependency rule is wanted
    // Counts, when set, the include statements of included files that the
    // search found nowhere and that pass unchanged: whoever reads the text
    // looks for those from the main source's place, not the includer's.
    std::size_t *unfound_in_includes = nullptr;
    const written_file *written = nullptr;
    std::size_t written_count = 0;
};
enum class text_end {
    complete,
    broken,  // reported, and an "#error murex:" line stands where the text breaks
};
text_end expand_source(source_stream *in, const expansion &how);
// Whether the line (its bytes up to and including its newline) is a comment
// line that the expansion blanks: a directive sentinel is none.
bool is_blanked_comment(const char *line, std::size_t length, bool free_form);
// Stops the preprocessor at this point of the text, for a failure that
// would otherwise let it succeed on a text that lacks something.
void write_error_line(text_writer &out, const char *why);

#endif
