// The modules a source provides and uses, for the rules murex-fc writes for
// a compiler that writes none. own_rules.cc calls find_source_modules for
// each source whose rule it writes.
//
// The copy murex-fc hands the compiler holds every included file, so it is
// read first, with the groups of #ifdef, #ifndef and #if defined decided
// where the command's -D and -U and the text's #define and #undef decide
// them (flang's own macros all begin with '_', as no Fortran name does).
// Where the preprocessor could still change a module statement (one in a
// group of another condition, one that names a macro, a statement that
// begins with one), only the compiler knows what it reads: it is asked for
// its -E text of the copy, under the same options. That costs a run of the
// compiler, so it is asked only then.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "../../common/child.h"
#include "../../common/child_output.h"
#include "../../common/descriptor_io.h"
#include "../run.h"
#include "own_rules.h"

bool module_names::has(const char *name, std::size_t length) const
{
    for (std::size_t at = 0; at < names.size; at += strlen(names.data + at) + 1)
        if (strlen(names.data + at) == length && memcmp(names.data + at, name, length) == 0) return true;
    return false;
}

void module_names::add(const char *name, std::size_t length)
{
    if (has(name, length)) return;
    names.add(name, length);
    names.add('\0');
    ++count;
}

namespace {

bool is_name_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool is_cpp_name_start(char c) { return isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool starts_with(const char *s, const char *end, const char *prefix)
{
    std::size_t n = strlen(prefix);
    return static_cast<std::size_t>(end - s) >= n && memcmp(s, prefix, n) == 0;
}

// A name as Fortran spells one: a letter, then letters, digits, '_', '$'.
const char *name_end(const char *s, const char *end)
{
    if (s == end || !isalpha(static_cast<unsigned char>(*s))) return s;
    while (s < end && is_name_char(*s)) ++s;
    return s;
}

// What the scan knows of a macro at a point of the text.
enum class macro_state { undefined, defined, unknown };

// A conditional group: whether its condition is known, and if so whether
// its lines are compiled and whether an earlier branch was.
struct group {
    bool known;
    bool taking;
    bool taken;
};

constexpr int deepest_group = 64;

struct scanner {
    scanner(bool free, bool check, const compiler_command &c, source_modules &into)
        : free_form(free), checks(check), command(c), found(into)
    {
    }
    bool free_form;
    bool checks;  // whether to look for what only the preprocessor decides
    const compiler_command &command;
    source_modules &found;
    // #define and #undef so far: each a state byte, the name, a NUL.
    growing_text changes;
    group groups[deepest_group];
    int depth = 0;
    bool decided = true;   // no module statement the preprocessor could change
    growing_text statement;
    bool unsure = false;     // a line of the statement lies in a group of unknown condition
    bool continued = false;  // free form: the last line ended in '&'
    char quote = 0;
};

macro_state state_of(const scanner &s, const char *name, std::size_t length)
{
    macro_state state = macro_state::undefined;
    bool changed = false;
    for (std::size_t at = 0; at < s.changes.size; at += strlen(s.changes.data + at + 1) + 2) {
        const char *entry = s.changes.data + at + 1;
        if (strlen(entry) == length && memcmp(entry, name, length) == 0) {
            state = static_cast<macro_state>(s.changes.data[at]);
            changed = true;
        }
    }
    if (changed) return state;
    for (int i = s.command.macro_count - 1; i >= 0; --i) {
        const char *text = s.command.macros[i].text;
        if (strcspn(text, "=(") == length && memcmp(text, name, length) == 0)
            return s.command.macros[i].defined ? macro_state::defined : macro_state::undefined;
    }
    return *name == '_' ? macro_state::unknown : macro_state::undefined;
}

// Whether a line here is left out for certain: a group around it of known
// condition does not take it.
bool in_dead_group(const scanner &s)
{
    if (s.depth > deepest_group) return false;
    for (int i = 0; i < s.depth; ++i)
        if (s.groups[i].known && !s.groups[i].taking) return true;
    return false;
}

bool in_unknown_group(const scanner &s)
{
    if (s.depth > deepest_group) return true;
    for (int i = 0; i < s.depth; ++i)
        if (!s.groups[i].known) return true;
    return false;
}

// A USE that is not an assignment to a variable whose name begins with
// "use": no '=' outside parentheses but in a rename's "=>", and no "=>"
// before the first comma (a pointer assignment).
bool is_not_assignment(const char *s, const char *end)
{
    int depth = 0;
    bool comma = false;
    for (const char *p = s; p < end; ++p) {
        if (*p == '(') ++depth;
        if (*p == ')') --depth;
        if (depth) continue;
        if (*p == ',') comma = true;
        if (*p == '=' && (p + 1 == end || p[1] != '>')) return false;
        if (*p == '=' && !comma) return false;
    }
    return true;
}

// USE [, nature ::] name [, ...], read from the statement's squeezed text.
void read_use(scanner &s, const char *p, const char *end)
{
    if (!is_not_assignment(p, end)) return;
    p += 3;
    if (p < end && *p == ',') {
        const char *nature = ++p;
        p = name_end(p, end);
        std::size_t length = p - nature;
        if (!starts_with(p, end, "::")) return;
        p += 2;
        if (length == 9 && memcmp(nature, "intrinsic", 9) == 0) return;  // the compiler's own
        if (length != 13 || memcmp(nature, "non_intrinsic", 13) != 0) return;
    } else if (starts_with(p, end, "::")) {
        p += 2;
    }
    const char *name = p;
    p = name_end(p, end);
    if (p > name && (p == end || *p == ',')) s.found.used.add(name, p - name);
}

void read_submodule(scanner &s, const char *p, const char *end)
{
    p += 10;  // "submodule("
    const char *ancestor = p;
    p = name_end(p, end);
    std::size_t ancestor_length = p - ancestor;
    const char *parent = nullptr;
    std::size_t parent_length = 0;
    if (p < end && *p == ':') {
        parent = ++p;
        p = name_end(p, end);
        parent_length = p - parent;
    }
    if (!ancestor_length || (parent && !parent_length) || p == end || *p != ')') return;
    const char *name = ++p;
    p = name_end(p, end);
    if (p == name || p != end) return;
    growing_text file;
    file.add(ancestor, ancestor_length);
    file.add('-');
    file.add(name, p - name);
    s.found.provided.add(file.data, file.size);
    file.clear();
    file.add(ancestor, ancestor_length);
    if (parent) {
        file.add('-');
        file.add(parent, parent_length);
    }
    s.found.used.add(file.data, file.size);
    if (file.failed) s.found.used.names.failed = true;
}

// MODULE name, alone. In fixed form the words run together, so a module
// procedure or a separate module subroutine is told by its first word.
void read_module(scanner &s, const char *raw, const char *raw_end, const char *p, const char *end)
{
    p += 6;
    const char *name = p;
    if (name_end(p, end) != end || p == end) return;
    if (s.free_form) {
        // Two words: "module" and the name.
        const char *q = raw;
        while (q < raw_end && is_blank(*q)) ++q;
        q += 6;
        if (q == raw_end || !is_blank(*q)) return;
        while (q < raw_end && is_blank(*q)) ++q;
        const char *word_end = q;
        while (word_end < raw_end && is_name_char(*word_end)) ++word_end;
        while (word_end < raw_end && is_blank(*word_end)) ++word_end;
        if (word_end != raw_end) return;
    } else {
        for (const char *prefix : {"procedure", "subroutine", "pure", "impure", "elemental", "recursive",
                                   "non_recursive", "simple"})
            if (starts_with(name, end, prefix)) return;
    }
    s.found.provided.add(name, end - name);
}

// Whether the preprocessor could make the statement other than it reads
// here: a module statement in a group of unknown condition or holding a
// name that may be a macro's, or any statement that begins with one.
bool preprocessor_decides(const scanner &s, const char *raw, const char *end, bool module_like)
{
    bool first = true;
    for (const char *p = raw; p < end;) {
        if (!is_cpp_name_start(*p)) {
            if (!is_blank(*p)) first = false;
            ++p;
            continue;
        }
        const char *name = p;
        while (p < end && (is_cpp_name_start(*p) || isdigit(static_cast<unsigned char>(*p)))) ++p;
        if ((first || module_like) && state_of(s, name, p - name) != macro_state::undefined) return true;
        first = false;
    }
    return module_like && s.unsure;
}

// A statement is read without blanks, in lower case: blanks mean nothing in
// fixed form, and flang's -E of a fixed-form source leaves none.
void finish_statement(scanner &s)
{
    const char *raw = s.statement.data, *raw_end = raw + s.statement.size;
    growing_text squeezed;
    for (const char *p = raw; p < raw_end; ++p)
        if (!is_blank(*p)) squeezed.add(static_cast<char>(tolower(static_cast<unsigned char>(*p))));
    const char *p = squeezed.data, *end = p + squeezed.size;
    bool is_use = starts_with(p, end, "use");
    bool is_submodule = starts_with(p, end, "submodule(");
    bool is_module = starts_with(p, end, "module");
    if (s.checks && s.decided && squeezed.size && preprocessor_decides(s, raw, raw_end, is_use || is_module || is_submodule))
        s.decided = false;
    if (is_use) read_use(s, p, end);
    if (is_submodule) read_submodule(s, p, end);
    if (is_module) read_module(s, raw, raw_end, p, end);
    if (squeezed.failed) s.found.provided.names.failed = true;
    s.statement.clear();
    s.unsure = s.continued = false;
    s.quote = 0;
}

// Adds the line's statement text, splitting statements at ';'. Stops at a
// comment.
void add_statement_text(scanner &s, const char *p, const char *end)
{
    s.unsure = s.unsure || in_unknown_group(s);
    for (; p < end; ++p) {
        char c = *p;
        if (s.quote) {
            if (c == s.quote) s.quote = 0;
        } else if (c == '\'' || c == '"') {
            s.quote = c;
        } else if (c == '!') {
            return;
        } else if (c == ';') {
            finish_statement(s);
            s.unsure = in_unknown_group(s);
            continue;
        }
        s.statement.add(c);
    }
}

void read_free_line(scanner &s, const char *p, const char *end)
{
    while (p < end && is_blank(*p)) ++p;
    if (p == end || *p == '!') return;  // a comment line goes on with a continued statement
    if (s.continued && *p == '&')
        ++p;
    else if (s.continued)
        s.statement.add(' ');
    s.continued = false;
    add_statement_text(s, p, end);
    while (s.statement.size && is_blank(s.statement.data[s.statement.size - 1])) --s.statement.size;
    if (s.statement.size && s.statement.data[s.statement.size - 1] == '&') {
        --s.statement.size;
        s.continued = true;
        return;
    }
    finish_statement(s);
}

void read_fixed_line(scanner &s, const char *line, const char *end)
{
    if (line == end || strchr("cC*!", *line)) return;
    const char *tab = static_cast<const char *>(memchr(line, '\t', end - line < 6 ? end - line : 6));
    const char *text;
    bool continuation;
    if (tab) {
        text = tab + 1;
        continuation = text < end && *text >= '1' && *text <= '9';
        if (continuation) ++text;
    } else {
        if (end - line > 72) end = line + 72;
        continuation = end - line >= 6 && line[5] != ' ' && line[5] != '0';
        text = end - line >= 6 ? line + 6 : end;
    }
    const char *first = text;
    while (first < end && is_blank(*first)) ++first;
    if (!continuation && (first == end || *first == '!')) return;  // a comment line
    if (!continuation) finish_statement(s);
    add_statement_text(s, text, end);
}

const char *skip_blanks(const char *p, const char *end)
{
    while (p < end && is_blank(*p)) ++p;
    return p;
}

const char *cpp_name_end(const char *p, const char *end)
{
    if (p == end || !is_cpp_name_start(*p)) return p;
    while (p < end && (is_cpp_name_start(*p) || isdigit(static_cast<unsigned char>(*p)))) ++p;
    return p;
}

// Whether a group's condition holds, where the scan knows: #ifdef NAME
// (kind 'd'), #ifndef NAME ('n'), or #if ('i') of 0, 1, defined NAME or
// defined(NAME), each also after '!'.
macro_state condition(const scanner &s, const char *p, const char *end, int kind)
{
    p = skip_blanks(p, end);
    bool negated = kind == 'n';
    if (kind == 'i') {
        if (p < end && *p == '!') {
            negated = true;
            p = skip_blanks(p + 1, end);
        }
        if (p < end && (*p == '0' || *p == '1') && skip_blanks(p + 1, end) == end)
            return (*p == '1') != negated ? macro_state::defined : macro_state::undefined;
        const char *word = p;
        p = cpp_name_end(p, end);
        if (p - word != 7 || memcmp(word, "defined", 7) != 0) return macro_state::unknown;
        p = skip_blanks(p, end);
    }
    bool parenthesised = kind == 'i' && p < end && *p == '(';
    if (parenthesised) p = skip_blanks(p + 1, end);
    const char *name = p;
    p = cpp_name_end(p, end);
    if (p == name) return macro_state::unknown;
    const char *after = skip_blanks(p, end);
    if (parenthesised) after = after < end && *after == ')' ? skip_blanks(after + 1, end) : nullptr;
    if (after != end) return macro_state::unknown;
    macro_state state = state_of(s, name, p - name);
    if (state == macro_state::unknown || !negated) return state;
    return state == macro_state::defined ? macro_state::undefined : macro_state::defined;
}

void open_group(scanner &s, macro_state holds)
{
    if (s.depth < deepest_group) {
        bool dead = in_dead_group(s);
        bool known = dead || holds != macro_state::unknown;
        bool taking = !dead && holds == macro_state::defined;
        s.groups[s.depth] = group{known, taking, taking};
    }
    ++s.depth;
}

// The conditional directives decide the groups; #define and #undef change
// a macro where the line is compiled, and leave it unknown where that is
// unknown.
void read_directive(scanner &s, const char *p, const char *end)
{
    p = skip_blanks(p, end);
    const char *word = p;
    while (p < end && isalpha(static_cast<unsigned char>(*p))) ++p;
    std::size_t length = p - word;
    auto is = [&](const char *w) { return length == strlen(w) && memcmp(word, w, length) == 0; };
    group *last = s.depth > 0 && s.depth <= deepest_group ? &s.groups[s.depth - 1] : nullptr;
    if (is("ifdef") || is("ifndef") || is("if")) {
        open_group(s, in_dead_group(s) ? macro_state::undefined : condition(s, p, end, is("if") ? 'i' : word[2]));
    } else if (is("endif")) {
        if (s.depth > 0) --s.depth;
    } else if (is("else") || is("elif")) {
        if (!last || !last->known) return;
        --s.depth;  // the branch is decided as a group of its own within the same outer groups
        bool outer_dead = in_dead_group(s);
        ++s.depth;
        if (outer_dead) return;
        if (last->taken) {
            last->taking = false;
        } else if (is("else")) {
            last->taking = last->taken = true;
        } else {
            macro_state holds = condition(s, p, end, 'i');
            last->known = holds != macro_state::unknown;
            last->taking = last->taken = holds == macro_state::defined;
        }
    } else if ((is("define") || is("undef")) && !in_dead_group(s)) {
        p = skip_blanks(p, end);
        const char *name = p;
        p = cpp_name_end(p, end);
        if (p == name) return;
        macro_state state = in_unknown_group(s) ? macro_state::unknown
                            : is("define")      ? macro_state::defined
                                                : macro_state::undefined;
        s.changes.add(static_cast<char>(state));
        s.changes.add(name, p - name);
        s.changes.add('\0');
    }
}

// Reads text for its module statements. False when the preprocessor may
// make one of them other than it reads here (and checks was asked).
bool scan_text(scanner &s, const char *text, std::size_t size)
{
    bool in_directive = false;  // a directive line continued by a backslash
    for (const char *p = text, *stop = text + size; p < stop;) {
        const char *newline = static_cast<const char *>(memchr(p, '\n', stop - p));
        const char *end = newline ? newline : stop;
        const char *next = newline ? newline + 1 : stop;
        if (end > p && end[-1] == '\r') --end;
        bool backslash = end > p && end[-1] == '\\';
        const char *first = p;
        while (first < end && is_blank(*first)) ++first;
        if (in_directive) {
            in_directive = backslash;
        } else if (first < end && *first == '#') {
            read_directive(s, first + 1, end);
            in_directive = backslash;
        } else if (in_dead_group(s)) {
            // never compiled
        } else if (s.free_form) {
            read_free_line(s, p, end);
        } else {
            read_fixed_line(s, p, end);
        }
        p = next;
    }
    finish_statement(s);
    return s.decided;
}

// The copy's text, as murex-fc wrote it.
bool read_copy(const source_run &source, growing_text &text)
{
    for (int fd : {source.input_fd, source.expanded_fd})
        if (fd >= 0) return lseek(fd, 0, SEEK_SET) == 0 && read_to_end(fd, text) && lseek(fd, 0, SEEK_SET) == 0;
    if (!source.copy) return false;
    int fd = open(source.copy, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool read = read_to_end(fd, text);
    close(fd);
    return read;
}

bool is_input_word(const compiler_command &command, int word)
{
    for (int k = 0; k < command.inputs; ++k)
        if (command.input_words[k] == word) return true;
    return false;
}

// The compiler's -E text of the source alone: the user's command without
// its other inputs, its -o and murex-fc's own words. Quiet: where it
// cannot be had, the copy's own reading stands.
bool preprocess_by_compiler(const char *compiler, int k, const fc_run &run, growing_text &text)
{
    const compiler_command &command = run.command;
    const fc_source &source = command.sources[k];
    const source_run &made = run.sources[k];
    auto **argv = static_cast<char **>(malloc((command.count + 3) * sizeof(char *)));
    if (!argv) return false;
    int n = 0;
    argv[n++] = const_cast<char *>(compiler);
    for (int i = 0; i < command.count; ++i) {
        if (i == command.output_word) {
            if (!command.output_attached) ++i;
            continue;
        }
        if (command.own_words && command.own_words[i]) continue;
        if (i == source.word && made.copy)
            argv[n++] = made.copy;
        else if (i == source.word || !is_input_word(command, i))
            argv[n++] = command.args[i];
    }
    argv[n++] = const_cast<char *>("-E");
    argv[n] = nullptr;
    // Its messages are the compile's, and go nowhere here.
    output_plan plan;
    if (made.input_fd >= 0 && lseek(made.input_fd, 0, SEEK_SET) == 0) plan.stdin_fd = made.input_fd;
    int status;
    bool ok = read_child_output(compiler, argv, plan, text, status) && succeeded(status);
    free(argv);
    return ok;
}

}  // namespace

bool find_source_modules(const char *compiler, int k, const fc_run &run, source_modules &found)
{
    const compiler_command &command = run.command;
    const fc_source &source = command.sources[k];
    growing_text text;
    if (!read_copy(run.sources[k], text)) return !text.failed;  // the compiler reports what it cannot read
    scanner s{source.free_form, true, command, found};
    if (!scan_text(s, text.data, text.size)) {
        growing_text preprocessed;
        if (preprocess_by_compiler(compiler, k, run, preprocessed)) {
            for (module_names *names : {&found.provided, &found.used}) {
                names->names.clear();
                names->count = 0;
            }
            scanner again{source.free_form, false, command, found};
            scan_text(again, preprocessed.data, preprocessed.size);
        }
    }
    return !found.provided.names.failed && !found.used.names.failed;
}
