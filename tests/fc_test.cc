// murex-fc in front of the real gfortran: which sources it expands, what the
// compiler then writes and where, its messages and status, dependency rules
// beside gfortran's own, and objects beside those of gfortran alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using namespace murex_test;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

std::string gfortran() { return built("GFORTRAN_BIN"); }

// A sandbox's scratch: murex-fc's copies go below it, and must be gone when
// it exits.
std::string scratch(const sandbox &box) { return box.root() + "/tmp"; }

// fs::is_empty throws when the directory does not exist, so in_work must have run for the box
// first. That holds after each run_fc or run_alone that takes its default options.
bool scratch_empty(const sandbox &box) { return fs::is_empty(scratch(box)); }

// Run options for the sandbox's work directory, with TMPDIR pointing at the scratch directory. The
// directory is created here because scratch_empty and murex-fc both need it. Creating it again
// does nothing, so a test may call this as often as it likes.
run_options in_work(const sandbox &box, std::vector<std::string> env = {})
{
    fs::create_directories(scratch(box));
    run_options options;
    options.cwd = box.work();
    options.env = std::move(env);
    // Appended after the caller's entries, so tests pass only what they need, such as INCLUDE or
    // PATH, and still get the scratch directory that they check later.
    options.env.push_back("TMPDIR=" + scratch(box));
    return options;
}

// Joins two argument lists. The head is taken by value, so the caller's list stays as it was and
// can be used for a second run: with({"-E"}, {"-P", "q.F90"}) gives -E -P q.F90.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string> &args)
{
    head.insert(head.end(), args.begin(), args.end());
    return head;
}

// murex-fc gfortran ARGS, in the sandbox's work directory.
result run_fc(const sandbox &, const std::vector<std::string> &args, run_options options)
{
    // The compiler is murex-fc's first argument and the rest is its command line. The sandbox is
    // not used here, since the options already hold the working directory and TMPDIR; a caller
    // passing its own options must set both.
    return run(with({built("MUREX_FC_BIN"), gfortran()}, args), options);
}
result run_fc(const sandbox &box, const std::vector<std::string> &args) { return run_fc(box, args, in_work(box)); }

// Where namespaces are refused, the compiler writes its rules about the
// copies, and murex-fc rewrites them.
result run_fc_refused(const std::vector<std::string> &args, run_options options)
{
    return run(without_namespaces(with({built("MUREX_FC_BIN"), gfortran()}, args)), options);
}

// The yardstick for run_fc: the same directory and environment, so a difference in output comes
// from murex-fc. No -cpp is added; a test that needs it passes it.
result run_alone(const sandbox &box, const std::vector<std::string> &args)
{
    return run(with({gfortran()}, args), in_work(box));
}

// Paths are relative to dir, so work/obj/x.o becomes obj/x.o. Directories are left out, and the
// set makes the result independent of the order in which the file system lists entries.
std::set<std::string> files_below(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory()) names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// Whether pid has ended; the harness reaps it only after its thread beside.
bool has_ended(pid_t pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z';
}

// Kills a run that outlasts 20 seconds: a test of something that might
// never end fails in place of hanging.
void end_if_endless(pid_t pid)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- which sources are expanded ----

// probe.inc needs a macro, which gfortran alone never replaces in an
// INCLUDEd file: a source compiles only when murex-fc expanded it.
TEST(fc, expands_exactly_the_sources_the_compiler_would_preprocess)
{
    sandbox box(preprocessor::none);
    box.write("probe.inc", "      integer, parameter :: n = PROBE_N\n");
    const std::string program = "      include 'probe.inc'\n      print *, n\n      end\n";
    for (const char *suffix : {"F", "FOR", "FTN", "FPP", "fpp", "F90", "F95", "F03", "F08", "f", "for", "ftn", "f90",
                               "f95", "f03", "f08"})
        box.write(std::string("p.") + suffix, program);
    box.write("c.c", "#include \"probe.inc\"\n");
    box.write("args.rsp", "-cpp 'p.f90'\n");
    struct row {
        std::vector<std::string> args;
        bool expanded;
    };
    const std::vector<row> rows = {
        {{"p.F"}, true},    {{"p.FOR"}, true},  {{"p.FTN"}, true},  {{"p.FPP"}, true},  {{"p.fpp"}, true},
        {{"p.F90"}, true},  {{"p.F95"}, true},  {{"p.F03"}, true},  {{"p.F08"}, true},  {{"p.f"}, false},
        {{"p.for"}, false}, {{"p.ftn"}, false}, {{"p.f90"}, false}, {{"p.f95"}, false}, {{"p.f03"}, false},
        {{"p.f08"}, false},
        {{"-cpp", "p.f90"}, true},
        {{"-cpp", "p.f"}, true},
        {{"-nocpp", "p.F90"}, false},
        {{"-cpp", "-nocpp", "p.f"}, false},
        {{"-nocpp", "-cpp", "p.f"}, true},
        {{"-fpreprocessed", "p.F"}, false},
        {{"-x", "f95-cpp-input", "p.f90"}, true},
        {{"-xf77-cpp-input", "p.f"}, true},
        {{"p.f90", "-x", "f95-cpp-input"}, false},
        {{"-x", "f95-cpp-input", "-x", "none", "p.f90"}, false},
        {{"p.F90", "p.F"}, true},
        {{"p.F90", "p.f90"}, false},
        {{"@args.rsp"}, true},
        {{"c.c"}, false},
    };
    run_options options = in_work(box);
    for (const row &r : rows) {
        std::string line;
        for (const auto &a : r.args) line += " " + a;
        SCOPED_TRACE(line);
        result got = run_fc(box, with({"-fsyntax-only", "-DPROBE_N=1"}, r.args), options);
        EXPECT_EQ(got.status == 0, r.expanded) << got.err;
        if (!r.expanded) {
            EXPECT_TRUE(contains(got.err, "probe.inc")) << got.err;
        }
    }
    EXPECT_TRUE(scratch_empty(box));
}

// ---- what the compiler writes, and where ----

const char *const module_source = "module mm\n  integer, parameter :: k = 2\nend module mm\n";
// Needs mm.mod from module_source, with k = 2, and n.inc, with n = 3, so the linked program prints
// 6. A wrong order of sources or a lost include breaks the build.
const char *const user_source = "program u\n  use mm\n  include 'n.inc'\n  print '(I0)', n * k\nend program u\n";

