// How a line marker names a file: as a C string, the bytes that would end or
// bend it escaped. The line filter writes names so; murex-fc reads the
// compiler's back and writes the sources' in their place.
#ifndef MUREX_MARKER_NAME_H
#define MUREX_MARKER_NAME_H

#include <cstddef>

#include "growing_text.h"

// Takes the written form, piece by piece.
using marker_name_sink = void (*)(void *context, const char *bytes, std::size_t length);

// Hands name's written form to add: '\\', '"' and the newline escaped, every
// other control byte and DEL in octal, each other byte as it stands.
void escape_marker_name(const char *name, marker_name_sink add, void *context);
void add_marker_name(growing_text &out, const char *name);

// Reads a written name from its first byte after the opening quote up to the
// closing one, unescaped into name. Returns where the closing quote stands,
// or null when the name does not close before end (or memory ran out).
const char *read_marker_name(const char *from, const char *end, growing_text &name);

#endif
