// The compiler's command line as its driver reads it, by the compiler's
// profile: the inputs it would preprocess (and in which form) and the
// options that decide where its output and dependency rules go. main.cc
// calls read_arguments once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/driver_words.h"
#include "../../common/paths.h"
#include "../../common/source_form.h"
#include "command.h"

namespace {

// Names are compared exactly, case included, and the first matching entry wins. A name the table
// lacks gives language::other, which choose_sources never expands. Serves both for -x names and
// for suffixes.
language language_named(const named_language *table, std::size_t count, const char *name)
{
    for (const named_language *entry = table; entry < table + count; ++entry)
        if (strcmp(name, entry->name) == 0) return entry->is;
    return language::other;
}

// The compiler proper's choice of form, unless the driver said fixed form.
bool is_free_form(const compiler_profile &profile, const char *name, language lang, int form_option)
{
    // An explicit form option outranks everything below, even a language that is fixed by name; -1
    // means that neither option was given.
    if (form_option >= 0) return form_option == 1;
    if (lang == language::fixed || lang == language::fixed_cpp) return false;
    // Standard input has no suffix to judge by.
    if (strcmp(name, "-") == 0) return true;
    // The shared suffix table is asked first; the profile's own list of fixed-form suffixes,
    // compared without regard to case, counts only for a suffix that table doesn't know.
    if (suffix_form form = form_by_suffix(name); form != suffix_form::unknown) return form == suffix_form::free;
    const char *suffix = suffix_of(name);
    for (std::size_t i = 0; i < profile.fixed_form_suffix_count; ++i)
        if (strcasecmp(suffix, profile.fixed_form_suffixes[i]) == 0) return false;
    return true;
}

// A growing array of words.
struct word_list {
    // The list holds pointers, not copies, and frees nothing itself: add_expanded frees an inner
    // array while its words live on in the outer list, and read_arguments hands the outer array to
    // the command.
    char **items = nullptr;
    int count = 0, room = 0;