TEST(fc, objects_modules_and_programs_are_named_from_the_source)
{
    struct row {
        std::string name;
        std::vector<std::string> args;
        std::set<std::string> made;  // new files below work/
        std::string prints = "";     // what running ./prog or ./a.out prints
    };
    const std::vector<row> rows = {
        {"-c", {"-c", "src/m.F90"}, {"m.o", "mm.mod"}},
        {"-c -o", {"-c", "src/m.F90", "-o", "obj/x.o"}, {"obj/x.o", "mm.mod"}},
        {"-o attached", {"-c", "src/m.F90", "-oobj/x.o"}, {"obj/x.o", "mm.mod"}},
        {"-J", {"-c", "-Jmods", "src/m.F90"}, {"m.o", "mods/mm.mod"}},
        {"-S", {"-S", "src/m.F90"}, {"m.s", "mm.mod"}},
        {"in order: a module before its user", {"-c", "-Iinc", "src/m.F90", "src/u.F90"}, {"m.o", "u.o", "mm.mod"}},
        {"compile and link", {"-Iinc", "src/m.F90", "src/u.F90", "-o", "prog"}, {"prog", "mm.mod"}, "6\n"},
        {"a.out", {"-Iinc", "src/m.F90", "src/u.F90"}, {"a.out", "mm.mod"}, "6\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // A new sandbox for each row, so an mm.mod or an object left by an earlier row cannot
        // stand in for one that this row failed to write.
        sandbox box(preprocessor::none);
        box.write("src/m.F90", module_source);
        box.write("src/u.F90", user_source);
        box.write("inc/n.inc", "integer, parameter :: n = 3\n");
        // The compiler does not create directories for its output, so those named by -o and -J in
        // the rows must exist. Being empty directories, they do not show in files_below.
        fs::create_directories(box.work() + "/obj");
        fs::create_directories(box.work() + "/mods");
        std::set<std::string> before = files_below(box.work());
        result got = run_fc(box, r.args);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, "");
        std::set<std::string> made;
        // Only files that were not there before count. Comparing the whole set also catches extra
        // files, such as an object left in the work directory by a compile-and-link run.
        for (const auto &name : files_below(box.work()))
            if (!before.count(name)) made.insert(name);
        EXPECT_EQ(made, r.made);
        EXPECT_TRUE(scratch_empty(box));
        if (!r.prints.empty()) {
            std::string program = box.work() + "/" + (r.made.count("prog") ? "prog" : "a.out");
            EXPECT_EQ(run({program}, in_work(box)).out, r.prints);
        }
    }
}

// ---- -E ----

// A source that gfortran -cpp -E alone writes just as murex-fc does: no
// include statement and no comment line.
const char *const macro_source =
    "program q\n"
    "#ifdef __OPTIMIZE__\n"
    "  print *, 'optimized', VALUE\n"
    "#endif\n"
    "#if defined _OPENMP\n"
    "  print *, 'openmp'\n"
    "#endif\n"
    "  print *, __FILE__, __LINE__\n"
    "end program q\n";

TEST(fc, preprocessed_text_is_gfortrans_with_includes_expanded)
{
    sandbox box(preprocessor::none);
    box.write("src/q.F90", macro_source);
    // Past the pipe's buffer, so that the second source's markers come
    // mid-stream.
    std::string big = "program big\n";
    // The loop adds 328,890 bytes, from 13 for x0 up to 17 for x19999, which is more than a pipe
    // of 256 KiB holds.
    for (int i = 0; i < 20000; ++i) big += "  x" + std::to_string(i) + " = VALUE\n";
    box.write("src/big.F90", big + "end program big\n");
    // The options vary what the text depends on: -O2 and -fopenmp switch on the two conditional
    // blocks, -UVALUE after -DVALUE=3 leaves VALUE undefined, -P drops the markers and -dD keeps
    // the definitions. The last row sends two sources into one output.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"src/q.F90"},
             {"-O2", "-fopenmp", "-DVALUE=3", "src/q.F90"},
             {"-P", "-DVALUE=3", "-UVALUE", "src/q.F90"},
             {"-dD", "src/q.F90"},
             {"-pedantic-errors", "src/q.F90"},
             {"-DVALUE=1", "src/big.F90", "src/q.F90"},
         }) {
        SCOPED_TRACE(args.back());
        result alone = run_alone(box, with({"-cpp", "-E"}, args));
        result through = run_fc(box, with({"-E"}, args));
        // The assertion on the run of gfortran alone comes before the comparison, since a failed
        // yardstick would make the two texts meaningless to compare.
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(through.status, 0) << through.err;
        EXPECT_TRUE(difference(alone.out, through.out).empty()) << difference(alone.out, through.out);
    }
    // -o, standard input
    ASSERT_EQ(run_alone(box, {"-cpp", "-E", "src/q.F90", "-o", "alone.i"}).status, 0);
    // Written under another name than alone.i, so that both files are there to compare. Standard
    // output must stay empty once -o is given.
    result to_file = run_fc(box, {"-E", "src/q.F90", "-o", "through.i"});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(read_file(box.work() + "/through.i"), read_file(box.work() + "/alone.i"));
    // Standard input has no suffix to show its language, so -x f95-cpp-input has to say it is
    // Fortran to be preprocessed. Both runs get the same options and the same input text.
    run_options piped = in_work(box);
    piped.input = macro_source;
    result alone = run(with({gfortran()}, {"-x", "f95-cpp-input", "-E", "-"}), piped);
    result through = run(with({built("MUREX_FC_BIN"), gfortran()}, {"-x", "f95-cpp-input", "-E", "-"}), piped);
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_EQ(through.out, alone.out);
    EXPECT_TRUE(scratch_empty(box));
}

