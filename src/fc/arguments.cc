// The compiler's command line as gfortran's driver reads it: the inputs it
// would preprocess (and in which form) and the options that decide where its
// output and dependency rules go. main.cc calls read_arguments once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/murex.h"
#include "fc.h"

namespace {

// Turns the command line into a compiler_command. Words beginning with @ are first replaced by
// their file's contents, giving one flat list that command.args keeps and that word indices in the
// command refer to. A first pass over that list matches options against two tables and collects
// inputs with the language in force at each. A second pass runs only after every option is known,
// since -cpp, -nocpp, -fpreprocessed and the form options also govern inputs that stand before
// them. Values and names in the command point into the words, so the words must outlive it.
enum class takes {
    nothing,
    next,            // always the next word: -include FILE
    joined,          // only attached: -ffile-prefix-map=OLD=NEW
    joined_or_next,  // -Idir or -I dir
};

// An option marked none changes nothing in the command, yet its entry matters when it takes a
// value: with "-include defs.h" the match makes the caller skip defs.h, which would otherwise be
// counted as an input.
enum class effect {
    none, output, language, include_dir, preprocess_only, print_only,
    cpp_on, cpp_off, preprocessed_on, preprocessed_off, free_form, fixed_form,
    keep_comments, rule_only, user_rule_only, rule_file, user_rule_file,
    phony, rule_path, prefix_map, pedantic_on, pedantic_off,
};

struct option {
    const char *name;
    takes argument;
    effect does;
};

// The options that own a word of the command line, as the driver reads
// them, and those murex-fc acts on. An exact name is tried before the
// prefixes, so -undef is not -u with "ndef" attached.
constexpr option exact_options[] = {
    {"-E", takes::nothing, effect::preprocess_only},
    {"--preprocess", takes::nothing, effect::preprocess_only},
    {"-###", takes::nothing, effect::print_only},
    {"-cpp", takes::nothing, effect::cpp_on},
    {"-nocpp", takes::nothing, effect::cpp_off},
    {"-fpreprocessed", takes::nothing, effect::preprocessed_on},
    {"-fno-preprocessed", takes::nothing, effect::preprocessed_off},
    {"-ffree-form", takes::nothing, effect::free_form},
    {"-ffixed-form", takes::nothing, effect::fixed_form},
    {"-C", takes::nothing, effect::keep_comments},
    {"-CC", takes::nothing, effect::keep_comments},
    {"-M", takes::nothing, effect::rule_only},
    {"-MM", takes::nothing, effect::user_rule_only},
    {"-MD", takes::nothing, effect::rule_file},
    {"-MMD", takes::nothing, effect::user_rule_file},
    {"--write-dependencies", takes::nothing, effect::rule_file},
    {"--write-user-dependencies", takes::nothing, effect::user_rule_file},
    {"-MP", takes::nothing, effect::phony},
    {"-pedantic", takes::nothing, effect::pedantic_on},
    {"-pedantic-errors", takes::nothing, effect::pedantic_on},
    {"--pedantic", takes::nothing, effect::pedantic_on},
    {"--pedantic-errors", takes::nothing, effect::pedantic_on},
    {"-Wpedantic", takes::nothing, effect::pedantic_on},
    {"-Werror=pedantic", takes::nothing, effect::pedantic_on},
    {"-Wno-pedantic", takes::nothing, effect::pedantic_off},
    {"-undef", takes::nothing, effect::none},
    {"-include", takes::next, effect::none},
    {"-imacros", takes::next, effect::none},
    {"-idirafter", takes::next, effect::none},
    {"-iprefix", takes::next, effect::none},
    {"-iwithprefix", takes::next, effect::none},
    {"-iwithprefixbefore", takes::next, effect::none},
    {"-isystem", takes::next, effect::none},
    {"-iquote", takes::next, effect::none},
    {"-isysroot", takes::next, effect::none},
    {"-imultilib", takes::next, effect::none},
    {"-imultiarch", takes::next, effect::none},
    {"-aux-info", takes::next, effect::none},
    {"-dumpbase", takes::next, effect::none},
    {"-dumpbase-ext", takes::next, effect::none},
    {"-dumpdir", takes::next, effect::none},
    {"-fintrinsic-modules-path", takes::next, effect::none},
    {"-Xlinker", takes::next, effect::none},
    {"-Xassembler", takes::next, effect::none},
    {"-Xpreprocessor", takes::next, effect::none},
    {"-Tbss", takes::next, effect::none},
    {"-Tdata", takes::next, effect::none},
    {"-Ttext", takes::next, effect::none},
    {"-wrapper", takes::next, effect::none},
    {"-specs", takes::next, effect::none},
    {"--param", takes::next, effect::none},
    {"--output", takes::next, effect::output},
    {"--language", takes::next, effect::language},
    {"--include-directory", takes::next, effect::include_dir},
    {"--include", takes::next, effect::none},
    {"--imacros", takes::next, effect::none},
    {"--define-macro", takes::next, effect::none},
    {"--undefine-macro", takes::next, effect::none},
    {"--assert", takes::next, effect::none},
    {"--dump", takes::next, effect::none},
    {"--dumpbase", takes::next, effect::none},
    {"--dumpbase-ext", takes::next, effect::none},
    {"--dumpdir", takes::next, effect::none},
    {"--include-directory-after", takes::next, effect::none},
    {"--include-prefix", takes::next, effect::none},
    {"--include-with-prefix", takes::next, effect::none},
    {"--include-with-prefix-after", takes::next, effect::none},
    {"--include-with-prefix-before", takes::next, effect::none},
    {"--library-directory", takes::next, effect::none},
    {"--entry", takes::next, effect::none},
    {"--for-linker", takes::next, effect::none},
    {"--force-link", takes::next, effect::none},
    {"--prefix", takes::next, effect::none},
    {"--specs", takes::next, effect::none},
    {"--sysroot", takes::next, effect::none},
};

// Longer names first where one is a prefix of another (-MF before -M...).
constexpr option prefix_options[] = {
    {"-ffile-prefix-map=", takes::joined, effect::prefix_map},
    {"-fdebug-prefix-map=", takes::joined, effect::prefix_map},
    {"--output=", takes::joined, effect::output},
    {"--language=", takes::joined, effect::language},
    {"--include-directory=", takes::joined, effect::include_dir},
    {"-MF", takes::joined_or_next, effect::rule_path},
    {"-MT", takes::joined_or_next, effect::none},
    {"-MQ", takes::joined_or_next, effect::none},
    {"-o", takes::joined_or_next, effect::output},
    {"-x", takes::joined_or_next, effect::language},
    {"-I", takes::joined_or_next, effect::include_dir},
    {"-J", takes::joined_or_next, effect::none},
    {"-D", takes::joined_or_next, effect::none},
    {"-U", takes::joined_or_next, effect::none},
    {"-A", takes::joined_or_next, effect::none},
    {"-L", takes::joined_or_next, effect::none},
    {"-l", takes::joined_or_next, effect::none},
    {"-F", takes::joined_or_next, effect::none},
    {"-B", takes::joined_or_next, effect::none},
    {"-T", takes::joined_or_next, effect::none},
    {"-u", takes::joined_or_next, effect::none},
    {"-e", takes::joined_or_next, effect::none},
    {"-z", takes::joined_or_next, effect::none},
};

// What a word is and the value it carries, attached or the next word.
struct matched {
    // Null for a word found in neither table; otherwise it points into one of the constant tables
    // and needs no freeing.
    const option *rule;
    const char *value;  // null when it has none
    // Set from the option's kind, even when the line ends after it; then value is null, and the
    // caller checks that a next word exists before skipping it.
    bool owns_next;
};

// Expects a word that starts with "-"; next is null at the end of the line. The value returned
// points into word or is next itself, never a copy.
matched match_option(const char *word, const char *next)
{
    for (const option &o : exact_options)
        if (strcmp(word, o.name) == 0) {
            bool owns_next = o.argument == takes::next;
            return {&o, owns_next ? next : nullptr, owns_next};
        }
    // The first entry that fits wins, so order matters here: a short name placed ahead of a longer
    // one that begins with it would take the longer one's words.
    for (const option &o : prefix_options) {
        std::size_t length = strlen(o.name);
        if (strncmp(word, o.name, length) != 0) continue;
        // Text after the name is the value: "-Idir" gives "dir", and the next word is left alone.
        if (word[length] != '\0') return {&o, word + length, false};
        // A bare "-I" takes the next word. A bare joined option such as "-ffile-prefix-map=" has
        // no value to give, so the search goes on and ends as an unknown option.
        if (o.argument == takes::joined_or_next) return {&o, next, true};
    }
    return {nullptr, nullptr, false};
}

// The Fortran languages of gfortran's driver, by -x name or suffix.
enum class language { other, fixed, fixed_cpp, free, free_cpp };

// Names compare exactly. Any other name, "none" and "c" included, gives other, which the second
// pass never expands.
language named_language(const char *name)
{
    if (strcmp(name, "f77") == 0) return language::fixed;
    if (strcmp(name, "f77-cpp-input") == 0) return language::fixed_cpp;
    if (strcmp(name, "f95") == 0) return language::free;
    if (strcmp(name, "f95-cpp-input") == 0) return language::free_cpp;
    return language::other;
}

// The suffix keeps its dot and is "" when there is none, never null, so results can go straight to
// strcmp. Looking only at the base name keeps "lib.d/prog" from yielding ".d/prog".
const char *suffix_of(const char *name)
{
    const char *base = base_name(name);
    const char *dot = strrchr(base, '.');
    return dot ? dot : "";
}

// Case decides here: "a.F90" is free_cpp and preprocessed by default, while "a.f90" is plain free
// and needs -cpp.
language suffix_language(const char *name)
{
    static const struct {
        const char *suffix;
        language is;
    } table[] = {
        {".F", language::fixed_cpp},   {".FOR", language::fixed_cpp}, {".FTN", language::fixed_cpp},
        {".fpp", language::fixed_cpp}, {".FPP", language::fixed_cpp}, {".f", language::fixed},
        {".for", language::fixed},     {".ftn", language::fixed},     {".F90", language::free_cpp},
        {".F95", language::free_cpp},  {".F03", language::free_cpp},  {".F08", language::free_cpp},
        {".f90", language::free},      {".f95", language::free},      {".f03", language::free},
        {".f08", language::free},
    };
    const char *suffix = suffix_of(name);
    for (const auto &entry : table)
        if (strcmp(suffix, entry.suffix) == 0) return entry.is;
    return language::other;
}

// f951 reads a file in free form by these suffixes, in any case; it reads
// any other name (standard input too) in free form as well, with a
// warning, unless the driver said fixed form.
bool is_free_form(const char *name, language lang, int form_option)
{
    // An explicit form option outranks both language and suffix; -1 means that neither was given.
    if (form_option >= 0) return form_option == 1;
    if (lang == language::fixed || lang == language::fixed_cpp) return false;
    // A free language does not settle the form by itself: "a.f" under "-x f95" is still read as
    // fixed, because its suffix is looked at too.
    const char *suffix = strcmp(name, "-") == 0 ? "" : suffix_of(name);
    static const char *const fixed[] = {".f", ".for", ".ftn"};
    for (const char *s : fixed)
        if (strcasecmp(suffix, s) == 0) return false;
    return true;
}

// A growing array of words; a failed allocation is reported once.
struct word_list {
    char **items = nullptr;
    int count = 0, room = 0;

