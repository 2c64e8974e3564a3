// The line filter: expand_source copies a source to the preprocessor,
// blanking comment lines, writing line markers and expanding include
// statements in place.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/murex.h"

namespace {

// One open source on the nesting stack. Nesting is kept here rather than on
// the call stack, so its depth is bounded by the open-file limit alone.
struct level {
    source_stream *in;
    const char *name;        // named by every marker of this file; an include's is its own
    std::uint64_t next_line; // the number of the line to be read next
};

level *stack = nullptr;
std::size_t stack_capacity = 0;

bool reserve_level(std::size_t depth)
{
    if (depth < stack_capacity) return true;
    std::size_t capacity = stack_capacity ? stack_capacity * 2 : 16;
    void *grown = realloc(stack, capacity * sizeof *stack);
    if (!grown) return false;
    stack = static_cast<level *>(grown);
    stack_capacity = capacity;
    return true;
}

// Whether the last byte sent was not a line end: an included file whose
// last line lacks one gets it, so the next marker starts a line of its own.
bool mid_line = false;

void write_bytes(const char *bytes, std::size_t length)
{
    write_out(bytes, length);
    mid_line = bytes[length - 1] != '\n';
}

// The preprocessor reads the name as a C string: the three bytes that
// would end or bend it are escaped, every other byte goes as it stands.
void write_marker(std::uint64_t line, const char *name)
{
    char head[32] = "# ";
    char *end = std::to_chars(head + 2, head + sizeof head - 2, line).ptr;
    *end++ = ' ';
    *end++ = '"';
    write_out(head, end - head);
    for (const char *p = name;; ++p) {
        std::size_t plain = strcspn(p, "\\\"\n");
        write_out(p, plain);
        p += plain;
        if (!*p) break;
        write_out(*p == '\n' ? "\\n" : *p == '"' ? "\\\"" : "\\\\", 2);
    }
    write_out("\"\n", 2);
    mid_line = false;
}

const char *shown_name(const char *name) { return name[0] ? name : "standard input"; }

void report_read_error(const level &at)
{
    fprintf(stderr, "\nError reading source file %s: %s\n", shown_name(at.name), strerror(at.in->error));
    write_error_line("read error, the rest of this file is missing");
}

bool equals_folded(const char *bytes, const char *end, const char *upper)
{
    for (; *upper; ++bytes, ++upper) {
        if (bytes == end) return false;
        char c = *bytes;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c != *upper) return false;
    }
    return true;
}

// What follows a comment mark on a directive line: $ (OpenMP, OpenACC and
// the conditional-compilation sentinel), or DIR$, DEC$ or GCC$. Blanking
// such a line would drop the directive silently.
bool is_sentinel(const char *after, const char *end)
{
    return (after < end && *after == '$') || equals_folded(after, end, "DIR$") ||
           equals_folded(after, end, "DEC$") || equals_folded(after, end, "GCC$");
}

enum class line_kind { comment, directive, text };

// Fixed form: '*', 'C' or 'c' in column 1. Free form: '!' as the first byte
// that is not a blank or tab; C, c and * in column 1 are text there.
line_kind classify(const piece &line)
{
    const char *p = line.bytes, *end = line.bytes + line.length;
    if (free_form) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        if (p == end || *p != '!') return line_kind::text;
    } else if (*p != '*' && *p != 'C' && *p != 'c') {
        return line_kind::text;
    }
    return is_sentinel(p + 1, end) ? line_kind::directive : line_kind::comment;
}

// The bytes that may stand before an include's keyword, but for the newline
// that ends a line: a line's first other byte is where the keyword would be.
struct lead_table {
    bool skip[256] = {};
    constexpr lead_table()
    {
        for (int c = 0; c < 256; ++c) skip[c] = c == ' ' || c == '#' || (c >= 9 && c <= 13 && c != '\n');
    }
};
constexpr lead_table lead;