TEST(fc, preprocessed_text_holds_the_included_files_under_their_markers)
{
    sandbox box(preprocessor::none);
    box.write("src/p.F90", "program p\ninclude 'size.inc'\nprint *, n\nend program p\n");
    box.write("inc/size.inc", "! the size\ninteger, parameter :: n = SIZE\n");
    result r = run_fc(box, {"-DSIZE=7", "-Iinc", "-E", "src/p.F90", "-o", "p.i"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(box.work() + "/p.i"),
              "# 1 \"src/p.F90\"\n# 1 \"<built-in>\"\n# 1 \"<command-line>\"\n# 1 \"src/p.F90\"\nprogram p\n\n"
              "# 1 \"inc/size.inc\" 1\n\ninteger, parameter :: n = 7\n# 3 \"src/p.F90\" 2\n"
              "print *, n\nend program p\n");
    // A failed run leaves no output, as gfortran's driver removes it.
    box.write("src/bad.F90", "program b\n#error stop here\nend program b\n");
    // The file exists before the run, so its absence afterwards shows that it was removed and not
    // merely never written.
    box.write("old.i", "before\n");
    result bad = run_fc(box, {"-E", "src/bad.F90", "-o", "old.i"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.err, "src/bad.F90:2:")) << bad.err;
    EXPECT_FALSE(fs::exists(box.work() + "/old.i"));
    EXPECT_TRUE(scratch_empty(box));
}

// ---- status and messages ----

TEST(fc, messages_name_the_sources_and_the_status_is_the_compilers)
{
    sandbox box(preprocessor::none);
    box.write("src/p.F90", "program p\n  integer :: k\n  include 'bad.inc'\n  k = = 1\nend program p\n");
    box.write("inc/bad.inc", "  integer :: j\n  j = = 2\n");
    result r = run_fc(box, {"-Iinc", "-c", "src/p.F90"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "inc/bad.inc:2:")) << r.err;
    EXPECT_TRUE(contains(r.err, "src/p.F90:4:")) << r.err;
    EXPECT_FALSE(contains(r.err, scratch(box))) << r.err;
    EXPECT_FALSE(fs::exists(box.work() + "/p.o"));

    // An include that murex does not find is the compiler's to report.
    box.write("src/q.F90", "program q\n  include 'nowhere.inc'\nend program q\n");
    result missing = run_fc(box, {"-c", "src/q.F90"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "src/q.F90:2:")) << missing.err;
    EXPECT_TRUE(contains(missing.err, "nowhere.inc")) << missing.err;

    // At run time, the line of an included file.
    box.write("src/r.F90", "program r\n  integer :: a(3), i\n  i = 4\n  include 'body.inc'\nend program r\n");
    box.write("src/body.inc", "  a = 0\n  a(i) = 1\n");
    ASSERT_EQ(run_fc(box, {"-fcheck=bounds", "src/r.F90", "-o", "r"}).status, 0);
    result ran = run({box.work() + "/r"}, in_work(box));
    EXPECT_NE(ran.status, 0);
    EXPECT_TRUE(contains(ran.err, "At line 2 of file src/body.inc")) << ran.err;

    result no_compiler = run({built("MUREX_FC_BIN"), "no-such-compiler-here", "-c", "src/p.F90"}, in_work(box));
    EXPECT_EQ(no_compiler.status, 1);
    EXPECT_EQ(no_compiler.err, "murex-fc: no-such-compiler-here: not found along PATH\n");
    result usage = run({built("MUREX_FC_BIN")}, in_work(box));
    EXPECT_EQ(usage.status, 1);
    EXPECT_TRUE(contains(usage.err, "Usage: murex-fc COMPILER")) << usage.err;
    // The help's compilers and suffixes come from the profiles: gfortran
    // preprocesses .FTN, flang does not.
    result help = run({built("MUREX_FC_BIN"), "--help"}, in_work(box));
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "\ngfortran or flang. Each")) << help.out;
    EXPECT_TRUE(contains(help.out, "\n  gfortran  .F .FOR .FTN .fpp .FPP .F90 .F95 .F03 .F08\n")) << help.out;
    EXPECT_TRUE(contains(help.out, "\n  flang     .F .FOR .fpp .FPP .F90 .F95 .F03 .F08\n")) << help.out;
    EXPECT_TRUE(scratch_empty(box));
}

TEST(fc, an_include_murex_cannot_read_fails_the_command_before_the_compiler_runs)
{
    sandbox box(preprocessor::none);
    box.write("src/p.F90", "program p\n  include 'secret.inc'\nend program p\n");
    box.write("src/secret.inc", "  integer :: j\n");
    fs::permissions(box.work() + "/src/secret.inc", fs::perms::none);
    run_options options = box.unprivileged();
    run_options defaults = in_work(box);
    options.cwd = defaults.cwd;
    options.env = defaults.env;
    fs::permissions(scratch(box), fs::perms::all);
    // A copy that nobody may run: the build tree may lie below root's home.
    std::string fc = box.root() + "/murex-fc";
    fs::copy_file(built("MUREX_FC_BIN"), fc);
    fs::permissions(fc, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    result r = run({fc, gfortran(), "-c", "src/p.F90", "-o", "p.o"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "src/secret.inc: Permission denied")) << r.err;
    EXPECT_FALSE(contains(r.err, "Error:")) << "the compiler ran: " << r.err;
    EXPECT_FALSE(fs::exists(box.work() + "/p.o"));
    EXPECT_TRUE(scratch_empty(box));
}

// ---- dependency rules ----

// A rule's targets as written, and its prerequisites and empty rules as
// names.
struct parsed_rule {
    // Kept with their quoting, so a difference in how -MQ quotes "t $2" shows up in the
    // comparison.
    std::string targets;
    std::vector<std::string> prerequisites;
    // Names of the rules without prerequisites that -MP adds, so that make does not stop when a
    // header is deleted.
    std::vector<std::string> phony;
};

std::string unquoted(const std::string &word)
{
    std::string name;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' && i + 1 < word.size() && (word[i + 1] == ' ' || word[i + 1] == '#')) ++i;
        else if (word[i] == '$' && i + 1 < word.size() && word[i + 1] == '$') ++i;
        name += word[i];
    }
    return name;
}

std::vector<std::string> words_of(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ' ') {
            word += "\\ ";
            ++i;
        } else if (text[i] == ' ' || text[i] == '\n' || text[i] == '\\') {
            // Separators often follow one another, as in a blank, a backslash and a newline; the
            // test keeps them from producing empty words.
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += text[i];
        }
    }
    // The last word may have no separator after it, as the caller cuts the text before the
    // newline.
    if (!word.empty()) words.push_back(word);
    return words;
}

// Reads the text of one rule. The first line, together with its continuation lines, gives the
// targets and prerequisites; the lines after it are taken as the empty rules of -MP.
parsed_rule parse_rule(const std::string &text)
{
    parsed_rule rule;
    size_t end = 0;
    while ((end = text.find('\n', end)) != std::string::npos && end > 0 && text[end - 1] == '\\') ++end;
    std::string first = text.substr(0, end);
    // A colon with a blank after it ends the targets, so one inside a name is passed over. If
    // there is no such colon, the last one on the line is used.
    size_t colon = first.find(": ");
    if (colon == std::string::npos) colon = first.rfind(':');
    rule.targets = first.substr(0, colon);
    for (const auto &w : words_of(first.substr(colon + 1))) rule.prerequisites.push_back(unquoted(w));
    for (size_t at = end + 1; at < text.size();) {
        size_t line_end = text.find('\n', at);
        std::string line = text.substr(at, line_end - at);
        // The last character of such a line is its colon, so "a.h:" gives a.h.
        if (!line.empty()) rule.phony.push_back(unquoted(line.substr(0, line.size() - 1)));
        at = line_end == std::string::npos ? text.size() : line_end + 1;
    }
    return rule;
}

