// The escaping of names in line markers, both ways. The preprocessor reads a
// name as a C string, so every byte that would end or bend one is escaped.
#include "marker_name.h"

namespace {

// The NUL is not plain, which stops the scan in escape_marker_name at the name's end; bytes from
// 0x80 up are, so UTF-8 names pass unchanged.
bool is_plain(unsigned char c) { return c >= 0x20 && c != '\\' && c != '"' && c != 0x7F; }

void add_to_text(void *to, const char *bytes, std::size_t length)
{
    static_cast<growing_text *>(to)->add(bytes, length);
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

void escape_marker_name(const char *name, marker_name_sink add, void *context)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name);; ++p) {
        const unsigned char *plain = p;
        while (is_plain(*p)) ++p;
        // A run of plain bytes goes to the sink in one call.
        if (p > plain) add(context, reinterpret_cast<const char *>(plain), p - plain);
        if (!*p) return;
        char escape[4] = {'\\', static_cast<char>(*p), 0, 0};
        std::size_t length = 2;
        if (*p == '\n') {
            escape[1] = 'n';
        } else if (*p < 0x20 || *p == 0x7F) {
            // Always three digits, so that a digit following in the name is not read as part of
            // the escape: byte 0x01 and then "7" becomes \0017.
            escape[1] = static_cast<char>('0' + (*p >> 6));
            escape[2] = static_cast<char>('0' + ((*p >> 3) & 7));
            escape[3] = static_cast<char>('0' + (*p & 7));
            length = 4;
        }
        add(context, escape, length);
    }
}

void add_marker_name(growing_text &out, const char *name) { escape_marker_name(name, add_to_text, &out); }

// from is just past the opening quote; the result points at the closing one, or is null when there
// is none before end or memory ran out.
const char *read_marker_name(const char *from, const char *end, growing_text &name)
{
    name.clear();
    for (const char *p = from; p < end; ++p) {
        char c = *p;
        if (c == '"') {
            // Puts a NUL after the name without counting it; this may allocate, so failed is
            // looked at afterwards.
            name.c_str();
            return name.failed ? nullptr : p;
        }
        if (c == '\\' && p + 1 < end) {
            c = *++p;
            if (c == 'n') {
                c = '\n';
            } else if (is_octal(c)) {
                int value = c - '0';
                // At most three digits are taken: \1777 is byte 0x7F followed by "7".
                for (int digits = 1; digits < 3 && p + 1 < end && is_octal(p[1]); ++digits)
                    value = value * 8 + (*++p - '0');
                c = static_cast<char>(value);
            }
        }
        name.add(c);
    }
    return nullptr;
}
