// What the compiler writes about the copies, rewritten to name the sources:
// its -E text, less the first markers and a copy's opening lines, and its
// dependency rules, which gain the files murex expanded. main.cc and the
// rule files (copies/rule_files.cc) call these.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/descriptor_io.h"
#include "../../common/growing_text.h"
#include "../../common/marker_name.h"
#include "../../common/replace_file.h"
#include "../copies/copies.h"
#include "../run.h"
#include "../translate/translate.h"
#include "output.h"

namespace {

using text = growing_text;

// The source whose copy the compiler knows by this path, or -1.
int find_source_of_copy(const fc_run &run, const char *path)
{
    for (int k = 0; k < run.command.source_count; ++k)
        if (run.sources[k].copy && strcmp(run.sources[k].copy, path) == 0) return k;
    return -1;
}

// ---- preprocessed text ----

// The compiler opens its text with markers that name the file it read,
//     # 1 "COPY"  # 1 "<built-in>"  # 1 "<command-line>"  # 1 "COPY"
// and then passes on murex's own first marker, # 1 "SOURCE". Naming the
// source in the first two and dropping the third gives what the compiler
// writes for the source itself.
constexpr char marker_start[] = "# 1 \"";
constexpr std::size_t marker_start_length = sizeof marker_start - 1;
constexpr std::size_t longest_marker = 1 << 16;  // a longer line is text
// A copy opens with the source's name as __BASE_FILE__, a line of murex's
// that -dD and -dM would print.
constexpr char base_file_start[] = "#define __BASE_FILE__ \"";
constexpr std::size_t base_file_start_length = sizeof base_file_start - 1;

// A name the compiler gave a copy of an included file, in the scratch
// folder: it names the file in the next line.
bool names_included_copy(const char *name)
{
    const char *folder = scratch_folder() ? given_scratch_name() : nullptr;
    std::size_t length = folder ? strlen(folder) : 0;
    return folder && strncmp(name, folder, length) == 0 && name[length] == '/';
}

// A name the compiler gave the header a source's copy opens with, which
// holds its __BASE_FILE__.
bool names_base_header(const char *name, int source_count)
{
    const char *slash = strrchr(name, '/');
    if (!slash || !names_included_copy(name)) return false;
    char header[32];
    for (int k = 0; k < source_count; ++k) {
        base_header_name(header, k);
        if (strcmp(slash + 1, header) == 0) return true;
    }
    return false;
}

// The name of any marker, # N "NAME" FLAGS, unquoted into name. False when
// the line is no marker.
bool read_any_marker(const char *line, std::size_t length, text &name)
{
    const char *end = line + length, *p = line + 2;
    if (length < 2 || line[0] != '#' || line[1] != ' ') return false;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p == line + 2 || end - p < 2 || p[0] != ' ' || p[1] != '"') return false;
    return read_marker_name(p + 2, end, name) != nullptr;
}

bool begins(const text &line, const char *start, std::size_t start_length)
{
    std::size_t head = line.size < start_length ? line.size : start_length;
    return memcmp(line.data, start, head) == 0;
}

// The name in a line that starts with marker_start, unquoted into name, and
// where the rest of the line (flags, newline) starts. False when the line
// is not a marker.
bool read_marker(const char *line, std::size_t length, text &name, std::size_t &rest)
{
    const char *close = read_marker_name(line + marker_start_length, line + length, name);
    if (!close) return false;
    rest = close + 1 - line;
    return true;
}

struct marker_filter {
    marker_filter(const fc_run &r, int fd) : run(r), out(fd) {}
    const fc_run &run;
    int out;
    text pending;            // a line that may be a marker, gathered whole
    enum { line_start, gathering, passing } state = line_start;
    const char *dropped = nullptr;  // the source whose own first marker may come next
    text name;
    text entering;           // the flags of a marker that named an included copy
    // A source's copy may open by including its header: the lines before
    // (blank, or the #include under -dI), the header's lines and the marker
    // back into the copy all go. Such lines after a copy's marker are held
    // until the next shows whether a header follows.
    bool hold_next = false;
    text held;
    bool in_header = false;
    text buffer;             // output, written in blocks
    bool write_failed = false;

    void emit(const char *bytes, std::size_t length)
    {
        if (held.size) {
            buffer.add(held.data, held.size);
            held.clear();
        }
        buffer.add(bytes, length);
        if (buffer.size >= 1 << 16) flush();
    }
    void flush()
    {
        buffer.add(held.data, held.size);  // the text ended after it
        held.clear();
        if (buffer.failed) write_failed = true;
        if (!write_failed && !write_all(out, buffer.data, buffer.size)) write_failed = true;
        buffer.clear();
    }