// gfortran alone lists the source, the files it read and the modules; so
// does murex-fc, with the files murex expanded right after the source, in
// every file the compiler wrote a rule to, wherever the driver put it.
TEST(fc, dependency_rules_are_gfortrans_with_the_expanded_files)
{
    struct row {
        std::string name;
        std::vector<std::string> args;
        std::string rule_file;  // where the rule of src/u.F90 goes; "" is standard output
        bool from_stdin = false;  // src/u.F90 is standard input
    };
    const std::vector<row> rows = {
        {"-MD", {"-MD", "-c", "src/u.F90"}, "u.d"},
        {"-MD -o", {"-MD", "-c", "src/u.F90", "-o", "obj/u.o"}, "obj/u.d"},
        {"-MMD -MP", {"-MMD", "-MP", "-c", "src/u.F90"}, "u.d"},
        {"-MF -MT -MQ", {"-MD", "-MF", "deps/u.dep", "-MT", "t1", "-MQ", "t $2", "-c", "src/u.F90"}, "deps/u.dep"},
        {"-M", {"-M", "src/u.F90"}, ""},
        {"-MM -MP", {"-MM", "-MP", "src/u.F90"}, ""},
        {"-M -MF", {"-M", "-MF", "rule.d", "src/u.F90"}, "rule.d"},
        {"-E -o -MD, as CMake preprocesses", {"-E", "src/u.F90", "-o", "pp/u.i", "-MD"}, "pp/u.d"},
        {"-Wp,-MMD,F", {"-c", "src/u.F90", "-Wp,-MMD,deps/x.d"}, "deps/x.d"},
        {"-Wp,-MD,F with -o: no -MQ", {"-c", "src/u.F90", "-o", "obj/u.o", "-Wp,-MD,deps/x.d"}, "deps/x.d"},
        {"-Xpreprocessor pairs", {"-c", "src/u.F90", "-Xpreprocessor", "-MD", "-Xpreprocessor", "deps/x.d"},
         "deps/x.d"},
        {"compile and link, no -o: a-u.d", {"-MD", "src/u.F90"}, "a-u.d"},
        {"compile and link -o", {"-MD", "src/u.F90", "-o", "obj/prog"}, "obj/prog.d"},
        {"-fsyntax-only", {"-MD", "-fsyntax-only", "src/u.F90"}, "a-u.d"},
        {"-dumpbase", {"-MD", "-c", "-dumpbase", "y", "src/u.F90"}, "y.d"},
        {"-dumpdir", {"-MD", "-c", "-dumpdir", "deps/", "src/u.F90"}, "deps/u.d"},
        {"two sources, two files", {"-MD", "-c", "src/m.F90", "src/u.F90"}, "u.d"},
        {"two sources, one -MF: the last rule stays", {"-MD", "-MF", "deps/x.d", "-c", "src/m.F90", "src/u.F90"},
         "deps/x.d"},
        {"-MF -", {"-MD", "-MF", "-", "-c", "src/u.F90"}, "-"},
        {"-MF /dev/stdout", {"-MD", "-MF", "/dev/stdout", "-c", "src/u.F90"}, ""},
        {"standard input -MMD", {"-x", "f95-cpp-input", "-MMD", "-c", "-", "-o", "obj/u.o"}, "obj/u.d", true},
        // The driver's long spellings, whole and abbreviated as far as it takes them.
        {"--write-dependencies", {"--write-dependencies", "-c", "src/u.F90"}, "u.d"},
        {"--write-d", {"--write-d", "-c", "src/u.F90"}, "u.d"},
        {"--write-user-dep -MF", {"--write-user-dep", "-MF", "deps/u.dep", "-c", "src/u.F90"}, "deps/u.dep"},
        {"--dependencies", {"--dependencies", "src/u.F90"}, ""},
        {"--dep -MF", {"--dep", "-MF", "rule.d", "src/u.F90"}, "rule.d"},
        {"--user-dependencies", {"--us", "src/u.F90"}, ""},
        {"--prep --write-d --output", {"--prep", "--write-d", "src/u.F90", "--output", "pp/u.i"}, "pp/u.d"},
    };
    const std::vector<std::string> expanded = {"my inc/a b.inc", "my inc/h$.h"};
    const std::string source =
        "program u\n  use mm\n  include 'a b.inc'\n#include \"h$.h\"\n  print *, n, k\nend program u\n";
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> rules;
        std::vector<std::set<std::string>> made(2);
        for (int side = 0; side < 2; ++side) {
            sandbox box(preprocessor::none);
            box.write("src/m.F90", module_source);
            box.write("src/u.F90", source);
            box.write("my inc/a b.inc", "  integer, parameter :: n = 2\n");
            box.write("my inc/h$.h", "! nothing\n");
            for (const char *dir : {"obj", "deps", "pp"}) fs::create_directories(box.work() + "/" + dir);
            ASSERT_EQ(run_alone(box, {"-c", "src/m.F90"}).status, 0);
            std::set<std::string> before = files_below(box.work());
            std::vector<std::string> args = with({"-Imy inc"}, r.args);
            run_options options = in_work(box);
            options.while_running = end_if_endless;  // a rule read back from /dev/stdout never ends
            if (r.from_stdin) options.input = source;
            result got = side == 0 ? run(with({gfortran(), "-cpp"}, args), options) : run_fc(box, args, options);
            EXPECT_EQ(got.status, 0) << got.err;
            rules.push_back(r.rule_file.empty() ? got.out : read_file(box.work() + "/" + r.rule_file));
            for (const auto &name : files_below(box.work())) {
                if (before.count(name)) continue;
                made[side].insert(name);
                if (side == 1) {
                    EXPECT_FALSE(contains(read_file(box.work() + "/" + name), "murex-fc.")) << name;
                }
            }
            if (side == 1) {
                EXPECT_TRUE(scratch_empty(box));
                EXPECT_FALSE(contains(got.out, "murex-fc.")) << got.out;
            }
        }
        EXPECT_EQ(made[1], made[0]);
        parsed_rule alone = parse_rule(rules[0]), through = parse_rule(rules[1]);
        EXPECT_EQ(through.targets, alone.targets) << rules[1];
        // gfortran's own rule, which lists the included files where its
        // preprocessor met them: after the files it includes first itself.
        std::vector<std::string> expected;
        for (const auto &name : alone.prerequisites)
            if (std::find(expanded.begin(), expanded.end(), name) == expanded.end()) expected.push_back(name);
        auto at = std::find(expected.begin(), expected.end(), "mm.mod");
        expected.insert(at, expanded.begin(), expanded.end());
        EXPECT_EQ(through.prerequisites, expected) << rules[1];
        if (!alone.phony.empty()) {
            EXPECT_EQ(through.phony, std::vector<std::string>(expected.begin() + !r.from_stdin, expected.end()));
        }
    }
}

// What a reader of the FIFO at path gets until pid closes it or ends.
std::string read_fifo(const std::string &path, pid_t pid)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fd >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        poll(&ready, 1, 10);
        char block[4096];
        ssize_t n = read(fd, block, sizeof block);
        if (n > 0) {
            text.append(block, n);
        } else if ((n == 0 && !text.empty()) || has_ended(pid)) {
            break;  // the writer closed it
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (fd >= 0) close(fd);
    return text;
}