    bool add(char *word)
    {
        if (count == room) {
            // Room starts at 64 and doubles, so the 65th word grows it to 128. The result goes to
            // a separate pointer first, so a failed realloc leaves the list as it was.
            int grown = room ? room * 2 : 64;
            void *more = realloc(items, grown * sizeof *items);
            if (!more) return false;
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
        // The rest of the text bounds the word: each byte written uses up at least one byte read,
        // and one more is kept for the terminator.
        char *word = static_cast<char *>(malloc(strlen(p) + 1));
        if (!word) return false;
        char *w = word;
        // Holds the quote byte that opened the current group, or 0 outside one. Quotes group
        // without ending a word: a'b c'd becomes the one word ab cd, and '' alone gives an empty
        // word.
        char quote = 0;
        for (; *p; ++p) {
            if (!quote && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) break;
            // Tested before the quotes, so an escaped quote is an ordinary byte inside a group as
            // well. A backslash that ends the text stands for itself.
            if (*p == '\\' && p[1]) {
                *w++ = *++p;
            } else if (quote ? *p == quote : *p == '\'' || *p == '"') {
                quote = quote ? 0 : *p;
            } else {
                *w++ = *p;
            }
        }
        *w = '\0';
        if (!words.add(word)) return false;
    }
}

// Returns terminated text that the caller frees, or null for a file that can't be opened, isn't a
// regular file or finds no memory. An empty file gives an empty string, not null, so its @file
// word vanishes from the command line.
char *read_whole_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    char *text = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::size_t size = st.st_size, got = 0;
        text = static_cast<char *>(malloc(size + 1));
        // One read may give less than was asked for. The terminator goes after what was got, not
        // at the size, as the file may have shrunk since fstat.
        while (text && got < size) {
            ssize_t n = read(fd, text + got, size - got);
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
    // Words of argv come in at depth 0, so files nest 16 deep (0 to 15); an @file word met at
    // depth 16 stays as it is. A relative name is opened from the working directory, not from the
    // folder of the file that names it.
    char *text = word[0] == '@' && depth < 16 ? read_whole_file(word + 1) : nullptr;
    if (!text) return words.add(word);
    word_list inner;
    bool ok = add_response_words(text, inner);
    free(text);
    // Expanding in order puts the file's words just where the @file word stood, which matters
    // because later options can override earlier ones. The text is already freed: each word is a
    // copy of its own.
    for (int i = 0; ok && i < inner.count; ++i) ok = add_expanded(inner.items[i], words, depth + 1);
    free(inner.items);
    return ok;
}

// The compiler splits OLD=NEW at the last '='.
bool add_prefix_map(compiler_command &command, const char *value)
{
    // With /a=b=/c the last '=' is at index 4, so the old prefix is /a=b (length 4) and the new
    // one /c. The old prefix isn't terminated at its end: only old_length bounds it.
    const char *equals = strrchr(value, '=');
    if (!equals) return true;  // the compiler reports it
    void *grown = realloc(command.maps, (command.map_count + 1) * sizeof *command.maps);
    if (!grown) return false;
    command.maps = static_cast<prefix_map *>(grown);
    command.maps[command.map_count++] = prefix_map{value, static_cast<std::size_t>(equals - value), equals + 1};
    return true;
}

bool add_rule_target(compiler_command &command, const char *name, effect does)
{
    void *grown = realloc(command.targets, (command.target_count + 1) * sizeof *command.targets);
    if (!grown) return false;
    command.targets = static_cast<rule_target *>(grown);
    command.targets[command.target_count++] = rule_target{name, does == effect::quoted_rule_target};
    return true;
}

// Definitions and undefinitions share one array because their order decides: -DA -UA leaves A
// undefined, -UA -DA leaves it defined.
bool add_macro(compiler_command &command, const char *text, bool defined)
{
    void *grown = realloc(command.macros, (command.macro_count + 1) * sizeof *command.macros);
    if (!grown) return false;
    command.macros = static_cast<macro_option *>(grown);
    command.macros[command.macro_count++] = macro_option{text, defined};
    return true;
}

// Inputs are found in a first pass; whether they are preprocessed, and how,
// depends on options that may follow them.
struct input {
    int word;
    language lang;
};

// What must wait for the end of the command line. Single values are overwritten as options come,
// so the last one wins, and choose_sources reads them only after the whole scan.
struct scan {
    input *inputs = nullptr;
    language chosen = language::other;
    bool language_set = false;  // -x other than none
    int cpp = 0;                // the last of -cpp (1) and -nocpp (-1)
    bool preprocessed = false;
    int form = -1;              // the last of -ffree-form (1) and -ffixed-form (0)
};

// What one option does to the scan or the command. False when out of memory.
bool apply_option(const compiler_profile &profile, effect does, const option_match &m, int at, scan &state,
                  compiler_command &command)
{
    switch (does) {
    case effect::none: break;
    case effect::output:
        command.output = m.value;
        // When the value was the next word, at is already the index of that value, so the option
        // itself is one before. With -o at 3 and its name at 4, at is 4 and output_word 3; with
        // -oname at 3 both are 3.
        command.output_word = m.owns_next ? at - 1 : at;
        command.output_attached = !m.owns_next;
        ++command.output_count;
        break;
    case effect::language:
        if (!m.value) break;
        // After -x none the suffix decides again, whatever chosen holds. Any other name counts as
        // set even if the profile doesn't know it: the inputs after it are then language::other
        // and aren't expanded.
        state.language_set = strcmp(m.value, "none") != 0;
        state.chosen = language_named(profile.x_names, profile.x_name_count, m.value);
        break;
    // A missing value isn't a failure here: returning false would be taken for running out of
    // memory and end the whole reading.
    case effect::include_dir: return !m.value || command.searched.include_dirs.add(place_kind::folder, m.value);
    case effect::quote_dir: return !m.value || command.searched.quote_or_system.add(place_kind::folder, m.value);
    case effect::system_dir:
        return !m.value || command.searched.quote_or_system.add(place_kind::folder, m.value, true);
    case effect::modules_path: return !m.value || command.searched.modules_paths.add(place_kind::folder, m.value);
    case effect::after_dir: return !m.value || command.searched.after_dirs.add(place_kind::folder, m.value, true);
    case effect::module_dir:
        if (m.value) command.searched.module_dir = m.value;
        break;
    case effect::sysroot:
        if (m.value) command.searched.sysroot = m.value;
        break;
    case effect::no_standard_folders: command.searched.standard_folders = false; break;
    case effect::preprocess_only:
        command.preprocess_only = true;
        command.searched.preprocess_only = true;
        break;
    case effect::print_only: command.print_only = true; break;
    case effect::cpp_on: state.cpp = 1; break;
    case effect::cpp_off: state.cpp = -1; break;
    case effect::preprocessed_on: state.preprocessed = true; break;
    case effect::preprocessed_off: state.preprocessed = false; break;
    case effect::free_form: state.form = 1; break;
    case effect::fixed_form: state.form = 0; break;
    case effect::keep_comments: command.keep_comments = true; break;
    case effect::no_markers: command.no_markers = true; break;
    // The user variants set what the plain ones set, plus user_only. No option clears user_only
    // again, so it holds whichever variant comes last.
    case effect::user_rule_only: command.user_only = true; [[fallthrough]];
    case effect::rule_only: command.rule_only = true; break;
    case effect::user_rule_file: command.user_only = true; [[fallthrough]];
    case effect::rule_file: command.rule_file = true; break;
    case effect::phony: command.phony = true; break;
    case effect::rule_path: command.rule_path = m.value; break;
    case effect::prefix_map:
        command.last_map_word = at;
        return add_prefix_map(command, m.value);
    case effect::rule_target:
    case effect::quoted_rule_target: return !m.value || add_rule_target(command, m.value, does);
    case effect::to_preprocessor: command.preprocessor_words = true; break;
    case effect::to_frontend:
        if (m.value && strcmp(m.value, "-P") == 0) command.no_markers = true;
        break;
    case effect::define_macro:
    case effect::undefine_macro: return !m.value || add_macro(command, m.value, does == effect::define_macro);
    }
    return true;
}

// The options of dependency rules, which a compiler that writes none would
// refuse.
bool is_rule_option(effect does)
{
    // Keep this in step with the rule cases of apply_option: an effect left out here isn't marked
    // in own_words for a compiler that writes no rules.
    switch (does) {
    case effect::rule_only:
    case effect::user_rule_only:
    case effect::rule_file:
    case effect::user_rule_file:
    case effect::phony:
    case effect::rule_path:
    case effect::rule_target:
    case effect::quoted_rule_target: return true;
    default: return false;
    }
}

// Marks the option's words as murex-fc's own, for a compiler that writes no
// rules. False when out of memory.
bool take_rule_option(compiler_command &command, int at, bool owns_next)
{
    // Allocated at the first rule option, so a null own_words means that no word was taken. Its
    // size comes from command.count, which must be set before the scan starts.
    if (!command.own_words && !(command.own_words = static_cast<bool *>(calloc(command.count, sizeof(bool)))))
        return false;
    command.own_words[at] = true;
    // As in apply_option, at is the last word used: for -MF at 4 and its file at 5, both 5 and 4
    // are marked.
    if (owns_next) command.own_words[at - 1] = true;
    return true;
}

// The inputs the compiler would preprocess, with the form it would read.
bool choose_sources(const compiler_profile &profile, const scan &state, compiler_command &command)
{
    // The extra element keeps the size above zero, for which malloc may return null and look like
    // a failure. The same holds for the other arrays sized this way.
    command.sources = static_cast<fc_source *>(malloc((command.inputs + 1) * sizeof(fc_source)));
    if (!command.sources) return false;
    for (int k = 0; k < command.inputs && !state.preprocessed; ++k) {
        language lang = state.inputs[k].lang;
        // The cpp languages are expanded unless -nocpp came last (cpp 0 or 1), the plain ones only
        // if -cpp did (cpp 1), and language::other never.
        bool expanded = (lang == language::fixed_cpp || lang == language::free_cpp) ? state.cpp >= 0
                        : (lang == language::fixed || lang == language::free)      ? state.cpp > 0
                                                                                   : false;
        if (!expanded) continue;
        const char *name = command.args[state.inputs[k].word];
        fc_source &source = command.sources[command.source_count++];
        // The memory comes raw from malloc, so the defaults have to be assigned before single
        // fields are set.
        source = fc_source{};
        source.word = state.inputs[k].word;
        source.name = name;
        source.free_form = is_free_form(profile, name, lang, state.form);
    }
    return true;
}

}  // namespace

// The profile's own options go first. A word known only as a driver word gets effect::none: it
// changes nothing, but its match still tells read_arguments to step over a value in the next word,
// which would otherwise pass for an input.
found_option<compiler_option> find_compiler_option(const compiler_profile &profile, const char *word,
                                                   const char *next)
{
    found_option<compiler_option> own_option = find_option(profile.options, profile.option_count, word, next);
    if (own_option.found || !profile.reads_driver_words) return own_option;
    // Static, since the result points to it after the return.
    static constexpr compiler_option driver_word = {{"", option_argument::next}, effect::none};
    option_match match;
    if (find_driver_word_option(word, next, match)) return {&driver_word, match};
    return {};
}

// Goes through input_words, so it is meaningful only after read_arguments has returned true.
bool names_standard_input(const compiler_command &command)
{
    for (int k = 0; k < command.inputs; ++k)
        if (strcmp(command.args[command.input_words[k]], "-") == 0) return true;
    return false;
}

// Works in three steps: expand response files, scan the words for inputs and options, then choose
// the sources. On false the command is only partly filled.
bool read_arguments(const compiler_profile &profile, int count, char **argv, compiler_command &command)
{
    command.profile = &profile;
    word_list words;
    for (int i = 0; i < count; ++i)
        if (!add_expanded(argv[i], words, 0)) return false;
    command.args = words.items;
    command.count = words.count;

    scan state;
    state.inputs = static_cast<input *>(malloc((words.count + 1) * sizeof(input)));
    if (!state.inputs) return false;
    for (int i = 0; i < words.count; ++i) {
        const char *word = words.items[i];
        // A lone "-" is standard input, not an option; an empty word counts as an input too.
        if (word[0] != '-' || word[1] == '\0') {
            const char *suffix = suffix_of(word);
            // The -x in force at this point decides, so a later one leaves this input alone: in
            // a.f -x NAME b.f only b.f gets NAME's language.
            language lang = state.language_set      ? state.chosen
                            : strcmp(word, "-") == 0 ? profile.standard_input
                                                     : language_named(profile.suffixes, profile.suffix_count, suffix);
            state.inputs[command.inputs++] = input{i, lang};
            continue;
        }
        const char *next = i + 1 < words.count ? words.items[i + 1] : nullptr;
        found_option<compiler_option> option = find_compiler_option(profile, word, next);
        // Stepping over the value before apply_option runs keeps it from being read as an input
        // (the name after -o may end like a source) and makes i the index apply_option and
        // take_rule_option expect.
        if (option.match.owns_next && next) ++i;
        if (option.match.owns_next && !next) command.lacks_word = true;
        if (option.found && !apply_option(profile, option.found->does, option.match, i, state, command)) return false;
        // The option has already been applied, so the command knows which rule is wanted even
        // though the words are kept from the compiler.
        if (option.found && !profile.writes_rules && is_rule_option(option.found->does) &&
            !take_rule_option(command, i, option.match.owns_next && next))
            return false;
    }
    // Only now are the last -cpp, -nocpp and form options known, which may stand after the inputs
    // they govern.
    bool chosen = choose_sources(profile, state, command) &&
                  (command.input_words = static_cast<int *>(malloc((command.inputs + 1) * sizeof(int))));
    // The indexes of all inputs outlive the scan, not just those of the sources, as
    // names_standard_input asks about every one.
    for (int k = 0; chosen && k < command.inputs; ++k) command.input_words[k] = state.inputs[k].word;
    free(state.inputs);
    return chosen;
}