    // Stores the pointer, not a copy. The list ends up mixing argv's own strings with allocated
    // ones, so its items cannot all be passed to free.
    bool add(char *word)
    {
        if (count == room) {
            int grown = room ? room * 2 : 64;
            // The result goes to a separate pointer because a failed realloc leaves the old array
            // allocated and still in use. Room goes 64, 128, 256 and so on.
            void *more = realloc(items, grown * sizeof *items);
            if (!more) {
                fputs("murex-fc: Cannot allocate memory\n", stderr);
                return false;
            }
            items = static_cast<char **>(more);
            room = grown;
        }
        items[count++] = word;
        return true;
    }
};

// A response file's words, as libiberty's buildargv splits them: blanks
// separate, quotes group, a backslash takes the next byte as it is.
bool add_response_words(const char *text, word_list &words)
{
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
        if (!*p) return true;
        // A word is never longer than the text it comes from, as quotes and backslashes only
        // shrink it, so the length of the remaining text is always enough.
        char *word = static_cast<char *>(malloc(strlen(p) + 1));
        if (!word) {
            fputs("murex-fc: Cannot allocate memory\n", stderr);
            return false;
        }
        char *w = word;
        char quote = 0;
        for (; *p; ++p) {
            // Blanks end a word only outside quotes: -DA="x y" is the single word -DA=x y. A quote
            // left open runs to the end of the text.
            if (!quote && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) break;
            // Holds inside both kinds of quotes as well. A backslash that is the last byte of the
            // text has nothing to take and is kept as itself.
            if (*p == '\\' && p[1]) {
                *w++ = *++p;
            } else if (quote ? *p == quote : *p == '\'' || *p == '"') {
                // Quotes open and close without ending the word, so "" alone still yields an empty
                // word, and the other kind of quote inside a quoted part is an ordinary byte.
                quote = quote ? 0 : *p;
            } else {
                *w++ = *p;
            }
        }
        *w = '\0';
        if (!words.add(word)) return false;
    }
}

