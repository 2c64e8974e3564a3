// Definitions of the settings declared in murex.h, and add_include_dir,
// which fills include_dirs for murex's and murex-fc's command lines.
#include "murex.h"

#include <cstdlib>

bool strip_comments = true;
bool line_markers = true;
bool free_form = false;
include_dir *include_dirs = nullptr;
const char *current_file_name = "";
char line_buffer[piece_max + 1];

bool add_include_dir(const char *dir)
{
    static include_dir **tail = &include_dirs;  // the list only grows
    auto *node = static_cast<include_dir *>(malloc(sizeof(include_dir)));
    if (!node) return false;
    *node = include_dir{nullptr, dir};
    *tail = node;
    tail = &node->next;
    return true;
}
