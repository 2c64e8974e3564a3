// The buffer between the line filter and the descriptor that takes the
// text: the pipe into the preprocessor, /dev/null, or a file of the caller's.
#include "text_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void write_through(text_writer &out, const char *bytes, std::size_t length)
{
    while (length > 0 && !out.error) {
        // With limit set before the first write, written stays within it and the subtraction
        // cannot wrap. A piece that would cross the bound is refused whole, not cut to fit.
        if (out.limit && length > out.limit - out.written) {
            out.past_limit = true;
            out.error = EFBIG;
            return;
        }
        ssize_t n = write(out.fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && out.on_full) {
                out.on_full(out);
                continue;
            }
            if (out.on_error && out.on_error(out, errno)) continue;
            out.error = errno;
            return;
        }
        out.written += n;
        bytes += n;
        length -= n;
    }
}

void copy_in(text_writer &out, const char *bytes, std::size_t length)
{
    // On return used is below the buffer's size. With 65000 bytes used, 70000 more fill the 536
    // left, one block of 65536 goes straight out and 3928 stay buffered.
    std::size_t room = sizeof out.buffer - out.used;
    if (length < room) {
        memcpy(out.buffer + out.used, bytes, length);
        out.used += length;
        return;
    }
    memcpy(out.buffer + out.used, bytes, room);
    write_through(out, out.buffer, sizeof out.buffer);
    bytes += room;
    length -= room;
    // Whole blocks go out without a copy.
    std::size_t whole = length - length % sizeof out.buffer;
    write_through(out, bytes, whole);
    memcpy(out.buffer, bytes + whole, length - whole);
    out.used = length - whole;
}

}  // namespace

void settle_lent(text_writer &out)
{
    if (!out.lent_length) return;
    copy_in(out, out.lent, out.lent_length);
    out.lent_length = 0;
}

void write_text(text_writer &out, const char *bytes, std::size_t length)
{
    if (!length) return;
    // Bytes lent earlier come first in the text, so they must enter the buffer before these.
    settle_lent(out);
    copy_in(out, bytes, length);
    out.mid_line = bytes[length - 1] != '\n';
}

void lend_text(text_writer &out, const char *bytes, std::size_t length)
{
    if (!length) return;
    out.mid_line = bytes[length - 1] != '\n';
    if (out.lent_length && out.lent + out.lent_length == bytes) {
        out.lent_length += length;
        return;
    }
    // Only one run is held at a time: the old one must be copied before its pointer is
    // overwritten.
    settle_lent(out);
    out.lent = bytes;
    out.lent_length = length;
}

bool flush_text(text_writer &out)
{
    settle_lent(out);
    write_through(out, out.buffer, out.used);
    // Cleared even after a failed write: what was buffered is dropped, and error keeps the reason.
    out.used = 0;
    return !out.error;
}
