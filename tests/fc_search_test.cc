// murex-fc finds each include where gfortran alone finds it: the same name
// stands in every place either might look, and the place that wins is taken
// away, round after round, until neither finds one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;

namespace {

// Where the copy of v.inc that a compile took came from: its tag, compiled
// into the object as a string.
std::string tag_in(const std::string &object)
{
    std::ifstream in(object, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::smatch m;
    return std::regex_search(bytes, m, std::regex("PLACE_[a-z0-9_]+")) ? m.str() : "";
}

struct statement_case {
    std::string name;
    std::string main_line;   // what m.F90 holds in place of the include
    std::string sub_file;    // an included file in main/sub/ that holds the include, or ""
    std::string sub_line;
};

void eliminate(const statement_case &c)
{
    SCOPED_TRACE(c.name);
    sandbox box(preprocessor::none);
    std::string main = box.work() + "/main", cwd = box.work() + "/cwd", sysroot = box.root() + "/sysroot";
    box.write(main + "/m.F90", "program m\n" + c.main_line + "\nprint *, tag\nend program m\n");
    if (!c.sub_file.empty()) box.write(main + "/sub/" + c.sub_file, c.sub_line + "\n");
    // Every place either compiler might look, with the name it answers to.
    const std::vector<std::pair<std::string, std::string>> places = {
        {"main", main},
        {"includer", main + "/sub"},
        {"cwd", cwd},
        {"i1", box.work() + "/I1"},
        {"i2", box.work() + "/I2"},
        {"modules", box.work() + "/M"},
        {"j", box.work() + "/J"},
        {"quote", box.work() + "/Q"},
        {"system", box.work() + "/S"},
        {"after", box.work() + "/A"},
        {"cpath", box.work() + "/CP"},
        {"env_include", box.work() + "/IE"},
        {"sys_local", sysroot + "/usr/local/include"},
        {"sys_usr", sysroot + "/usr/include"},
    };
    for (const auto &[tag, dir] : places)
        box.write(dir + "/v.inc", "character(len=*), parameter :: tag = 'PLACE_" + tag + "'\n");
    const std::vector<std::string> args = {"-c", "-I../I1", "-I", "../I2", "-iquote", "../Q", "-J../J",
                                           "-fintrinsic-modules-path", "../M", "-isystem", "../S", "-idirafter",
                                           "../A", "--sysroot=" + sysroot, "../main/m.F90"};
    run_options options;
    options.cwd = cwd;
    fs::create_directories(box.root() + "/tmp");
    options.env = {"CPATH=../CP", "INCLUDE=../IE", "TMPDIR=" + box.root() + "/tmp"};
    for (int round = 0; round <= static_cast<int>(places.size()); ++round) {
        std::vector<std::string> alone = {built("GFORTRAN_BIN")};
        std::vector<std::string> through = {built("MUREX_FC_BIN"), built("GFORTRAN_BIN")};
        alone.insert(alone.end(), args.begin(), args.end());
        through.insert(through.end(), args.begin(), args.end());
        alone.insert(alone.end(), {"-o", "alone.o"});
        through.insert(through.end(), {"-o", "through.o"});
        result a = run(alone, options), t = run(through, options);
        std::string won = a.status == 0 ? tag_in(cwd + "/alone.o") : "";
        SCOPED_TRACE("round " + std::to_string(round) + ", gfortran alone took " + (won.empty() ? "none" : won));
        ASSERT_EQ(t.status == 0, a.status == 0) << t.err << a.err;
        if (a.status != 0) break;
        EXPECT_EQ(tag_in(cwd + "/through.o"), won);
        auto winner =
            std::find_if(places.begin(), places.end(), [&](const auto &p) { return "PLACE_" + p.first == won; });
        ASSERT_NE(winner, places.end());
        fs::remove(winner->second + "/v.inc");
    }
}

TEST(fc_search, each_include_where_gfortran_alone_finds_it)
{
    const statement_case cases[] = {
        {"INCLUDE in the source", "include 'v.inc'", "", ""},
        {"INCLUDE in an INCLUDEd file in a subfolder", "include 'sub/y.inc'", "y.inc", "include 'v.inc'"},
        {"INCLUDE in an #included file in a subfolder", "#include \"sub/z.h\"", "z.h", "include 'v.inc'"},
        {"#include in the source", "#include \"v.inc\"", "", ""},
        {"#include in an #included file in a subfolder", "#include \"sub/w.h\"", "w.h", "#include \"v.inc\""},
    };
    for (const statement_case &c : cases) eliminate(c);
}

// gfortran reads an INCLUDEd file without preprocessing it, and ignores an
// #include there with a warning; murex expands it, searching as for any
// #include, the includer's folder first.
TEST(fc_search, an_include_directive_inside_an_included_file_is_expanded)
{
    sandbox box(preprocessor::none);
    box.write("main/m.F90", "program m\ninclude 'sub/y.inc'\nprint *, tag\nend program m\n");
    box.write("main/sub/y.inc", "#include \"v.inc\"\n");
    box.write("main/sub/v.inc", "character(len=*), parameter :: tag = 'PLACE_includer'\n");
    box.write("main/v.inc", "character(len=*), parameter :: tag = 'PLACE_main'\n");
    fs::create_directories(box.root() + "/tmp");
    run_options options;
    options.cwd = box.work();
    options.env = {"TMPDIR=" + box.root() + "/tmp"};
    result r = run({built("MUREX_FC_BIN"), built("GFORTRAN_BIN"), "-c", "main/m.F90", "-o", "m.o"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tag_in(box.work() + "/m.o"), "PLACE_includer");
}

// The compiler's own intrinsic files: with -fopenmp, omp_lib.h is the one
// beside gfortran's libraries, as for gfortran alone, not one in a folder
// that only murex's own search would look in.
TEST(fc_search, the_compilers_own_include_files)
{
    sandbox box(preprocessor::none);
    box.write("p.F90", "program p\ninclude 'omp_lib.h'\nprint *, openmp_version\nend program p\n");
    box.write("decoy/omp_lib.h", "integer, parameter :: openmp_version = 1\n");
    fs::create_directories(box.root() + "/tmp");
    run_options options;
    options.cwd = box.work();
    options.env = {"TMPDIR=" + box.root() + "/tmp", "INCLUDE=" + box.work() + "/decoy"};
    result alone = run({built("GFORTRAN_BIN"), "-fopenmp", "p.F90", "-o", "alone"}, options);
    ASSERT_EQ(alone.status, 0) << alone.err;
    result through = run({built("MUREX_FC_BIN"), built("GFORTRAN_BIN"), "-fopenmp", "p.F90", "-o", "through"}, options);
    ASSERT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(run({box.work() + "/through"}, options).out, run({box.work() + "/alone"}, options).out);
}

// -MMD leaves out what gfortran leaves out: a header of -idirafter, but not
// one of -isystem, nor the intrinsic folder's omp_lib.h.
TEST(fc_search, user_only_rules_list_what_gfortran_lists)
{
    sandbox box(preprocessor::none);
    box.write("p.F90", "program p\ninclude 'omp_lib.h'\n#include \"s.h\"\n#include \"a.h\"\nend program p\n");
    box.write("sys/s.h", "integer, parameter :: s = 1\n");
    box.write("after/a.h", "integer, parameter :: a = 2\n");
    fs::create_directories(box.root() + "/tmp");
    run_options options;
    options.cwd = box.work();
    options.env = {"TMPDIR=" + box.root() + "/tmp"};
    const std::vector<std::string> args = {"-fopenmp", "-isystem", "sys", "-idirafter", "after",
                                           "-MMD",     "-c",       "p.F90"};
    std::vector<std::string> alone = {built("GFORTRAN_BIN"), "-cpp"};
    std::vector<std::string> through = {built("MUREX_FC_BIN"), built("GFORTRAN_BIN")};
    alone.insert(alone.end(), args.begin(), args.end());
    through.insert(through.end(), args.begin(), args.end());
    std::vector<std::string> listed[2];
    for (int side = 0; side < 2; ++side) {
        result r = run(side ? through : alone, options);
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream in(box.work() + "/p.d");
        for (std::string word; in >> word;)
            if (word != "\\" && word != "p.o:") listed[side].push_back(word);
        std::sort(listed[side].begin(), listed[side].end());
    }
    EXPECT_EQ(listed[1], listed[0]);
}

}  // namespace
