// The options of GNU's driver that own a word, as gfortran 12's driver reads
// them: each long one by its whole name, with "=" where it takes its value
// so, and by the shortest prefix that names it alone (--dep is
// --dependencies, --d is not). A longer name comes before a shorter one
// that it begins with (-Tbss before -T).
#include "driver_words.h"

namespace {
using arg = option_argument;
}  // namespace

// The first row that matches wins, so order matters where a value may be attached: were -T above
// -Tdata, the word -Tdata could be read as -T with the value "data", and the address after it
// would be left over as a source. The third string, where given, is the shortest accepted
// abbreviation: --la for --language, because --l would also begin --library-directory, and
// --dumpbase- for --dumpbase-ext, because --dumpbase is an option itself. A new long option may
// therefore require longer abbreviations in the rows it shares a beginning with.
const option_form driver_word_options[] = {
    {"-include", arg::next},
    {"-imacros", arg::next},
    {"-idirafter", arg::attached_or_next},
    {"-iprefix", arg::next},
    {"-iwithprefix", arg::next},
    {"-iwithprefixbefore", arg::next},
    {"-isystem", arg::attached_or_next},
    {"-iquote", arg::attached_or_next},
    {"-isysroot", arg::attached_or_next},
    {"-imultilib", arg::next},
    {"-imultiarch", arg::next},
    {"-aux-info", arg::next},
    {"-dumpbase", arg::next},
    {"-dumpbase-ext", arg::next},
    {"-dumpdir", arg::next},
    {"-Xlinker", arg::next},
    {"-Xassembler", arg::next},
    {"-Xpreprocessor", arg::next},
    {"-Tbss", arg::next},
    {"-Tdata", arg::next},
    {"-Ttext", arg::next},
    {"-wrapper", arg::next},
    {"-specs", arg::next},
    {"--param", arg::equals_or_next},
    {"--output", arg::equals_or_next},
    {"--language", arg::equals_or_next, "--la"},
    {"--include-directory", arg::equals_or_next},
    {"--include-directory-after", arg::equals_or_next, "--include-directory-"},
    {"--include", arg::equals_or_next},
    {"--imacros", arg::equals_or_next, "--im"},
    {"--define-macro", arg::equals_or_next, "--def"},
    {"--undefine-macro", arg::equals_or_next, "--un"},
    {"--assert", arg::equals_or_next, "--asser"},
    {"--dump", arg::equals_or_next},
    {"--dumpbase", arg::next},
    {"--dumpbase-ext", arg::next, "--dumpbase-"},
    {"--dumpdir", arg::next, "--dumpd"},
    {"--include-prefix", arg::equals_or_next, "--include-p"},
    {"--include-with-prefix", arg::equals_or_next},
    {"--include-with-prefix-after", arg::equals_or_next, "--include-with-prefix-a"},
    {"--include-with-prefix-before", arg::equals_or_next, "--include-with-prefix-b"},
    {"--library-directory", arg::equals_or_next, "--li"},
    {"--entry", arg::equals_or_next, "--en"},
    {"--for-assembler", arg::equals_or_next, "--for-a"},
    {"--for-linker", arg::equals_or_next, "--for-l"},
    {"--force-link", arg::equals_or_next, "--forc"},
    {"--prefix", arg::equals_or_next, "--pref"},
    {"--specs", arg::equals_or_next, "--sp"},
    {"--std", arg::equals_or_next},
    {"--sysroot", arg::equals_or_next, "--sys"},
    {"-MF", arg::attached_or_next},
    {"-MT", arg::attached_or_next},
    {"-MQ", arg::attached_or_next},
    {"-o", arg::attached_or_next},
    {"-x", arg::attached_or_next},
    {"-I", arg::attached_or_next},
    {"-D", arg::attached_or_next},
    {"-U", arg::attached_or_next},
    {"-A", arg::attached_or_next},
    {"-L", arg::attached_or_next},
    {"-l", arg::attached_or_next},
    {"-F", arg::attached_or_next},
    {"-B", arg::attached_or_next},
    {"-T", arg::attached_or_next},
    {"-u", arg::attached_or_next},
    {"-e", arg::attached_or_next},
    {"-z", arg::attached_or_next},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be used on
// it elsewhere; a new row is counted by itself.
const std::size_t driver_word_option_count = sizeof driver_word_options / sizeof *driver_word_options;

// The form returned points into the static table, so it stays valid for the whole run and is not
// the caller's to free.
const option_form *find_driver_word_option(const char *word, const char *next, option_match &match)
{
    // Each row tried overwrites match, so on success it describes the row returned and nothing the
    // caller had in it survives.
    for (const option_form &form : driver_word_options)
        if ((match = match_option(form, word, next)).matched) return &form;
    // match now holds the result for the last row, with matched false.
    return nullptr;
}