    void finish_line()
    {
        const char *line = pending.data;
        std::size_t length = pending.size;
        std::size_t rest = 0;
        if (in_header) {
            int k = read_any_marker(line, length, name) ? find_source_of_copy(run, name.data) : -1;
            if (k >= 0) {
                in_header = false;
                dropped = run.command.sources[k].name;
            }
            return;
        }
        if (hold_next) {
            if ((length == 1 && line[0] == '\n') || (length > 10 && memcmp(line, "#include \"", 10) == 0)) {
                held.add(line, length);
                return;
            }
            hold_next = false;
        }
        const char *drop = dropped;
        dropped = nullptr;
        // Under -dN the copy's define is only named.
        const bool named = drop && length == base_file_start_length - 1 &&
                           memcmp(line, base_file_start, length - 1) == 0 && line[length - 1] == '\n';
        if (named || (length > base_file_start_length && memcmp(line, base_file_start, base_file_start_length) == 0)) {
            if (!named && !is_base_file_line(line, length)) {
                emit(line, length);
                return;
            }
            held.clear();  // the lines of the directives around it
            dropped = drop;  // the copy's first marker still follows
            return;
        }
        if (length >= marker_start_length && read_marker(line, length, name, rest)) {
            bool plain = rest == length || (rest + 1 == length && line[rest] == '\n');
            // Entering a copy, the compiler names its path; the copy's
            // first line names its file, which takes the flags.
            if (entering.size && plain) {
                emit(line, rest);
                emit(entering.data, entering.size);
                emit(line + rest, length - rest);
                entering.clear();
                return;
            }
            entering.clear();
            if (names_base_header(name.data, run.command.source_count)) {
                held.clear();
                in_header = true;
                return;
            }
            if (names_included_copy(name.data) && find_source_of_copy(run, name.data) < 0) {
                std::size_t end = line[length - 1] == '\n' ? length - 1 : length;
                entering.add(line + rest, end - rest);
                return;
            }
            if (drop && plain && strcmp(name.data, drop) == 0) return;
            if (int k = find_source_of_copy(run, name.data); k >= 0) {
                const char *source = run.command.sources[k].name;
                text renamed;
                renamed.add(marker_start);
                add_marker_name(renamed, source);
                renamed.add('"');
                renamed.add(line + rest, length - rest);
                emit(renamed.data, renamed.size);
                if (plain) dropped = source;
                hold_next = plain;
                return;
            }
            // Standard input keeps the compiler's name, which murex's marker repeats.
            if (plain && strcmp(name.data, "<stdin>") == 0) dropped = "<stdin>";
        }
        emit(line, length);
    }

    // The line a copy opens with, for one of the sources.
    bool is_base_file_line(const char *line, std::size_t length)
    {
        const char *close = read_marker_name(line + base_file_start_length, line + length, name);
        if (!close || close + 2 != line + length || close[1] != '\n') return false;
        for (int k = 0; k < run.command.source_count; ++k)
            if (run.sources[k].copy && strcmp(run.command.sources[k].name, name.data) == 0) return true;
        return false;
    }

    void feed(const char *p, const char *end)
    {
        while (p < end) {
            if (state == passing) {
                const char *newline = static_cast<const char *>(memchr(p, '\n', end - p));
                const char *stop = newline ? newline + 1 : end;
                emit(p, stop - p);
                p = stop;
                if (newline) state = line_start;
                continue;
            }
            if (state == line_start) {
                if (*p != '#' && !in_header && !hold_next) {  // most lines: no marker
                    dropped = nullptr;
                    state = passing;
                    continue;
                }
                pending.clear();
                state = gathering;
            }
            // Gathering: up to the newline, while it can still be a marker.
            const char *newline = static_cast<const char *>(memchr(p, '\n', end - p));
            const char *stop = newline ? newline + 1 : end;
            pending.add(p, stop - p);
            p = stop;
            if (!in_header && !hold_next &&
                ((!begins(pending, marker_start, marker_start_length) &&
                  !begins(pending, base_file_start, base_file_start_length)) ||
                 pending.size > longest_marker)) {
                dropped = nullptr;
                entering.clear();
                emit(pending.data, pending.size);
                state = newline ? line_start : passing;
                continue;
            }
            if (newline) {
                finish_line();
                state = line_start;
            }
        }
    }
};

// ---- dependency rules ----

