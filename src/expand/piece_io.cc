// The two primitives of the line filter's inner loop. On glibc a stream's
// buffer pointers are public in FILE, and its own getc_unlocked and
// putc_unlocked macros work on them: a piece is then found with one memchr
// and moved with one memcpy each way, at a third of fgets' and fwrite's
// cost per line. Elsewhere, or with MUREX_PORTABLE_STDIO, plain fgets and
// fwrite do the same.
#include "piece_io.h"

#include <algorithm>
#include <cstring>

#include "../common/murex.h"

namespace {
constexpr std::size_t piece_max = sizeof line_buffer - 1;
}

#if defined(__GLIBC__) && !defined(MUREX_PORTABLE_STDIO)

std::size_t read_piece(FILE *in)
{
    std::size_t length = 0;
    while (length < piece_max) {
        if (in->_IO_read_ptr >= in->_IO_read_end) {
            int c = getc_unlocked(in);  // refills the buffer, or ends
            if (c == EOF) break;
            line_buffer[length++] = static_cast<char>(c);
            if (c == '\n') break;
            continue;
        }
        const char *start = in->_IO_read_ptr;
        std::size_t room = std::min<std::size_t>(in->_IO_read_end - start, piece_max - length);
        const void *newline = memchr(start, '\n', room);
        std::size_t take = newline ? static_cast<const char *>(newline) - start + 1 : room;
        memcpy(line_buffer + length, start, take);
        in->_IO_read_ptr += take;
        length += take;
        if (newline) break;
    }
    if (ferror_unlocked(in)) return 0;
    line_buffer[length] = '\0';
    return length;
}

void write_out(const char *bytes, std::size_t length)
{
    FILE *out = out_stream;
    if (static_cast<std::size_t>(out->_IO_write_end - out->_IO_write_ptr) > length) {
        memcpy(out->_IO_write_ptr, bytes, length);
        out->_IO_write_ptr += length;
    } else {
        fwrite_unlocked(bytes, 1, length, out);
    }
}

#else

// The buffer is filled with non-NUL bytes first, so the last NUL in it is
// the one fgets put after the piece, whatever NULs the piece holds.
std::size_t read_piece(FILE *in)
{
    memset(line_buffer, '\n', sizeof line_buffer);
    if (!fgets(line_buffer, sizeof line_buffer, in)) return 0;
    return static_cast<const char *>(memrchr(line_buffer, '\0', sizeof line_buffer)) - line_buffer;
}

void write_out(const char *bytes, std::size_t length) { fwrite(bytes, 1, length, out_stream); }

#endif