// Where namespaces are refused, a rule file that is no regular file gets
// the rewritten rule and is never read back: a device that never ends would
// keep murex-fc reading. Bounded in time and size, so that a fault fails the test rather than
// hangs it or fills a disk.
TEST(fc, a_rule_file_that_is_no_regular_file_is_written_never_read_back)
{
    if (!namespaces_can_be_refused()) GTEST_SKIP() << "cannot refuse mount namespaces to a run here";
    sandbox box(preprocessor::none);
    box.write("src/u.F90", "program u\n  include 'n.inc'\n  print *, n\nend program u\n");
    box.write("inc/n.inc", "  integer, parameter :: n = 2\n");
    struct row {
        std::string device;
        int status;
        std::string err;
    };
    // A rule lost on /dev/full fails the run, as murex's own -MF does;
    // gfortran alone says nothing of it.
    const std::vector<row> rows = {
        {"/dev/null", 0, ""},
        {"/dev/zero", 0, ""},
        {"/dev/urandom", 0, ""},
        {"/dev/full", 1, "murex-fc: cannot write the dependency file /dev/full: No space left on device\n"},
    };
    run_options options = in_work(box);
    options.max_file_size = 1 << 20;
    options.while_running = end_if_endless;
    for (const row &r : rows) {
        SCOPED_TRACE(r.device);
        result got = run_fc_refused({"-Iinc", "-MD", "-MF", r.device, "-c", "src/u.F90"}, options);
        EXPECT_EQ(got.status, r.status) << got.err;
        EXPECT_EQ(got.err, r.err);
        EXPECT_TRUE(fs::is_character_file(r.device));
        EXPECT_TRUE(scratch_empty(box));
    }
    std::string fifo = box.work() + "/rule.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string read_back;
    options.while_running = [&](pid_t pid) {
        read_back = read_fifo(fifo, pid);
        end_if_endless(pid);
    };
    result got = run_fc_refused({"-Iinc", "-MD", "-MF", "rule.fifo", "-c", "src/u.F90"}, options);
    EXPECT_EQ(got.status, 0) << got.err;
    std::vector<std::string> prerequisites = parse_rule(read_back).prerequisites;
    prerequisites.resize(std::min<size_t>(prerequisites.size(), 2));
    EXPECT_EQ(prerequisites, (std::vector<std::string>{"src/u.F90", "inc/n.inc"})) << read_back;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(scratch_empty(box));
}

// A rule murex-fc cannot write where namespaces are refused, here over the
// file-size limit as on a full disk, leaves no rule that names the copy: a file the compiler wrote for
// murex-fc keeps its old text, one it wrote in place is removed.
TEST(fc, a_rule_that_cannot_be_rewritten_never_names_the_copy)
{
    if (!namespaces_can_be_refused()) GTEST_SKIP() << "cannot refuse mount namespaces to a run here";
    sandbox box(preprocessor::none);
    // Each long name twice under -MP: the rewritten rule outgrows the limit,
    // the copy, the object and the compiler's own rule do not.
    const std::string dir = "inc/" + std::string(200, 'd');
    std::string program = "program u\n";
    for (int i = 0; i < 24; ++i) {
        box.write(dir + "/i" + std::to_string(i) + ".inc", "!\n");
        program += "  include 'i" + std::to_string(i) + ".inc'\n";
    }
    box.write("src/u.F90", program + "end program u\n");
    box.write("src/v.F90", "program v\nend program v\n");
    box.write("deps/x.d", "old\n");
    run_options options = in_work(box);
    options.max_file_size = 8000;
    options.while_running = end_if_endless;
    const std::vector<std::string> one_file = {"-I" + dir, "-MD", "-MP", "-MF", "deps/x.d", "-c", "src/u.F90"};
    result one = run_fc_refused(one_file, options);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, "murex-fc: cannot write the dependency file deps/x.d: File too large\n");
    EXPECT_EQ(read_file(box.work() + "/deps/x.d"), "old\n");
    EXPECT_EQ(files_below(box.work() + "/deps"), std::set<std::string>{"x.d"});

    result two = run_fc_refused({"-I" + dir, "-MD", "-MP", "-c", "src/v.F90", "src/u.F90"}, options);
    EXPECT_EQ(two.status, 1);
    EXPECT_TRUE(contains(two.err, "murex-fc: cannot write the dependency file u.d: File too large\n")) << two.err;
    EXPECT_TRUE(!fs::exists(box.work() + "/u.d") || fs::is_empty(box.work() + "/u.d"));
    EXPECT_TRUE(fs::exists(box.work() + "/u.o"));
    EXPECT_EQ(parse_rule(read_file(box.work() + "/v.d")).prerequisites.at(0), "src/v.F90");
    EXPECT_TRUE(scratch_empty(box));

    // Without the limit the same command writes the rule.
    result unbounded = run_fc_refused(one_file, in_work(box));
    EXPECT_EQ(unbounded.status, 0) << unbounded.err;
    EXPECT_EQ(parse_rule(read_file(box.work() + "/deps/x.d")).prerequisites.at(1), dir + "/i0.inc");
}

// ---- objects ----

std::string section(const sandbox &box, const std::string &object, const std::string &name)
{
    // The section's name goes into the file name, as in alone.o.text.bin, so sections of different
    // objects do not overwrite each other.
    std::string out = box.work() + "/" + object + name + ".bin";
    run({built("OBJCOPY_BIN"), "-O", "binary", "--only-section=" + name, box.work() + "/" + object, out}, in_work(box));
    return read_file(out);
}

std::string readelf(const sandbox &box, const std::string &what, const std::string &object)
{
    return run({built("READELF_BIN"), what, object}, in_work(box)).out;
}

TEST(fc, objects_equal_those_of_gfortran_alone_where_no_macro_is_needed)
{
    sandbox box(preprocessor::none);
    box.write("m.F90", "module m\n  implicit none\ncontains\n  subroutine s(x)\n    real, intent(inout) :: x\n"
                       "    include 'body.inc'\n  end subroutine s\nend module m\n");
    box.write("body.inc", "    x = x * 3\n    if (x > 5) print *, 'big'\n");
    const std::vector<std::vector<std::string>> flag_sets = {{"-O2"}, {"-g"}, {"-g", "-O1", "-fopenmp", "-fPIC"}};
    for (const auto &flags : flag_sets) {
        SCOPED_TRACE(flags.size() == 1 ? flags[0] : "-g -O1 -fopenmp -fPIC");
        ASSERT_EQ(run_alone(box, with(flags, {"-c", "m.F90", "-o", "m.o"})).status, 0);
        // Both files are read into memory now, because the next run writes to the same names. The
        // same names on both sides also keep the output path from being a reason for a difference.
        std::string alone = read_file(box.work() + "/m.o"), module = read_file(box.work() + "/m.mod");
        result r = run_fc(box, with(flags, {"-c", "m.F90", "-o", "m.o"}));
        ASSERT_EQ(r.status, 0) << r.err;
        // Compared inside EXPECT_TRUE so that a failure prints a short message and not two binary
        // files.
        EXPECT_TRUE(read_file(box.work() + "/m.o") == alone) << "the objects differ";
        EXPECT_TRUE(read_file(box.work() + "/m.mod") == module) << "the module files differ";
    }

    // From a source folder, code, symbols and the unit's name are the
    // same; the included file is named by its path (src/body.inc), where
    // gfortran alone gives the name as written.
    box.write("src/m.F90", read_file(box.work() + "/m.F90"));
    box.write("src/body.inc", read_file(box.work() + "/body.inc"));
    ASSERT_EQ(run_alone(box, {"-g", "-c", "src/m.F90", "-o", "alone.o"}).status, 0);
    ASSERT_EQ(run_fc(box, {"-g", "-c", "src/m.F90", "-o", "through.o"}).status, 0);
    EXPECT_TRUE(section(box, "alone.o", ".text") == section(box, "through.o", ".text"));
    auto symbols = [&](const std::string &object) {
        std::string table = readelf(box, "--syms", box.work() + "/" + object);
        return table.substr(table.find('\n'));  // the first line names the file
    };
    EXPECT_EQ(symbols("alone.o"), symbols("through.o"));
    std::string info = readelf(box, "--debug-dump=info", box.work() + "/through.o");
    // The compile unit is the first entry in the debug information, so the first DW_AT_name is its
    // name. Cutting at the end of that line keeps later names from satisfying the check.
    std::string unit_name = info.substr(info.find("DW_AT_name"));
    EXPECT_TRUE(contains(unit_name.substr(0, unit_name.find('\n')), ": src/m.F90")) << info.substr(0, 600);
    EXPECT_FALSE(contains(read_file(box.work() + "/through.o"), "murex-fc."));
}