// A name as make reads it back, the way GNU cpp writes it.
void add_quoted(text &out, const char *name)
{
    for (const char *p = name; *p; ++p) {
        switch (*p) {
        case ' ':
        case '\t':
            for (const char *q = p - 1; q >= name && *q == '\\'; --q) out.add('\\');
            out.add('\\');
            break;
        case '$': out.add('$'); break;
        case '#': out.add('\\'); break;
        }
        out.add(*p);
    }
}

// One word of a rule: as written, and the name it stands for.
struct word {
    const char *raw;
    std::size_t raw_length;
    char *name;
};

struct rule_line {
    word *words = nullptr;
    std::size_t count = 0, room = 0;
    std::size_t target_count = 0;  // the words before and with the colon
    bool failed = false;

    void add(const word &w)
    {
        if (count == room) {
            std::size_t grown = room ? room * 2 : 16;
            void *more = realloc(words, grown * sizeof *words);
            if (!more) {
                failed = true;
                free(w.name);
                return;
            }
            words = static_cast<word *>(more);
            room = grown;
        }
        words[count++] = w;
    }
    void clear()
    {
        for (std::size_t i = 0; i < count; ++i) free(words[i].name);
        count = target_count = 0;
    }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The length of a copy's name at p, as GNU cpp quotes it, when the name
// holds a newline: cpp writes that as it is, where it would end the line.
// Zero for any other word.
std::size_t copy_name_with_newline(const char *p, const char *end, const fc_run &run, const char *&copy)
{
    for (int k = 0; k < run.command.source_count; ++k) {
        if (!run.sources[k].copy) continue;
        copy = run.sources[k].copy;
        if (!strchr(copy, '\n')) continue;
        text quoted;
        add_quoted(quoted, copy);
        const char *after = p + quoted.size;
        if (!quoted.failed && quoted.size <= static_cast<std::size_t>(end - p) &&
            memcmp(p, quoted.data, quoted.size) == 0 &&
            (after == end || is_blank(*after) || *after == '\n' || *after == '\\'))
            return quoted.size;
    }
    return 0;
}

// Reads one logical line of a rule file from p: its words, split where
// GNU cpp's quoting says. Returns where the next line starts.
const char *read_rule_line(const char *p, const char *end, rule_line &line, const fc_run &run)
{
    line.clear();
    for (;;) {
        while (p < end && (is_blank(*p) || (*p == '\\' && p + 1 < end && p[1] == '\n'))) p += *p == '\\' ? 2 : 1;
        if (p == end) return p;
        if (*p == '\n') return p + 1;
        const char *copy = nullptr;
        if (std::size_t length = copy_name_with_newline(p, end, run, copy)) {
            char *taken = strdup(copy);
            if (!taken) line.failed = true;
            else line.add(word{p, length, taken});
            p += length;
            continue;
        }
        text name;
        const char *start = p;
        while (p < end && !is_blank(*p) && *p != '\n') {
            if (*p == '\\') {
                const char *run = p;
                while (p < end && *p == '\\') ++p;
                std::size_t k = p - run;
                if (p < end && *p == '\n' && k == 1) {
                    p = run;
                    break;
                }
                if (p < end && is_blank(*p)) {
                    for (std::size_t i = 0; i < k / 2; ++i) name.add('\\');
                    if (k % 2 == 0) break;
                    name.add(*p++);
                } else if (p < end && *p == '#') {
                    for (std::size_t i = 1; i < k; ++i) name.add('\\');
                    name.add(*p++);
                } else {
                    name.add(run, k);
                }
                continue;
            }
            if (*p == '$' && p + 1 < end && p[1] == '$') ++p;
            name.add(*p++);
        }
        char *taken = name.release();
        if (!taken) {
            line.failed = true;
            continue;
        }
        word w{start, static_cast<std::size_t>(p - start), taken};
        if (!line.target_count && w.raw_length && w.raw[w.raw_length - 1] == ':') {
            --w.raw_length;
            line.add(w);
            line.target_count = line.count;
        } else {
            line.add(w);
        }
    }
}

// GNU cpp's layout: names on lines of at most 72 columns, joined by " \".
struct rule_writer {
    text &out;
    unsigned column = 0;

