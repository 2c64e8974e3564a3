// The expansion as a library: two expansions with different settings, one
// after the other in one process, each as if it ran alone (murex-fc expands
// many sources in one process).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../src/expand/expand.h"

namespace {

namespace fs = std::filesystem;

// Both folders hold an x.inc with different text, so the expanded output shows which search folder
// was used. The destructor deletes the whole directory.
struct tree {
    fs::path root;
    tree()
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array.
        char dir[] = "/tmp/murex-expansion-XXXXXX";
        root = mkdtemp(dir);
        write("free/x.inc", "! dropped\nx = 1\n");
        write("fixed/x.inc", "C kept\n      Y = 2\n");
        write("a.F90", "! comment\n  include 'x.inc'\nend\n");
        write("b.F", "C comment\n      include 'x.inc'\n      END\n");
    }
    ~tree() { fs::remove_all(root); }
    void write(const std::string &name, const std::string &text) const
    {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << text;
    }
};

struct settings {
    bool free_form, keep_comments, markers;
    std::string dir;
};

std::string expand(const tree &t, const std::string &source, const settings &s)
{
    std::string path = (t.root / source).string(), dir = (t.root / s.dir).string();
    expansion how;
    how.free_form = s.free_form;
    how.strip_comments = !s.keep_comments;
    how.line_markers = s.markers;
    // Markers show this relative name, while the file is opened through the absolute path. The
    // pointer borrows from source, which outlives the call.
    how.current_file_name = source.c_str();
    // A search lives as long as the process, as in murex.
    static std::string kept[2];
    static include_search searches[2];
    int which = s.free_form ? 0 : 1;
    // Slot 0 serves free form and slot 1 fixed form. A slot is set up again only when its folder
    // changes, so the test's third call reuses the search from its first.
    if (kept[which] != dir) {
        kept[which] = dir;
        place_list dirs;
        EXPECT_TRUE(dirs.add(place_kind::folder, kept[which].c_str()) && make_murex_search(dirs, searches[which]));
    }
    how.search = searches[which];
    text_writer out;
    out.fd = memfd_create("expansion-test", 0);
    how.out = &out;
    source_stream *in = open_source(path.c_str(), true);
    EXPECT_NE(in, nullptr);
    EXPECT_EQ(expand_source(in, how), text_end::complete);
    close_source(in);
    EXPECT_TRUE(flush_text(out));
    // After the flush, the descriptor's offset equals the number of bytes written, which gives the
    // string its size. pread then reads from 0 regardless of that offset.
    std::string text(lseek(out.fd, 0, SEEK_CUR), '\0');
    EXPECT_EQ(pread(out.fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(out.fd);
    return text;
}

TEST(expansion, two_in_one_process_share_no_settings)
{
    tree t;
    // The include files stand only in the -I folders.
    fs::path cwd = fs::current_path();
    fs::current_path(t.root);
    const settings free_quiet{true, false, false, "free"}, fixed_loud{false, true, true, "fixed"};
    // Each stripped comment leaves its newline: one from a.F90, one from free/x.inc.
    const std::string free_text = "\n\nx = 1\nend\n";
    const std::string fixed_text = "# 1 \"b.F\"\nC comment\n# 1 \"" + (t.root / "fixed/x.inc").string() +
                                   "\" 1\nC kept\n      Y = 2\n# 3 \"b.F\" 2\n      END\n";
    EXPECT_EQ(expand(t, "a.F90", free_quiet), free_text);
    EXPECT_EQ(expand(t, "b.F", fixed_loud), fixed_text);
    // Repeating the first expansion after the fixed-form one would expose settings that leaked
    // from it.
    EXPECT_EQ(expand(t, "a.F90", free_quiet), free_text);
    fs::current_path(cwd);
}

}  // namespace