TEST(fc, two_trees_in_two_folders_give_the_same_objects)
{
    std::vector<std::string> objects;
    for (int i = 0; i < 2; ++i) {
        sandbox box(preprocessor::none);
        box.write("src/m.F90", module_source);
        result r = run_fc(box, {"-O2", "-c", "src/m.F90"});
        ASSERT_EQ(r.status, 0) << r.err;
        // Read before the sandbox goes out of scope. Each pass has another folder, so equal bytes
        // mean that neither the folder nor the temporary copy's path got into the object.
        objects.push_back(read_file(box.work() + "/m.o"));
    }
    EXPECT_TRUE(objects[0] == objects[1]);
}

// ---- the copies' names ----

// Everything a command leaves: its status, what it wrote to standard
// output and error, and each file it made below work/, which it takes away
// again, so that the next command starts from the same tree.
struct outcome {
    int status;
    std::string out, err;
    std::map<std::string, std::string> files;
};

outcome take_outcome(const sandbox &box, const result &r, const std::set<std::string> &before)
{
    outcome o{r.status, r.out, r.err, {}};
    for (const auto &name : files_below(box.work())) {
        if (before.count(name)) continue;
        o.files[name] = read_file(box.work() + "/" + name);
        fs::remove(box.work() + "/" + name);
    }
    return o;
}

