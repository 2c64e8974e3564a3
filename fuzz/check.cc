// The model: every line is a unit, judged by its first 132 bytes; a comment
// line becomes one newline (kept with -C, directives always); an include
// statement whose file is found becomes that file's expansion between
// markers, ended by a newline; every other line goes out byte for byte. A
// byte order mark at the start of a file is dropped. The text is read as
// GNU cpp reads it, in logical lines: after a conditional directive (#else,
// #elif..., #endif) of a group during which a marker was written, once its
// logical line has ended, one more marker names the next line. A line that
// cpp reads inside a comment holds no include statement, and an included
// file's text and markers never join a logical line that goes on.
// Nothing here calls murex's own recogniser or classification: the model
// must be able to disagree with them.
#include "check.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <optional>
#include <sstream>
#include <vector>

#include "../src/expand/expand.h"

namespace murex_fuzz {

namespace {

constexpr std::size_t first_piece = 132;

// The input is recorded under a name no include statement can give.
const char input_name[] = "in\nput";

struct settings {
    bool keep_comments, no_markers, free, from_stdin, dirs, env, long_source;
};

settings decode(std::uint8_t b)
{
    // Long sources are slow to check: one input in four.
    return {bool(b & 1), bool(b & 2), bool(b & 4), bool(b & 8), bool(b & 16), bool(b & 32), (b & 0xC0) == 0xC0};
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string marker(int line, const std::string &name, const char *flag)
{
    std::string out = "# " + std::to_string(line) + " \"";
    for (char c : name) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else if ((c >= 0 && c < 0x20) || c == 0x7F) out += {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)), char('0' + (c & 7))};
        else out += c;
    }
    return out + "\"" + flag + "\n";
}

bool opens(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    return s;
}

bool sentinel_at(const std::string &first, std::size_t at)
{
    if (first.compare(at, 1, "$") == 0) return true;
    std::string word = upper(first.substr(at, 4));
    return word == "DIR$" || word == "DEC$" || word == "GCC$";
}

enum class kind { comment, directive, text };

kind classify(const std::string &first, bool free)
{
    std::size_t mark = 0;
    if (free) {
        mark = first.find_first_not_of(" \t");
        if (mark == std::string::npos || first[mark] != '!') return kind::text;
    } else if (first.empty() || (first[0] != '*' && first[0] != 'C' && first[0] != 'c')) {
        return kind::text;
    }
    return sentinel_at(first, mark + 1) ? kind::directive : kind::comment;
}

// The recogniser as the README states it; the piece is read as a C string.
std::optional<std::string> include_name(std::string first)
{
    first = first.substr(0, first.find('\0'));
    std::size_t at = first.find_first_not_of(" \t\n\v\f\r#");
    if (at == std::string::npos || upper(first.substr(at, 7)) != "INCLUDE") return std::nullopt;
    at = first.find_first_not_of(" \t\n\v\f\r", at + 7);
    if (at == std::string::npos || (first[at] != '\'' && first[at] != '"')) return std::nullopt;
    std::size_t close = first.find(first[at], at + 1);
    if (close == std::string::npos || close == at + 1) return std::nullopt;
    return first.substr(at + 1, close - at - 1);
}

std::string join(const std::string &dir, const std::string &name)
{
    return dir + (dir.empty() || dir.back() != '/' ? "/" : "") + name;
}

const std::vector<std::string> dirs = {"sub/", "dir2"};
const char env_dir[] = "envdir";

// The search as a user would describe it, for names inside the tree.
std::optional<std::string> find(const settings &s, const std::string &including, const std::string &name)
{
    std::size_t slash = including.rfind('/');
    std::string first = slash == std::string::npos ? name : join(including.substr(0, slash), name);
    if (opens(first)) return first;
    if (s.dirs)
        for (const auto &d : dirs)
            if (opens(join(d, name))) return join(d, name);
    if (s.env && opens(join(env_dir, name))) return join(env_dir, name);
    return std::nullopt;
}

