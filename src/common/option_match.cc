// Matching one word against one option form.
#include "option_match.h"

#include <cstring>

// The abbreviated spelling is tried first, since a word shorter than the name would fail the
// whole-name comparison. Where the form wants the next word, owns_next is set even if next is
// null, so a caller must check value before using it.
option_match match_option(const option_form &form, const char *word, const char *next)
{
    std::size_t length = strlen(form.name);
    std::size_t word_length = strlen(word);
    // With the name --output and --ou as shortest, --outp matches here, while --o is too short and
    // --output itself goes on to the full comparison.
    if (form.shortest && word_length >= strlen(form.shortest) && word_length < length &&
        strncmp(word, form.name, word_length) == 0) {
        switch (form.argument) {
        case option_argument::none:
        case option_argument::any_suffix: return {true, nullptr, false};
        case option_argument::attached: return {};
        default: return {true, next, true};
        }
    }
    if (strncmp(word, form.name, length) != 0) return {};
    const char *rest = word + length;
    switch (form.argument) {
    case option_argument::none: return {*rest == '\0', nullptr, false};
    case option_argument::any_suffix: return {true, nullptr, false};
    case option_argument::attached: return {*rest != '\0', rest, false};
    case option_argument::attached_or_next:
        if (*rest) return {true, rest, false};
        return {true, next, true};
    case option_argument::equals_or_next:
        // --output= gives an empty value rather than null, and --outputs matches nothing.
        if (*rest == '=') return {true, rest + 1, false};
        if (*rest) return {};
        return {true, next, true};
    case option_argument::next:
        if (*rest) return {};
        return {true, next, true};
    }
    return {};
}
