// The model: every line is a unit; a comment line becomes one newline (kept
// with -C, directives always); an include statement whose file is found
// becomes that file's expansion between markers, ended by a newline; every
// other line goes out byte for byte.
#include "check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>

#include "../src/common/murex.h"

namespace murex_fuzz {

namespace {

// The input is recorded under a name no include statement can give.
const char input_name[] = "in\nput";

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

std::string marker(int line, const std::string &name)
{
    std::string out = "# " + std::to_string(line) + " \"";
    for (char c : name) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "\"\n";
}

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool opens(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    close(fd);
    return !is_directory(path);
}

// The search as a user would describe it, for names inside the tree.
std::optional<std::string> find(const std::string &including, const std::string &name)
{
    size_t slash = including.rfind('/');
    if (slash == std::string::npos) {
        if (name.empty() || opens(name)) return name;  // the empty name is standard input
    } else {
        std::string dir = including.substr(0, slash);
        std::string path = dir + (dir.empty() || dir.back() != '/' ? "/" : "") + name;
        if (opens(path)) return path;
    }
    return std::nullopt;
}

bool is_directive(const std::string &first)
{
    if (first.size() >= 2 && first[1] == '$') return true;
    if (first.size() < 5) return false;
    std::string word = first.substr(1, 4);
    for (char &c : word)
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    return word == "DIR$" || word == "DEC$";
}

// Calls each for the first piece of every line of text, with the line.
template <class F> void for_each_line(const std::string &text, F each)
{
    for (size_t at = 0; at < text.size();) {
        size_t newline = text.find('\n', at);
        size_t end = newline == std::string::npos ? text.size() : newline + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        each(line.substr(0, sizeof line_buffer - 1), line);
    }
}

std::optional<std::string> include_name(const std::string &first)
{
    char *name = include_file_name(first.c_str());
    if (!name) return std::nullopt;
    std::string result = name;
    free(name);
    return result;
}

std::string model(const std::string &name, const std::string &text)
{
    std::string out = line_markers ? marker(1, name) : "";
    int line = 1;
    for_each_line(text, [&](const std::string &first, const std::string &whole) {
        ++line;
        char lead = first[0];
        if (lead == '*' || lead == 'C' || lead == 'c') {
            out += strip_comments && !is_directive(first) ? "\n" : whole;
            return;
        }
        if (auto inc = include_name(first)) {
            if (auto path = find(name, *inc)) {
                std::string nested = model(*path, path->empty() ? "" : read_file(*path));
                out += nested;
                if (!nested.empty() && nested.back() != '\n') out += '\n';
                if (line_markers) out += marker(line, name);
                return;
            }
        }
        out += whole;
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
        if ((!inc->empty() && (*inc)[0] == '/') || inc->find("..") != std::string::npos ||
            (!inc->empty() && access(("/usr/include/" + *inc).c_str(), F_OK) == 0))
            inside = false;
    });
    return inside;
}

std::string where_they_part(const std::string &expected, const std::string &actual)
{
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    std::ostringstream message;
    message << "output differs at byte " << at << " of " << actual.size() << " (expected " << expected.size()
            << "):\n  expected: " << std::quoted(expected.substr(at > 40 ? at - 40 : 0, 80))
            << "\n  actual:   " << std::quoted(actual.substr(at > 40 ? at - 40 : 0, 80));
    return message.str();
}

}  // namespace

void set_up_tree()
{
    char dir[] = "/tmp/murex-fuzz-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    mkdir("sub", 0755);
    mkdir("dir.inc", 0755);
    write_file("a.inc", "      A = 1\nC     comment in a\n      A2\n");
    write_file("b.inc", "      B1\n      INCLUDE 'a.inc'\n#include \"nonl.inc\"\n      B4\n");
    write_file("nonl.inc", "      NO NEWLINE");
    write_file("empty.inc", "");
    write_file("sub/c.inc", "      include 'd.inc'\n      include 'sub/d.inc'\n");
    write_file("sub/d.inc", "      SUB D\n");
    write_file("d.inc", "      TOP D\n");
    write_file("long.inc", "      X = '" + std::string(300, 'L') + "'\nC" + std::string(200, '-') + "\n");
    write_file("quote\"name.inc", "*$OMP PARALLEL\n");
    write_file("back\\slash.inc", "cdir$ ivdep\n      include 'a.inc'\n");
    if (!freopen("/dev/null", "r", stdin)) abort();
    unsetenv("INCLUDE");
}

bool check_input(const std::uint8_t *data, std::size_t size, std::string &failure)
{
    failure.clear();
    if (size == 0) return false;
    std::string source(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (!stays_in_tree(source)) return false;
    strip_comments = !(data[0] & 1);
    line_markers = !(data[0] & 2);

    write_file(input_name, source);
    FILE *in = open_source(input_name);
    if (!in) {
        failure = "the input did not open";
        return true;
    }
    char *sent = nullptr;
    size_t sent_size = 0;
    out_stream = open_memstream(&sent, &sent_size);
    expand_source(in);
    fclose(out_stream);
    fclose(in);
    std::string actual(sent, sent_size);
    free(sent);

    std::string expected = model(input_name, source);
    if (expected != actual) failure = where_they_part(expected, actual);
    if (current_file_name != std::string(input_name)) failure += "\nthe recorded name was not restored";
    return true;
}

}  // namespace murex_fuzz
