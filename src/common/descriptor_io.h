// Reading and writing a descriptor through interrupted and partial calls,
// for murex, murex-fc and cpp.exe alike.
#ifndef MUREX_DESCRIPTOR_IO_H
#define MUREX_DESCRIPTOR_IO_H

#include <sys/types.h>

#include <cstddef>

struct growing_text;

// What read(2) gives, tried again when a signal interrupts it.
ssize_t read_some(int fd, char *into, std::size_t room);
// All of bytes into fd, through partial writes. False with errno.
bool write_all(int fd, const char *bytes, std::size_t length);
// What fd gives to its end, added to into. False on a read error (errno)
// or when into ran out of memory.
bool read_to_end(int fd, growing_text &into);
// The whole of from, read from its start, onto to. False with errno.
bool copy_from_start(int from, int to);

#endif