// Passes the whole lines at the start of what the source has buffered that
// a look at their first bytes settles, each within one piece: text that
// cannot begin an include statement goes as it stands, a comment line as
// its newline (or whole, with -C), a directive line as it stands. Most
// lines are such, and they go out in runs, without a piece read for each.
// Returns whether it passed any.
bool pass_plain_lines(level &top)
{
    piece ahead = buffered(top.in);
    const char *start = ahead.bytes, *end = start + ahead.length;
    const char *p = start, *run = start;
    while (p < end) {
        const char *limit = static_cast<std::size_t>(end - p) > piece_max ? p + piece_max : end;
        const char *q = p;
        if (free_form)
            while (q < limit && (*q == ' ' || *q == '\t')) ++q;
        if (q < limit && (free_form ? *q == '!' : *q == '*' || *q == 'C' || *q == 'c')) {
            const char *newline = static_cast<const char *>(memchr(q, '\n', limit - q));
            if (!newline) break;
            if (strip_comments && !is_sentinel(q + 1, newline)) {
                write_piece(run, p - run);
                run = newline;
            }
            p = newline + 1;
            ++top.next_line;
            continue;
        }
        while (limit - q >= 4 && memcmp(q, "    ", 4) == 0) q += 4;
        while (q < limit && lead.skip[static_cast<unsigned char>(*q)]) ++q;
        if (q < limit && (*q == 'i' || *q == 'I')) break;
        const void *newline = memchr(q, '\n', limit - q);
        if (!newline) break;
        p = static_cast<const char *>(newline) + 1;
        ++top.next_line;
    }
    if (p == start) return false;
    write_piece(run, p - run);
    take_buffered(top.in, p - start);
    mid_line = false;
    return true;
}

// A file that murex writes must not be read: it would be replaced by the
// preprocessor's output, or read back while being written.
const written_file *written_as(const source_stream *in)
{
    if (!in->regular) return nullptr;
    for (const written_file &w : written_files)
        if (w.name && w.dev == in->dev && w.ino == in->ino) return &w;
    return nullptr;
}

// The include branch: expands the statement in the line's first piece by
// pushing its file. False when the piece is to be written as it stands.
bool push_include(std::size_t &depth, const piece &line, bool whole_line)
{
    const char *name = include_file_name(line.bytes, line.length);
    if (!name) return false;
    source_stream *including = stack[depth - 1].in;
    if (!reserve_level(depth)) {
        fputs("Cannot allocate memory for include file path\n", stderr);
        if (!whole_line) skip_rest_of_line(including);
        write_error_line("out of memory, an include is missing");
        return true;
    }
    found_include found = open_include(name, stack[depth - 1].name);
    if (found.failed) {
        if (!whole_line) skip_rest_of_line(including);
        write_error_line("an include file could not be opened");
        return true;
    }
    if (!found.in) return false;  // not found is silent by rule: the statement passes
    if (!whole_line) skip_rest_of_line(including);
    if (const written_file *w = written_as(found.in)) {
        fprintf(stderr, "%s %s is the include file %s; not overwriting it\n", w->role, w->name, found.path);
        close_source(found.in);
        free(found.path);
        write_error_line("an include file is also written by this run");
        return true;
    }
    if (dependencies.wanted) note_dependency(found.path, found.system_only);
    stack[depth++] = level{found.in, found.path, 1};
    if (line_markers) write_marker(1, found.path);
    return true;
}

void pop_include(std::size_t &depth)
{
    level &done = stack[--depth];
    close_source(done.in);
    free(const_cast<char *>(done.name));  // nothing names it once the file is done
    if (mid_line) write_bytes("\n", 1);
    if (line_markers) write_marker(stack[depth - 1].next_line, stack[depth - 1].name);
}

}  // namespace

void write_error_line(const char *why)
{
    if (mid_line) write_bytes("\n", 1);
    write_out("#error murex: ", 14);
    write_out(why, strlen(why));
    write_bytes("\n", 1);
    producer_failed = 1;
}

void expand_source(source_stream *in)
{
    mid_line = false;
    if (!reserve_level(0)) {
        fputs("Cannot allocate memory\n", stderr);
        write_error_line("out of memory");
        return;
    }
    std::size_t depth = 0;
    stack[depth++] = level{in, current_file_name, 1};
    if (line_markers) write_marker(1, current_file_name);

    for (;;) {
        level &top = stack[depth - 1];
        if (pass_plain_lines(top)) continue;
        piece line = read_piece(top.in);
        if (line.length == 0) {
            if (top.in->error) report_read_error(top);
            if (depth == 1) return;
            pop_include(depth);
            continue;
        }
        ++top.next_line;
        bool whole_line = line.bytes[line.length - 1] == '\n';
        switch (classify(line)) {
        case line_kind::comment:
            if (!strip_comments) break;
            if (whole_line) {
                write_piece(line.bytes + line.length - 1, 1);  // its own newline stands for it
                mid_line = false;
            } else {
                write_bytes("\n", 1);
                skip_rest_of_line(top.in);
            }
            continue;
        case line_kind::directive:
            break;
        case line_kind::text:
            if (push_include(depth, line, whole_line)) continue;
            break;
        }
        write_piece(line.bytes, line.length);
        // The search may have moved the stack.
        mid_line = !whole_line && !copy_rest_of_line(stack[depth - 1].in);
    }
}
