// A free-form copy's markers kept out of continued statements, for a
// compiler that ends a statement at a line marker (flang 19: "Unmatched
// ')'"), where an include stands inside one, as json-fortran has them:
//     subroutine s(me,&
//     #include "dummy_arguments.inc"
//     )
// The markers inside the statement are left out, and once it has ended, one
// marker names the line that follows, so that only the statement's own
// lines are counted as the includer's. expand.cc calls it for a copy.
#include <cerrno>
#include <cstdio>

#include "../../common/growing_text.h"
#include "../fc.h"

namespace {

using text = growing_text;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A marker line as murex writes it, # N "NAME" FLAGS: its number, and its
// name's bytes between the first and the last quote, as they stand.
bool read_marker(const char *line, std::size_t length, unsigned long &number, const char *&name,
                 std::size_t &name_length)
{
    if (length < 6 || line[0] != '#' || line[1] != ' ' || line[2] < '0' || line[2] > '9') return false;
    const char *p = line + 2, *end = line + length;
    number = 0;
    while (p < end && *p >= '0' && *p <= '9') number = number * 10 + (*p++ - '0');
    if (end - p < 3 || p[0] != ' ' || p[1] != '"') return false;
    const char *close = end - 1;
    while (close > p + 1 && *close != '"') --close;
    if (close == p + 1) return false;
    name = p + 2;
    name_length = close - name;
    return true;
}

struct statement_tracker {
    // Where the next line of the copy truly is: the name of the last marker
    // read, and the line's number.
    text name;
    unsigned long line = 0;
    bool moved = false;      // a marker was left out: the compiler's count is off
    bool continued = false;  // the last line of the statement ended in '&'
    char quote = 0;          // a character context that '&' carries to the next line

    // A line of free-form text: whether the statement goes on after it.
    // Blank lines, comment lines and directives leave that as it was.
    void scan(const char *p, const char *end)
    {
        char q = continued ? quote : 0;
        while (p < end && is_blank(*p)) ++p;
        if (p == end || (!q && *p == '!') || *p == '#') return;
        if (continued && *p == '&') ++p;
        char last = 0;
        for (; p < end; ++p) {
            char c = *p;
            if (q) {
                if (c == q) q = 0;  // a doubled quote closes and opens again
            } else if (c == '\'' || c == '"') {
                q = c;
            } else if (c == '!') {
                break;
            }
            if (!is_blank(c)) last = c;
        }
        continued = last == '&';
        quote = continued ? q : 0;
    }

    void take(text &out, const char *line, std::size_t length)
    {
        unsigned long number;
        const char *marker_name;
        std::size_t marker_name_length;
        if (read_marker(line, length, number, marker_name, marker_name_length)) {
            name.clear();
            name.add(marker_name, marker_name_length);
            this->line = number;
            if (continued) {
                moved = true;
                return;
            }
            out.add(line, length);
            moved = false;
            return;
        }
        if (moved && !continued) {
            char number_text[24];
            int digits = snprintf(number_text, sizeof number_text, "# %lu \"", this->line);
            out.add(number_text, digits);
            out.add(name.data, name.size);
            out.add("\"\n");
            moved = false;
        }
        out.add(line, length);
        scan(line, line + length);
        ++this->line;
    }
};

}  // namespace

bool move_markers_out_of_statements(int in, int out)
{
    statement_tracker tracker;
    auto take = [](void *state, text &out, const char *line, std::size_t length) {
        static_cast<statement_tracker *>(state)->take(out, line, length);
    };
    bool ok = pass_lines(in, out, take, &tracker);
    if (ok && tracker.name.failed) {
        errno = ENOMEM;
        return false;
    }
    return ok;
}
