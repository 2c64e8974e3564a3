// The settings the command line fixes, shared by the driver and the
// expansion, and the functions called across directories, grouped by the
// file that defines them. Everything here lives for the whole run.
#ifndef MUREX_MUREX_H
#define MUREX_MUREX_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "text_writer.h"

// FORTRAN's fixed-form line was 72 columns plus a sequence field; 132 is
// free form's limit. A line's first piece of at most this many bytes is what
// decides whether it is a comment or an include statement.
constexpr std::size_t piece_max = 132;

// One entry per -I option, in command-line order; dir is the argument text.
struct include_dir {
    include_dir *next;
    const char *dir;
};

// src/common/state.cc
extern bool strip_comments;             // false after -C
extern bool line_markers;               // false after -P
extern bool free_form;                  // .f90 and kin, or -ffree-form
extern include_dir *include_dirs;       // complete before the first read
extern const char *current_file_name;   // the source's name as given: "" is standard input
extern char line_buffer[piece_max + 1]; // a first piece that a refill cut in two
bool add_include_dir(const char *dir);  // appends to include_dirs; false when out of memory

// A source being read: murex's own buffer over a descriptor, so that lines
// are found in place. The buffer follows the struct in the same allocation.
struct source_stream {
    int fd;
    int error;           // errno of a failed read, 0 otherwise
    bool at_end;         // the descriptor has said end of file
    bool bom_checked;    // a byte order mark at the start is dropped once
    std::size_t begin, end, capacity;
    text_writer *lent_to;  // holds bytes of the buffer: settled before a refill
    dev_t dev;           // what it is, to refuse reading a file murex writes
    ino_t ino;
    bool regular;
    char *buffer() { return reinterpret_cast<char *>(this + 1); }
};

// src/expand/source_stream.cc
// "" is standard input. The source gets a large buffer, include files one
// sized to them. Null on failure, with errno.
source_stream *open_source(const char *name, bool main_source = false);
void close_source(source_stream *in);
// A line's first piece: up to and including its newline, at most piece_max
// bytes. It lies in the source's buffer, or in line_buffer when it went on
// past the buffer's end; either way it is valid until the next read.
struct piece {
    const char *bytes;
    std::size_t length;  // 0 at the end of the source, or after a read error
};
piece read_piece(source_stream *in);
piece buffered(source_stream *in);  // what is read and not yet taken, reading more when nothing is
void take_buffered(source_stream *in, std::size_t length);  // done with that much of it
void copy_rest_of_line(source_stream *in, text_writer &out);
bool skip_rest_of_line(source_stream *in);

// src/expand/file_list.cc: the files that went into the text
struct listed_file {
    char *name;        // as opened, as the markers name it
    bool system_only;  // found only in /usr/include
};
struct file_list {
    listed_file *files = nullptr;
    std::size_t count = 0, room = 0;
    std::uint32_t *slots = nullptr;  // index + 1; 0 is empty
    std::size_t slot_count = 0;
};
bool add_file(file_list &list, const char *name, bool system_only);  // false when out of memory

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
struct expansion {
    text_writer *out;
    file_list *files = nullptr;  // filled when a dependency rule is wanted
    const written_file *written = nullptr;
    std::size_t written_count = 0;
};
enum class text_end {
    complete,
    broken,  // reported, and an "#error murex:" line stands where the text breaks
};
text_end expand_source(source_stream *in, const expansion &how);
// Stops the preprocessor at this point of the text, for a failure that
// would otherwise let it succeed on a text that lacks something.
void write_error_line(text_writer &out, const char *why);

// src/expand/include.cc
// The name of the include statement in the piece, or null; valid until the
// next call. A NUL byte ends the piece for this purpose.
const char *include_file_name(const char *piece, std::size_t length);

// What the search found: the open stream and the path it was opened as
// (malloc'd, owned by the caller). Neither when nothing was found.
struct found_include {
    source_stream *in;
    char *path;
    bool system_only;  // found only in /usr/include
    bool failed;       // a candidate exists but could not be opened; reported
};
found_include open_include(const char *name, const char *including);

#endif
