// The options of GNU's compiler driver (gcc, gfortran, cpp) that own a word
// of the command line: one list, read after their own tables by murex's
// option table and by gfortran's profile, so that the two programs agree on
// which word belongs to an option and never take it for a source.
#ifndef MUREX_DRIVER_WORDS_H
#define MUREX_DRIVER_WORDS_H

#include <cstddef>

#include "option_match.h"

extern const option_form driver_word_options[];
extern const std::size_t driver_word_option_count;

// The first of them that word matches (next is the word after it, or null);
// the form, or null when none does.
const option_form *find_driver_word_option(const char *word, const char *next, option_match &match);

#endif
