// The option table. The first rule that matches wins, so an exact name comes
// before a prefix that would take it (-undef before -u); otherwise the order
// is that of --help.
#include "options.h"

#include <cstring>

namespace {

using arg = option_argument;
using own = option_owner;
using id = option_id;

// A row with null help prints no line of its own under --help; a neighbour's text may speak for
// it, as -D's does for -U. Owner and argument kind matter there too: a single-dash name that takes
// a value and is not murex's alone is listed by print_option_help among those that own the next
// word. Only rules whose prefix is true can take a longer name, so --include and
// --include-directory may stand in either order.
constexpr option_rule rules[] = {
    {"-o", true, arg::attached_or_next, own::murex, id::output,
     "  -o FILE          write the output to FILE (the same as naming outfile)\n"},
    {"--output", false, arg::equals_or_next, own::murex, id::output, nullptr},
    // Only the second character counts: -CC is -C to murex.
    {"-C", true, arg::none, own::both, id::keep_comments,
     "  -C               keep comment lines (they become empty lines otherwise)\n"},
    {"-P", true, arg::none, own::both, id::no_markers, "  -P               write no line markers\n"},
    {"-D", true, arg::attached_or_next, own::preprocessor, id::macro,
     "  -D NAME[=VALUE]  define a macro; -U NAME undefines one\n"},
    {"-U", true, arg::attached_or_next, own::preprocessor, id::macro, nullptr},
    {"--define-macro", false, arg::equals_or_next, own::preprocessor, id::macro, nullptr},
    {"--undefine-macro", false, arg::equals_or_next, own::preprocessor, id::macro, nullptr},
    {"-I", true, arg::attached_or_next, own::both, id::include_dir,
     "  -I DIR           search DIR for include files\n"},
    {"--include-directory", false, arg::equals_or_next, own::both, id::include_dir, nullptr},
    {"-ffree-form", false, arg::none, own::murex, id::free_form,
     "  -ffree-form      read free form; -ffixed-form reads fixed form. Without\n"
     "                   them, names ending in .f90 .f95 .f03 .f08 (or .F90 ...)\n"
     "                   are free form, all others and standard input fixed form\n"},
    {"-ffixed-form", false, arg::none, own::murex, id::fixed_form, nullptr},
    {"-MD", false, arg::none, own::murex, id::dependencies,
     "  -MD, -MMD        also write a dependency file for make (-MMD leaves out\n"
     "                   files found only in /usr/include)\n"},
    {"-MMD", false, arg::none, own::murex, id::user_dependencies, nullptr},
    {"-M", false, arg::none, own::murex, id::rule_only,
     "  -M, -MM          write only the dependency rule, to the output\n"},
    {"-MM", false, arg::none, own::murex, id::user_rule_only, nullptr},
    {"-MF", true, arg::attached_or_next, own::murex, id::dependency_file,
     "  -MF FILE         the dependency file (default: the output's name, else\n"
     "                   the source's, with its suffix replaced by .d)\n"},
    {"-MT", true, arg::attached_or_next, own::murex, id::target,
     "  -MT TARGET       the rule's target, as written; -MQ TARGET quotes it for\n"
     "                   make (default: the output file, else the source's base\n"
     "                   name with .o as its suffix)\n"},
    {"-MQ", true, arg::attached_or_next, own::murex, id::quoted_target, nullptr},
    {"-MP", false, arg::none, own::murex, id::phony_targets,
     "  -MP              add an empty rule for every included file\n"},
    {"--", false, arg::none, own::murex, id::end_of_options,
     "  --               pass nothing after this to the preprocessor\n"},
    {"--help", false, arg::none, own::murex, id::help, "  --help, --version\n"},
    {"--version", false, arg::none, own::murex, id::version, nullptr},
    // GNU cpp's and the compiler driver's options that own the next word,
    // which would otherwise be taken for the source or the output.
    {"-include", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-imacros", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-isystem", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-idirafter", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-iquote", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-iprefix", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-iwithprefix", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-iwithprefixbefore", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-isysroot", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-imultilib", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-Xpreprocessor", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-Xassembler", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-Xlinker", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-dumpbase", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-dumpbase-ext", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-dumpdir", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-aux-info", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-wrapper", false, arg::next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--param", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-undef", false, arg::none, own::preprocessor, id::plain, nullptr},
    {"-A", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-x", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-B", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-L", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-T", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-u", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-e", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-l", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"-z", true, arg::attached_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--assert", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--dumpbase", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--dumpdir", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--for-assembler", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--for-linker", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--force-link", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--imacros", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--include", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--include-directory-after", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--include-prefix", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--include-with-prefix", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--include-with-prefix-after", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--include-with-prefix-before", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--language", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--library-directory", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--prefix", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--specs", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--std", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
    {"--sysroot", false, arg::equals_or_next, own::preprocessor, id::preprocessor_word, nullptr},
};

// The long spellings that mean options murex reads.
constexpr const char *murex_long_options[] = {"--output", "--include-directory", "--define-macro",
                                              "--undefine-macro"};

// The argument kind is tested before prefix, so an equals_or_next rule is decided by the one
// character after its name and its prefix field has no effect.
bool matches(const option_rule &rule, const char *arg)
{
    std::size_t length = strlen(rule.name);
    // Equality over the whole name proves that arg has at least length characters, so arg[length]
    // below is at worst its closing NUL.
    if (strncmp(arg, rule.name, length) != 0) return false;
    // For --output, the words --output and --output=x match but --outputs does not; --include
    // leaves --include-directory=x to its own rule because '-' follows the shared part.
    if (rule.argument == option_argument::equals_or_next) return arg[length] == '\0' || arg[length] == '=';
    // An exact rule wants the word to end here: -MM turns down -MMD, where a D follows, while the
    // prefix rule -MF takes -MFdeps.d.
    return rule.prefix || arg[length] == '\0';
}

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and is not to be
// freed. takes_next_word and attached_value expect it together with the same arg, since both look
// just past the rule's name in that word.
const option_rule *find_option(const char *arg)
{
    for (const option_rule &rule : rules)
        if (matches(rule, arg)) return &rule;
    return nullptr;
}

bool takes_next_word(const option_rule *rule, const char *arg)
{
    // An option without a rule, such as -Wall, claims no further word, so find_option's result can
    // be passed here unchecked.
    if (!rule) return false;
    switch (rule->argument) {
    case option_argument::none: return false;
    // Rows of this kind have prefix false, so arg is the bare name and holds no value itself.
    case option_argument::next: return true;
    case option_argument::attached_or_next:
    // -D alone ends right after its name and takes the next word; -DX does not. In --output= the
    // character is '=', so the value counts as given, though empty, and the following word is left
    // alone.
    case option_argument::equals_or_next: return arg[strlen(rule->name)] == '\0';
    }
    return false;
}

// Returns a pointer into arg, not a copy, so the value lives as long as the argument text. Unlike
// takes_next_word, it needs a rule that is not null.
const char *attached_value(const option_rule *rule, const char *arg)
{
    const char *rest = arg + strlen(rule->name);
    switch (rule->argument) {
    case option_argument::attached_or_next: return *rest ? rest : nullptr;
    // Null and an empty value differ: --output gives null, so the value must come from the next
    // word, while --output= gives a pointer to the closing NUL.
    case option_argument::equals_or_next: return *rest == '=' ? rest + 1 : nullptr;
    // Text after the name is ignored for kinds without an attached value: -CC matches -C, and its
    // second C is not returned.
    default: return nullptr;
    }
}

bool abbreviates_long_option(const char *arg)
{
    // The characters are tested in order, so a short word stops the test at its NUL. Words the
    // table knows are out at once: --include=x has its own rule and does not count as a short form
    // of --include-directory.
    if (arg[0] != '-' || arg[1] != '-' || arg[2] == '\0' || find_option(arg)) return false;
    // Only the part before '=' is compared: --defin=X gives 7, and without '=' the whole word
    // counts.
    std::size_t length = strcspn(arg, "=");
    // --defin agrees with --define-macro over 7 characters and an 'e' follows, so it is an
    // abbreviation. One that fits several options counts as well: --inc returns true though it
    // also begins --include.
    for (const char *name : murex_long_options)
        if (strncmp(arg, name, length) == 0 && name[length] != '\0') return true;
    return false;
}

void print_option_help(FILE *out)
{
    for (const option_rule &rule : rules)
        if (rule.help) fputs(rule.help, out);
    fputs("Every other option goes to the preprocessor as it stands, and so does the\nword after", out);
    // The text just printed leaves "word after" on the current line, which is 10 characters; a
    // change of that wording needs a change here.
    std::size_t column = 10;
    bool first = true;
    for (const option_rule &rule : rules) {
        // murex's own options have their help lines already, and names with a second dash are
        // covered by the closing words about long forms.
        if (rule.owner == option_owner::murex || rule.argument == option_argument::none || rule.name[1] == '-')
            continue;
        // The comma is held back until another name is known to follow, and goes out before a line
        // break so that it stays behind the previous name.
        if (!first) fputc(',', out);
        std::size_t width = strlen(rule.name) + 2;
        // width counts the space before the name and the comma after it. After -iquote the column
        // is 73; -iprefix adds 8 + 2, and 83 is over 76, so it starts a new line.
        bool wrap = column + width > 76;
        fprintf(out, "%s%s", wrap ? "\n" : " ", rule.name);
        // A line break takes the place of the space, so the new line holds one character less than
        // width: 9 after -iprefix.
        column = wrap ? width - 1 : column + width;
        first = false;
    }
    fputs(", and their long forms.\n", out);
}