// Returns allocated text that the caller frees, or null when the file cannot be opened, is not a
// regular file, or memory runs out. A directory or pipe therefore counts as unreadable.
char *read_whole_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    char *text = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::size_t size = st.st_size, got = 0;
        text = static_cast<char *>(malloc(size + 1));
        while (text && got < size) {
            ssize_t n = read(fd, text + got, size - got);
            // Zero comes back if the file shrank after fstat; the text then ends at what was read,
            // which is why the terminator goes at got and not at size.
            if (n <= 0) break;
            got += n;
        }
        if (text) text[got] = '\0';
    }
    close(fd);
    return text;
}

// @file words replaced by the file's words, as the driver does, to a
// depth that stops a file that names itself. A file that cannot be read
// leaves the word as it is, for the compiler to take as an input.
bool add_expanded(char *word, word_list &words, int depth)
{
    // The path is used as written, so a nested @file is looked up from the working directory, not
    // from beside the file that names it. At depth 16 an @ word is kept literally.
    char *text = word[0] == '@' && depth < 16 ? read_whole_file(word + 1) : nullptr;
    // Only null keeps the word. An empty file gives empty text, so its @ word disappears from the
    // line.
    if (!text) return words.add(word);
    word_list inner;
    bool ok = add_response_words(text, inner);
    free(text);
    // Expanding in place keeps the order of the words, on which "last one wins" options and
    // options with a separate value depend.
    for (int i = 0; ok && i < inner.count; ++i) ok = add_expanded(inner.items[i], words, depth + 1);
    // Frees the array alone; the strings handed on from it are now held by words.
    free(inner.items);
    return ok;
}

