// Where gfortran writes dependency rules, learnt from its driver: the command
// run with -### prints the command line of each compiler proper, whose -MD,
// -MMD and -MF words say where its rule goes. The gfortran profile's
// find_rule_files; main.cc calls it through the profile.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../common/child.h"
#include "../../common/child_output.h"
#include "../../common/growing_text.h"
#include "../run.h"

namespace {

using text = growing_text;

// Preprocessor words go last on the compiler proper's command line, after
// the driver's own -MD and -MF, so this -MF is the one that counts.
const char *const redirect_words[] = {"-Xpreprocessor", "-MF", "-Xpreprocessor", nullptr};

// The driver's -### output: stderr, read to its end.
bool ask_driver(const char *compiler, char *const *argv, const char *private_path, text &printed)
{
    int n = 0;
    while (argv[n]) ++n;
    auto **asking = static_cast<char **>(malloc((n + 6) * sizeof(char *)));
    if (!asking) return false;
    memcpy(asking, argv, n * sizeof(char *));
    for (const char *const *w = redirect_words; *w; ++w) asking[n++] = const_cast<char *>(*w);
    asking[n++] = const_cast<char *>(private_path);
    asking[n++] = const_cast<char *>("-###");
    asking[n] = nullptr;
    // Its exit status is the command's: the compile reports what fails.
    output_plan plan;
    plan.stream = 2;
    int status;
    bool ok = read_child_output(compiler, asking, plan, printed, status);
    free(asking);
    return ok;
}

// One command line of the -### output, its words unquoted.
struct command_line {
    text words;  // each NUL-terminated, one after another
    int count = 0;
};

// Reads the line that starts at p: words split at blanks, a word in double
// quotes with \" \\ \$ escaped, as the driver prints them. A quoted newline
// is part of its word. Returns where the next line starts.
const char *read_command_line(const char *p, const char *end, command_line &line)
{
    line.words.clear();
    line.count = 0;
    while (p < end && *p != '\n') {
        if (*p == ' ') {
            ++p;
            continue;
        }
        if (*p == '"') {
            for (++p; p < end && *p != '"'; ++p) {
                if (*p == '\\' && p + 1 < end) ++p;
                line.words.add(*p);
            }
            if (p < end) ++p;
        } else {
            while (p < end && *p != ' ' && *p != '\n') line.words.add(*p++);
        }
        line.words.add('\0');
        ++line.count;
    }
    return p < end ? p + 1 : p;
}

// Skips a line that is not a command; COLLECT_GCC_OPTIONS quotes its words
// in single quotes, which may hold a newline.
const char *skip_line(const char *p, const char *end)
{
    bool quoted = false;
    for (; p < end; ++p) {
        if (*p == '\'') quoted = !quoted;
        else if (*p == '\n' && !quoted) return p + 1;
    }
    return p;
}

// What one compiler proper's command line says of its rule.
struct rule_words {
    bool writes = false;           // -M, -MM, -MD or -MMD
    const char *md = nullptr;      // the last word of -MD or -MMD
    const char *user_mf = nullptr;  // the last -MF that is not murex-fc's
    bool redirected = false;       // the last -MF is murex-fc's
    int source = -1;               // the source it compiles, by its copy or "-"
};

// Reads the words as the compiler proper does: -MD and -MMD own the next
// word there, the driver's other options as the driver reads them. False
// when out of memory.
bool read_rule_words(const command_line &line, const char *private_path, const fc_run &run, rule_words &found)
{
    const compiler_profile &profile = *run.command.profile;
    const char **words = static_cast<const char **>(malloc((line.count + 1) * sizeof(char *)));
    if (!words) return false;
    const char *w = line.words.data;
    for (int i = 0; i < line.count; ++i, w += strlen(w) + 1) words[i] = w;
    words[line.count] = nullptr;
    for (int i = 1; i < line.count; ++i) {
        const char *word = words[i], *next = words[i + 1];
        if (word[0] != '-' || !word[1]) {
            for (int k = 0; k < run.command.source_count; ++k) {
                const source_run &source = run.sources[k];
                if (source.copy ? strcmp(word, source.copy) == 0 : strcmp(word, "-") == 0 && source.input_fd >= 0)
                    found.source = k;
            }
            continue;
        }
        if (strcmp(word, "-MD") == 0 || strcmp(word, "-MMD") == 0) {
            found.writes = true;
            if (next) found.md = next, ++i;
            continue;
        }
        found_option<compiler_option> option = find_compiler_option(profile, word, next);
        if (option.match.owns_next && next) ++i;
        if (!option.found) continue;
        effect does = option.found->does;
        if (does == effect::rule_only || does == effect::user_rule_only) found.writes = true;
        if (does == effect::rule_path && option.match.value) {
            found.redirected = strcmp(option.match.value, private_path) == 0;
            if (!found.redirected) found.user_mf = option.match.value;
        }
    }
    free(words);
    return true;
}

// The target's entry in the plan, added when new; null when out of memory.
rule_destination *find_target(rule_plan &plan, const char *path)
{
    for (int i = 0; i < plan.count; ++i) {
        const char *known = plan.targets[i].path;
        if (known ? path && strcmp(known, path) == 0 : !path) return &plan.targets[i];
    }
    void *grown = realloc(plan.targets, (plan.count + 1) * sizeof *plan.targets);
    if (!grown) return nullptr;
    plan.targets = static_cast<rule_destination *>(grown);
    rule_destination &target = plan.targets[plan.count];
    target.path = path ? strdup(path) : nullptr;
    target.source = -1;
    if (path && !target.path) return nullptr;
    ++plan.count;
    return &target;
}

}  // namespace

bool find_gfortran_rule_files(const char *compiler, char *const *argv, const char *private_path, const fc_run &run,
                              rule_plan &plan)
{
    text printed;
    if (!ask_driver(compiler, argv, private_path, printed)) {
        // An ending signal that stopped it ends the run by itself.
        if (!ending_signal()) fprintf(stderr, "murex-fc: cannot ask %s where its dependency rules go\n", argv[0]);
        return false;
    }
    bool redirected = true;
    command_line line;
    const char *p = printed.data, *end = printed.data + printed.size;
    while (p < end) {
        // The driver prints each command it would run with one blank before it.
        if (*p != ' ') {
            p = skip_line(p, end);
            continue;
        }
        p = read_command_line(p, end, line);
        if (line.words.failed) break;
        if (line.count == 0) continue;
        rule_words words;
        if (!read_rule_words(line, private_path, run, words)) {
            line.words.failed = true;
            break;
        }
        if (!words.writes) continue;
        redirected = redirected && words.redirected;
        // The compiler proper's choice: -MF, else -MD's word, else its output.
        rule_destination *target = find_target(plan, words.user_mf ? words.user_mf : words.md);
        if (!target) {
            line.words.failed = true;
            break;
        }
        target->source = words.source;  // each compile writes it anew: the last one's rule stays
    }
    if (line.words.failed || printed.failed) {
        fputs("murex-fc: Cannot allocate memory\n", stderr);
        return false;
    }
    plan.redirect = redirected ? redirect_words : nullptr;
    return true;
}
