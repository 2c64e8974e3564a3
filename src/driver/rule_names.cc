// How a name is written in a make rule so that GNU make (4.3) and Ninja
// (1.11, deps = gcc) read it back unchanged, as measured on both; depend.cc
// writes the default target, -MQ targets and every prerequisite through it.
#include "rule_names.h"

#include <cstring>

namespace {

// Names make takes for its own directives: an empty rule for .IGNORE makes
// it ignore every error of the build. .NOTINTERMEDIATE and .WAIT are make
// 4.4's, where .WAIT is one among prerequisites too.
const char *const special_targets[] = {
    ".DEFAULT", ".DELETE_ON_ERROR", ".EXPORT_ALL_VARIABLES", ".IGNORE", ".INTERMEDIATE",
    ".LOW_RESOLUTION_TIME", ".NOTINTERMEDIATE", ".NOTPARALLEL", ".ONESHELL", ".PHONY", ".POSIX",
    ".PRECIOUS", ".SECONDARY", ".SECONDEXPANSION", ".SILENT", ".SUFFIXES", ".WAIT",
};

bool readable(const char *name, rule_place place)
{
    std::size_t length = strlen(name);
    if (length == 0) return false;
    // A backslash at the end escapes what follows the name; make drops an
    // escaped blank before the end of the line and keeps its backslash; Ninja
    // takes a name that ends in ':' for a target, escaped or not.
    char last = name[length - 1];
    if (last == '\\' || last == ' ' || last == ':') return false;
    // make expands a leading '~' to a home directory, reads lib(member) as a
    // member of the archive lib (and (member), missing, as one to make with
    // ar), and matches [...] against the files there are, with a backslash
    // before it or not; Ninja keeps the backslash.
    if (name[0] == '~') return false;
    if (last == ')' && strchr(name, '(')) return false;
    const char *bracket = strchr(name, '[');
    if (bracket && strchr(bracket, ']')) return false;
    for (const char *special : special_targets)
        if (strcmp(name, special) == 0) return false;
    for (const char *p = name; *p; ++p) {
        unsigned char c = *p;
        // Ninja 1.11 ends a name at a control byte or one of these, and keeps
        // a backslash written before one; make reads ';', '|' and '=' as rule
        // syntax and '*' and '?' as wildcards, escaped or not.
        if (c < 0x20 || c == 0x7f || strchr("\"&'*;<=>?^`|", c)) return false;
        if (c == '%' && place == rule_place::target) return false;
        // Before '#' and ':' make halves a run of backslashes and Ninja drops
        // one; Ninja reads a backslash and "$$" as "\$" and the name's end.
        if ((c == '#' || c == ':' || c == '$') && p > name && p[-1] == '\\') return false;
    }
    return true;
}

}  // namespace

rule_name quote_rule_name(const char *name, rule_place place, rule_name_sink add, void *context)
{
    if (!readable(name, place)) return rule_name::unreadable;
    const char *run = name;  // bytes written as they are, not yet handed over
    const char *p = name;
    for (; *p; ++p) {
        if (*p != ' ' && *p != '$' && *p != '#' && *p != ':') continue;
        add(context, run, p - run);
        run = p;
        if (*p == '$') {
            add(context, "$", 1);
            continue;
        }
        // Both read 2N+1 backslashes and a blank as N backslashes and the
        // blank, as gcc writes it: the backslashes before it are doubled.
        for (const char *q = p - 1; *p == ' ' && q >= name && *q == '\\'; --q) add(context, "\\", 1);
        add(context, "\\", 1);
    }
    add(context, run, p - run);
    return rule_name::written;
}