// A source's name and time are what gfortran alone would compile in; the
// copy must not show through. (An included file beside a source in another
// folder is named by its path, not as gfortran names it.)
void write_named_sources(const sandbox &box)
{
    const std::string names =
        "program b\n  print *, __FILE__, __BASE_FILE__\n  print *, __TIMESTAMP__, __LINE__\nend program b\n";
    box.write("b.F90", "program b\n  include 'body.inc'\n  print *, __FILE__, __BASE_FILE__, __TIMESTAMP__\nend\n");
    box.write("body.inc", "  print *, 'body'\n");
    box.write("src/b.F90", names);
    box.write("src/plain.F90", "program plain\n  print *, __BASE_FILE__, __TIMESTAMP__\nend program plain\n");
    box.write("v=2/t.F90", names);
    box.write(box.root() + "/up/t.F90", names);
    box.write("nl\ndir/t.F90", "program t\n  print *, __BASE_FILE__\nend program t\n");
    box.write("src/" + std::string(244, 'n') + ".F90", "program long\nend program long\n");
    box.write("p.src", "program s\n  print *, __BASE_FILE__\nend program s\n");
    box.write("out/.keep", "");
    for (const char *name : {"b.F90", "src/b.F90", "src/plain.F90", "v=2/t.F90"})
        fs::last_write_time(box.work() + "/" + name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
}

// Beside gfortran alone, on the same tree and command: every output the
// same, the objects byte for byte, and no name of murex-fc's folder in any
// of them.
TEST(fc, no_output_names_the_copy_and_each_is_gfortrans)
{
    sandbox box(preprocessor::none);
    write_named_sources(box);
    const std::string up = box.root() + "/up/t.F90";
    struct row {
        std::vector<std::string> args;
        std::string shell = "";  // run through sh -c 'SHELL; exec "$@"'
        bool as_alone = true;    // false: compared with gfortran alone only for the status
    };
    const std::vector<row> rows = {
        {{"-c", "b.F90"}},
        {{"-g", "-c", "b.F90", "-o", "out/b.o"}},
        {{"-g", "-O1", "-c", box.work() + "/src/b.F90"}},
        {{"-g", "-c", "../up/t.F90"}},
        {{"-g", "-c", up, "-ffile-prefix-map=" + box.root() + "/=/R/"}},
        // The compiler splits a map at its last '='.
        {{"-g", "-c", "v=2/t.F90"}},
        {{"-g", "-c", "v=2/t.F90", "-ffile-prefix-map=v=2/=NEW/"}},
        {{"-g", "-c", "v=2/t.F90", "-fdebug-prefix-map=v=N", "-ffile-prefix-map=" + box.work() + "=/W"}},
        {{"-g", "-c", "v=2/t.F90", "-ffile-prefix-map=nowhere=x"}},
        {{"-E", "src/b.F90"}},
        {{"-E", "-dD", "src/plain.F90"}},
        {{"-E", "-dM", "src/plain.F90"}},
        {{"-E", "src/b.F90", "-o", "b.i"}},
        {{"-E", "src/b.F90", "-o", "x.i", "-o", "y.i"}},
        {{"-E", "-o", "x.i", "src/b.F90", "-ox.i"}},
        {{"-E", "src/b.F90", "-o", "-"}},
        {{"-E", "-M", "src/b.F90"}},
        {{"-E", "-M", "src/b.F90", "-o", "b.i"}},
        {{"-E", "-MM", "-MF", "b.d", "src/b.F90"}},
        {{"-E", "-MD", "src/plain.F90", "-o", "-"}},
        {{"-c", "-MD", "nl\ndir/t.F90"}},
        {{"-M", "nl\ndir/t.F90"}},
        {{"-pedantic", "-c", "src/" + std::string(244, 'n') + ".F90"}},
        {{"-c", "src/plain.F90"}, "ulimit -n 5"},
        {{"-c", "b.F90"}, "ulimit -n 5"},  // a source and its include open, as the compiler has them
        {{"-g", "-c", "src/b.F90"}, "exec 3</dev/null 4</dev/null"},
        // Under a limit this low the copies go by their folder's own name.
        {{"-c", "-MD", "src/plain.F90"}, "ulimit -n 40; TMPDIR=\"$TMPDIR/new\nline\"; mkdir -p \"$TMPDIR\"; export TMPDIR"},
        // Named as gfortran names the copy, though in no temporary name.
        {{"-Wall", "-c", "-x", "f95-cpp-input", "p.src"}, "", false},
    };
    const std::set<std::string> before = files_below(box.work());
    for (const row &r : rows) {
        std::string line = r.shell;
        for (const auto &a : r.args) line += " " + a;
        SCOPED_TRACE(line);
        auto through_shell = [&](std::vector<std::string> command) {
            if (r.shell.empty()) return command;
            return with({"/bin/sh", "-c", r.shell + "; exec \"$@\"", "sh"}, command);
        };
        outcome alone = take_outcome(box, run(through_shell(with({gfortran(), "-cpp"}, r.args)), in_work(box)), before);
        outcome through = take_outcome(
            box, run(through_shell(with({built("MUREX_FC_BIN"), gfortran()}, r.args)), in_work(box)), before);
        EXPECT_EQ(through.status, alone.status) << through.err;
        std::string everything = through.out + through.err;
        for (const auto &[name, content] : through.files) everything += name + content;
        EXPECT_FALSE(contains(everything, "murex-fc.")) << through.out << through.err;
        if (!r.as_alone) continue;
        EXPECT_EQ(through.err, alone.err);
        EXPECT_TRUE(difference(alone.out, through.out).empty()) << difference(alone.out, through.out);
        std::set<std::string> alone_names, through_names;
        for (const auto &file : alone.files) alone_names.insert(file.first);
        for (const auto &file : through.files) through_names.insert(file.first);
        EXPECT_EQ(through_names, alone_names);
        for (const auto &[name, content] : alone.files) {
            if (through.files.count(name)) {
                EXPECT_TRUE(through.files[name] == content) << name << " differs";
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(scratch(box) + "/new\nline"));
    fs::remove(scratch(box) + "/new\nline");
    EXPECT_TRUE(scratch_empty(box)) << *fs::directory_iterator(scratch(box));
}

// A trailing option that waits for a word: gfortran's own message and
// status, whatever the option, and nothing compiled.
TEST(fc, a_last_option_without_its_word_fails_as_with_gfortran_alone)
{
    sandbox box(preprocessor::none);
    box.write("p.F90", "program p\nend program p\n");
    run_options options = in_work(box);
    for (const char *option :
         {"-J", "-I", "-MT", "-MQ", "-MF", "-x", "-include", "-imacros", "-L", "-l", "-isystem", "-iquote",
          "-idirafter", "-B", "-dumpbase", "-dumpdir", "-o", "--output", "-D", "-U", "-A", "-Xlinker",
          "-Xpreprocessor", "-fintrinsic-modules-path", "--param", "--print-file-name", "--for-assembler"}) {
        for (bool with_map : {false, true}) {
            std::vector<std::string> args = {"-g", "-c", "p.F90", option};
            if (with_map) args.insert(args.begin(), "-ffile-prefix-map=/nowhere=/x");
            SCOPED_TRACE(std::string(option) + (with_map ? " after a map" : ""));
            result alone = run(with({gfortran(), "-cpp"}, args), options);
            result through = run_fc(box, args, options);
            EXPECT_EQ(through.status, alone.status);
            EXPECT_NE(through.status, 0);
            EXPECT_EQ(through.err, alone.err);
            EXPECT_FALSE(fs::exists(box.work() + "/p.o"));
        }
    }
    EXPECT_TRUE(scratch_empty(box));
}

// gfortran compiles the name of the file it reads into a failed
// ALLOCATE's message, where no option reaches. The copy stands in the
// source's place, so the object is gfortran's own; where namespaces are
// refused, the copy's name is the same in every run and names no folder of
// murex-fc's.
TEST(fc, objects_equal_gfortran_alones_and_two_compiles_give_the_same)
{
    sandbox box(preprocessor::none);
    box.write("src/a.F90", "program a\n  real, allocatable :: x(:)\n  include 'n.inc'\n  allocate(x(n))\n"
                           "  print *, size(x), __BASE_FILE__\nend program a\n");
    box.write("src/n.inc", "  integer, parameter :: n = 4\n");
    const bool refusable = namespaces_can_be_refused();
    for (const std::vector<std::string> &flags : {std::vector<std::string>{"-O2"}, {"-g", "-fcheck=all"}}) {
        SCOPED_TRACE(flags.back());
        ASSERT_EQ(run_alone(box, with(with({"-cpp"}, flags), {"-c", "src/a.F90", "-o", "alone.o"})).status, 0);
        const std::string alone = read_file(box.work() + "/alone.o");
        for (bool refused : {false, true}) {
            if (refused && !refusable) continue;
            SCOPED_TRACE(refused ? "no namespaces" : "bound");
            std::vector<std::string> objects;
            for (const char *shell : {"", "exec 3</dev/null 5</dev/null; "}) {
                std::string object = "a" + std::to_string(objects.size()) + ".o";
                std::vector<std::string> command = with(with({"/bin/sh", "-c", std::string(shell) + "exec \"$@\"", "sh",
                                                              built("MUREX_FC_BIN"), gfortran()},
                                                             flags),
                                                        {"-c", "src/a.F90", "-o", object});
                result r = run(refused ? without_namespaces(command) : command, in_work(box));
                ASSERT_EQ(r.status, 0) << r.err;
                objects.push_back(read_file(box.work() + "/" + object));
                EXPECT_FALSE(contains(objects.back(), "murex-fc.")) << object;
                EXPECT_FALSE(contains(objects.back(), scratch(box))) << object;
            }
            EXPECT_TRUE(objects[0] == objects[1]) << "the objects differ";
            // Under -g, gfortran alone names src/n.inc as written, in the
            // working folder; murex names it where it found it.
            if (!refused && flags.size() == 1) {
                EXPECT_TRUE(objects[0] == alone) << "the object differs from gfortran's";
            }
        }
    }
    EXPECT_TRUE(scratch_empty(box));
}

// The reason for murex-fc: a macro inside an INCLUDEd file, with exactly
// the compiler's macros for the options given.
TEST(fc, macros_reach_into_included_files_where_gfortran_alone_fails)
{
    sandbox box(preprocessor::none);
    box.write("src/p.F",
              "      PROGRAM P\n      INCLUDE 'size.inc'\n      PRINT '(I0,1X,A)', NSIZE, MODE\n      END\n");
    box.write("inc/size.inc",
              "      INTEGER NSIZE\n      CHARACTER(*) MODE\n      PARAMETER (NSIZE = SCALE)\n"
              "#if defined __OPTIMIZE__ && defined _OPENMP && defined __PIC__\n"
              "      PARAMETER (MODE = 'optimized-openmp-pic')\n#else\n      PARAMETER (MODE = 'plain')\n#endif\n");
    // gfortran does not run the preprocessor over a file brought in by INCLUDE, so SCALE stays an
    // undefined name there. Its message gives the name in lower case.
    result alone = run_alone(box, {"-DSCALE=7", "-Iinc", "src/p.F", "-o", "alone"});
    EXPECT_NE(alone.status, 0);
    EXPECT_TRUE(contains(alone.err, "scale")) << alone.err;
    for (bool optimized : {false, true}) {
        std::vector<std::string> args = {"-DSCALE=7", "-Iinc", "src/p.F", "-o", "p"};
        // The first three options define __OPTIMIZE__, _OPENMP and __PIC__, which size.inc tests
        // together. The last two turn warnings into errors, so expanded text that draws a warning
        // fails the run.
        if (optimized) args.insert(args.begin(), {"-O2", "-fopenmp", "-fPIC", "-Werror", "-pedantic-errors"});
        result r = run_fc(box, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(run({box.work() + "/p"}, in_work(box)).out, optimized ? "7 optimized-openmp-pic\n" : "7 plain\n");
    }
}

// ---- what reaches the compiler untouched ----

TEST(fc, c_sources_link_only_runs_and_queries_pass_untouched)
{
    sandbox box(preprocessor::none);
    box.write("c.c", "#include \"v.h\"\nint value(void) { return V; }\n");
    box.write("v.h", "#define V 4\n");
    box.write("m.F90", "program m\n  interface\n    integer(4) function value() bind(c)\n    end function\n"
                       "  end interface\n  print '(I0)', value()\nend program m\n");
    ASSERT_EQ(run_alone(box, {"-O2", "-c", "c.c", "-o", "alone.o"}).status, 0);
    ASSERT_EQ(run_fc(box, {"-O2", "-c", "c.c"}).status, 0);
    EXPECT_TRUE(read_file(box.work() + "/c.o") == read_file(box.work() + "/alone.o"));
    ASSERT_EQ(run_alone(box, {"-c", "m.F90"}).status, 0);
    // No source is on this command line, only the object gfortran alone made from m.F90 and the
    // one made through murex-fc from c.c. The program prints 4, the value of V in v.h.
    result linked = run_fc(box, {"m.o", "c.o", "-o", "prog"});
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_EQ(run({box.work() + "/prog"}, in_work(box)).out, "4\n");
    const std::vector<std::vector<std::string>> queries = {
        {"--version"}, {"-dumpversion"}, {"-print-file-name=libgfortran.so"}};
    for (const auto &query : queries) {
        SCOPED_TRACE(query[0]);
        result alone = run_alone(box, query), through = run_fc(box, query);
        EXPECT_EQ(through.out, alone.out);
        EXPECT_EQ(through.status, alone.status);
    }
}

// ---- the compiler's name ----

// The compiler sees itself by the name the user gave, as when it runs
// alone: its driver's COLLECT_GCC, which its children read, says so.
TEST(fc, the_compiler_runs_by_the_name_the_user_gave)
{
    sandbox box(preprocessor::none);
    box.write("p.F90", "program p\nend program p\n");
    box.write("q.f90", "program q\nend program q\n");
    std::string real_dir = fs::path(gfortran()).parent_path().string();
    run_options options = in_work(box, {"PATH=" + real_dir + ":/usr/bin:/bin"});
    auto collect_gcc = [](const std::string &err) {
        std::size_t at = err.find("COLLECT_GCC=");
        return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
    };
    for (const char *source : {"p.F90", "q.f90"}) {
        SCOPED_TRACE(source);
        std::string name = fs::path(gfortran()).filename().string();
        result alone = run({"/bin/sh", "-c", name + " -v -c " + source}, options);
        result through = run({built("MUREX_FC_BIN"), name, "-v", "-c", source}, options);
        EXPECT_EQ(collect_gcc(through.err), collect_gcc(alone.err));
        EXPECT_EQ(collect_gcc(through.err), "COLLECT_GCC=" + name);
    }
}

TEST(fc, a_link_named_after_the_compiler_runs_it_from_path_never_itself)
{
    sandbox box(preprocessor::none);
    box.write("p.F90", "program p\n  print '(I0)', VALUE\nend program p\n");
    std::string links = box.root() + "/links", real_dir = fs::path(gfortran()).parent_path().string();
    fs::create_directories(links);
    fs::create_symlink(built("MUREX_FC_BIN"), links + "/murex-gfortran");
    // A link that would start murex-fc again is passed over.
    fs::create_symlink(built("MUREX_FC_BIN"), links + "/gfortran");
    // The links directory comes first on PATH, so a plain search for gfortran would find the link
    // to murex-fc before the real compiler in real_dir.
    run_options options = in_work(box, {"PATH=" + links + ":" + real_dir + ":/usr/bin:/bin"});
    // No compiler is named among the arguments here; it comes from the name of the link. The
    // program printing 5 shows that the real compiler ran with -DVALUE=5.
    result r = run({links + "/murex-gfortran", "-DVALUE=5", "p.F90", "-o", "p"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({box.work() + "/p"}, options).out, "5\n");
}

// ---- signals ----

TEST(fc, a_signal_ends_the_compiler_and_leaves_no_copy_behind)
{
    struct row {
        std::vector<std::string> args;
        int signal;
    };
    // murex-fc passes the signal on, removes the copies once the compiler
    // has ended, and ends by the same signal.
    for (const row &r : std::vector<row>{{{"-c"}, SIGTERM}, {{"-c"}, SIGINT}, {{"-MD", "-c"}, SIGHUP}}) {
        SCOPED_TRACE("signal " + std::to_string(r.signal));
        sandbox box(preprocessor::none);
        box.write("p.F90", "program p\nend program p\n");
        // A compiler that would not end by itself: only the signal passed
        // on ends it. It says its pid once it runs. Named so, it is read as
        // gfortran and never asked what it is.
        box.write(box.root() + "/gfortran-slow",
                  "#!/bin/sh\necho $$ > started.part && mv started.part started\nexec sleep 1000\n");
        fs::permissions(box.root() + "/gfortran-slow", fs::perms::owner_all);
        run_options options = in_work(box);
        const std::string started = box.work() + "/started";
        int signal = r.signal;
        options.while_running = [started, signal](pid_t pid) {
            while (!fs::exists(started) && !has_ended(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill(pid, signal);
            end_if_endless(pid);
        };
        std::vector<std::string> argv = with({built("MUREX_FC_BIN"), box.root() + "/gfortran-slow"}, r.args);
        argv.push_back("p.F90");
        result got = run(argv, options);
        EXPECT_EQ(got.signal, r.signal);
        // murex-fc ended only once the compiler had.
        pid_t compiler = std::stoi(read_file(started));
        EXPECT_NE(kill(compiler, 0), 0);
        if (kill(compiler, 0) == 0) kill(compiler, SIGKILL);
        EXPECT_TRUE(scratch_empty(box));
    }
}

}  // namespace
