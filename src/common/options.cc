// The option table. Exact names come before prefixes, and the first rule
// that matches wins.
#include "options.h"

#include <cstring>

namespace {

using arg = option_argument;
using own = option_owner;
using id = option_id;

constexpr option_rule rules[] = {
    {"--help", false, arg::none, own::murex, id::help},
    {"--version", false, arg::none, own::murex, id::version},
    {"-MD", false, arg::none, own::murex, id::dependencies},
    {"-MMD", false, arg::none, own::murex, id::user_dependencies},
    {"-M", false, arg::none, own::murex, id::rule_only},
    {"-MM", false, arg::none, own::murex, id::user_rule_only},
    {"-MP", false, arg::none, own::murex, id::phony_targets},
    {"-ffree-form", false, arg::none, own::murex, id::free_form},
    {"-ffixed-form", false, arg::none, own::murex, id::fixed_form},
    {"-include", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-imacros", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-isystem", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-idirafter", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-iquote", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-iprefix", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-iwithprefix", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-iwithprefixbefore", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-isysroot", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-imultilib", false, arg::next, own::preprocessor, id::preprocessor_word},
    {"-MF", true, arg::attached_or_next, own::murex, id::dependency_file},
    {"-MT", true, arg::attached_or_next, own::murex, id::target},
    {"-MQ", true, arg::attached_or_next, own::murex, id::quoted_target},
    {"-o", true, arg::attached_or_next, own::murex, id::output},
    {"-D", true, arg::attached_or_next, own::preprocessor, id::macro},
    {"-U", true, arg::attached_or_next, own::preprocessor, id::macro},
    {"-I", true, arg::attached_or_next, own::both, id::include_dir},
    // Only the second character counts: -CC is -C to murex.
    {"-C", true, arg::none, own::both, id::keep_comments},
    {"-P", true, arg::none, own::both, id::no_markers},
};

}  // namespace

const option_rule *find_option(const char *arg)
{
    for (const option_rule &rule : rules) {
        std::size_t length = strlen(rule.name);
        if (strncmp(arg, rule.name, length) == 0 && (rule.prefix || arg[length] == '\0')) return &rule;
    }
    return nullptr;
}

bool takes_next_word(const option_rule *rule, const char *arg)
{
    if (!rule) return false;
    return rule->argument == option_argument::next ||
           (rule->argument == option_argument::attached_or_next && arg[strlen(rule->name)] == '\0');
}