    void put(const char *name, std::size_t size)
    {
        if (column) {
            if (column + size > 72) {
                out.add(" \\\n");
                column = 0;
            }
            ++column;
            out.add(' ');
        }
        column += size;
        out.add(name, size);
    }
};

bool is_listed(const char *const *names, std::size_t count, const char *name)
{
    for (std::size_t i = 0; i < count; ++i)
        if (strcmp(names[i], name) == 0) return true;
    return false;
}

// The rule for source: its targets as the compiler wrote them, then the
// source (standard input's rule names none), the files murex expanded and
// what the compiler listed besides.
bool names_source(int k, const fc_run &run)
{
    return run.sources[k].read && strcmp(run.command.sources[k].name, "-") != 0;
}

void write_rule(text &out, const rule_line &line, int k, const fc_run &run)
{
    const file_list &files = run.sources[k].files;
    std::size_t most = 1 + files.count + line.count;
    auto *names = static_cast<const char **>(malloc(most * sizeof(const char *)));
    if (!names) {
        out.failed = true;
        return;
    }
    std::size_t count = 0;
    if (names_source(k, run)) names[count++] = run.command.sources[k].name;
    std::size_t first_included = count;
    for (std::size_t i = 0; i < files.count; ++i) {
        if (run.command.user_only && files.files[i].system_only) continue;
        if (!is_listed(names, count, files.files[i].name)) names[count++] = files.files[i].name;
    }
    for (std::size_t i = line.target_count + first_included; i < line.count; ++i)
        if (!is_listed(names, count, line.words[i].name) && !names_included_copy(line.words[i].name))
            names[count++] = line.words[i].name;

    rule_writer writer{out};
    for (std::size_t i = 0; i < line.target_count; ++i) writer.put(line.words[i].raw, line.words[i].raw_length);
    out.add(':');
    ++writer.column;
    text quoted;
    for (std::size_t i = 0; i < count; ++i) {
        quoted.clear();
        add_quoted(quoted, names[i]);
        writer.put(quoted.data, quoted.size);
    }
    out.add('\n');
    for (std::size_t i = first_included; run.command.phony && i < count; ++i) {
        add_quoted(out, names[i]);
        out.add(":\n");
    }
    free(names);
}

// The whole rule text rewritten: every rule of a source's copy, and the
// first rule when the text is standard input's; the empty rules that -MP
// wrote after it are written anew with it. changed: whether any was.
bool rewrite_rules(const char *from, std::size_t size, text &out, int stdin_owner, const fc_run &run,
                   bool &changed)
{
    const char *p = from, *end = from + size;
    rule_line line;
    bool after_rewritten = false, first = true;
    changed = false;
    while (p < end) {
        const char *start = p;
        p = read_rule_line(p, end, line, run);
        if (line.failed) break;
        // A rule's first prerequisite is its source.
        bool has_prerequisites = line.target_count && line.count > line.target_count;
        int k = has_prerequisites ? find_source_of_copy(run, line.words[line.target_count].name) : -1;
        if (k < 0 && first && line.target_count && stdin_owner >= 0 && !run.sources[stdin_owner].copy) k = stdin_owner;
        if (line.target_count) first = false;
        if (k >= 0) {
            write_rule(out, line, k, run);
            after_rewritten = changed = true;
        } else if (after_rewritten && line.target_count == 1 && line.count == 1) {
            continue;  // written anew
        } else {
            out.add(start, p - start);
            after_rewritten = false;
        }
    }
    bool ok = !line.failed && !out.failed;
    line.clear();
    free(line.words);
    return ok;
}

bool read_all(int fd, text &into)
{
    char block[1 << 16];
    for (;;) {
        ssize_t n = read_some(fd, block, sizeof block);
        if (n < 0) return false;
        if (n == 0) return !into.failed;
        into.add(block, n);
    }
}

}  // namespace

bool copy_preprocessed(int in, int out, const char *out_name, const fc_run &run)
{
    marker_filter filter(run, out);
    char block[1 << 16];
    for (;;) {
        ssize_t n = read_some(in, block, sizeof block);
        if (n <= 0) break;
        filter.feed(block, block + n);
    }
    if (filter.state == marker_filter::gathering) filter.finish_line();
    filter.flush();
    if (filter.write_failed) {
        fprintf(stderr, "murex-fc: cannot write %s: %s\n", out_name, strerror(errno));
        return false;
    }
    return true;
}

bool pass_lines(int in, int out, line_taker take, void *state)
{
    text pending, taken;
    char block[1 << 16];
    for (;;) {
        ssize_t n = read_some(in, block, sizeof block);
        if (n < 0) return false;
        const char *p = block, *end = block + n;
        while (p < end) {
            const char *newline = static_cast<const char *>(memchr(p, '\n', end - p));
            const char *stop = newline ? newline + 1 : end;
            // A line the block holds whole is taken in place; others are gathered.
            if (!newline || pending.size) pending.add(p, stop - p);
            if (!newline) break;
            if (pending.size) {
                take(state, taken, pending.data, pending.size);
                pending.clear();
            } else {
                take(state, taken, p, stop - p);
            }
            p = stop;
        }
        if (n == 0 && pending.size) {
            take(state, taken, pending.data, pending.size);
            pending.clear();
        }
        if (taken.failed || pending.failed) {
            errno = ENOMEM;
            return false;
        }
        if (!write_all(out, taken.data, taken.size)) return false;
        taken.clear();
        if (n == 0) return true;
    }
}

