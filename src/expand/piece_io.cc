// The two primitives of the line filter's inner loop. On glibc a stream's
// buffer pointers are public in FILE, and its own getc_unlocked and
// putc_unlocked macros work on them: a piece is then found and copied in
// one pass and written with one memcpy, at a third of fgets' and fwrite's
// cost per line. Elsewhere, or with MUREX_PORTABLE_STDIO, plain fgets and
// fwrite do the same.
#include "piece_io.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "../common/murex.h"

namespace {
constexpr std::size_t piece_max = sizeof line_buffer - 1;
}

#if defined(__GLIBC__) && !defined(MUREX_PORTABLE_STDIO)

namespace {

// Copies from `from` into `to` up to and including the first newline, at
// most `room` bytes, and tells whether the newline came. Lines are short,
// so 16-byte blocks copied and searched in one pass beat a call to memchr
// and one to memcpy; the tail goes through them. `to` has `room` bytes.
std::size_t copy_line(const char *from, std::size_t room, char *to, bool &found)
{
    std::size_t done = 0;
#ifdef __SSE2__
    const __m128i newlines = _mm_set1_epi8('\n');
    for (; done + 16 <= room; done += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + done));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + done), block);
        if (unsigned mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, newlines))) {
            found = true;
            return done + __builtin_ctz(mask) + 1;
        }
    }
#endif
    const void *newline = memchr(from + done, '\n', room - done);
    std::size_t take = newline ? static_cast<const char *>(newline) - (from + done) + 1 : room - done;
    memcpy(to + done, from + done, take);
    found = newline != nullptr;
    return done + take;
}

}  // namespace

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
        std::size_t room = std::min<std::size_t>(in->_IO_read_end - in->_IO_read_ptr, piece_max - length);
        bool found = false;
        std::size_t take = copy_line(in->_IO_read_ptr, room, line_buffer + length, found);
        in->_IO_read_ptr += take;
        length += take;
        if (found) break;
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