// The entry points into value instead of copying it, with the old path given by a length because
// no terminator follows it.
bool add_prefix_map(compiler_command &command, const char *value)
{
    const char *equals = strchr(value, '=');
    if (!equals) return true;  // the compiler reports it
    void *grown = realloc(command.maps, (command.map_count + 1) * sizeof *command.maps);
    if (!grown) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    command.maps = static_cast<prefix_map *>(grown);
    // Splits at the first '=': "/src=/b=c" gives an old path of length 4, "/src", and the new path
    // "/b=c".
    command.maps[command.map_count++] = prefix_map{value, static_cast<std::size_t>(equals - value), equals + 1};
    return true;
}

}  // namespace

// Returns a pointer into name, not a new string. A name ending in '/' gives "".
const char *base_name(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// Replaces the last suffix, or appends when the base name has none: "out/a.b.o" with ".d" gives
// "out/a.b.d", and "v1.2/prog" gives "v1.2/prog.d". The caller owns the result; null means memory
// ran out, with no message written.
char *with_suffix(const char *name, const char *suffix)
{
    const char *base = base_name(name);
    const char *dot = strrchr(base, '.');
    // Measured from the start of name, not of base, so the directory part is kept.
    std::size_t keep = dot ? dot - name : strlen(name);
    auto *result = static_cast<char *>(malloc(keep + strlen(suffix) + 1));
    if (!result) return nullptr;
    memcpy(result, name, keep);
    strcpy(result + keep, suffix);
    return result;
}

// Every word from argv[0] on is judged, so a program name left in would count as an input. The
// counts in command serve as array indices and must start at zero. False comes after a message
// about memory; bad options are passed over without one.
bool read_arguments(int count, char **argv, compiler_command &command)
{
    word_list words;
    for (int i = 0; i < count; ++i)
        if (!add_expanded(argv[i], words, 0)) return false;
    // The command keeps the array from here on, and the indices stored below count in this
    // expanded list, not in argv.
    command.args = words.items;
    command.count = words.count;

    // Inputs are found in a first pass; whether they are preprocessed, and
    // how, depends on options that may follow them.
    struct input {
        int word;
        language lang;
    };
    // One more than needed, so that an empty line does not ask malloc for zero bytes, for which
    // null may be a valid answer.
    auto *inputs = static_cast<input *>(malloc((words.count + 1) * sizeof(input)));
    if (!inputs) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    // Meaningful only while language_set is true; otherwise each input's suffix decides.
    language chosen = language::other;
    bool language_set = false;  // -x other than none
    int cpp = 0;                // the last of -cpp (1) and -nocpp (-1)
    bool preprocessed = false;
    int form = -1;              // the last of -ffree-form (1) and -ffixed-form (0)

    for (int i = 0; i < words.count; ++i) {
        const char *word = words.items[i];
        // A lone "-" is standard input and counts as an input, as does an empty word.
        if (word[0] != '-' || word[1] == '\0') {
            // The language is fixed here, at the input's place in the line, because -x affects
            // only the inputs after it.
            language lang = language_set ? chosen : suffix_language(word);
            inputs[command.inputs++] = input{i, lang};
            continue;
        }
        matched m = match_option(word, i + 1 < words.count ? words.items[i + 1] : nullptr);
        // From here i stands on the value, so the value is not judged again as an input or an
        // option.
        if (m.owns_next && i + 1 < words.count) ++i;
        // Nothing is skipped for an unknown option, so one that takes a separate word must be
        // listed in a table even if it has no effect here.
        if (!m.rule) continue;
        switch (m.rule->does) {
        case effect::none: break;
        case effect::output:
            command.output = m.value;
            // When a value follows, i has already moved onto it: with "-o" at 3 and "a.o" at 4
            // this stores 3, the option's own word.
            command.output_word = m.owns_next ? i - 1 : i;
            command.output_attached = !m.owns_next;
            break;
        case effect::language:
            if (!m.value) break;
            // "-x none" hands later inputs back to their suffixes, while an unlisted language such
            // as "-x c" stays in force as other and keeps them from being expanded.
            language_set = strcmp(m.value, "none") != 0;
            chosen = named_language(m.value);
            break;
        case effect::include_dir:
            if (m.value && !add_include_dir(m.value)) {
                fputs("murex-fc: Cannot allocate memory\n", stderr);
                return false;
            }
            break;
        case effect::preprocess_only: command.preprocess_only = true; break;
        case effect::print_only: command.print_only = true; break;
        case effect::cpp_on: cpp = 1; break;
        case effect::cpp_off: cpp = -1; break;
        case effect::preprocessed_on: preprocessed = true; break;
        case effect::preprocessed_off: preprocessed = false; break;
        case effect::free_form: form = 1; break;
        case effect::fixed_form: form = 0; break;
        case effect::keep_comments: command.keep_comments = true; break;
        // Nothing clears user_only again, so -M after -MM still leaves it set.
        case effect::user_rule_only: command.user_only = true; [[fallthrough]];
        case effect::rule_only: command.rule_only = true; break;
        case effect::user_rule_file: command.user_only = true; [[fallthrough]];
        case effect::rule_file: command.rule_file = true; break;
        case effect::phony: command.phony = true; break;
        case effect::rule_path: command.rule_path = m.value; break;
        case effect::pedantic_on: command.pedantic = true; break;
        case effect::pedantic_off: command.pedantic = false; break;
        case effect::prefix_map:
            if (!add_prefix_map(command, m.value)) return false;
            break;
        }
    }

    command.sources = static_cast<fc_source *>(malloc((command.inputs + 1) * sizeof(fc_source)));
    if (!command.sources) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    // With -fpreprocessed in force at the end of the line the loop does not run, and no source is
    // recorded for expansion.
    for (int k = 0; k < command.inputs && !preprocessed; ++k) {
        language lang = inputs[k].lang;
        // For the cpp languages only a final -nocpp stops expansion; the plain ones need a final
        // -cpp. With neither option, "a.F90" is expanded and "a.f90" is not; after "-cpp -nocpp",
        // neither is.
        bool expanded = (lang == language::fixed_cpp || lang == language::free_cpp) ? cpp >= 0
                        : (lang == language::fixed || lang == language::free)      ? cpp > 0
                                                                                   : false;
        if (!expanded) continue;
        const char *name = words.items[inputs[k].word];
        // Sources are packed, so their index differs from the input's once one is passed over;
        // source.word is the way back to the command line.
        fc_source &source = command.sources[command.source_count++];
        source = fc_source{};
        source.word = inputs[k].word;
        source.name = name;
        source.free_form = is_free_form(name, lang, form);
    }
    free(inputs);
    return true;
}
