// A source being read: murex's own buffer over a descriptor, filled in large
// blocks with read(2), its lines found in place with memchr. Every byte of
// every source passes here. The programs open the main source, the include
// search the rest; only the line filter reads them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../common/descriptor_io.h"
#include "expand.h"

namespace {

// The source gets a large block, as few system calls as possible on big
// files. Include files are mostly small: a buffer one byte larger than the
// file reads it whole and keeps deep nesting cheap. A size of 0 says
// nothing (files in /proc have it).
constexpr std::size_t source_block = 1 << 16;
constexpr std::size_t small_block = 4096;

std::size_t buffer_size(const struct stat &st, bool main_source)
{
    std::size_t size = main_source ? source_block : small_block;
    if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::size_t>(st.st_size) < size) size = st.st_size + 1;
    return size;
}

source_stream *make_stream(int fd, const struct stat &st, bool main_source, bool standard_input)
{
    std::size_t capacity = buffer_size(st, main_source);
    auto *in = static_cast<source_stream *>(malloc(sizeof(source_stream) + capacity));
    if (!in) return nullptr;
    in->fd = fd;
    in->standard_input = standard_input;
    in->error = 0;
    in->at_end = in->bom_checked = false;
    in->begin = in->end = 0;
    in->capacity = capacity;
    in->plain_to = 0;
    in->lent_to = nullptr;
    in->dev = st.st_dev;
    in->ino = st.st_ino;
    in->regular = S_ISREG(st.st_mode);
    return in;
}

// A file read to its end lets its descriptor go at once: a source's is then
// free for its include files, so that murex-fc, which writes a copy beside
// them, needs no more descriptors than the compiler alone.
void reach_end(source_stream *in)
{
    in->at_end = true;
    if (!in->standard_input && in->fd >= 0) close(in->fd);
    if (!in->standard_input) in->fd = -1;
}

// Appends what the descriptor gives next. False at the end or on an error.
// A regular file that gave less than the room is asked once more: at its
// end, which the read that would come next finds anyway, it goes now.
bool read_more(source_stream *in)
{
    if (in->at_end || in->error) return false;
    ssize_t n = read_some(in->fd, in->buffer() + in->end, in->capacity - in->end);
    if (n <= 0) {
        if (n < 0) in->error = errno;
        reach_end(in);
        return false;
    }
    in->end += n;
    if (in->regular && in->end < in->capacity) {
        ssize_t more = read_some(in->fd, in->buffer() + in->end, in->capacity - in->end);
        if (more > 0) in->end += more;
        else if (more == 0) reach_end(in);
    }
    return true;
}

// The buffer is read into from its start again: what it lent goes out first.
bool fill(source_stream *in)
{
    if (in->lent_to) settle_lent(*in->lent_to);
    in->begin = in->end = in->plain_to = 0;
    return read_more(in);
}

// A UTF-8 byte order mark marks the encoding, not text: gfortran ignores it
// at the start of a file, and in murex's output it would stand in mid-text.
void drop_byte_order_mark(source_stream *in)
{
    static const char mark[] = "\xEF\xBB\xBF";
    in->bom_checked = true;
    if (!fill(in)) return;
    // A pipe may hand the mark over in parts.
    while (in->end < 3 && in->end < in->capacity && memcmp(in->buffer(), mark, in->end) == 0)
        if (!read_more(in)) break;
    if (in->end >= 3 && memcmp(in->buffer(), mark, 3) == 0) in->begin = 3;
}

inline bool ensure(source_stream *in)
{
    if (!in->bom_checked) drop_byte_order_mark(in);
    return in->begin < in->end || fill(in);
}

// Standard input is the user's descriptor: it is never closed here.
source_stream *open_descriptor(int fd, bool main_source, bool standard_input)
{
    struct stat st{};
    if (fstat(fd, &st) != 0) st.st_mode = 0;
    if (S_ISDIR(st.st_mode)) {
        if (!standard_input) close(fd);
        errno = EISDIR;
        return nullptr;
    }
    source_stream *in = make_stream(fd, st, main_source, standard_input);
    if (!in) {
        if (!standard_input) close(fd);
        errno = ENOMEM;
    }
    return in;
}

}  // namespace

source_stream *open_source(const char *path, bool main_source)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    return fd < 0 ? nullptr : open_descriptor(fd, main_source, false);
}

source_stream *open_standard_input() { return open_descriptor(0, true, true); }

void close_source(source_stream *in)
{
    if (in->lent_to) settle_lent(*in->lent_to);
    if (!in->standard_input && in->fd >= 0) close(in->fd);
    free(in);
}

piece read_piece(source_stream *in)
{
    if (!ensure(in)) return {in->line_buffer, 0, true};
    const char *from = in->buffer() + in->begin;
    std::size_t room = in->end - in->begin;
    std::size_t limit = room < piece_max ? room : piece_max;
    const void *newline = memchr(from, '\n', limit);
    if (newline || limit == piece_max) {
        std::size_t length = newline ? static_cast<const char *>(newline) - from + 1 : piece_max;
        in->begin += length;
        return {from, length, false};  // in place
    }
    // The piece goes on past the buffer: gather it in the stream's line_buffer.
    std::size_t length = 0;
    while (length < piece_max && ensure(in)) {
        from = in->buffer() + in->begin;
        room = in->end - in->begin;
        if (room > piece_max - length) room = piece_max - length;
        newline = memchr(from, '\n', room);
        std::size_t take = newline ? static_cast<const char *>(newline) - from + 1 : room;
        memcpy(in->line_buffer + length, from, take);
        in->begin += take;
        length += take;
        if (newline) break;
    }
    // The bytes of a piece cut short by an error are not passed on.
    return {in->line_buffer, in->error ? 0 : length, true};
}

piece buffered(source_stream *in)
{
    if (!ensure(in)) return {in->line_buffer, 0, true};
    return {in->buffer() + in->begin, in->end - in->begin, false};
}

void take_buffered(source_stream *in, std::size_t length) { in->begin += length; }

// The rest of a line longer than one piece goes straight from the source's
// buffer to the output, however long it is.
void copy_rest_of_line(source_stream *in, text_writer &out)
{
    // A line may never end (/dev/zero): a writer that takes no more ends it.
    while (!out.error && ensure(in)) {
        const char *from = in->buffer() + in->begin;
        std::size_t room = in->end - in->begin;
        const void *newline = memchr(from, '\n', room);
        std::size_t take = newline ? static_cast<const char *>(newline) - from + 1 : room;
        lend_text(out, from, take);
        in->begin += take;
        if (newline) return;
    }
}

bool skip_rest_of_line(source_stream *in)
{
    while (ensure(in)) {
        const char *from = in->buffer() + in->begin;
        const void *newline = memchr(from, '\n', in->end - in->begin);
        if (newline) {
            in->begin = static_cast<const char *>(newline) - in->buffer() + 1;
            return true;
        }
        in->begin = in->end;
    }
    return false;
}