bool convert_marker_lines(int in, int out, marker_line_converter convert)
{
    // Only a line that may be a marker is converted; others pass.
    auto take = [](void *state, text &out, const char *line, std::size_t length) {
        if (*line == '#')
            (*reinterpret_cast<marker_line_converter *>(state))(out, line, length);
        else
            out.add(line, length);
    };
    return pass_lines(in, out, take, &convert);
}

void add_make_quoted(growing_text &out, const char *name) { add_quoted(out, name); }

bool add_source_rule(growing_text &out, const char *const *targets, std::size_t target_count,
                     const char *const *after, std::size_t after_count, int k, const fc_run &run)
{
    rule_line line;
    for (std::size_t i = 0; i < target_count && !line.failed; ++i)
        line.add(word{targets[i], strlen(targets[i]), nullptr});
    line.target_count = line.count;
    // In the place of the source's copy, which write_rule names as the source.
    if (names_source(k, run)) line.add(word{"", 0, nullptr});
    for (std::size_t i = 0; i < after_count && !line.failed; ++i) {
        char *name = strdup(after[i]);
        if (name)
            line.add(word{name, strlen(name), name});
        else
            line.failed = true;
    }
    if (!line.failed) write_rule(out, line, k, run);
    bool ok = !line.failed && !out.failed;
    line.clear();
    free(line.words);
    return ok;
}

bool rewrite_rules_stream(int in, const fc_run &run)
{
    // The rule of a compile of standard input alone names no source.
    int stdin_owner = run.command.inputs == 1 && run.command.source_count == 1 ? 0 : -1;
    text from, out;
    bool changed;
    bool ok = read_all(in, from) && rewrite_rules(from.data, from.size, out, stdin_owner, run, changed);
    if (ok && !write_all(1, out.data, out.size)) {
        fprintf(stderr, "murex-fc: cannot write the dependency rule: %s\n", strerror(errno));
        ok = false;
    } else if (!ok) {
        fputs("murex-fc: cannot rewrite the dependency rule: Cannot allocate memory\n", stderr);
    }
    return ok;
}

rewrite_result rewrite_rule_file(int in, const char *to, int stdin_owner, bool unchanged, const fc_run &run)
{
    text from, out;
    bool changed = false;
    if (!read_all(in, from) || !rewrite_rules(from.data, from.size, out, stdin_owner, run, changed)) {
        fprintf(stderr, "murex-fc: cannot rewrite the dependency file %s\n", to);
        return rewrite_result::failed;
    }
    if (!changed && unchanged) return rewrite_result::unchanged;
    // Replaced whole, so that a build tool never reads half of it.
    if (replace_file(to, out.data, out.size)) return rewrite_result::written;
    fprintf(stderr, "murex-fc: cannot write the dependency file %s: %s\n", to, strerror(errno));
    return rewrite_result::failed;
}

bool overwrite_rule_in_place(int to_fd, const char *text, std::size_t size)
{
    struct stat st;
    std::size_t old = fstat(to_fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    bool ok = lseek(to_fd, 0, SEEK_SET) == 0 && write_all(to_fd, text, size);
    char blanks[4096];
    memset(blanks, '\n', sizeof blanks);
    for (std::size_t at = size; ok && at < old; at += sizeof blanks)
        ok = write_all(to_fd, blanks, old - at < sizeof blanks ? old - at : sizeof blanks);
    ok = ok && ftruncate(to_fd, size) == 0;
    if (ok) return true;
    // Half a rule would lack files: none is better, as when none was written.
    int failed = errno;
    (void)!ftruncate(to_fd, 0);  // the write's failure is the one to report
    errno = failed;
    return false;
}

bool rewrite_rule_into(int in, int to_fd, const char *to, int stdin_owner, const fc_run &run)
{
    text from, out;
    bool changed = false;
    if (!read_all(in, from) || !rewrite_rules(from.data, from.size, out, stdin_owner, run, changed)) {
        fprintf(stderr, "murex-fc: cannot rewrite the dependency file %s\n", to);
        return false;
    }
    if (overwrite_rule_in_place(to_fd, out.data, out.size)) return true;
    fprintf(stderr, "murex-fc: cannot write the dependency file %s: %s\n", to, strerror(errno));
    return false;
}
