// File names as the programs take them apart: the base name, the suffix, the
// folder, a name with another suffix, and whether two names are one file.
// murex, murex-fc and the whole-file replacement share them.
#ifndef MUREX_PATHS_H
#define MUREX_PATHS_H

#include <cstddef>

// The first length bytes of s as a string of its own; malloc'd, null when
// out of memory.
char *copy_of(const char *s, std::size_t length);
// What follows the last '/', or name itself.
const char *base_name(const char *name);
// The suffix from its '.', when that dot is in the last component; else the
// empty string at name's end ("dir.d/file" has none).
const char *suffix_of(const char *name);
// name with its suffix replaced, or suffix appended. malloc'd; null when out
// of memory.
char *with_suffix(const char *name, const char *suffix);
// dir and name joined by a '/'. malloc'd; null when out of memory.
char *join_path(const char *dir, const char *name);
// name's folder, "." for a name without one, "/" for one at the root.
// malloc'd; null when out of memory.
char *folder_of(const char *name);
// Whether writing a and b would write one file: the same regular file, or
// the same name in the same folder where neither exists yet. Two names of
// one device or FIFO are no clash: each write goes through as it is.
bool same_file(const char *a, const char *b);

#endif
