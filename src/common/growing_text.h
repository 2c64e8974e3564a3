// A growing byte string for the texts murex builds whole before writing
// them: dependency rules, and murex-fc's rewritten compiler output. A
// failed allocation marks it and drops the rest, for the caller to report.
#ifndef MUREX_GROWING_TEXT_H
#define MUREX_GROWING_TEXT_H

#include <cstdlib>
#include <cstring>

struct growing_text {
    char *data = nullptr;
    std::size_t size = 0, room = 0;
    bool failed = false;

    growing_text() = default;
    growing_text(const growing_text &) = delete;
    growing_text &operator=(const growing_text &) = delete;
    ~growing_text() { free(data); }

    void add(const char *bytes, std::size_t length)
    {
        if (failed || !length) return;
        if (size + length > room) {
            std::size_t grown = room ? room * 2 : 4096;
            while (grown < size + length) grown *= 2;
            void *more = realloc(data, grown);
            if (!more) {
                failed = true;
                return;
            }
            data = static_cast<char *>(more);
            room = grown;
        }
        memcpy(data + size, bytes, length);
        size += length;
    }
    void add(const char *s) { add(s, strlen(s)); }
    void add(char c) { add(&c, 1); }
    void clear() { size = 0; }
    // NUL-terminated, without counting the NUL; "" after a failure.
    const char *c_str()
    {
        add('\0');
        --size;
        return failed ? "" : data;
    }
    // The bytes, NUL-terminated, handed to the caller to free; null after a
    // failure. The text is empty again.
    char *release()
    {
        c_str();
        char *taken = failed ? nullptr : data;
        if (failed) free(data);
        data = nullptr;
        size = room = 0;
        failed = false;
        return taken;
    }
};

#endif
