// The line filter: expand_source copies a source into a writer, blanking
// comment lines, writing line markers and expanding include statements in
// place, and tells its caller how the text ended.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/marker_name.h"
#include "expand.h"

namespace {

// One open source on the nesting stack. Nesting is kept here rather than on
// the call stack, so its depth is bounded by the open-file limit alone.
struct level {
    source_stream *in;
    const char *name;        // named by every marker of this file; an include's is its own
    std::uint64_t next_line; // the number of the line to be read next
};

// The conditional groups open in the text, one stack across every file, as
// the preprocessor nests them: for each, how many markers had been written
// when it opened. GNU cpp ignores the markers inside a group it skips, so
// an include expanded there leaves its lines counted as the includer's; a
// marker after the group's next directive sets the count right again.
struct group_stack {
    std::uint64_t *markers_at_open = nullptr;
    std::size_t depth = 0;     // the groups open; those past capacity (no memory) have no entry
    std::size_t capacity = 0;
};

// How GNU cpp reads the text written so far, across every file. A logical
// line ends at a line end that no backslash splices (blanks may stand
// between them) and that no comment spans; a quote keeps a comment from
// opening and ends at the line end. A logical line whose first byte, once
// splices are gone, is '#' is a directive; blanks and comments may stand
// before its name, and splices may cut it.
struct cpp_reading {
    enum class in { code, comment, quote } where = in::code;
    char quote = 0;
    bool slash = false;      // the last byte was '/', in code
    bool star = false;       // the last byte was '*', in a comment
    bool escape = false;     // the last byte was a backslash, in a quote
    bool backslash = false;  // a backslash that splices if a line end follows
    bool blanks = false;     // blanks after that backslash
    bool begun = false;      // the logical line has a byte that is not a splice
    enum class part { text, before_name, name, after_name } line = part::text;
    char name[8];
    std::size_t name_length = 0;  // past sizeof name: no conditional's
    bool marker_due = false;      // a group's count grew: a marker follows the directive
};

// One run of the filter over a source and everything it includes.
struct run {
    const expansion &how;
    text_writer &out;
    char include_name[piece_max + 1];  // the name of the statement being expanded
    path_room room;                    // the include search's candidates
    level *stack = nullptr;
    std::size_t depth = 0, capacity = 0;
    bool broken = false;
    std::uint64_t markers = 0;  // every marker written
    group_stack groups = {};
    cpp_reading reading = {};
};

bool reserve_level(run &r)
{
    if (r.depth < r.capacity) return true;
    std::size_t capacity = r.capacity ? r.capacity * 2 : 16;
    void *grown = realloc(r.stack, capacity * sizeof *r.stack);
    if (!grown) return false;
    r.stack = static_cast<level *>(grown);
    r.capacity = capacity;
    return true;
}

// A gathered piece is overwritten by the next read; one in place may be
// lent, and joins the run of lines before it.
void pass_piece(run &r, const piece &p)
{
    if (p.gathered)
        write_text(r.out, p.bytes, p.length);
    else
        lend_text(r.out, p.bytes, p.length);
}

// GNU's flags after the name: the marker that enters an included file, and
// the one that returns to its includer. A compiler keeps the included file
// apart by them, in its messages and at run time.
enum class marker_flag { none, enter, back };

void write_to(void *out, const char *bytes, std::size_t length)
{
    write_text(*static_cast<text_writer *>(out), bytes, length);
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
line_kind classify(const piece &line, bool free_form)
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

// ---- how GNU cpp reads the text ----

enum class group_directive { none, open, branch, close };

// GNU C takes '$' in a name.
struct identifier_table {
    bool in_name[256] = {};
    constexpr identifier_table()
    {
        for (int c = 0; c < 256; ++c)
            in_name[c] =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    }
};
constexpr identifier_table identifier;

bool is_name_byte(char c) { return identifier.in_name[static_cast<unsigned char>(c)]; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// #if, #ifdef and #ifndef open a group; #elif, #elifdef, #elifndef and
// #else go on to its next branch; #endif closes it.
group_directive group_directive_named(const char *name, std::size_t length)
{
    // The name's length picks the words to compare, each of that length.
    auto is = [name](const auto &word) { return memcmp(name, word, sizeof word - 1) == 0; };
    switch (length) {
    case 2: return is("if") ? group_directive::open : group_directive::none;
    case 4: return is("elif") || is("else") ? group_directive::branch : group_directive::none;
    case 5: return is("ifdef") ? group_directive::open : is("endif") ? group_directive::close : group_directive::none;
    case 6: return is("ifndef") ? group_directive::open : group_directive::none;
    case 7: return is("elifdef") ? group_directive::branch : group_directive::none;
    case 8: return is("elifndef") ? group_directive::branch : group_directive::none;
    }
    return group_directive::none;
}

// The conditional directive a whole line holds, when its name stands on it
// plainly: GNU cpp in traditional mode takes a directive only with its '#'
// in column 1, and blanks may follow the '#'.
group_directive plain_group_directive(const char *line, const char *newline)
{
    const char *p = line + 1;
    while (p < newline && is_blank(*p)) ++p;
    const char *name = p;
    while (p < newline && is_name_byte(*p)) ++p;
    return group_directive_named(name, p - name);
}

// A group whose entry cannot be stored (no memory) still counts in depth,
// so that the groups around it keep theirs; it never gets a marker.
void open_group(run &r)
{
    group_stack &g = r.groups;
    if (g.depth == g.capacity) {
        std::size_t capacity = g.capacity ? g.capacity * 2 : 16;
        if (void *grown = realloc(g.markers_at_open, capacity * sizeof *g.markers_at_open)) {
            g.markers_at_open = static_cast<std::uint64_t *>(grown);
            g.capacity = capacity;
        }
    }
    if (g.depth < g.capacity) g.markers_at_open[g.depth] = r.markers;
    ++g.depth;
}

bool group_count_grew(const run &r)
{
    const group_stack &g = r.groups;
    return g.depth && g.depth <= g.capacity && r.markers > g.markers_at_open[g.depth - 1];
}

// A directive's name is complete: the group stack follows it.
void take_directive(run &r, group_directive kind)
{
    if (kind == group_directive::none) return;
    r.reading.marker_due = kind != group_directive::open && group_count_grew(r);
    if (kind == group_directive::open) open_group(r);
    if (kind == group_directive::close && r.groups.depth) --r.groups.depth;
}

void end_name(run &r)
{
    cpp_reading &d = r.reading;
    d.line = cpp_reading::part::after_name;
    take_directive(r, d.name_length <= sizeof d.name ? group_directive_named(d.name, d.name_length)
                                                     : group_directive::none);
}

// The directive's '#' and what follows it up to the end of its name.
void step_name(run &r, char c)
{
    cpp_reading &d = r.reading;
    if (d.line == cpp_reading::part::name) {
        if (is_name_byte(c)) {
            if (d.name_length < sizeof d.name) d.name[d.name_length] = c;
            ++d.name_length;
            return;
        }
        end_name(r);
        return;
    }
    if (d.where != cpp_reading::in::code) return;  // a comment before the name
    if (d.slash) {
        if (c != '*') d.line = cpp_reading::part::after_name;  // no name
        return;
    }
    if (is_name_byte(c)) {
        d.line = cpp_reading::part::name;
        d.name[0] = c;
        d.name_length = 1;
    } else if (!is_blank(c) && c != '/') {
        d.line = cpp_reading::part::after_name;
    }
}

// Takes one byte of the text once splices are gone (and never a line end).
void step(run &r, char c)
{
    cpp_reading &d = r.reading;
    if (!d.begun) {
        d.begun = true;
        if (c == '#') {
            d.line = cpp_reading::part::before_name;
            return;
        }
        d.line = cpp_reading::part::text;
    } else if (d.line == cpp_reading::part::before_name || d.line == cpp_reading::part::name) {
        step_name(r, c);
    }
    switch (d.where) {
    case cpp_reading::in::code:
        if (d.slash && c == '*') {
            d.where = cpp_reading::in::comment;
            d.star = false;
            d.slash = false;
            return;
        }
        d.slash = c == '/';
        if (c == '"' || c == '\'') {
            d.where = cpp_reading::in::quote;
            d.quote = c;
            d.escape = false;
        }
        return;
    case cpp_reading::in::comment:
        if (d.star && c == '/') {
            d.where = cpp_reading::in::code;
            d.slash = false;
            return;
        }
        d.star = c == '*';
        return;
    case cpp_reading::in::quote:
        if (d.escape)
            d.escape = false;
        else if (c == '\\')
            d.escape = true;
        else if (c == d.quote)
            d.where = cpp_reading::in::code;
        return;
    }
}

void write_marker(run &r, std::uint64_t line, const char *name, marker_flag flag);

// A line end that no backslash splices: it ends the logical line unless a
// comment spans it, and a directive's marker, when one is owed, follows.
void end_line(run &r)
{
    cpp_reading &d = r.reading;
    if (d.where == cpp_reading::in::comment) {
        d.star = false;
        return;
    }
    if (d.line == cpp_reading::part::name) end_name(r);
    bool directive = d.begun && d.line != cpp_reading::part::text;
    d.where = cpp_reading::in::code;
    d.slash = false;
    d.begun = false;
    d.line = cpp_reading::part::text;
    if (directive && d.marker_due && r.how.line_markers) {
        const level &top = r.stack[r.depth - 1];
        write_marker(r, top.next_line, top.name, marker_flag::none);
    }
    d.marker_due = false;
}

bool is_splice_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r' || c == '\0'; }

// The bytes that change nothing in the middle of a line of code, unless a
// '/' or a backslash came just before: all but the line end, '/', the
// quotes and the backslash.
struct inert_table {
    bool inert[256] = {};
    constexpr inert_table()
    {
        for (int c = 0; c < 256; ++c) inert[c] = c != '\n' && c != '/' && c != '"' && c != '\'' && c != '\\';
    }
};
constexpr inert_table code_bytes;

// Bytes as they go out, read as GNU cpp reads them.
void read_written(run &r, const char *bytes, std::size_t length)
{
    cpp_reading &d = r.reading;
    for (std::size_t i = 0; i < length; ++i) {
        if (d.where == cpp_reading::in::code && d.begun && !d.slash && !d.backslash &&
            (d.line == cpp_reading::part::text || d.line == cpp_reading::part::after_name))
            while (i < length && code_bytes.inert[static_cast<unsigned char>(bytes[i])]) ++i;
        if (i == length) return;
        char c = bytes[i];
        if (d.backslash) {
            if (c == '\n') {
                d.backslash = d.blanks = false;
                continue;
            }
            if (is_splice_blank(c)) {
                d.blanks = true;
                continue;
            }
            step(r, '\\');
            if (d.blanks) step(r, ' ');
            d.backslash = d.blanks = false;
        }
        if (c == '\\')
            d.backslash = true;
        else if (c == '\n')
            end_line(r);
        else
            step(r, c);
    }
}

void write_read(run &r, const char *bytes, std::size_t length)
{
    write_text(r.out, bytes, length);
    read_written(r, bytes, length);
}

// What murex writes of its own stands on a line of its own for GNU cpp: a
// line a splice carries on is ended first. Inside a comment nothing can
// be, short of ending the comment, which only a failure may do.
void end_logical_line(run &r)
{
    if (r.reading.begun && r.reading.where != cpp_reading::in::comment) write_read(r, "\n", 1);
}

// murex's own text follows: a directive's name ends before it, and a
// marker the directive owes is said as well by what follows.
void end_directive_name(run &r)
{
    if (r.reading.line == cpp_reading::part::name) end_name(r);
    r.reading.marker_due = false;
}

// murex's own text, a marker or an included file's, comes next.
void begin_own_text(run &r)
{
    end_directive_name(r);
    end_logical_line(r);
}

void write_marker(run &r, std::uint64_t line, const char *name, marker_flag flag)
{
    begin_own_text(r);
    char head[32] = "# ";
    char *end = std::to_chars(head + 2, head + sizeof head - 2, line).ptr;
    *end++ = ' ';
    *end++ = '"';
    write_text(r.out, head, end - head);
    if (r.how.raw_marker_names)
        write_text(r.out, name, strlen(name));
    else
        escape_marker_name(name, write_to, &r.out);
    static const char *const tails[] = {"\"\n", "\" 1\n", "\" 2\n"};
    const char *tail = tails[static_cast<int>(flag)];
    write_text(r.out, tail, strlen(tail));
    ++r.markers;
    // Escaped, a name leaves a reading between lines as it was; a marker
    // inside a comment is read as part of it, and may end it.
    if (r.reading.where == cpp_reading::in::comment) {
        read_written(r, head, end - head);
        if (r.how.raw_marker_names) read_written(r, name, strlen(name));
        else escape_marker_name(name, [](void *d, const char *b, std::size_t n) { read_written(*static_cast<run *>(d), b, n); }, &r);
        read_written(r, tail, strlen(tail));
    }
}

// A failure must reach GNU cpp as a directive: a comment left open is
// closed for it, the text being broken anyway.
void write_error_line(run &r, const char *why)
{
    if (r.out.mid_line) write_read(r, "\n", 1);
    if (r.reading.where == cpp_reading::in::comment) write_read(r, "*/", 2);
    end_directive_name(r);
    end_logical_line(r);
    write_error_line(r.out, why);
    r.broken = true;
}

// How far ahead one look goes: bounded, so that a text of many backslashes
// or comments is not searched to the buffer's end at each.
constexpr std::size_t look_ahead = 4096;

// Looks ahead from at, a line's start, and records how far the buffer is
// plain: up to its first backslash or "/*", at most look_ahead bytes on.
// Whether that takes in the line end newline.
bool look_ahead_from(source_stream *in, const char *at, const char *newline)
{
    const char *buffer = in->buffer(), *end = buffer + in->end;
    const char *until = static_cast<std::size_t>(end - at) > look_ahead ? at + look_ahead : end;
    if (until <= newline) until = newline + 1;
    if (const void *backslash = memchr(at, '\\', until - at)) until = static_cast<const char *>(backslash);
    for (const char *p = at; (p = static_cast<const char *>(memchr(p, '/', until - p))); ++p)
        if (p + 1 < end && p[1] == '*') {
            until = p;
            break;
        }
    in->plain_to = until - buffer;
    return newline < until;
}

// The source's buffer holds no backslash and no "/*" from at through the
// line end newline: GNU cpp reads the lines there as plain text.
inline bool is_plain_through(source_stream *in, const char *at, const char *newline)
{
    return static_cast<std::size_t>(newline - in->buffer()) < in->plain_to || look_ahead_from(in, at, newline);
}

void report_read_error(run &r, const level &at)
{
    const char *shown = at.in->standard_input ? "standard input" : at.name;
    fprintf(stderr, "\nError reading source file %s: %s\n", shown, strerror(at.in->error));
    write_error_line(r, "read error, the rest of this file is missing");
}

// The bytes that may stand before an include's keyword, as include.cc's
// recogniser has them, but for the newline: this table looks along whole
// lines of the buffer, where a newline ends the line, not the lead.
struct lead_table {
    bool skip[256] = {};
    constexpr lead_table()
    {
        for (int c = 0; c < 256; ++c) skip[c] = c == ' ' || c == '#' || (c >= 9 && c <= 13 && c != '\n');
    }
};
constexpr lead_table lead;

// Passes the whole lines at the start of what the source has buffered that
// a look at their first bytes settles, each within one piece, while GNU cpp
// reads each as a line of its own: text that cannot begin an include
// statement goes as it stands, a comment line as its newline (or whole,
// with -C), a directive line as it stands. A line that holds a backslash or
// a "/*", and a conditional directive, go too and are read as GNU cpp reads
// them. Most lines are plain, and they go out in runs, without a piece read
// for each. Returns whether it passed any.
bool pass_plain_lines(run &r, level &top)
{
    const bool free_form = r.how.free_form, strip_comments = r.how.strip_comments;
    piece ahead = buffered(top.in);
    const char *start = ahead.bytes, *end = start + ahead.length;
    const char *p = start, *from = start;
    while (p < end) {
        const char *limit = static_cast<std::size_t>(end - p) > piece_max ? p + piece_max : end;
        const char *q = p;
        const char *newline;
        bool plain;
        if (free_form)
            while (q < limit && (*q == ' ' || *q == '\t')) ++q;
        if (q < limit && (free_form ? *q == '!' : *q == '*' || *q == 'C' || *q == 'c')) {
            newline = static_cast<const char *>(memchr(q, '\n', limit - q));
            if (!newline) break;
            if (strip_comments && !is_sentinel(q + 1, newline)) {
                lend_text(r.out, from, p - from);
                from = newline;
                p = newline + 1;
                ++top.next_line;
                continue;
            }
            plain = is_plain_through(top.in, p, newline);
        } else if (group_directive kind; *p == '#' &&
                   (newline = static_cast<const char *>(memchr(p, '\n', limit - p))) &&
                   (kind = plain_group_directive(p, newline)) != group_directive::none) {
            // A conditional directive of one line, as most are: it ends here.
            plain = is_plain_through(top.in, p, newline);
            if (plain) {
                p = newline + 1;
                ++top.next_line;
                take_directive(r, kind);
                if (r.reading.marker_due) {
                    lend_text(r.out, from, p - from);
                    from = p;
                    if (r.how.line_markers) write_marker(r, top.next_line, top.name, marker_flag::none);
                    r.reading.marker_due = false;
                }
                continue;
            }
        } else {
            while (limit - q >= 4 && memcmp(q, "    ", 4) == 0) q += 4;
            while (q < limit && lead.skip[static_cast<unsigned char>(*q)]) ++q;
            if (q < limit && (*q == 'i' || *q == 'I')) break;
            newline = static_cast<const char *>(memchr(q, '\n', limit - q));
            if (!newline) break;
            plain = is_plain_through(top.in, p, newline);
        }
        if (!plain) {
            // Passed with the run before it, and read; should it go on
            // over lines, those are the slow path's.
            lend_text(r.out, from, newline + 1 - from);
            const char *line = p;
            from = p = newline + 1;
            ++top.next_line;
            read_written(r, line, p - line);
            if (r.reading.begun) break;
            continue;
        }
        p = newline + 1;
        ++top.next_line;
    }
    if (p == start) return false;
    lend_text(r.out, from, p - from);
    take_buffered(top.in, p - start);
    return true;
}

// A file that murex writes must not be read: it would be replaced by the
// preprocessor's output, or read back while being written.
const written_file *written_as(const run &r, const source_stream *in)
{
    if (!in->regular) return nullptr;
    for (std::size_t i = 0; i < r.how.written_count; ++i) {
        const written_file &w = r.how.written[i];
        if (w.name && w.dev == in->dev && w.ino == in->ino) return &w;
    }
    return nullptr;
}

// A file already open further up the chain includes itself, directly or
// not. Expanding it again would only nest to the open-file limit; left to
// the preprocessor (whose include guards end a guarded cycle) or the
// compiler, as without murex.
bool is_open_above(const run &r, const source_stream *in)
{
    for (std::size_t i = 0; i < r.depth; ++i)
        if (r.stack[i].in->dev == in->dev && r.stack[i].in->ino == in->ino) return true;
    return false;
}

void close_found(found_include &found)
{
    close_source(found.in);
    free(found.path);
}

void push_level(run &r, source_stream *in, const char *name)
{
    in->lent_to = &r.out;
    r.stack[r.depth++] = level{in, name, 1};
}

// The include branch: expands the statement in the line's first piece by
// pushing its file. False when the piece is to be written as it stands.
bool push_include(run &r, const piece &line, bool whole_line)
{
    include_form form;
    const char *name = include_file_name(line.bytes, line.length, r.include_name, form);
    if (!name) return false;
    source_stream *including = r.stack[r.depth - 1].in;
    if (!reserve_level(r)) {
        fputs("Cannot allocate memory for include file path\n", stderr);
        if (!whole_line) skip_rest_of_line(including);
        write_error_line(r, "out of memory, an include is missing");
        return true;
    }
    found_include found = open_include(r.how.search, r.room, name, form, r.stack[r.depth - 1].name, r.stack[0].name);
    if (found.failed) {
        if (!whole_line) skip_rest_of_line(including);
        write_error_line(r, "an include file could not be opened");
        return true;
    }
    if (!found.in) {  // not found is silent by rule: the statement passes
        if (r.depth > 1 && r.how.unfound_in_includes) ++*r.how.unfound_in_includes;
        return false;
    }
    if (is_open_above(r, found.in)) {
        close_found(found);
        return false;
    }
    if (!whole_line) skip_rest_of_line(including);
    if (const written_file *w = written_as(r, found.in)) {
        fprintf(stderr, "%s %s is the include file %s; not overwriting it\n", w->role, w->name, found.path);
        close_found(found);
        write_error_line(r, "an include file is also written by this run");
        return true;
    }
    if (r.how.files && !add_file(*r.how.files, found.path, found.system_only)) {
        fputs("Cannot allocate memory for the list of include files\n", stderr);
        close_found(found);
        write_error_line(r, "out of memory, the list of include files is incomplete");
        return true;
    }
    begin_own_text(r);
    push_level(r, found.in, found.path);
    if (r.how.line_markers) write_marker(r, 1, found.path, marker_flag::enter);
    return true;
}

void pop_include(run &r)
{
    level &done = r.stack[--r.depth];
    close_source(done.in);
    free(const_cast<char *>(done.name));  // nothing names it once the file is done
    // A directive at the file's end owes no marker: the marker back to the
    // includer follows at once. An included file whose last line lacks a
    // line end gets one, so that the marker starts a line of its own.
    end_directive_name(r);
    if (r.out.mid_line) write_read(r, "\n", 1);
    begin_own_text(r);
    const level &back = r.stack[r.depth - 1];
    if (r.how.line_markers) write_marker(r, back.next_line, back.name, marker_flag::back);
}

// The rest of a line longer than one piece, passed as copy_rest_of_line
// passes a line's rest, and read on the way.
void pass_rest_of_line(run &r, source_stream *in)
{
    while (!r.out.error) {
        piece ahead = buffered(in);
        if (!ahead.length) return;
        const void *newline = memchr(ahead.bytes, '\n', ahead.length);
        std::size_t take = newline ? static_cast<const char *>(newline) - ahead.bytes + 1 : ahead.length;
        lend_text(r.out, ahead.bytes, take);
        take_buffered(in, take);
        read_written(r, ahead.bytes, take);
        if (newline) return;
    }
}

// Passes a line that goes out as it was read, its rest too. A line that
// ends in the buffer and is plain text needs no reading.
void pass_line(run &r, const piece &line, bool whole_line)
{
    pass_piece(r, line);
    source_stream *in = r.stack[r.depth - 1].in;  // the search may have moved the stack
    if (!line.gathered && !r.reading.begun && line.bytes[0] != '#') {
        const char *rest = line.bytes + line.length, *end = in->buffer() + in->end;
        const char *newline = whole_line ? rest - 1 : static_cast<const char *>(memchr(rest, '\n', end - rest));
        if (newline && is_plain_through(in, line.bytes, newline)) {
            if (!whole_line) copy_rest_of_line(in, r.out);
            return;
        }
    }
    read_written(r, line.bytes, line.length);
    if (!whole_line) pass_rest_of_line(r, in);
}

void filter(run &r)
{
    // The rest would be dropped, and an include may never end.
    while (!r.out.error) {
        level &top = r.stack[r.depth - 1];
        // The lines of a logical line that goes on are looked at one by one.
        if (!r.reading.begun && pass_plain_lines(r, top)) continue;
        piece line = read_piece(top.in);
        if (line.length == 0) {
            if (top.in->error) report_read_error(r, top);
            if (r.depth == 1) return;
            pop_include(r);
            continue;
        }
        ++top.next_line;
        bool whole_line = line.bytes[line.length - 1] == '\n';
        switch (classify(line, r.how.free_form)) {
        case line_kind::comment:
            if (!r.how.strip_comments) break;
            if (whole_line) {
                pass_piece(r, {line.bytes + line.length - 1, 1, line.gathered});  // its own newline stands for it
            } else {
                write_text(r.out, "\n", 1);
                skip_rest_of_line(top.in);
            }
            read_written(r, "\n", 1);
            continue;
        case line_kind::directive:
            break;
        case line_kind::text:
            // GNU cpp reads a line that starts inside a comment as comment:
            // no include statement is there to expand.
            if (r.reading.where != cpp_reading::in::comment && push_include(r, line, whole_line)) continue;
            break;
        }
        pass_line(r, line, whole_line);
    }
}

}  // namespace

void write_error_line(text_writer &out, const char *why)
{
    if (out.mid_line) write_text(out, "\n", 1);
    write_text(out, "#error murex: ", 14);
    write_text(out, why, strlen(why));
    write_text(out, "\n", 1);
}

bool is_blanked_comment(const char *line, std::size_t length, bool free_form)
{
    return length && classify(piece{line, length < piece_max ? length : piece_max, false}, free_form) ==
                         line_kind::comment;
}

text_end expand_source(source_stream *in, const expansion &how)
{
    run r{how, *how.out, {}, {}};
    if (!reserve_level(r)) {
        fputs("Cannot allocate memory\n", stderr);
        write_error_line(r, "out of memory");
        return text_end::broken;
    }
    push_level(r, in, how.current_file_name);
    if (how.line_markers) write_marker(r, 1, how.current_file_name, marker_flag::none);
    filter(r);
    while (r.depth > 1) pop_include(r);  // left open by a failed write
    settle_lent(r.out);  // the source's buffer goes with the caller's close
    in->lent_to = nullptr;
    free(r.stack);
    free(r.room.bytes);
    free(r.groups.markers_at_open);
    return r.broken ? text_end::broken : text_end::complete;
}
