// Definitions of the settings declared in murex.h.
#include "murex.h"

bool strip_comments = true;
bool line_markers = true;
bool free_form = false;
include_dir *include_dirs = nullptr;
const char *current_file_name = "";
char line_buffer[piece_max + 1];
