// The retry loops around read(2), write(2) and pread(2) that every writer
// of whole texts needs.
#include "descriptor_io.h"

#include <unistd.h>

#include <cerrno>

#include "growing_text.h"

ssize_t read_some(int fd, char *into, std::size_t room)
{
    ssize_t n;
    do n = read(fd, into, room);
    while (n < 0 && errno == EINTR);
    return n;
}

bool write_all(int fd, const char *bytes, std::size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        bytes += n;
        // After 3 of 10 bytes are written, the next turn offers the remaining 7 from the advanced
        // pointer.
        length -= n;
    }
    return true;
}

bool copy_from_start(int from, int to)
{
    char block[1 << 16];
    // pread takes its position from at, so the descriptor's own offset neither matters nor moves;
    // from must be seekable.
    for (off_t at = 0;;) {
        ssize_t n = pread(from, block, sizeof block, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(to, block, n)) return false;
        at += n;
    }
}

bool read_to_end(int fd, growing_text &into)
{
    char block[1 << 16];
    for (ssize_t n; (n = read_some(fd, block, sizeof block)) != 0;) {
        if (n < 0) return false;
        // Once into has failed, add drops the bytes but reading goes on to the end, so a child
        // writing to the pipe is not stopped by it.
        into.add(block, n);
    }
    return !into.failed;
}
