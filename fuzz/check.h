// One fuzz input run through the line filter and checked against a plain
// recursive model of what murex must write. Shared by the libFuzzer target
// and the test that replays the corpus and every input that ever failed.
#ifndef MUREX_FUZZ_CHECK_H
#define MUREX_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace murex_fuzz {

// Makes the fixed tree of include files in a fresh directory and enters
// it; the tree is removed when the process exits.
void set_up_tree();

// The first byte picks the settings (-C, -P, free form, standard input as
// the source, two -I directories, INCLUDE, and a source repeated past the
// read buffer's size); the rest is the source. Returns false for an input
// that names files outside the tree (it is not run); otherwise runs it and
// sets failure to a description when the output is wrong.
bool check_input(const std::uint8_t *data, std::size_t size, std::string &failure);

}  // namespace murex_fuzz

#endif
