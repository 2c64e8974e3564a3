// The line filter: open_source opens a source and records its name;
// expand_source copies it to the preprocessor, blanking comment lines,
// writing line markers and expanding include statements in place.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../common/murex.h"
#include "piece_io.h"

namespace {

// One open source on the nesting stack. Nesting is kept here rather than on
// the call stack, so its depth is bounded by the open-file limit alone.
struct level {
    FILE *in;
    const char *name;  // saved name, named by every marker of this file (an include's is on the heap)
    char *buffer;      // the include's stream buffer, freed after it closes
    std::int32_t line;
};

// What open_source last learnt of the file it opened, so that an include's
// stream buffer is sized without asking the system a second time.
struct stat last_opened;

// Include files are mostly small: a buffer one byte larger than the file
// reads it whole, and keeps deep nesting cheap. Other files get the
// system's block size, as the stream would give them.
char *give_buffer(FILE *in)
{
    size_t size = last_opened.st_blksize > 0 ? last_opened.st_blksize : BUFSIZ;
    if (S_ISREG(last_opened.st_mode) && static_cast<size_t>(last_opened.st_size) < size)
        size = last_opened.st_size + 1;
    auto *buffer = static_cast<char *>(malloc(size));
    if (buffer) setvbuf(in, buffer, _IOFBF, size);  // without, the stream makes its own
    return buffer;
}

// Whether the last byte sent was not a line end: an included file whose
// last line lacks one gets it, so the next marker starts a line of its own.
bool mid_line = false;

void write_bytes(const char *bytes, size_t length)
{
    write_out(bytes, length);
    mid_line = bytes[length - 1] != '\n';
}

// The preprocessor reads the name as a C string: the three bytes that
// would end or bend it are escaped, every other byte goes as it stands.
// Two markers stand around every include, so this avoids printf.
void write_marker(std::int32_t line, const char *name)
{
    char head[24] = "# ";
    char *end = std::to_chars(head + 2, head + sizeof head - 2, line).ptr;
    *end++ = ' ';
    *end++ = '"';
    write_out(head, end - head);
    for (const char *p = name;;) {
        size_t plain = strcspn(p, "\\\"\n");
        write_out(p, plain);
        p += plain;
        if (!*p) break;
        write_out(*p == '\n' ? "\\n" : *p == '"' ? "\\\"" : "\\\\", 2);
        ++p;
    }
    write_out("\"\n", 2);
    mid_line = false;
}

bool ends_line(size_t length) { return line_buffer[length - 1] == '\n'; }

// After a read error the preprocessor would take the shortened text for
// the whole and succeed. Besides the message, an #error line makes it fail,
// at the file and line where the text breaks off.
void report_read_error(const char *name)
{
    int reason = errno;
    fputs("\nError reading source file ", stderr);
    errno = reason;
    perror(name);
    if (mid_line) write_bytes("\n", 1);
    static const char stop[] = "#error murex: read error, the rest of this file is missing\n";
    write_bytes(stop, sizeof stop - 1);
}

// The rest of a line longer than one piece shares the fate of its first piece.
void copy_rest_of_line(FILE *in)
{
    while (size_t length = read_piece(in)) {
        write_bytes(line_buffer, length);
        if (ends_line(length)) return;
    }
}

void skip_rest_of_line(FILE *in)
{
    while (size_t length = read_piece(in))
        if (ends_line(length)) return;
}

bool equals_folded(const char *bytes, const char *upper)
{
    for (; *upper; ++bytes, ++upper) {
        char c = *bytes;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != *upper) return false;
    }
    return true;
}

// C$OMP, *$OMP, C$ and the CDIR$ and CDEC$ sentinels look like comment lines
// but are compiler directives; blanking them would drop OpenMP silently.
bool is_directive(size_t length)
{
    if (length >= 2 && line_buffer[1] == '$') return true;
    return length >= 5 && (equals_folded(line_buffer + 1, "DIR$") || equals_folded(line_buffer + 1, "DEC$"));
}

bool is_comment_mark(char first) { return first == '*' || first == 'C' || first == 'c'; }

level *stack = nullptr;
size_t stack_capacity = 0;

bool reserve_level(size_t depth)
{
    if (depth < stack_capacity) return true;
    size_t capacity = stack_capacity ? stack_capacity * 2 : 16;
    void *grown = realloc(stack, capacity * sizeof *stack);
    if (!grown) return false;
    stack = static_cast<level *>(grown);
    stack_capacity = capacity;
    return true;
}

// The include branch: expands the statement in the piece now in line_buffer
// by pushing its file. False when the piece is to be written as it stands.
bool push_include(size_t &depth, bool whole_line)
{
    char *name = include_file_name(line_buffer);
    if (!name) return false;
    FILE *in = reserve_level(depth) ? open_include(name) : nullptr;
    if (!in) {
        free(name);  // not found is silent by rule: the statement passes
        return false;
    }
    char *recorded = const_cast<char *>(current_file_name);
    if (recorded != name) free(name);
    if (!whole_line) skip_rest_of_line(stack[depth - 1].in);
    char *buffer = in == stdin ? nullptr : give_buffer(in);
    stack[depth++] = level{in, recorded, buffer, 1};
    if (line_markers) write_marker(1, recorded);
    return true;
}

void pop_include(size_t &depth)
{
    level &done = stack[--depth];
    if (done.in != stdin) fclose(done.in);  // stdin is the user's, never ours to close
    free(done.buffer);
    free(const_cast<char *>(done.name));  // nothing names it once the file is done
    if (mid_line) write_bytes("\n", 1);
    current_file_name = stack[depth - 1].name;
    if (line_markers) write_marker(stack[depth - 1].line, current_file_name);
}

}  // namespace

FILE *open_source(const char *name)
{
    if (name[0] == '\0') {
        current_file_name = name;
        return stdin;
    }
    FILE *in = fopen(name, "re");
    if (!in) return nullptr;
    struct stat st{};
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(in);
        errno = EISDIR;
        return nullptr;
    }
    last_opened = st;
    current_file_name = name;
    return in;
}

void expand_source(FILE *in)
{
    if (!reserve_level(0)) return;
    mid_line = false;
    size_t depth = 0;
    stack[depth++] = level{in, current_file_name, nullptr, 1};
    if (line_markers) write_marker(1, current_file_name);

    for (;;) {
        FILE *top = stack[depth - 1].in;
        size_t length = read_piece(top);
        if (length == 0) {
            if (ferror(top)) report_read_error(stack[depth - 1].name);
            if (depth == 1) return;
            pop_include(depth);
            continue;
        }
        ++stack[depth - 1].line;
        bool whole_line = ends_line(length);
        if (is_comment_mark(line_buffer[0])) {
            if (strip_comments && !is_directive(length)) {
                write_bytes("\n", 1);
                if (!whole_line) skip_rest_of_line(top);
                continue;
            }
        } else if (push_include(depth, whole_line)) {
            continue;
        }
        write_bytes(line_buffer, length);
        if (!whole_line) copy_rest_of_line(top);
    }
}
