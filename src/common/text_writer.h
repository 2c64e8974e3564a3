// The text's way out: a buffer over a descriptor, written with write(2).
// Whoever owns the writer picks the descriptor and decides what a full one
// means; the line filter only writes into it.
#ifndef MUREX_TEXT_WRITER_H
#define MUREX_TEXT_WRITER_H

#include <cstddef>

struct text_writer {
    int fd = -1;
    int error = 0;  // errno of the first failed write; later bytes are dropped
    bool mid_line = false;  // the last byte taken was not a line end
    // The descriptor is non-blocking and full. The owner makes room (or ends
    // the process); the write is then tried again.
    void (*on_full)(text_writer &out) = nullptr;
    // A write failed with this errno. The owner may put another descriptor
    // in place of fd that takes the rest (true: the write is tried again), or
    // let the failure stand.
    bool (*on_error)(text_writer &out, int error) = nullptr;
    // The most bytes the descriptor is to take, or 0 for no bound: a write
    // past it fails with EFBIG, and past_limit is set.
    std::size_t limit = 0;
    std::size_t written = 0;
    bool past_limit = false;
    // Bytes lent by a source's buffer, copied only when something else is
    // written or before that buffer is read into again: a run of lines that
    // pass unchanged goes out in one piece.
    const char *lent = nullptr;
    std::size_t lent_length = 0;
    std::size_t used = 0;
    char buffer[1 << 16];
};

void write_text(text_writer &out, const char *bytes, std::size_t length);  // copied at once
// Bytes that stay valid until settle_lent; ones that follow the last lent
// bytes in memory join their run.
void lend_text(text_writer &out, const char *bytes, std::size_t length);
void settle_lent(text_writer &out);  // copies what was lent
bool flush_text(text_writer &out);   // false once any write failed (out.error)

#endif
