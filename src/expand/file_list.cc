// The files that went into the text, each once, in the order first opened:
// what the line filter hands back for a dependency rule. A list, with an
// open-addressing table of indices to find a name again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "expand.h"

namespace {

std::uint64_t hash(const char *s)
{
    std::uint64_t h = 1469598103934665603u;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211u;
    return h;
}

bool grow_slots(file_list &list)
{
    std::size_t count = list.slot_count ? list.slot_count * 2 : 64;
    auto *grown = static_cast<std::uint32_t *>(calloc(count, sizeof(std::uint32_t)));
    if (!grown) return false;
    for (std::size_t i = 0; i < list.count; ++i) {
        std::size_t at = hash(list.files[i].name) & (count - 1);
        while (grown[at]) at = (at + 1) & (count - 1);
        grown[at] = i + 1;
    }
    free(list.slots);
    list.slots = grown;
    list.slot_count = count;
    return true;
}

}  // namespace

bool add_file(file_list &list, const char *name, bool system_only)
{
    if ((list.count + 1) * 2 > list.slot_count && !grow_slots(list)) return false;
    std::size_t at = hash(name) & (list.slot_count - 1);
    for (; list.slots[at]; at = (at + 1) & (list.slot_count - 1))
        if (strcmp(list.files[list.slots[at] - 1].name, name) == 0) return true;
    if (list.count == list.room) {
        std::size_t room = list.room ? list.room * 2 : 64;
        void *grown = realloc(list.files, room * sizeof *list.files);
        if (!grown) return false;
        list.files = static_cast<listed_file *>(grown);
        list.room = room;
    }
    char *copy = strdup(name);
    if (!copy) return false;
    list.files[list.count++] = listed_file{copy, system_only};
    list.slots[at] = list.count;
    return true;
}

void clear_files(file_list &list)
{
    for (std::size_t i = 0; i < list.count; ++i) free(list.files[i].name);
    free(list.files);
    free(list.slots);
    list = file_list{};
}
