// How a word of a command line is matched against a table of options and
// which word holds its value: the one engine under murex's own table and
// murex-fc's table of the compiler's command line.
#ifndef MUREX_OPTION_MATCH_H
#define MUREX_OPTION_MATCH_H

#include <cstddef>

enum class option_argument {
    none,              // exactly the name
    any_suffix,        // the name and anything after it, which it ignores: -CC is -C
    attached,          // only attached: -ffile-prefix-map=OLD=NEW
    attached_or_next,  // -Dname or -D name: the next word when nothing is attached
    equals_or_next,    // --output=FILE or --output FILE
    next,              // -include FILE: always the next word
};

struct option_form {
    const char *name;
    option_argument argument;
    // A long option that may be abbreviated down to this, as GCC's driver
    // takes any unambiguous prefix of one: alone in its word, its value in
    // the next; an attached value wants the whole name. Null: never.
    const char *shortest = nullptr;
};

// What a word is to one form: whether it matched, its value (attached, or
// the next word, null when there is none), and whether it owns the next word.
struct option_match {
    bool matched = false;
    const char *value = nullptr;
    bool owns_next = false;
};
option_match match_option(const option_form &form, const char *word, const char *next);

// The first rule of a table whose form matches word, and that match. Each
// rule has its form as the member `form`. An exact name comes before a form
// that would take it as a prefix (-undef before -u).
template <class rule> struct found_option {
    const rule *found = nullptr;
    option_match match;
};
template <class rule>
found_option<rule> find_option(const rule *table, std::size_t count, const char *word, const char *next)
{
    for (const rule *r = table; r < table + count; ++r) {
        option_match m = match_option(r->form, word, next);
        if (m.matched) return {r, m};
    }
    return {};
}
template <class rule, std::size_t n>
found_option<rule> find_option(const rule (&table)[n], const char *word, const char *next)
{
    return find_option(table, n, word, next);
}

#endif