// Calls each for the first piece of every line of text, with the line.
template <class F> void for_each_line(const std::string &text, F each)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t newline = text.find('\n', at);
        std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        each(line.substr(0, first_piece), line);
    }
}

std::string without_mark(const std::string &text)
{
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
}

bool splice_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r' || c == '\0'; }

// A physical line's end that a backslash splices to the next line, blanks
// between; GNU cpp takes such splices out before anything else.
bool spliced(const std::string &line)
{
    if (line.empty() || line.back() != '\n') return false;
    std::size_t at = line.size() - 1;
    while (at > 0 && splice_blank(line[at - 1])) --at;
    return at > 0 && line[at - 1] == '\\';
}

// A directive's name in spliced text that starts with '#': blanks and
// comments may come first. reached is false while a comment before it is
// still open at the text's end.
std::string directive_name(const std::string &text, bool &reached)
{
    std::size_t at = 1;
    for (;;) {
        at = text.find_first_not_of(" \t\f\v", at);
        if (at == std::string::npos || text.compare(at, 2, "/*") != 0) break;
        std::size_t close = text.find("*/", at + 2);
        if (close == std::string::npos) {
            reached = false;
            return "";
        }
        at = close + 2;
    }
    reached = true;
    if (at == std::string::npos) return "";
    const char identifier[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$";
    std::size_t end = text.find_first_not_of(identifier, at);
    return text.substr(at, (end == std::string::npos ? text.size() : end) - at);
}

// What the text has seen so far, across every file. A line end ends a
// logical line unless a splice or a comment carries it on; one that starts
// with '#' is a directive. Markers never fall inside a comment here: no
// file of the tree ends inside one, and a line inside one includes nothing.
struct text_state {
    int markers = 0;
    std::vector<int> groups;    // for each open group, the markers written before it
    std::string partial;        // a physical line not yet ended
    std::string logical;        // the logical line not yet ended, splices gone
    std::size_t lexed = 0;      // how much of it the comment and quote state takes in
    bool in_comment = false;
    char quote = 0;
    bool escaped = false;       // in a quote, the next byte is escaped
    bool owes_nothing = false;  // murex's own text came after its directive's name
};

// Takes in the logical line's bytes up to its end; while it goes on, a
// last byte that may begin or end a comment with the next waits.
void lex(text_state &state, bool whole)
{
    const std::string &text = state.logical;
    std::size_t end = text.size();
    if (!whole && end > state.lexed && (text[end - 1] == '/' || text[end - 1] == '*')) --end;
    std::size_t i = state.lexed;
    for (; i < end; ++i) {
        char c = text[i];
        bool pair = i + 1 < text.size();
        if (state.in_comment) {
            if (c == '*' && pair && text[i + 1] == '/') {
                state.in_comment = false;
                ++i;
            }
        } else if (state.quote) {
            if (state.escaped)
                state.escaped = false;
            else if (c == '\\')
                state.escaped = true;
            else if (c == state.quote || c == '\n')
                state.quote = 0;
        } else if (c == '/' && pair && text[i + 1] == '*') {
            state.in_comment = true;
            ++i;
        } else if (c == '"' || c == '\'') {
            state.quote = c;
            state.escaped = false;
        }
    }
    state.lexed = i;
}

// A marker that enters an included file ends in " 1"; one that returns to
// the includer in " 2"; the source's first has neither.
std::string model(const settings &s, const std::string &name, const std::string &text, text_state &state,
                  const char *flag = "")
{
    std::string out;
    int line = 1;
    std::function<void(int, const std::string &, const char *)> add_marker;
    // The bytes written, line by line. Once a logical line ends, the group
    // stack follows its directive, and after #else, #elif... or #endif of
    // a group during which a marker was written, one more names the next
    // line.
    auto end_logical_line = [&](const std::string &logical) {
        bool owes_nothing = state.owes_nothing;
        state.owes_nothing = false;
        if (logical[0] != '#') return;
        bool reached;
        std::string directive = directive_name(logical, reached);
        bool opens = directive == "if" || directive == "ifdef" || directive == "ifndef";
        bool moves_on = directive == "elif" || directive == "elifdef" || directive == "elifndef" ||
                        directive == "else" || directive == "endif";
        bool due = moves_on && !state.groups.empty() && state.markers > state.groups.back();
        if (opens) state.groups.push_back(state.markers);
        if (directive == "endif" && !state.groups.empty()) state.groups.pop_back();
        if (due && !owes_nothing) add_marker(line, name, "");
    };
    auto add = [&](const std::string &written) {
        for (std::size_t at = 0; at < written.size();) {
            std::size_t newline = written.find('\n', at);
            std::size_t end = newline == std::string::npos ? written.size() : newline + 1;
            out += written.substr(at, end - at);
            state.partial += written.substr(at, end - at);
            at = end;
            if (newline == std::string::npos) return;
            std::string physical = std::move(state.partial);
            state.partial.clear();
            bool goes_on = spliced(physical);
            if (goes_on) physical.erase(physical.find_last_of('\\'));
            state.logical += physical;
            lex(state, !goes_on);
            if (goes_on || state.in_comment) continue;
            std::string logical = std::move(state.logical);
            state.logical.clear();
            state.lexed = 0;
            state.quote = 0;
            if (!logical.empty()) end_logical_line(logical);
        }
    };
    // murex's own text comes next: a directive whose name is read owes
    // nothing, and a logical line that a splice carries on is ended.
    auto name_read = [&] {
        std::string text = state.logical + state.partial;
        bool reached = true;
        if (!text.empty() && text[0] == '#') directive_name(text, reached);
        if (!text.empty() && reached) state.owes_nothing = true;
    };
    auto own_text = [&] {
        name_read();
        if (!state.logical.empty() && !state.in_comment) add("\n");
    };
    add_marker = [&](int at, const std::string &file, const char *f) {
        if (s.no_markers) return;
        own_text();
        add(marker(at, file, f));
        ++state.markers;
    };
    add_marker(1, name, flag);
    for_each_line(without_mark(text), [&](const std::string &first, const std::string &whole) {
        ++line;
        switch (classify(first, s.free)) {
        case kind::comment:
            add(s.keep_comments ? whole : "\n");
            return;
        case kind::directive:
            add(whole);
            return;
        case kind::text:
            break;
        }
        auto inc = state.in_comment ? std::nullopt : include_name(first);
        if (auto path = inc ? find(s, name, *inc) : std::nullopt) {
            own_text();
            std::string nested = model(s, *path, read_file(*path), state, " 1");
            out += nested;
            name_read();
            if (!out.empty() && out.back() != '\n') add("\n");
            own_text();
            add_marker(line, name, " 2");
            return;
        }
        add(whole);
    });
    return out;
}

// Only the tree may be reached: no absolute names, no way up, nothing that
// the last search directory would find.
bool stays_in_tree(const std::string &text)
{
    bool inside = true;
    for_each_line(text, [&](const std::string &first, const std::string &) {
        auto inc = include_name(first);
        if (!inc) return;
        if ((*inc)[0] == '/' || inc->find("..") != std::string::npos ||
            access(("/usr/include/" + *inc).c_str(), F_OK) == 0)
            inside = false;
    });
    return inside;
}

std::string where_they_part(const std::string &expected, const std::string &actual)
{
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    std::ostringstream message;
    message << "output differs at byte " << at << " of " << actual.size() << " (expected " << expected.size()
            << "):\n  expected: " << std::quoted(expected.substr(at > 40 ? at - 40 : 0, 80))
            << "\n  actual:   " << std::quoted(actual.substr(at > 40 ? at - 40 : 0, 80));
    return message.str();
}

std::string tree;

void remove_tree()
{
    if (tree.empty()) return;
    nftw(tree.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

std::string run_murex(const settings &s, const std::string &source, text_end &ended)
{
    write_file(input_name, source);
    expansion how;
    how.strip_comments = !s.keep_comments;
    how.line_markers = !s.no_markers;
    how.free_form = s.free;
    // Made once: a search lives as long as the process.
    static include_search with_dirs, without_dirs;
    if (!with_dirs.fortran) {
        static search_place second{nullptr, place_kind::folder, dirs[1].c_str(), false, nullptr},
            first{&second, place_kind::folder, dirs[0].c_str(), false, nullptr};
        place_list given{&first, &second}, none;
        if (!make_murex_search(given, with_dirs) || !make_murex_search(none, without_dirs)) return "out of memory";
    }
    how.search = s.dirs ? with_dirs : without_dirs;
    if (s.env)
        setenv("INCLUDE", env_dir, 1);
    else
        unsetenv("INCLUDE");

    int fd = open(input_name, O_RDONLY);
    if (s.from_stdin) {
        dup2(fd, 0);
        close(fd);
    }
    how.current_file_name = s.from_stdin ? "" : input_name;
    source_stream *in = s.from_stdin ? open_standard_input() : open_source(input_name, true);
    if (!s.from_stdin) close(fd);
    if (!in) return "the input did not open";

    static text_writer out;
    out.fd = memfd_create("murex-fuzz-out", 0);
    how.out = &out;
    ended = expand_source(in, how);
    flush_text(out);
    close_source(in);
    std::string sent(lseek(out.fd, 0, SEEK_CUR), '\0');
    pread(out.fd, sent.data(), sent.size(), 0);
    close(out.fd);
    return sent;
}

}  // namespace

void set_up_tree()
{
    char dir[] = "/tmp/murex-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    tree = dir;
    atexit(remove_tree);
    for (const char *d : {"sub", "dir2", "envdir", "dir.inc"}) mkdir(d, 0755);
    write_file("a.inc", "      A = 1\nC     comment in a\n      A2\n");
    write_file("b.inc", "      B1\n      INCLUDE 'a.inc'\n#include \"nonl.inc\"\n      B4\n");
    write_file("nonl.inc", "      NO NEWLINE");
    write_file("empty.inc", "");
    write_file("bom.inc", "\xEF\xBB\xBF" "call f\n! free comment\n");
    write_file("sub/c.inc", "      include 'd.inc'\n      include 'sub/d.inc'\n      include 'e.inc'\n");
    write_file("sub/d.inc", "      SUB D\n");
    write_file("d.inc", "      TOP D\n");
    write_file("dir2/e.inc", "      DIR2 E\n  !$omp barrier\n");
    write_file("dir2/d.inc", "      DIR2 D\n");
    write_file("envdir/e.inc", "      ENV E\n");
    write_file("envdir/f.inc", "      ENV F\n      include 'a.inc'\n");
    write_file("long.inc", "      X = '" + std::string(300, 'L') + "'\nC" + std::string(200, '-') + "\n");
    write_file("quote\"name.inc", "*$OMP PARALLEL\n");
    write_file("back\\slash.inc", "cdir$ ivdep\n      include 'a.inc'\n");
    write_file("group.inc", "#ifdef X\n#include \"a.inc\"\n#else \\\n  more\n#endif /* to\nC\n */\n      G\n");
    write_file("open.inc", "#if 0\n      include 'nonl.inc'\n#endif");
}

bool check_input(const std::uint8_t *data, std::size_t size, std::string &failure)
{
    failure.clear();
    if (size == 0) return false;
    settings s = decode(data[0]);
    std::string source(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (!stays_in_tree(source)) return false;
    // Past one read buffer, so that lines straddle a refill.
    if (s.long_source && !source.empty())
        for (std::string unit = source; source.size() < 70000;) source += unit;

    text_end ended = text_end::complete;
    std::string actual = run_murex(s, source, ended);
    text_state state;
    std::string expected = model(s, s.from_stdin ? "" : input_name, source, state);
    if (expected != actual) failure = where_they_part(expected, actual);
    if (ended != text_end::complete) failure += "\nthe run reported a failure";
    return true;
}

}  // namespace murex_fuzz
