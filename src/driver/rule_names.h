// How a file name is written in a make rule so that GNU make and Ninja (a
// depfile read with deps = gcc) both read it back unchanged, or that it
// cannot be. depend.cc writes the targets and prerequisites through it.
#ifndef MUREX_RULE_NAMES_H
#define MUREX_RULE_NAMES_H

#include <cstddef>

enum class rule_name { written, unreadable };

// A target is read by make as a pattern when it holds '%'; a prerequisite
// of an explicit rule is not.
enum class rule_place { target, prerequisite };

// Takes the written form, piece by piece.
using rule_name_sink = void (*)(void *context, const char *bytes, std::size_t length);

// Hands the name's written form to add; for a name that make or Ninja would
// read as something else, hands over nothing and returns unreadable.
rule_name quote_rule_name(const char *name, rule_place place, rule_name_sink add, void *context);

#endif
