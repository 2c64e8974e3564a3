// The option table. The first rule that matches wins, so an exact name comes
// before a prefix that would take it (-undef before -u); otherwise the order
// is that of --help.
#include "options.h"

#include <cstring>

#include "driver_words.h"

namespace {

using arg = option_argument;
using own = option_owner;
using id = option_id;

// One table serves lookup, the check for abbreviated long options and the help text, which is
// printed in table order. Matching is case-sensitive and -M is exact, so -I does not take -include
// and -M does not take -MD. The attached forms are greedy: -output is -o with the value "utput". A
// null help text keeps a spelling out of --help but not out of matching.
constexpr option_rule rules[] = {
    {{"-o", arg::attached_or_next}, own::murex, id::output,
     "  -o FILE          write the output to FILE (the same as naming outfile)\n"},
    {{"--output", arg::equals_or_next}, own::murex, id::output, nullptr},
    // Only the second character counts: -CC is -C to murex.
    {{"-C", arg::any_suffix}, own::both, id::keep_comments,
     "  -C               keep comment lines (they become empty lines otherwise)\n"},
    {{"-P", arg::any_suffix}, own::both, id::no_markers, "  -P               write no line markers\n"},
    {{"-D", arg::attached_or_next}, own::preprocessor, id::macro,
     "  -D NAME[=VALUE]  define a macro; -U NAME undefines one\n"},
    {{"-U", arg::attached_or_next}, own::preprocessor, id::macro, nullptr},
    {{"--define-macro", arg::equals_or_next}, own::preprocessor, id::macro, nullptr},
    {{"--undefine-macro", arg::equals_or_next}, own::preprocessor, id::macro, nullptr},
    {{"-I", arg::attached_or_next}, own::both, id::include_dir,
     "  -I DIR           search DIR for include files\n"},
    {{"--include-directory", arg::equals_or_next}, own::both, id::include_dir, nullptr},
    {{"-ffree-form", arg::none}, own::murex, id::free_form,
     "  -ffree-form      read free form; -ffixed-form reads fixed form. Without\n"
     "                   them, names ending in .f90 .f95 .f03 .f08 (or .F90 ...)\n"
     "                   are free form, all others and standard input fixed form\n"},
    {{"-ffixed-form", arg::none}, own::murex, id::fixed_form, nullptr},
    {{"-MD", arg::none}, own::murex, id::dependencies,
     "  -MD, -MMD        also write a dependency file for make (-MMD leaves out\n"
     "                   files found only in /usr/include)\n"},
    {{"-MMD", arg::none}, own::murex, id::user_dependencies, nullptr},
    {{"-M", arg::none}, own::murex, id::rule_only,
     "  -M, -MM          write only the dependency rule, to the output\n"},
    {{"-MM", arg::none}, own::murex, id::user_rule_only, nullptr},
    {{"-MF", arg::attached_or_next}, own::murex, id::dependency_file,
     "  -MF FILE         the dependency file (default: the output's name, else\n"
     "                   the source's, with its suffix replaced by .d)\n"},
    {{"-MT", arg::attached_or_next}, own::murex, id::target,
     "  -MT TARGET       the rule's target, as written; -MQ TARGET quotes it for\n"
     "                   make (default: the output file, else the source's base\n"
     "                   name with .o as its suffix)\n"},
    {{"-MQ", arg::attached_or_next}, own::murex, id::quoted_target, nullptr},
    {{"-MP", arg::none}, own::murex, id::phony_targets,
     "  -MP              add an empty rule for every included file\n"},
    {{"--", arg::none}, own::murex, id::end_of_options,
     "  --               pass nothing after this to the preprocessor\n"},
    {{"--help", arg::none}, own::murex, id::help, "  --help, --version\n"},
    {{"--version", arg::none}, own::murex, id::version, nullptr},
    // Before the driver's -u, which would take it for its word.
    {{"-undef", arg::none}, own::preprocessor, id::plain, nullptr},
};

// The long spellings that mean options murex reads.
constexpr const char *murex_long_options[] = {"--output", "--include-directory", "--define-macro",
                                              "--undefine-macro"};

}  // namespace

// The table above is asked first, so its rule wins where the driver's table knows the same word.
// For a word found only in the driver's table, the caller gets the shared driver_word rule, which
// must be static because its address is returned. Its empty name takes no part in the matching;
// the value and the claim on the next word come from match.
found_option<option_rule> find_murex_option(const char *word, const char *next)
{
    found_option<option_rule> own_option = find_option(rules, word, next);
    if (own_option.found) return own_option;
    // The driver's other options that own a word go to the preprocessor
    // with it.
    static constexpr option_rule driver_word = {{"", option_argument::next}, own::preprocessor,
                                                id::preprocessor_word, nullptr};
    option_match match;
    if (find_driver_word_option(word, next, match)) return {&driver_word, match};
    return {};
}

bool abbreviates_long_option(const char *arg)
{
    // A bare "--" and any word the table already matches, such as --output=x, are no
    // abbreviations. Passing null as the next word is enough here, since only whether a rule was
    // found counts.
    if (arg[0] != '-' || arg[1] != '-' || arg[2] == '\0' || find_option(rules, arg, nullptr).found) return false;
    // The comparison stops before an attached value, so --defin=X is judged by its first 7 bytes,
    // --defin.
    std::size_t length = strcspn(arg, "=");
    // The driver's other long options stand, abbreviated too.
    option_match match;
    const option_form *driver = find_driver_word_option(arg, nullptr, match);
    // A driver option settles the matter only if its full name is not also in murex's table;
    // otherwise the word may still shorten an option that murex must read, and the loop below
    // decides.
    if (driver && !find_option(rules, driver->name, nullptr).found) return false;
    // For --defin the 7 bytes agree with --define-macro and name[7] is 'e', so the word is an
    // abbreviation. Reading name[length] stays within the string, because equality over length
    // non-NUL bytes proves that name is at least that long.
    for (const char *name : murex_long_options)
        if (strncmp(arg, name, length) == 0 && name[length] != '\0') return true;
    return false;
}

void print_option_help(FILE *out)
{
    for (const option_rule &rule : rules)
        if (rule.help) fputs(rule.help, out);
    fputs("Every other option goes to the preprocessor as it stands, and so does the\nword after", out);
    // The column already taken on the current line by "word after", which the text above leaves
    // unfinished.
    std::size_t column = 10;
    bool first = true;
    for (std::size_t i = 0; i < driver_word_option_count; ++i) {
        const option_form &form = driver_word_options[i];
        // murex's own options are above; the long forms are named below.
        if (form.name[1] == '-' || find_option(rules, form.name, nullptr).found) continue;
        if (!first) fputc(',', out);
        // Room for the name, the space before it and the comma after it. The comma is counted now
        // although it is only written once another name follows.
        std::size_t width = strlen(form.name) + 2;
        bool wrap = column + width > 76;
        fprintf(out, "%s%s", wrap ? "\n" : " ", form.name);
        // A wrapped name has no leading space, hence one less. At column 70 an 8-letter name has
        // width 10, which would reach 80 and pass 76, so it starts a new line and leaves the
        // column at 9.
        column = wrap ? width - 1 : column + width;
        first = false;
    }
    fputs(", and their long forms.\n", out);
}
