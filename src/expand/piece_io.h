// Reading pieces into line_buffer and writing bytes to out_stream: the line
// filter's inner loop, and so what every byte of every source goes through.
#ifndef MUREX_EXPAND_PIECE_IO_H
#define MUREX_EXPAND_PIECE_IO_H

#include <cstddef>
#include <cstdio>

// Reads up to and including the next newline, at most 132 bytes, into
// line_buffer and ends it with a NUL. Returns the length (NUL bytes inside
// count), or 0 at the end of the stream or on a read error: the bytes of a
// piece cut short by an error are not returned.
std::size_t read_piece(FILE *in);

// Writes bytes, NULs included, to out_stream.
void write_out(const char *bytes, std::size_t length);

#endif
