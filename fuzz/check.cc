// The model: every line is a unit, judged by its first 132 bytes; a comment
// line becomes one newline (kept with -C, directives always); an include
// statement whose file is found becomes that file's expansion between
// markers, ended by a newline; every other line goes out byte for byte. A
// byte order mark at the start of a file is dropped. After a conditional
// directive (#else, #elif..., #endif) of a group during which a marker was
// written, once its last line is out, one more marker names the next line.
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

// "#" in column 1, blanks, then the directive's name, up to the first byte
// that cannot be in an identifier; empty when there is none or the first
// piece may have cut it.
std::string directive_name(const std::string &first)
{
    if (first.empty() || first[0] != '#') return "";
    std::size_t at = first.find_first_not_of(" \t\f\v", 1);
    if (at == std::string::npos) return "";
    const char identifier[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$";
    std::size_t end = first.find_first_not_of(identifier, at);
    if (end == std::string::npos) {
        if (first.size() == first_piece) return "";
        end = first.size();
    }
    return first.substr(at, end - at);
}

bool splice_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r' || c == '\0'; }

// A line's end that a backslash splices to the next line, blanks between.
bool spliced(const std::string &line)
{
    if (line.empty() || line.back() != '\n') return false;
    std::size_t at = line.size() - 1;
    while (at > 0 && splice_blank(line[at - 1])) --at;
    return at > 0 && line[at - 1] == '\\';
}

// One logical line of a directive, splices gone, scanned from in_comment
// on: whether it ends inside a comment. A quote keeps /* from opening.
bool ends_in_comment(const std::string &lines, bool in_comment)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == '\\') {
            std::size_t j = i + 1;
            while (j < lines.size() && splice_blank(lines[j])) ++j;
            if (j < lines.size() && lines[j] == '\n') {
                i = j;
                continue;
            }
        }
        text += lines[i];
    }
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string two = text.substr(i, 2);
        if (in_comment) {
            if (two == "*/") {
                in_comment = false;
                ++i;
            }
        } else if (quote) {
            if (text[i] == '\\')
                ++i;
            else if (text[i] == quote || text[i] == '\n')
                quote = 0;
        } else if (two == "/*") {
            in_comment = true;
            ++i;
        } else if (text[i] == '"' || text[i] == '\'') {
            quote = text[i];
        }
    }
    return in_comment;
}

// What the text has seen so far, across every file.
struct text_state {
    int markers = 0;
    std::vector<int> groups;  // for each open group, the markers written before it
    bool in_directive = false;
    bool marker_due = false;
    std::string logical;      // the directive's lines since its last unspliced line end
    bool in_comment = false;  // at the start of those lines
};

// A marker that enters an included file ends in " 1"; one that returns to
// the includer in " 2"; the source's first has neither.
std::string model(const settings &s, const std::string &name, const std::string &text, text_state &state,
                  const char *flag = "")
{
    std::string out;
    auto add_marker = [&](int line, const std::string &file, const char *f) {
        if (s.no_markers) return;
        out += marker(line, file, f);
        ++state.markers;
    };
    add_marker(1, name, flag);
    int line = 1;
    // The bytes written for the line, and a marker after a conditional
    // directive's last line when one is owed.
    auto add_line = [&](const std::string &written) {
        out += written;
        if (!state.in_directive) return;
        state.logical += written;
        if (written.empty() || written.back() != '\n' || spliced(written)) return;
        state.in_comment = ends_in_comment(state.logical, state.in_comment);
        state.logical.clear();
        if (state.in_comment) return;
        state.in_directive = false;
        if (state.marker_due) add_marker(line, name, "");
    };
    for_each_line(without_mark(text), [&](const std::string &first, const std::string &whole) {
        ++line;
        switch (classify(first, s.free)) {
        case kind::comment:
            add_line(s.keep_comments ? whole : "\n");
            return;
        case kind::directive:
            add_line(whole);
            return;
        case kind::text:
            break;
        }
        std::string directive = s.no_markers || state.in_directive ? "" : directive_name(first);
        bool opens = directive == "if" || directive == "ifdef" || directive == "ifndef";
        bool moves_on = directive == "elif" || directive == "elifdef" || directive == "elifndef" ||
                        directive == "else" || directive == "endif";
        if (opens || moves_on) {
            state.in_directive = true;
            state.marker_due = moves_on && !state.groups.empty() && state.markers > state.groups.back();
            state.logical.clear();
            state.in_comment = false;
            if (opens) state.groups.push_back(state.markers);
            if (directive == "endif" && !state.groups.empty()) state.groups.pop_back();
            add_line(whole);
            return;
        }
        if (auto inc = include_name(first)) {
            if (auto path = find(s, name, *inc)) {
                // An include amid a directive's lines, or a directive open
                // at an included file's end, owes nothing.
                state.in_directive = false;
                std::string nested = model(s, *path, read_file(*path), state, " 1");
                state.in_directive = false;
                out += nested;
                if (!nested.empty() && nested.back() != '\n') out += '\n';
                add_marker(line, name, " 2");
                return;
            }
        }
        add_line(whole);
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
