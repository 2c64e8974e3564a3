/*
 * Compares what suffix_of returns with a fixed table, ignoring case, and takes the matching
 * entry's form; running off the table's end means unknown, leaving the default to the caller.
 */
#include "source_form.h"

#include <strings.h>

#include "paths.h"

suffix_form form_by_suffix(const char *name)
{
    static const struct {
        const char *suffix;
        suffix_form form;
    } known[] = {
        {".f90", suffix_form::free}, {".f95", suffix_form::free},  {".f03", suffix_form::free},
        {".f08", suffix_form::free}, {".f", suffix_form::fixed}, {".for", suffix_form::fixed},
    };
    const char *suffix = suffix_of(name);
    for (const auto &entry : known)
        if (strcasecmp(suffix, entry.suffix) == 0) return entry.form;
    return suffix_form::unknown;
}
