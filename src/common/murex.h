// The state shared by the driver and the expansion, and the functions called
// across directories. Everything here lives for the whole run.
#ifndef MUREX_MUREX_H
#define MUREX_MUREX_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// FORTRAN's fixed-form line was 72 columns plus a sequence field; 132 is
// free form's limit. A line's first piece of at most this many bytes is what
// decides whether it is a comment or an include statement.
constexpr std::size_t piece_max = 132;

// One entry per -I option, in command-line order; dir is the argument text.
struct include_dir {
    include_dir *next;
    const char *dir;
};

// A source being read: murex's own buffer over a descriptor, so that lines
// are found in place. The buffer follows the struct in the same allocation.
struct source_stream {
    int fd;
    int error;           // errno of a failed read, 0 otherwise
    bool at_end;         // the descriptor has said end of file
    bool bom_checked;    // a byte order mark at the start is dropped once
    std::size_t begin, end, capacity;
    dev_t dev;           // what it is, to refuse reading a file murex writes
    ino_t ino;
    bool regular;
    char *buffer() { return reinterpret_cast<char *>(this + 1); }
};

// Where the text for the preprocessor goes: a buffer over the pipe.
struct output_stream {
    int fd = -1;
    int error = 0;       // errno of the first failed write; later bytes are dropped
    std::size_t used = 0;
    char buffer[1 << 16];
};

// A file that murex writes and so must never read: the output and the
// dependency file, when they are regular files that exist before the run
// (name is null otherwise).
struct written_file {
    const char *name;
    const char *role;  // "Output file", "Dependency file"
    dev_t dev;
    ino_t ino;
};

// src/common/state.cc
extern int strip_comments;              // 0 after -C
extern int line_markers;                // 0 after -P
extern int free_form;                   // 1 for .f90 and kin, or -ffree-form
extern include_dir *include_dirs;       // complete before the first read
extern const char *current_file_name;   // the source's name as given: "" is standard input
extern output_stream out_stream;        // the pipe to the preprocessor
extern char line_buffer[piece_max + 1]; // a first piece that a refill cut in two
extern int producer_failed;             // 1 once a byte was lost or a file refused
extern written_file written_files[2];   // output, dependency file

// src/driver/main.cc
void add_include_dir(const char *dir);

// src/driver/pipeline.cc
int open_pipeout(const char *command, char *const argv[]);  // the pipe's write end, or -1
void fork_producer();  // the pipe is full: a child writes on, this process becomes the command
// Everything is written: closes the pipe. A forked producer gets status
// back to exit with; a process that never forked becomes the command.
int finish_pipeout(int status);

// src/driver/depend.cc: the files that went into the text, for -MD and -M
struct dependency_settings {
    bool wanted;         // -MD, -MMD, -M, -MM
    bool user_only;      // -MMD, -MM: not what only /usr/include gave
    bool rule_only;      // -M, -MM: the rule is the output; nothing is preprocessed
    bool phony;          // -MP
    bool source_listed;  // the first file noted is the source (not standard input)
    const char *file;    // where the rule goes; null is standard output
    const char *target;  // the target when no -MT or -MQ gives one
};
extern dependency_settings dependencies;
void add_target(const char *target, bool quoted);  // -MT, -MQ
void note_dependency(const char *name, bool system_only);
bool write_dependencies();  // reports its failure

// src/expand/stream.cc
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
void write_piece(const char *bytes, std::size_t length);  // bytes of pieces read, in order
bool copy_rest_of_line(source_stream *in);                // false when the line ended the file
bool skip_rest_of_line(source_stream *in);
void write_out(const char *bytes, std::size_t length);
void flush_out();

// src/expand/filter.cc
void expand_source(source_stream *in);
// Stops the preprocessor at this point of the text, for a failure that
// would otherwise let it succeed on a text that lacks something.
void write_error_line(const char *why);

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
