// Runs the built program in a fresh directory and compares bytes: standard output, the
// exit status and the files.
#include "files.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "program_command.hpp"
#include "program_texts.hpp"
#include "sample_texts.hpp"
#include "table_rows.hpp"
#include "wine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The program under test: the one built here, or fendix.exe run by Wine in a prefix of
// the tests' own.
#ifdef FENDIX_WINE
constexpr bool windows_program = true;
const std::string hold_file_program = FENDIX_HOLD_FILE;
#else
constexpr bool windows_program = false;
const std::string hold_file_program;
#endif

const std::string seven_bit_text = "Gr{~}e aus M}nchen,\r\n[rger \\l ]bel\x1A\0\xFF@\n"s;
const std::string ibm_text = "Gr\x84\xE1\x81"
                             "e aus M\x81nchen,\r\n\x8Erger \x99l \x9A"
                             "bel\x1A\0\xFF@\n"s;

std::string text_of_size(std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += seven_bit_text;
    }
    text.resize(size);
    return text;
}

// Standard error is written in text mode, which on Windows ends a line with CR LF, as the
// console ends every other.
std::string with_line_ends(const std::string& lines) {
    std::string ended;
    for (const char c : lines) {
        ended += windows_program && c == '\n' ? "\r\n" : std::string(1, c);
    }
    return ended;
}

class EndToEnd : public ::testing::Test {
protected:
    ~EndToEnd() override { fs::remove_all(directory); }

    void write(const std::string& name, const std::string& bytes) {
        write_file(directory / name, bytes);
    }
    std::string read(const std::string& name) { return read_file(directory / name); }
    fs::perms mode(const std::string& name) { return fs::status(directory / name).permissions(); }
    std::vector<std::string> names() { return sorted_names(directory); }
    void clear() {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            fs::remove_all(entry.path());
        }
    }
    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) {
        if (!windows_program) {
            return run_program_under_test(args, directory, options);
        }
        options.file_size_signal_ignored = true;
        RunResult result = run_windows(program_command(args), options);
        result.output = lines_of_console(result.output);
        return result;
    }

    // Runs a Windows program, such as Wine's attrib, in the directory.
    RunResult run_windows(const std::vector<std::string>& command, RunOptions options = {}) {
        if (!options.error_file) {
            options.error_file = "/dev/null";
        }
        return run_program(windows_launcher, under_wine(command), directory, options);
    }

    fs::path directory = make_scratch_directory();
};

TEST_F(EndToEnd, ShowsTheUsageTextAndTouchesNothing) {
    const std::vector<std::vector<std::string>> calls = {
        {}, {"-h"}, {"H"}, {"-"}, {""}, {"-h", "*.TXT"}, {"h-", "-d", "*.TXT"}, {"-h", "--help"},
    };
    write("A.TXT", seven_bit_text);
    write("B.TXT", seven_bit_text);
    for (const auto& args : calls) {
        const RunResult result = run(args);
        EXPECT_EQ(result.output, usage) << args.size() << " args";
        EXPECT_EQ(result.status, 2);
    }
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(read("B.TXT"), seven_bit_text);
}

TEST_F(EndToEnd, ConvertsTheMatchingOrdinaryFilesInByteOrder) {
    write("b.txt", seven_bit_text);
    write("A.TXT", seven_bit_text);
    write("C.DOC", seven_bit_text);
    fs::create_directory(directory / "dir.txt");

    const RunResult result = run({"*.txt"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok) + status_line("b.txt", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(read("b.txt"), ibm_text);
    EXPECT_EQ(read("C.DOC"), seven_bit_text);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "C.DOC", "b.txt", "dir.txt"}));
}

TEST_F(EndToEnd, HiddenFilesLinksAndFifosAreNeverFound) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's own kinds of names";
    }
    write("A.TXT", seven_bit_text);
    write("C.DOC", seven_bit_text);
    write(".hidden.txt", seven_bit_text);
    fs::create_symlink("C.DOC", directory / "link.txt");
    make_fifo(directory / "fifo.txt");

    const RunResult result = run({"*.txt"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("C.DOC"), seven_bit_text);
    EXPECT_EQ(read(".hidden.txt"), seven_bit_text);
    EXPECT_TRUE(fs::is_symlink(directory / "link.txt"));

    // Named exactly, each is passed over as that entry, saying what it is, and not taken for
    // a pattern that finds the file beside it whose name differs in case only.
    const std::vector<std::string> beside = {"LINK.TXT", "FIFO.TXT", ".HIDDEN.TXT", "DIR.TXT"};
    for (const std::string& name : beside) {
        write(name, seven_bit_text);
    }
    fs::create_directory(directory / "dir.txt");
    // A.TXT, converted above, would now be refused: it is 7-bit once more.
    write("A.TXT", seven_bit_text);
    const RunResult named =
        run({"link.txt", "fifo.txt", ".hidden.txt", "dir.txt", ".", "..", "A.TXT"});
    EXPECT_EQ(named.output, to_ibm_header + status_line("link.txt", passed_over_link) +
                                status_line("fifo.txt", passed_over_fifo) +
                                status_line(".hidden.txt", passed_over_hidden) +
                                status_line("dir.txt", passed_over_directory) +
                                status_line(".", passed_over_directory) +
                                status_line("..", passed_over_directory) +
                                status_line("A.TXT", ok));
    EXPECT_EQ(named.status, 0);
    for (const std::string& name : beside) {
        EXPECT_EQ(read(name), seven_bit_text) << name;
    }
}

// Wine shows a symbolic link to a file as the file; it must not be replaced by a copy,
// not even when it leads to a name that differs in case only.
TEST_F(EndToEnd, LinkThatWineShowsAsAFileIsNeverReplaced) {
    if (!windows_program) {
        GTEST_SKIP() << "Wine's view of Linux's links";
    }
    write("A.TXT", seven_bit_text);
    fs::create_symlink("A.TXT", directory / "a.txt");
    const RunResult result = run({"*.TXT"});
    EXPECT_EQ(result.output,
              to_ibm_header + status_line("A.TXT", ok) + status_line("a.txt", open_error("a.txt")));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_TRUE(fs::is_symlink(directory / "a.txt"));
}

TEST_F(EndToEnd, HiddenAndSystemFilesAreNeverFound) {
    if (!windows_program) {
        GTEST_SKIP() << "Windows' attributes";
    }
    for (const std::string name : {"A.TXT", "HIDDEN.TXT", "SYSTEM.TXT", "BOTH.TXT"}) {
        write(name, seven_bit_text);
    }
    ASSERT_EQ(run_windows({"attrib", "+h", "HIDDEN.TXT"}).status, 0);
    ASSERT_EQ(run_windows({"attrib", "+s", "SYSTEM.TXT"}).status, 0);
    ASSERT_EQ(run_windows({"attrib", "+h", "+s", "BOTH.TXT"}).status, 0);

    const RunResult result = run({"*.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    for (const std::string name : {"HIDDEN.TXT", "SYSTEM.TXT", "BOTH.TXT"}) {
        EXPECT_EQ(read(name), seven_bit_text) << name;
    }
}

// Options stand where a Linux user puts them; one that fendix does not know, or a command
// line without a pattern, ends the run before anything is touched: the usage text after a
// line naming what was wrong, status 2.
TEST_F(EndToEnd, OptionsCountWhereverTheyStandAndUnknownOnesTouchNothing) {
    struct Row {
        std::string what;
        std::vector<std::string> args;
        std::string output; // after the header of `back`, unless it begins with the usage
        int status;
        bool back = false; // converts IBM letters back; such files start with them
        bool converted = false;
    };
    const std::string brief_ok = status_line("BRIEF.TXT", ok);
    const std::vector<Row> rows = {
        {.what = "--dry-run",
         .args = {"--dry-run", "BRIEF.TXT"},
         .output = unknown_option("--dry-run") + usage,
         .status = 2},
        {.what = "-n",
         .args = {"-n", "BRIEF.TXT"},
         .output = unknown_option("-n") + usage,
         .status = 2},
        {.what = "an unknown long option after the names",
         .args = {"BRIEF.TXT", "LATE.TXT", "--fast"},
         .output = unknown_option("--fast") + usage,
         .status = 2},
        {.what = "an unknown letter grouped with -d",
         .args = {"-dn", "BRIEF.TXT"},
         .output = unknown_option("-n") + usage,
         .status = 2},
        {.what = "an unknown option after --help's place",
         .args = {"BRIEF.TXT", "-x", "--help"},
         .output = unknown_option("-x") + usage,
         .status = 2},
        {.what = "options and no pattern",
         .args = {"-v", "--to-7bit"},
         .output = no_pattern + usage,
         .status = 2},
        {.what = "-d after the name",
         .args = {"BRIEF.TXT", "-d"},
         .output = brief_ok,
         .status = 0,
         .back = true,
         .converted = true},
        {.what = "the long form of -d",
         .args = {"--to-7bit", "BRIEF.TXT"},
         .output = brief_ok,
         .status = 0,
         .back = true,
         .converted = true},
        {.what = "-d grouped with -v",
         .args = {"-vd", "BRIEF.TXT"},
         .output = brief_ok,
         .status = 0,
         .back = true,
         .converted = true},
        {.what = "-v changes nothing on standard output",
         .args = {"-v", "BRIEF.TXT"},
         .output = brief_ok,
         .status = 0,
         .back = false,
         .converted = true},
        {.what = "--help after the names",
         .args = {"BRIEF.TXT", "--help"},
         .output = help_text,
         .status = 0},
        {.what = "-- before a name that begins with -",
         .args = {"--", "-x.txt", "BRIEF.TXT"},
         .output = status_line("-x.txt", ok) + brief_ok,
         .status = 0,
         .back = false,
         .converted = true},
        {.what = "-d and -- before a name that begins with -",
         .args = {"-d", "--", "-x.txt"},
         .output = status_line("-x.txt", ok),
         .status = 0,
         .back = true},
        {.what = "-- before a missing name that begins with -",
         .args = {"--", "-y.txt", "BRIEF.TXT"},
         .output = status_line("-y.txt", not_found + run_ended),
         .status = 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clear();
        const std::string& before = row.back ? ibm_text : seven_bit_text;
        const std::string& after = row.back ? seven_bit_text : ibm_text;
        write("BRIEF.TXT", before);
        write("-x.txt", before);
        const RunResult result = run(row.args);
        const bool usage_shown = row.status == 2 || row.output == help_text;
        EXPECT_EQ(result.output,
                  usage_shown ? row.output
                              : (row.back ? to_seven_bit_header : to_ibm_header) + row.output);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(read("BRIEF.TXT"), row.converted ? after : before);
        EXPECT_EQ(names(), (std::vector<std::string>{"-x.txt", "BRIEF.TXT"}));
    }
}

TEST_F(EndToEnd, DirectionSwitchConvertsIbmLettersBack) {
    for (const std::string flag : {"-d", "D", "-D", "d-D"}) {
        write("A.TXT", ibm_text);
        const RunResult result = run({flag, "*.TXT"});
        EXPECT_EQ(result.output, to_seven_bit_header + status_line("A.TXT", ok)) << flag;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read("A.TXT"), seven_bit_text) << flag;
    }
}

// Asked for by name and alone, help is no mistake: it goes to standard output with status 0.
TEST_F(EndToEnd, HelpAndVersionAskedForAloneEndTheRunDone) {
    write("--help", seven_bit_text);
    const RunResult help = run({"--help"});
    EXPECT_EQ(help.output, help_text);
    EXPECT_EQ(help.status, 0);
    const RunResult version = run({"--version"});
    EXPECT_EQ(version.output, "fendix " FENDIX_VERSION "\n"
                              "Copyright (c) 2026 the fendix developers\n"
                              "MIT License\n");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(read("--help"), seven_bit_text);
    EXPECT_EQ(run({"--help"}, {.output_file = "/dev/full"}).status, 3);

    const RunResult named = run({"./--help"});
    EXPECT_EQ(named.output, to_ibm_header + status_line("./--help", ok));
    EXPECT_EQ(read("--help"), ibm_text);
}

// What a shell hands over for an unquoted pattern, and what find -exec and xargs do: each
// name an argument of its own.
// An argument that names an entry exactly is that entry; only one that names nothing is a
// pattern.
TEST_F(EndToEnd, EveryArgumentAfterTheSwitchNamesAFileOrIsAPattern) {
    struct Line {
        std::string shown;
        std::string rest;
    };
    struct Case {
        std::string what;
        bool back; // converts IBM letters back, files start with them
        std::vector<std::string> files;
        std::vector<std::string> args;
        std::vector<Line> lines;
        int status;
        std::vector<std::string> converted;
        // Windows names hold neither "?" nor "*".
        bool linux_names = false;
    };
    const std::vector<Case> cases = {
        {.what = "find -name 'x\\?.TXT' -exec fendix {} +",
         .back = false,
         .files = {"x?.TXT", "x.TXT", "xy.TXT"},
         .args = {"./x?.TXT"},
         .lines = {{"./x?.TXT", ok}},
         .status = 0,
         .converted = {"x?.TXT"},
         .linux_names = true},
        {.what = "a name with a star handed over by find",
         .back = false,
         .files = {"c*.TXT", "code.TXT"},
         .args = {"./c*.TXT"},
         .lines = {{"./c*.TXT", ok}},
         .status = 0,
         .converted = {"c*.TXT"},
         .linux_names = true},
        {.what = "find -name notes.txt -exec fendix {} + beside NOTES.TXT",
         .back = false,
         .files = {"notes.txt", "NOTES.TXT"},
         .args = {"./notes.txt"},
         .lines = {{"./notes.txt", ok}},
         .status = 0,
         .converted = {"notes.txt"}},
        {.what = "a name that names nothing is a pattern, blind to case",
         .back = false,
         .files = {"A.TXT"},
         .args = {"a.txt"},
         .lines = {{"A.TXT", ok}},
         .status = 0,
         .converted = {"A.TXT"}},
        {.what = "a file named *.TXT is that file alone",
         .back = false,
         .files = {"*.TXT", "b.TXT"},
         .args = {"*.TXT"},
         .lines = {{"*.TXT", ok}},
         .status = 0,
         .converted = {"*.TXT"},
         .linux_names = true},
        {.what = "beside a file named *.TXT, *.txt is the pattern",
         .back = false,
         .files = {"*.TXT", "b.TXT"},
         .args = {"*.txt"},
         .lines = {{"*.TXT", ok}, {"b.TXT", ok}},
         .status = 0,
         .converted = {"*.TXT", "b.TXT"},
         .linux_names = true},
        {.what = "fendix *.txt finding three",
         .back = false,
         .files = {"a.txt", "b.txt", "c.txt", "d.doc"},
         .args = {"a.txt", "b.txt", "c.txt"},
         .lines = {{"a.txt", ok}, {"b.txt", ok}, {"c.txt", ok}},
         .status = 0,
         .converted = {"a.txt", "b.txt", "c.txt"}},
        {.what = "fendix -d *.txt finding two",
         .back = true,
         .files = {"a.txt", "b.txt"},
         .args = {"-d", "a.txt", "b.txt"},
         .lines = {{"a.txt", ok}, {"b.txt", ok}},
         .status = 0,
         .converted = {"a.txt", "b.txt"}},
        {.what = "find -exec fendix {} +",
         .back = false,
         .files = {"x/a.txt", "x/y/b.txt", "x/y/c.doc"},
         .args = {"./x/a.txt", "./x/y/b.txt"},
         .lines = {{"./x/a.txt", ok}, {"./x/y/b.txt", ok}},
         .status = 0,
         .converted = {"x/a.txt", "x/y/b.txt"}},
        {.what = "the first failure ends the run",
         .back = false,
         .files = {"a.txt", "prog.exe", "z.txt"},
         .args = {"a.txt", "prog.exe", "z.txt"},
         .lines = {{"a.txt", ok}, {"prog.exe", refusal}},
         .status = 1,
         .converted = {"a.txt"}},
        {.what = "arguments that name nothing end the run before any file",
         .back = false,
         .files = {"a.txt", "b.txt"},
         .args = {"a.txt", "missing/*.txt", "nothing.txt", "b.txt"},
         .lines = {{"missing/*.txt", directory_not_found}, {"nothing.txt", not_found + run_ended}},
         .status = 1,
         .converted = {}},
        {.what = "a pattern that matches nothing is passed by",
         .back = false,
         .files = {"a.txt", "b.txt"},
         .args = {"a.txt", "*.doc", "b.txt"},
         .lines = {{"a.txt", ok}, {"b.txt", ok}},
         .status = 0,
         .converted = {"a.txt", "b.txt"}},
        {.what = "a file that two patterns name is converted once, its second turn passed over",
         .back = false,
         .files = {"a.txt"},
         .args = {"*.TXT", "a.txt"},
         .lines = {{"a.txt", ok}},
         .status = 0,
         .converted = {"a.txt"}},
        {.what = "names in one directory are their own files, a name in another case finds its "
                 "files, which were converted already, and between two directories",
         .back = false,
         .files = {"A.TXT", "a.txt", "b.txt", "B.TXT", "c", "x/d.txt", "e.txt"},
         .args = {"b.txt", "A.TXT", "x/d.txt", "C", "a.txt", "a.TXT"},
         .lines = {{"b.txt", ok}, {"A.TXT", ok}, {"x/d.txt", ok}, {"c", ok}, {"a.txt", ok}},
         .status = 0,
         .converted = {"A.TXT", "a.txt", "b.txt", "c", "x/d.txt"}},
        {.what = "names that begin with - after --",
         .back = true,
         .files = {"-h", "-d"},
         .args = {"-d", "--", "-h", "-d"},
         .lines = {{"-h", ok}, {"-d", ok}},
         .status = 0,
         .converted = {"-h", "-d"}},
        {.what = "only the last dot starts the extension that makes a program file",
         .back = false,
         .files = {"X.EXEC", "brief.an.commerzbank.txt", "my.exe.txt", "notes.exercise.txt"},
         .args = {"*.*"},
         .lines = {{"X.EXEC", ok},
                   {"brief.an.commerzbank.txt", ok},
                   {"my.exe.txt", ok},
                   {"notes.exercise.txt", ok}},
         .status = 0,
         .converted = {"X.EXEC", "brief.an.commerzbank.txt", "my.exe.txt", "notes.exercise.txt"}},
    };
    for (const Case& c : cases) {
        if (windows_program && c.linux_names) {
            continue;
        }
        clear();
        const std::string& before = c.back ? ibm_text : seven_bit_text;
        const std::string& after = c.back ? seven_bit_text : ibm_text;
        for (const std::string& name : c.files) {
            fs::create_directories((directory / name).parent_path());
            write(name, before);
        }
        std::string expected = c.back ? to_seven_bit_header : to_ibm_header;
        for (const Line& line : c.lines) {
            expected += status_line(line.shown, line.rest);
        }
        const RunResult result = run(c.args);
        EXPECT_EQ(result.output, expected) << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
        for (const std::string& name : c.files) {
            const bool converted =
                std::find(c.converted.begin(), c.converted.end(), name) != c.converted.end();
            EXPECT_EQ(read(name), converted ? after : before) << c.what << ": " << name;
        }
    }
}

TEST_F(EndToEnd, NameColumnIsTwelveWideAndLongerNamesAreNotCut) {
    write("ABCDEFGH.TXT", "");
    write("a-much-longer-name.txt", "");
    const RunResult result = run({"*.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + "ABCDEFGH.TXT:" + ok + "a-much-longer-name.txt:" + ok);
}

// A wildcard pattern that matches nothing in a directory that is there has nothing to do.
TEST_F(EndToEnd, PatternMatchingNothingPrintsOnlyTheHeader) {
    write("A.DOC", seven_bit_text);
    fs::create_directory(directory / "sub");
    write("sub/A.DOC", seven_bit_text);
    for (const std::string pattern : {"*.TXT", "sub/*.TXT", "sub/?.D"}) {
        const RunResult result = run({pattern});
        EXPECT_EQ(result.output, to_ibm_header) << pattern;
        EXPECT_EQ(result.status, 0);
    }
    // So does the DOS program's lone switch, which is a pattern.
    const RunResult lone_switch = run({"-d"});
    EXPECT_EQ(lone_switch.output, to_ibm_header);
    EXPECT_EQ(lone_switch.status, 0);
    EXPECT_EQ(read("A.DOC"), seven_bit_text);
    EXPECT_EQ(read("sub/A.DOC"), seven_bit_text);
}

// A name that names nothing, or a directory part that is missing, not a directory or holds
// a name longer than any file can have, is a mistake a script must see: its line, the
// other arguments' lines too, and status 1 before any file is touched. A directory part
// alone names its directory, which is passed over.
TEST_F(EndToEnd, ArgumentThatNamesNothingEndsTheRunBeforeAnyFile) {
    write("A.DOC", seven_bit_text);
    fs::create_directory(directory / "sub");
    write("sub/A.DOC", seven_bit_text);
    std::string deep_directory;
    while (deep_directory.size() < 4000) {
        deep_directory += "sub/";
    }
    struct Row {
        std::string what;
        std::string argument;
        std::string rest; // of its line
    };
    const std::vector<Row> rows = {
        {.what = "a misspelt name", .argument = "A.DCO", .rest = not_found},
        {.what = "a name longer than any",
         .argument = std::string(3996, 'X') + ".DOC",
         .rest = not_found},
        {.what = "a missing directory", .argument = "missing/*.*", .rest = directory_not_found},
        {.what = "a file as the directory", .argument = "A.DOC/*.*", .rest = directory_not_found},
        {.what = "a name missing from a directory", .argument = "sub/B.DOC", .rest = not_found},
        {.what = "a deep directory that is not there",
         .argument = deep_directory + "*.*",
         .rest = directory_not_found},
        {.what = "a directory name longer than any",
         .argument = std::string("/").append(300, 'X').append("/*.*"),
         .rest = directory_not_found},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const RunResult result = run({"A.DOC", row.argument, "sub/A.DOC"});
        std::string expected = to_ibm_header;
        expected += status_line(row.argument, row.rest);
        expected += run_ended;
        EXPECT_EQ(result.output, expected);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read("A.DOC"), seven_bit_text);
        EXPECT_EQ(read("sub/A.DOC"), seven_bit_text);
    }
    const RunResult directory_alone = run({"sub/", "A.DOC"});
    EXPECT_EQ(directory_alone.output, to_ibm_header + status_line("sub/", passed_over_directory) +
                                          status_line("A.DOC", ok));
    EXPECT_EQ(directory_alone.status, 0);
    EXPECT_EQ(read("A.DOC"), ibm_text);
}

// A path too long for the system may still lead to a directory, which then cannot be
// opened: the run ends naming it, as for any directory that cannot be opened. A path with
// a name that no file can have names nothing (PatternMatchingNothingPrintsOnlyTheHeader).
TEST_F(EndToEnd, PathTooLongForTheSystemEndsTheRunNamingItsDirectory) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's limit on a path";
    }
    write("A.TXT", seven_bit_text);
    std::string directory_part;
    while (directory_part.size() < 5034) {
        directory_part += "./";
    }
    const RunResult result = run({directory_part + "A.TXT"});
    EXPECT_EQ(result.output,
              to_ibm_header + status_line(directory_part, read_error(directory_part)));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
}

// Names that DOS could never hold are converted like any other; a control byte shows as
// "?", so that each file keeps one status line of its own.
TEST_F(EndToEnd, UnusualNamesAreConvertedOnLinesOfTheirOwn) {
    const std::string longest = std::string(251, 'L') + ".TXT";
    std::vector<std::pair<std::string, std::string>> names_shown = {
        {"-d.txt", "-d.txt"},
        {"mit Leerzeichen.txt", "mit Leerzeichen.txt"},
    };
    if (windows_program) {
        // The console's OEM code page, here 437, which Wine takes for this locale.
        names_shown.emplace_back("\xC3\x84rger.txt", "\x8Erger.txt");
    } else {
        // The longest name, and every byte but "/" and NUL. Wine cannot tell where a file
        // whose path is longer than 260 characters is, so fendix.exe does not open it there.
        names_shown.emplace_back(longest, longest);
        names_shown.emplace_back("Line\nFeed.txt", "Line?Feed.txt");
        names_shown.emplace_back("Tab\tand\x1B[2J.txt", "Tab?and?[2J.txt");
        names_shown.emplace_back("\xC4rger.txt", "\xC4rger.txt");
    }
    std::sort(names_shown.begin(), names_shown.end());
    std::string expected = to_ibm_header;
    for (const auto& [name, shown] : names_shown) {
        write(name, seven_bit_text);
        expected += status_line(shown, ok);
    }
    const RunResult result = run({"*.TXT"});
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, 0);
    for (const auto& [name, shown] : names_shown) {
        EXPECT_EQ(read(name), ibm_text) << shown;
    }

    // A name that begins with "-" is reached after "--" or with its directory part.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--", "-d.txt"}, std::vector<std::string>{"./-d.txt"}}) {
        write("-d.txt", seven_bit_text);
        EXPECT_EQ(run(args).output, to_ibm_header + status_line(args.back(), ok));
        EXPECT_EQ(read("-d.txt"), ibm_text);
    }
}

// A path on its way through Windows loses a trailing dot or blank of its last name, which
// must never make one file's bytes replace another's. Wine cannot reach such a name at
// all, and fendix.exe says so.
TEST_F(EndToEnd, NamesEndingInADotOrABlankAreTheirOwnFiles) {
    struct File {
        std::string name;
        std::string old_bytes;
        std::string converted;
    };
    const std::vector<File> files = {{"A.TXT", "~", "\xE1"},
                                     {"A.TXT ", "{", "\x84"},
                                     {"notes", "M}nchen", "M\x81nchen"},
                                     {"notes.", "[rger", "\x8Erger"}};
    for (const File& file : files) {
        write(file.name, file.old_bytes);
    }
    const RunResult result = run({"*.*"});
    if (windows_program) {
        EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok) +
                                     status_line("A.TXT ", open_error("A.TXT ")));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read("A.TXT"), "\xE1");
        for (const File& file : std::span(files).subspan(1)) {
            EXPECT_EQ(read(file.name), file.old_bytes) << file.name;
        }
        return;
    }
    std::string expected = to_ibm_header;
    for (const File& file : files) {
        expected += status_line(file.name, ok);
        EXPECT_EQ(read(file.name), file.converted) << file.name;
    }
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, 0);
}

TEST_F(EndToEnd, ProgramFileEndsTheRunAndLaterFilesStayUntouched) {
    write("A.TXT", seven_bit_text);
    write("PROG.EXE", seven_bit_text);
    write("Z.TXT", seven_bit_text);
    const RunResult result = run({"*.*"});
    EXPECT_EQ(result.output,
              to_ibm_header + status_line("A.TXT", ok) + status_line("PROG.EXE", refusal));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(read("PROG.EXE"), seven_bit_text);
    EXPECT_EQ(read("Z.TXT"), seven_bit_text);
}

// A program of Linux has no extension that tells, but its first bytes do: a compiled
// program (this test itself) and a script are refused, whatever the direction, and left
// as they were with no temporary file; texts that begin like them are converted.
TEST_F(EndToEnd, ProgramsAreKnownByTheirFirstBytes) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string converted; // empty: refused
    };
    const std::vector<Case> cases = {
        {"program", read_file("/proc/self/exe"), ""},
        {"script", "#!/bin/sh\necho M}nchen\n", ""},
        {"notes", "# M}nchen\n", "# M\x81nchen\n"},
        {"data", "\x7F{}", "\x7F\x84\x81"},
    };
    for (const Case& c : cases) {
        clear();
        write(c.name, c.bytes);
        const bool refused = c.converted.empty();
        // There and back again: a text ends as it began.
        for (const bool back : {false, true}) {
            SCOPED_TRACE(c.name + (back ? ", back to 7-bit" : ""));
            const RunResult result = run(back ? std::vector<std::string>{"-d", c.name}
                                              : std::vector<std::string>{c.name});
            EXPECT_EQ(result.output, (back ? to_seven_bit_header : to_ibm_header) +
                                         status_line(c.name, refused ? refusal : ok));
            EXPECT_EQ(result.status, refused ? 1 : 0);
            EXPECT_EQ(read(c.name), refused || back ? c.bytes : c.converted);
            EXPECT_EQ(names(), std::vector<std::string>{c.name});
        }
    }
}

const std::string utf8_text = "\xC3\x84rger \xE2\x80\x94 Gr\xC3\xBC\xC3\x9F"
                              "e {x}\n";

TEST_F(EndToEnd, Utf8TextEndsTheRunUnchangedInEitherDirection) {
    write("A.TXT", seven_bit_text);
    write("NOTIZ.TXT", utf8_text);
    write("Z.TXT", seven_bit_text);
    RunResult result = run({"*.TXT"});
    EXPECT_EQ(result.output,
              to_ibm_header + status_line("A.TXT", ok) + status_line("NOTIZ.TXT", utf8_refusal));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(read("NOTIZ.TXT"), utf8_text);
    EXPECT_EQ(read("Z.TXT"), seven_bit_text);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "NOTIZ.TXT", "Z.TXT"}));

    result = run({"-d", "*.TXT"});
    EXPECT_EQ(result.output, to_seven_bit_header + status_line("A.TXT", ok) +
                                 status_line("NOTIZ.TXT", utf8_refusal));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(read("NOTIZ.TXT"), utf8_text);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "NOTIZ.TXT", "Z.TXT"}));
}

// The program's buffer holds 32,767 bytes; a sequence across its end is seen whole, and a
// byte that is not UTF-8 at the very end of a large file still lets it be converted.
TEST_F(EndToEnd, Utf8VerdictTakesTheWholeLargeFile) {
    const std::string ascii(32766, '{');
    const std::string straddling = "\xEF\xBB\xBF" + ascii + "\xC3\xA4" + ascii;
    write("A.TXT", straddling);
    EXPECT_EQ(run({"A.TXT"}).output, to_ibm_header + status_line("A.TXT", utf8_refusal));
    EXPECT_EQ(read("A.TXT"), straddling);

    write("A.TXT", straddling + "\xFF");
    const RunResult result = run({"A.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    const std::string converted(ascii.size(), '\x84');
    EXPECT_EQ(read("A.TXT"), "\xEF\xBB\xBF" + converted + "\xC3\xA4" + converted + "\xFF");
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

// The letters of both tables written out here, not taken from the program's.
std::string translated(std::string text, bool to_ibm) {
    const std::string_view from = to_ibm ? seven_bit_letters : ibm_letters;
    const std::string_view to = to_ibm ? ibm_letters : seven_bit_letters;
    for (char& c : text) {
        if (const std::size_t at = from.find(c); at != std::string_view::npos) {
            c = to[at];
        }
    }
    return text;
}

// The words of -i for what a run did: its refusal by the rest of its line, or a conversion.
std::string info_word(const std::string& rest, bool changed) {
    if (rest == ok) {
        return changed ? "wandelt" : "unver\x84ndert";
    }
    const std::pair<std::string, std::string> refusals[] = {
        {refusal, "abgelehnt:Programm"},
        {utf8_refusal, "abgelehnt:UTF-8"},
        {holds_ibm_refusal, "abgelehnt:hat-IBM"},
        {holds_seven_bit_refusal, "abgelehnt:hat-7Bit"},
    };
    for (const auto& [line, word] : refusals) {
        if (rest == line) {
            return word;
        }
    }
    return "?";
}

// The whitespace-separated fields of a line, as awk has them.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// Without --force a run converts only what the other direction brings back byte for byte;
// with it, everything but a program. What -i says of each file, in each direction, is what
// the run then does.
TEST_F(EndToEnd, WhatARunChangesTheOtherDirectionUndoesAndTheReportSaysSoFirst) {
    struct Row {
        const char* what;
        std::string bytes;
        // The rest of the line for fendix, fendix -d, fendix -f and fendix -d -f.
        std::array<std::string, 4> rests;
    };
    const Row rows[] = {
        {.what = "a 7-bit text",
         .bytes = "Gr{~}e\r\n",
         .rests = {ok, holds_seven_bit_refusal, ok, ok}},
        {.what = "a code page 437 text",
         .bytes = "Gr\x84\xE1"
                  "e\r\n",
         .rests = {holds_ibm_refusal, ok, ok, ok}},
        {.what = "a code page 437 text with brackets",
         .bytes = "Gr\x81\xE1"
                  "e [Anlage 1] a|b\r\n",
         .rests = {holds_ibm_refusal, holds_seven_bit_refusal, ok, ok}},
        {.what = "a mixed file",
         .bytes = "{ und \x84\n",
         .rests = {holds_ibm_refusal, holds_seven_bit_refusal, ok, ok}},
        {.what = "a UTF-8 text",
         .bytes = "Gr\xC3\xBC\xC3\x9F"
                  "e {x}\n",
         .rests = {utf8_refusal, utf8_refusal, ok, ok}},
        {.what = "a program",
         .bytes = "#!/bin/sh\necho {}\n",
         .rests = {refusal, refusal, refusal, refusal}},
    };
    const std::vector<std::string> options[] = {{}, {"-d"}, {"-f"}, {"-d", "-f"}};
    for (const Row& row : rows) {
        for (std::size_t way = 0; way < std::size(options); ++way) {
            SCOPED_TRACE(std::string(row.what) + ", options " + std::to_string(way));
            const bool to_ibm = way % 2 == 0;
            write("A.TXT", row.bytes);
            std::vector<std::string> info_args = {"-i", "A.TXT"};
            if (way >= 2) {
                info_args.push_back("-f");
            }
            const RunResult info = run(info_args);
            EXPECT_EQ(info.status, 0);
            EXPECT_EQ(read("A.TXT"), row.bytes);
            const std::vector<std::string> lines = [&] {
                std::vector<std::string> split;
                std::istringstream in(info.output);
                for (std::string line; std::getline(in, line);) {
                    split.push_back(line);
                }
                return split;
            }();
            EXPECT_EQ(lines.size(), 2U);
            if (lines.size() != 2U) {
                continue;
            }
            const std::vector<std::string> fields = fields_of(lines[1]);
            EXPECT_EQ(fields.size(), 7U);
            if (fields.size() != 7U) {
                continue;
            }

            std::vector<std::string> args = options[way];
            args.push_back("A.TXT");
            const RunResult result = run(args);
            const std::string& rest = row.rests[way];
            EXPECT_EQ(result.output,
                      (to_ibm ? to_ibm_header : to_seven_bit_header) + status_line("A.TXT", rest));
            EXPECT_EQ(result.status, rest == ok ? 0 : 1);
            const std::string after = rest == ok ? translated(row.bytes, to_ibm) : row.bytes;
            EXPECT_EQ(read("A.TXT"), after);
            EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
            EXPECT_EQ(fields[to_ibm ? 4 : 5], info_word(rest, after != row.bytes));
        }
    }
}

// A file converted twice is refused the second time, so the other direction still brings
// back every byte.
TEST_F(EndToEnd, FileConvertedTwiceIsRefusedAndTheOtherDirectionBringsItBack) {
    const std::string text = "Gr{~}e [Anlage 1]\r\n";
    write("A.TXT", text);
    EXPECT_EQ(run({"A.TXT"}).status, 0);
    const std::string converted = read("A.TXT");
    const RunResult again = run({"A.TXT"});
    EXPECT_EQ(again.output, to_ibm_header + status_line("A.TXT", holds_ibm_refusal));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(read("A.TXT"), converted);
    EXPECT_EQ(run({"-d", "A.TXT"}).status, 0);
    EXPECT_EQ(read("A.TXT"), text);
}

// Columns that awk and sort can use, with the name last; a program's name is not even
// opened; nothing is written, not even a file's times.
TEST_F(EndToEnd, InfoShowsEveryFileInFixedColumnsAndTouchesNothing) {
    write("A.TXT", "Gr{~}e\r\n\xFF");
    write("B.TXT", "Gr\x84\xE1"
                   "e\r\n");
    write("PROG.EXE", "{");
    write("U.TXT", "\xC3\xBC");
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30);
    for (const std::string& name : names()) {
        fs::last_write_time(directory / name, old_time);
    }
    const RunResult result = run({"-i", "*.*"});
    EXPECT_EQ(result.output,
              "      7Bit        IBM     andere Art      fendix             fendix -d          "
              "Datei\n"
              "         3          0          1 Text     wandelt            abgelehnt:hat-7Bit "
              "A.TXT\n"
              "         0          2          0 Text     abgelehnt:hat-IBM  wandelt            "
              "B.TXT\n"
              "         -          -          - Programm abgelehnt:Programm abgelehnt:Programm "
              "PROG.EXE\n"
              "         0          0          2 UTF-8    abgelehnt:UTF-8    abgelehnt:UTF-8    "
              "U.TXT\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT", "PROG.EXE", "U.TXT"}));
    EXPECT_EQ(read("A.TXT"), "Gr{~}e\r\n\xFF");
    for (const std::string& name : names()) {
        EXPECT_EQ(fs::last_write_time(directory / name), old_time) << name;
    }
}

// The refusal needs the whole file; until then its bytes went into the temporary file,
// which goes, leaving nothing but the file as it was.
TEST_F(EndToEnd, RefusalFoundLateInALargeFileLeavesNoTemporaryFile) {
    const std::string text = text_of_size(3 << 20) + "\x84";
    write("A.TXT", text);
    const RunResult result = run({"A.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", holds_ibm_refusal));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("A.TXT"), text);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

// To the second, as every file system here keeps it; without -k the date is the run's.
TEST_F(EndToEnd, KeepDateKeepsTheFoundFilesTimesAndOnlyWithIt) {
    const auto in_1994 = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 32);
    for (const std::string name : {"A.TXT", "B.TXT"}) {
        write(name, seven_bit_text);
        fs::last_write_time(directory / name, in_1994);
    }
    const RunResult kept = run({"-k", "A.TXT"});
    EXPECT_EQ(kept.output, to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(directory / "A.TXT")),
              std::chrono::floor<std::chrono::seconds>(in_1994));
    EXPECT_EQ(run({"B.TXT"}).status, 0);
    EXPECT_GT(fs::last_write_time(directory / "B.TXT"),
              fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST_F(EndToEnd, LeftoverTemporaryFileIsReplacedAndNeverConverted) {
    write("fendix.$$$", text_of_size(100000));
    fs::permissions(directory / "fendix.$$$", fs::perms::all);
    write("A.TXT", seven_bit_text);
    fs::permissions(directory / "A.TXT", fs::perms(0640));
    const RunResult result = run({"*.*"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    if (!windows_program) {
        EXPECT_EQ(mode("A.TXT"), fs::perms(0640));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

// Whoever still holds a leftover open, from a moment when it had another file's
// permissions, must not be able to write into the converted file through it.
// Named exactly, in any case, the temporary file is passed over; the run goes on.
TEST_F(EndToEnd, TemporaryFileNamedExactlyIsPassedOver) {
    write("fendix.$$$", seven_bit_text);
    write("A.TXT", seven_bit_text);
    const RunResult result = run({"fendix.$$$", "A.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("fendix.$$$", passed_over_temporary) +
                                 status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
}

TEST_F(EndToEnd, LeftoverHeldOpenCannotReachTheConvertedFile) {
    write("fendix.$$$", "leftover");
    std::ofstream held(directory / "fendix.$$$", std::ios::binary | std::ios::app);
    write("A.TXT", seven_bit_text);
    EXPECT_EQ(run({"A.TXT"}).status, 0);
    held << "written later" << std::flush;
    EXPECT_EQ(read("A.TXT"), ibm_text);
}

constexpr Owner nobody{65534, 65534};

// Whether a user who owns none of them may pass through every directory down to `path`.
bool others_may_reach(const fs::path& path) {
    for (fs::path step = path;; step = step.parent_path()) {
        if ((fs::status(step).permissions() & fs::perms::others_exec) == fs::perms::none) {
            return false;
        }
        if (step == step.parent_path()) {
            return true;
        }
    }
}

// Why a test that runs the program as the user nobody in `directory` cannot run here, or
// nothing.
std::string cannot_run_as_nobody(const fs::path& directory) {
    if (windows_program) {
        return "Linux's users";
    }
    if (!running_as_root()) {
        return "only root can run the program as another user";
    }
    if (!others_may_reach(directory.parent_path())) {
        return "other users may not reach " + directory.parent_path().string() + " (TMPDIR)";
    }
    return {};
}

RunResult run_as_nobody(const std::vector<std::string>& args, const fs::path& directory) {
    return run_program_under_test_as(nobody, args, directory);
}

// Without root, nobody may take over a leftover that is not theirs.
TEST_F(EndToEnd, AnotherUsersLeftoverStopsTheRunUntouched) {
    if (const std::string reason = cannot_run_as_nobody(directory); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    fs::permissions(directory, fs::perms::all);
    write("A.TXT", seven_bit_text);
    fs::permissions(directory / "A.TXT", fs::perms(0666));
    write("fendix.$$$", "root's leftover");
    fs::permissions(directory / "fendix.$$$", fs::perms(0644));
    const RunResult result = run_as_nobody({"A.TXT"}, directory);
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", write_error));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(read("fendix.$$$"), "root's leftover");
}

TEST_F(EndToEnd, TemporaryNameTakenByAnythingButAFileStopsTheRun) {
    write("target", seven_bit_text);
    const std::vector<std::pair<std::string, void (*)(const fs::path&)>> obstacles = {
        {"directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"symbolic link", [](const fs::path& p) { fs::create_symlink("target", p); }},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
        {"FIFO", [](const fs::path& p) { make_fifo(p); }},
    };
    for (const auto& [what, make] : obstacles) {
        write("A.TXT", seven_bit_text);
        make(directory / "fendix.$$$");
        const RunResult result = run({"A.TXT"});
        EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", write_error)) << what;
        EXPECT_EQ(result.status, 3) << what;
        EXPECT_EQ(read("A.TXT"), seven_bit_text) << what;
        EXPECT_EQ(read("target"), seven_bit_text) << what;
        EXPECT_FALSE(fs::exists(directory / "nowhere")) << what;
        fs::remove_all(directory / "fendix.$$$");
    }
}

// A run killed while it swapped out a file with a second name leaves the old version under
// the temporary name; removing that name loses nothing, so the next run goes on.
TEST_F(EndToEnd, LeftoverWhoseBytesLiveOnUnderAnotherNameIsRemoved) {
    write("target", seven_bit_text);
    fs::create_hard_link(directory / "target", directory / "fendix.$$$");
    write("A.TXT", seven_bit_text);
    const RunResult result = run({"A.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(read("target"), seven_bit_text);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "target"}));
}

// Another run holds its temporary file locked on Linux, and open without sharing on
// Windows.
TEST_F(EndToEnd, TemporaryFileInUseByAnotherRunIsLeftToIt) {
    write("A.TXT", seven_bit_text);
    write("fendix.$$$", "another run's bytes");
    std::optional<HeldLock> locked;
    std::optional<StartedRun> holder;
    const fs::path holder_output = make_scratch_directory() / "output";
    if (windows_program) {
        holder.emplace(windows_launcher, under_wine({hold_file_program, "fendix.$$$"}), directory,
                       holder_output, "/dev/null");
        ASSERT_TRUE(eventually([&] { return read_file(holder_output).starts_with("held"); }));
    } else {
        locked.emplace(directory / "fendix.$$$");
    }
    const fs::path errors_file = holder_output.parent_path() / "errors";
    const RunResult result = run({"-v", "A.TXT"}, {.error_file = errors_file});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", write_error));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read_file(errors_file),
              with_line_ends(cause_line("A.TXT", causes::temporary_name_in_use)));
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(read("fendix.$$$"), "another run's bytes");
    fs::remove_all(holder_output.parent_path());
}

TEST_F(EndToEnd, LeftoverInAnyCaseIsNeverConverted) {
    write("FENDIX.$$$", seven_bit_text);
    write("A.TXT", seven_bit_text);
    const RunResult result = run({"*.*"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok));
    if (windows_program) {
        // Where names are the same in any case, it is the leftover, and goes.
        EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
    } else {
        EXPECT_EQ(read("FENDIX.$$$"), seven_bit_text);
    }
}

TEST_F(EndToEnd, WriteFailureLeavesTheFileAndNoTemporaryFile) {
    const std::string text = text_of_size(100000);
    for (const std::uint64_t limit : {0, 1, 32767, 32768, 65534, 99999}) {
        write("A.TXT", text);
        write("B.TXT", text);
        const RunResult result = run({"*.TXT"}, {.file_size_limit = limit});
        EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", write_error)) << limit;
        EXPECT_EQ(result.status, 3) << limit;
        EXPECT_EQ(read("A.TXT"), text) << limit;
        EXPECT_EQ(read("B.TXT"), text) << limit;
        EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT"})) << limit;
    }
}

// With too few files allowed open, a run fails cleanly wherever it runs out: the directory
// or a file is reported, nothing is changed and nothing is left. So does a full disk on
// top of it.
TEST_F(EndToEnd, TooFewOpenFilesChangeNothingAndLeaveNothing) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's limits";
    }
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' runtime needs files of its own to check a virtual call";
#endif
    const std::string directory_error = status_line(".", read_error("."));
    bool converted = false;
    for (std::uint64_t limit = 3; !converted && !HasFailure(); ++limit) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
        for (const std::optional<std::uint64_t> file_size :
             {std::optional<std::uint64_t>{1}, std::optional<std::uint64_t>{}}) {
            write("A.TXT", seven_bit_text);
            write("B.TXT", seven_bit_text);
            const RunResult result =
                run({"*.TXT"}, {.file_size_limit = file_size, .open_file_limit = limit});
            converted = result.status == 0;
            // The program never ends a run without a word, but the dynamic loader needs a
            // file of its own before it can begin.
            const bool not_started = result.status != 0 && result.output.empty();
            if (converted) {
                EXPECT_FALSE(file_size) << "converted despite a full disk";
                EXPECT_EQ(read("A.TXT"), ibm_text);
                EXPECT_EQ(read("B.TXT"), ibm_text);
            } else if (!not_started) {
                EXPECT_TRUE(result.output == to_ibm_header + directory_error ||
                            result.output == to_ibm_header + status_line("A.TXT", write_error) ||
                            result.output ==
                                to_ibm_header + status_line("A.TXT", open_error("A.TXT")))
                    << result.output;
                EXPECT_EQ(result.status, result.output.ends_with(write_error) ? 3 : 1);
            }
            if (!converted) {
                EXPECT_EQ(read("A.TXT"), seven_bit_text);
                EXPECT_EQ(read("B.TXT"), seven_bit_text);
            }
            EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
        }
    }
    EXPECT_TRUE(converted);
}

// Every directory that a run opens stays open for the run: one given far more directories
// than the soft limit on open files allows still converts, up to the hard limit.
TEST_F(EndToEnd, ThousandsOfDirectoriesDoNotRunOutOfOpenFiles) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's limits";
    }
    constexpr std::size_t directories = 2000;
    constexpr std::uint64_t soft_limit = 64;
    if (hard_open_file_limit() < 2 * directories) {
        GTEST_SKIP() << "the hard limit on open files is below " << 2 * directories;
    }
    std::vector<std::string> args;
    for (std::size_t i = 0; i < directories; ++i) {
        const std::string name = std::to_string(i) + ".d";
        fs::create_directory(directory / name);
        args.push_back(name + "/*.TXT");
    }
    write("A.TXT", seven_bit_text);
    args.emplace_back("A.TXT");
    const RunResult result = run(args, {.soft_open_file_limit = soft_limit});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
}

// Read-only is a file without write bits on Linux, and the read-only attribute on Windows,
// which Wine keeps in the same bits.
TEST_F(EndToEnd, ReadOnlyFileIsNotReplaced) {
    write("A.TXT", seven_bit_text);
    if (windows_program) {
        ASSERT_EQ(run_windows({"attrib", "+r", "A.TXT"}).status, 0);
    } else {
        fs::permissions(directory / "A.TXT", fs::perms(0444));
    }
    const RunResult result = run({"A.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", write_error));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(mode("A.TXT"), fs::perms(0444));
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

TEST_F(EndToEnd, ConvertedFileKeepsItsPermissions) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's permission bits";
    }
    const bool root = running_as_root();
    for (const int bits :
         {0600, 0640, 0604, 0755, 0666, root ? 04755 : 0644, root ? 02755 : 0644}) {
        write("A.TXT", seven_bit_text);
        fs::permissions(directory / "A.TXT", fs::perms(bits));
        const RunResult result = run({"A.TXT"});
        EXPECT_EQ(result.status, 0) << std::oct << bits;
        EXPECT_EQ(read("A.TXT"), ibm_text) << std::oct << bits;
        EXPECT_EQ(mode("A.TXT"), fs::perms(bits)) << std::oct << bits;
    }
}

TEST_F(EndToEnd, ConvertedFileKeepsItsOwnerAndGroup) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's users";
    }
    if (!running_as_root()) {
        GTEST_SKIP() << "only root may give a file to another user";
    }
    write("A.TXT", seven_bit_text);
    change_owner(directory / "A.TXT", {1234, 5678});
    // Root removes another user's leftover and writes a fresh file of its own.
    write("fendix.$$$", "");
    change_owner(directory / "fendix.$$$", {4321, 8765});
    const RunResult result = run({"A.TXT"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(owner_of(directory / "A.TXT"), (Owner{1234, 5678}));
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

// Whoever may write another user's file but cannot give the new file that user's name must
// not end up with a program that runs with their own rights: the file is left as it was.
TEST_F(EndToEnd, SetIdBitsStayOnlyWithTheOwnerAndGroup) {
    if (const std::string reason = cannot_run_as_nobody(directory); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    fs::permissions(directory, fs::perms::all);
    for (const int bits : {04777, 02777, 06777}) {
        write("A.TXT", seven_bit_text);
        fs::permissions(directory / "A.TXT", fs::perms(bits));
        const RunResult result = run_as_nobody({"A.TXT"}, directory);
        EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", write_error))
            << std::oct << bits;
        EXPECT_EQ(result.status, 3) << std::oct << bits;
        EXPECT_EQ(read("A.TXT"), seven_bit_text) << std::oct << bits;
        EXPECT_EQ(owner_of(directory / "A.TXT"), (Owner{0, 0})) << std::oct << bits;
        EXPECT_EQ(mode("A.TXT"), fs::perms(bits)) << std::oct << bits;
        EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"}) << std::oct << bits;
        fs::remove(directory / "A.TXT");
    }
}

TEST_F(EndToEnd, PatternWithADirectoryConvertsThereAndShowsItAsWritten) {
    fs::create_directories(directory / "Texte" / "a");
    write("Texte/brief.txt", seven_bit_text);
    write("Texte/a/w.txt", seven_bit_text);
    write("brief.txt", seven_bit_text);
    const RunResult result = run({"Texte/*.txt", "./Texte/a/*.*"});
    EXPECT_EQ(result.output,
              to_ibm_header + "Texte/brief.txt:" + ok + status_line("./Texte/a/w.txt", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("Texte/brief.txt"), ibm_text);
    EXPECT_EQ(read("Texte/a/w.txt"), ibm_text);
    EXPECT_EQ(read("brief.txt"), seven_bit_text);

    const std::string absolute = (directory / "Texte" / "*.TXT").string();
    EXPECT_EQ(run({"-d", absolute}).output,
              to_seven_bit_header +
                  status_line(absolute.substr(0, absolute.size() - 5) + "brief.txt", ok));
    EXPECT_EQ(read("Texte/brief.txt"), seven_bit_text);

    if (windows_program) {
        const RunResult backslash = run({"Texte\\*.TXT"});
        EXPECT_EQ(backslash.output, to_ibm_header + status_line("Texte\\brief.txt", ok));
        EXPECT_EQ(read("Texte/brief.txt"), ibm_text);
    }
}

// `fendix '*.*' > log.txt` in the folder: the log, under any of its names, is never
// converted and holds every line.
TEST_F(EndToEnd, OwnOutputIsNeverConverted) {
    if (windows_program) {
        GTEST_SKIP() << "Wine cannot tell which file a standard output that it inherits is";
    }
    write("A.TXT", seven_bit_text);
    write("log.txt", "");
    fs::create_hard_link(directory / "log.txt", directory / "same-log.txt");
    const RunResult result = run(
        {"*.*"}, {.output_file = directory / "log.txt", .error_file = directory / "errors.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("log.txt"), to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(read("A.TXT"), ibm_text);

    // Named exactly, under either name, it is passed over as what it is; A.TXT, converted
    // above, is 7-bit once more.
    write("A.TXT", seven_bit_text);
    const RunResult named =
        run({"same-log.txt", "A.TXT"},
            {.output_file = directory / "log.txt", .error_file = directory / "errors.txt"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(read("log.txt"), to_ibm_header + status_line("same-log.txt", passed_over_own_output) +
                                   status_line("A.TXT", ok));
    EXPECT_EQ(read("errors.txt"), "");
}

// In a pipe or a file the whole output is code page 437, as on DOS, so that one decoding is
// right for all of it: a name that is UTF-8 is recoded, one that is not may well be a DOS
// name already and stands as it is. Windows shows names in its OEM code page, here 437.
TEST_F(EndToEnd, PipeGetsCodePage437Throughout) {
    std::vector<std::pair<std::string, std::string>> names_shown = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e.txt",
         "Gr\x81\xE1"
         "e.txt"},
        {"\xE2\x82\xAC"
         "uro.txt",
         "?uro.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "??.txt"},
    };
    if (!windows_program) {
        names_shown.insert(names_shown.end(),
                           {
                               {"\x84rger.txt", "\x84rger.txt"},
                               {"stray \xC3(.txt", "stray \xC3(.txt"},
                               {"overlong \xC0\xAF.txt", "overlong \xC0\xAF.txt"},
                               {"surrogate \xED\xA0\x80.txt", "surrogate \xED\xA0\x80.txt"},
                               {"too high \xF4\x90\x80\x80.txt", "too high \xF4\x90\x80\x80.txt"},
                               {"cut \xE6\x97.txt", "cut \xE6\x97.txt"},
                               {"C1 \xC2\x9B"
                                "2J.txt",
                                "C1 ?2J.txt"},
                               {"four \xF0\x9F\x98\x80.txt", "four ?.txt"},
                           });
    }
    std::sort(names_shown.begin(), names_shown.end());
    std::string expected = to_ibm_header;
    for (const auto& [name, shown] : names_shown) {
        write(name, seven_bit_text);
        expected += status_line(shown, ok);
    }
    fs::create_directory(directory / "\xC3\x9C"
                                     "bung");
    write("\xC3\x9C"
          "bung/a.txt",
          seven_bit_text);
    expected += status_line("\x9A"
                            "bung/a.txt",
                            ok);

    const RunResult result = run({"*.TXT", "\xC3\x9C"
                                           "bung/*.TXT"});
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, 0);
    for (const auto& [name, shown] : names_shown) {
        EXPECT_EQ(read(name), ibm_text) << shown;
    }
}

// On a UTF-8 terminal the whole output is UTF-8, and the name column is as wide as the
// screen shows it.
TEST_F(EndToEnd, UtfEightTerminalGetsUtfEightPaddedByColumns) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's terminals";
    }
    if (!can_load_locale("C.UTF-8")) {
        GTEST_SKIP() << "no C.UTF-8 locale that this C library can load";
    }
    struct Name {
        std::string name;
        std::string shown;
        std::size_t columns;
    };
    const std::vector<Name> names = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e.txt",
         "Gr\xC3\xBC\xC3\x9F"
         "e.txt",
         9},
        {"real.txt", "real.txt", 8},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", 8},
        {"u\xCC\x88"
         "ber.txt",
         "u\xCC\x88"
         "ber.txt",
         8},
        {"\x84rger.txt", "\x84rger.txt", 9},
        {"\xC2\x9B"
         "2J.txt",
         "?2J.txt", 7},
        {"Tab\t.txt", "Tab?.txt", 8},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D.txt",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE5\x90\x8D.txt", 14},
    };
    std::vector<const Name*> in_order;
    for (const Name& name : names) {
        write(name.name, "");
        in_order.push_back(&name);
    }
    std::sort(in_order.begin(), in_order.end(),
              [](const Name* a, const Name* b) { return a->name < b->name; });
    std::string expected =
        "7Bit-Umlaute in IBM-Umlaute wandeln ({|}[\\]~ --> \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3"
        "\x96\xC3\x9C\xC3\x9F).\n\n";
    for (const Name* name : in_order) {
        expected +=
            name->shown + std::string(name->columns < 12 ? 12 - name->columns : 0, ' ') + ":" + ok;
    }
    const RunResult result = run({"*.TXT"}, {.terminal_locale = {{"LC_ALL=C.UTF-8"}}});
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, 0);
}

// A UTF-8 locale that is not generated cannot be loaded; its name still says what the
// terminal speaks. No locale of the "xx" language exists anywhere. Any other terminal has
// the C library's plain ASCII, in which the letters are spelled out.
TEST_F(EndToEnd, TerminalGetsUtfEightWhereTheLocaleNamesIt) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's terminals";
    }
    struct Case {
        std::vector<std::string> variables;
        bool utf8;
    };
    const std::vector<Case> cases = {
        {{"LC_ALL=C.UTF-8"}, true},
        {{"LC_ALL=C"}, false},
        {{}, false},
        {{"LANG=xx_XX.UTF-8"}, true},
        {{"LANG=xx_XX.utf8"}, true},
        {{"LC_CTYPE=xx_XX.UTF-8", "LANG=C"}, true},
        {{"LC_ALL=", "LANG=xx_XX.UTF-8"}, true},
        {{"LC_ALL=xx_XX.ISO-8859-1", "LANG=xx_XX.UTF-8"}, false},
        {{"LC_CTYPE=xx_XX", "LANG=xx_XX.UTF-8"}, false},
    };
    const std::string name = "Gr\xC3\xBC\xC3\x9F"
                             "e.txt";
    write(name, "");
    const std::string utf8 =
        "IBM-Umlaute in 7Bit-Umlaute wandeln (\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3"
        "\x9C\xC3\x9F --> {|}[\\]~).\n\n" +
        name + "   :" + ok;
    const std::string spelled =
        "IBM-Umlaute in 7Bit-Umlaute wandeln (aeoeueAeOeUess --> {|}[\\]~).\n\nGruesse.txt :" + ok;
    for (const Case& c : cases) {
        const RunResult result = run({"-d", "*.TXT"}, {.terminal_locale = c.variables});
        EXPECT_EQ(result.output, c.utf8 ? utf8 : spelled)
            << (c.variables.empty() ? "no locale" : c.variables.front());
        EXPECT_EQ(result.status, 0);
    }
}

// The seven letters as a terminal without them is shown them, in code page 437's order.
std::string spelled_out(std::string_view cp437) {
    constexpr std::array<std::pair<char, std::string_view>, 7> spellings{{
        {'\x84', "ae"},
        {'\x94', "oe"},
        {'\x81', "ue"},
        {'\x8E', "Ae"},
        {'\x99', "Oe"},
        {'\x9A', "Ue"},
        {'\xE1', "ss"},
    }};
    std::string out;
    for (const char c : cp437) {
        const auto* const found =
            std::find_if(spellings.begin(), spellings.end(),
                         [c](const auto& spelling) { return spelling.first == c; });
        out += found == spellings.end() ? std::string(1, c) : std::string(found->second);
    }
    return out;
}

// Whether this C library writes U+00E4 as the byte 0xE4 under the Latin-1 locale in
// `locales`, as the program would: a static build cannot load the character set's
// conversion module, and spells the letters out there.
bool writes_latin1(const fs::path& locales) {
    if (::setenv("LOCPATH", locales.c_str(), 1) != 0) {
        return false;
    }
    bool written = false;
    if (std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1") != nullptr) {
        std::array<char, MB_LEN_MAX> bytes{};
        std::mbstate_t state{};
        written = std::wcrtomb(bytes.data(), L'\u00E4', &state) == 1 && bytes[0] == '\xE4';
    }
    static_cast<void>(std::setlocale(LC_CTYPE, "C"));
    static_cast<void>(::unsetenv("LOCPATH"));
    return written;
}

// A terminal whose locale is not UTF-8 shows the letters in its own encoding where it has
// them, and spelled out where it has not, never dropped: the help on a minimal system with
// no locale set, and a file's line under a Latin-1 locale made for the test.
TEST_F(EndToEnd, TerminalOfAnotherEncodingGetsTheLettersItCanShow) {
    if (windows_program) {
        GTEST_SKIP() << "Linux's terminals";
    }
    const RunResult help = run({"--help"}, {.terminal_locale = std::vector<std::string>{}});
    EXPECT_EQ(help.output, spelled_out(help_text));
    EXPECT_EQ(help.status, 0);

    // localedef writes the host's locale files, which the C library reads where it reads
    // the host's own.
    if (!can_load_locale("C.UTF-8")) {
        GTEST_SKIP() << "no C.UTF-8 locale that this C library can load";
    }
    const fs::path locales = make_scratch_directory();
    const RunResult made = run_program(
        "/usr/bin/localedef",
        {"-i", "de_DE", "-f", "ISO-8859-1", (locales / "de_DE.ISO-8859-1").string()}, directory);
    if (made.status != 0 || !writes_latin1(locales)) {
        fs::remove_all(locales);
        GTEST_SKIP() << "no Latin-1 locale that localedef makes (package locales) and this C "
                        "library writes";
    }
    write("Gr\xC3\xBC\xC3\x9F"
          "e.txt",
          "");
    // Names that are not UTF-8 reach the terminal in its own encoding, where 0x9B is the
    // C1 control that starts a command as ESC [ does, and 0xFC is a letter.
    write("A\x9B"
          "2J.TXT",
          "");
    write("B\xFC.TXT", "");
    const RunResult result =
        run({"-d", "*.TXT"},
            {.terminal_locale = {{"LOCPATH=" + locales.string(), "LC_ALL=de_DE.ISO-8859-1"}}});
    EXPECT_EQ(result.output,
              "IBM-Umlaute in 7Bit-Umlaute wandeln (\xE4\xF6\xFC\xC4\xD6\xDC\xDF --> "
              "{|}[\\]~).\n\nA?2J.TXT    :" +
                  ok + "B\xFC.TXT      :" + ok + "Gr\xFC\xDF" + "e.txt   :" + ok);
    EXPECT_EQ(result.status, 0);
    fs::remove_all(locales);
}

// The shipped samples must stay what the program makes of each other.
TEST_F(EndToEnd, SampleLettersBecomeTheirCodePage437CopiesAndBack) {
    const fs::path seven_bit_samples = fs::path(FENDIX_EXAMPLES) / "7bit";
    const fs::path ibm_samples = fs::path(FENDIX_EXAMPLES) / "cp437";
    const std::vector<std::string> samples = sorted_names(seven_bit_samples);
    ASSERT_FALSE(samples.empty());
    ASSERT_EQ(sorted_names(ibm_samples), samples);
    std::string status_lines;
    for (const std::string& name : samples) {
        fs::copy_file(seven_bit_samples / name, directory / name);
        status_lines += status_line(name, ok);
    }

    EXPECT_EQ(run({"*.TXT"}).output, to_ibm_header + status_lines);
    for (const std::string& name : samples) {
        EXPECT_EQ(read(name), read_file(ibm_samples / name)) << name;
    }
    EXPECT_EQ(run({"-d", "*.TXT"}).output, to_seven_bit_header + status_lines);
    for (const std::string& name : samples) {
        EXPECT_EQ(read(name), read_file(seven_bit_samples / name)) << name;
    }
}

TEST_F(EndToEnd, LostStandardOutputStopsTheRunBeforeAnyFile) {
    write("A.TXT", seven_bit_text);
    for (const RunOptions& options :
         {RunOptions{.output_file = "/dev/full"}, RunOptions{.closed_output = true}}) {
        EXPECT_EQ(run({"*.TXT"}, options).status, 3);
        EXPECT_EQ(read("A.TXT"), seven_bit_text);
        EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
    }
}

// A run has a directory to itself, whatever path leads it there: two directory parts that
// lead to one directory are one. A lock on the directory itself, which anyone who may read
// it can take, changes nothing.
TEST_F(EndToEnd, DirectoryIsOneRunsWhateverPathLeadsThere) {
    if (windows_program) {
        GTEST_SKIP() << "on Windows the temporary file's sharing keeps runs apart";
    }
    fs::create_directory(directory / "sub");
    for (const std::string name : {"A.TXT", "B.TXT", "C.TXT"}) {
        write(name, seven_bit_text);
    }
    RunResult result = run({"A.TXT", "./B.TXT", "sub/../C.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok) + status_line("./B.TXT", ok) +
                                 status_line("sub/../C.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("C.TXT"), ibm_text);

    const HeldLock reader(directory);
    result = run({"-d", "A.TXT"});
    EXPECT_EQ(result.output, to_seven_bit_header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT", "sub"}));
}

// Two runs at once in one folder, as two terminals or `make -j` start them: the one that
// finds the folder busy waits its turn, and both convert all their files. On Windows too,
// where the lock file is open without sharing.
TEST_F(EndToEnd, TwoRunsAtOnceInOneDirectoryBothConvertTheirFiles) {
    const std::string large_text = text_of_size(1 << 20);
    std::vector<std::vector<std::string>> runs(2);
    for (int i = 0; i < 20; ++i) {
        const std::string name = std::string{"F"}.append(std::to_string(10 + i)).append(".TXT");
        write(name, large_text);
        runs[static_cast<std::size_t>(i % 2)].push_back(name);
    }
    const fs::path outputs = make_scratch_directory();
    std::vector<StartedRun> started;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const fs::path output = outputs / std::to_string(i);
        if (windows_program) {
            started.emplace_back(windows_launcher, under_wine(program_command(runs[i])), directory,
                                 output, "/dev/null");
        } else {
            const std::vector<std::string> command = program_command(runs[i]);
            started.emplace_back(command.front(),
                                 std::vector<std::string>{command.begin() + 1, command.end()},
                                 directory, output);
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_EQ(started[i].wait().status, 0);
        std::string alone = to_ibm_header;
        for (const std::string& name : runs[i]) {
            alone += status_line(name, ok);
        }
        const std::string output = read_file(outputs / std::to_string(i));
        EXPECT_EQ(windows_program ? lines_of_console(output) : output, alone);
    }
    const std::string converted = read("F10.TXT");
    for (const std::vector<std::string>& names_of_run : runs) {
        for (const std::string& name : names_of_run) {
            EXPECT_EQ(read(name), converted) << name;
        }
    }
    EXPECT_NE(converted, large_text);
    EXPECT_EQ(names().size(), 20U);
    fs::remove_all(outputs);
}

// -v adds one line on standard error for each failure, after its status line, and changes
// nothing on standard output; without it nothing goes to standard error.
TEST_F(EndToEnd, VerboseTellsTheCauseOnStandardErrorOnly) {
    struct Row {
        std::string what;
        std::vector<std::string> args;
        std::string output; // after the header
        int status;
        std::string errors; // with -v
        RunOptions options{};
        bool linux_only = false;
    };
    const fs::path errors_file = make_scratch_directory() / "errors";
    const std::vector<Row> rows = {
        {.what = "a full disk",
         .args = {"demo/A.TXT"},
         .output = status_line("demo/A.TXT", write_error),
         .status = 3,
         .errors = cause_line("demo/A.TXT", causes::failed_call("write", EFBIG)),
         // Above the length of the line on standard error, which it limits too.
         .options = {.file_size_limit = 200},
         .linux_only = true},
        {.what = "a read-only file",
         .args = {"demo/R.TXT", "demo/A.TXT"},
         .output = status_line("demo/R.TXT", write_error),
         .status = 3,
         .errors = cause_line("demo/R.TXT", causes::read_only)},
        {.what = "a program file",
         .args = {"demo/P.EXE"},
         .output = status_line("demo/P.EXE", refusal),
         .status = 1,
         .errors = cause_line("demo/P.EXE", causes::program_file)},
        {.what = "a name that names nothing",
         .args = {"demo/A.TXT", "demo/B.TXT", "nowhere/*.TXT"},
         .output = status_line("demo/B.TXT", not_found) +
                   status_line("nowhere/*.TXT", directory_not_found) + run_ended,
         .status = 1,
         .errors = cause_line("demo/B.TXT", causes::names_nothing) +
                   cause_line("nowhere/*.TXT", causes::no_such_directory)},
        {.what = "nothing failed",
         .args = {"demo/A.TXT"},
         .output = status_line("demo/A.TXT", ok),
         .status = 0,
         .errors = ""},
    };
    for (const Row& row : rows) {
        if (windows_program && row.linux_only) {
            continue;
        }
        for (const bool verbose : {false, true}) {
            SCOPED_TRACE(row.what + (verbose ? " with -v" : ""));
            clear();
            fs::create_directory(directory / "demo");
            write("demo/A.TXT", text_of_size(1000));
            write("demo/R.TXT", seven_bit_text);
            write("demo/P.EXE", seven_bit_text);
            fs::permissions(directory / "demo/R.TXT", fs::perms(0444));
            if (windows_program) {
                EXPECT_EQ(run_windows({"attrib", "+r", "demo\\R.TXT"}).status, 0);
            }
            std::vector<std::string> args = row.args;
            if (verbose) {
                args.insert(args.begin(), "-v");
            }
            RunOptions options = row.options;
            options.error_file = errors_file;
            const RunResult result = run(args, options);
            EXPECT_EQ(result.output, to_ibm_header + row.output);
            EXPECT_EQ(result.status, row.status);
            EXPECT_EQ(read_file(errors_file), verbose ? with_line_ends(row.errors) : "");
            EXPECT_EQ(read("demo/R.TXT"), seven_bit_text);
        }
    }
    fs::remove_all(errors_file.parent_path());
}

// The same texts as UTF-8: every letter, and code page 437's 0xFF, a no-break space.
const std::string seven_bit_clean_text = "Gr{~}e aus M}nchen,\r\n[rger \\l ]bel\x1A\0@\n"s;
const std::string utf8_of_seven_bit_clean = "Gr\xC3\xA4\xC3\x9F\xC3\xBC"
                                            "e aus M\xC3\xBCnchen,\r\n\xC3\x84rger \xC3\x96l "
                                            "\xC3\x9C"
                                            "bel\x1A\0@\n"s;
const std::string utf8_of_ibm_text = "Gr\xC3\xA4\xC3\x9F\xC3\xBC"
                                     "e aus M\xC3\xBCnchen,\r\n\xC3\x84rger \xC3\x96l \xC3\x9C"
                                     "bel\x1A\0\xC2\xA0@\n"s;

struct EncodedRun {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    std::vector<std::string> options;
    std::string in;
    std::string header;
    std::string out;
};

// Each pair into and out of UTF-8, by each way of naming it.
const EncodedRun encoded_runs[] = {
    {.what = "SevenBitToUtf8",
     .options = {"--to=utf8"},
     .in = seven_bit_clean_text,
     .header = seven_bit_to_utf8_header,
     .out = utf8_of_seven_bit_clean},
    {.what = "SevenBitToUtf8ByIconvNames",
     .options = {"--from=DIN_66003", "--to", "UTF-8"},
     .in = seven_bit_clean_text,
     .header = seven_bit_to_utf8_header,
     .out = utf8_of_seven_bit_clean},
    {.what = "IbmToUtf8",
     .options = {"--from", "437", "--to=utf8"},
     .in = ibm_text,
     .header = ibm_to_utf8_header,
     .out = utf8_of_ibm_text},
    {.what = "IbmToUtf8AfterD",
     .options = {"-d", "--to=Utf8"},
     .in = ibm_text,
     .header = ibm_to_utf8_header,
     .out = utf8_of_ibm_text},
    {.what = "Utf8ToIbm",
     .options = {"--from=utf-8", "--to=IBM437"},
     .in = utf8_of_ibm_text,
     .header = utf8_to_ibm_header,
     .out = ibm_text},
    {.what = "Utf8ToIbmByDefault",
     .options = {"--from=UTF8"},
     .in = "\xEF\xBB\xBF" + utf8_of_ibm_text,
     .header = utf8_to_ibm_header,
     .out = ibm_text},
    {.what = "Utf8ToSevenBit",
     .options = {"--from=utf8", "--to=iso646-de"},
     .in = utf8_of_seven_bit_clean,
     .header = utf8_to_seven_bit_header,
     .out = seven_bit_clean_text},
    {.what = "IbmToSevenBitAsD",
     .options = {"--from=cp437", "--to=7bit"},
     .in = ibm_text,
     .header = to_seven_bit_header,
     .out = seven_bit_text},
};

class EncodedEndToEnd : public EndToEnd, public testing::WithParamInterface<EncodedRun> {};

TEST_P(EncodedEndToEnd, ConvertsTheFileInPlace) {
    const EncodedRun& row = GetParam();
    write("A.TXT", row.in);
    std::vector<std::string> args = row.options;
    args.push_back("*.TXT");
    const RunResult result = run(args);
    EXPECT_EQ(result.output, row.header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), row.out);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

INSTANTIATE_TEST_SUITE_P(Encodings, EncodedEndToEnd, testing::ValuesIn(encoded_runs), row_name);

struct RefusedRun {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    std::vector<std::string> options;
    std::string in;
    std::string header;
    std::string why;
    // What -v says on standard error, after "fendix: A.TXT: ".
    std::string cause;
};

const RefusedRun refused_runs[] = {
    {.what = "HighByteInSevenBit",
     .options = {"--to=utf8"},
     .in = seven_bit_text,
     .header = seven_bit_to_utf8_header,
     .why = not_seven_bit,
     .cause = causes::byte_above_7f + causes::place(2, 16)},
    {.what = "Utf8TextIntoUtf8Again",
     .options = {"--to=utf8"},
     .in = utf8_of_seven_bit_clean,
     .header = seven_bit_to_utf8_header,
     .why = already_utf8,
     .cause = causes::already_utf8 + causes::place(1, 3)},
    {.what = "Utf8TextFromIbmIntoUtf8Again",
     .options = {"--from=437", "--to=utf8"},
     .in = "ok\n" + utf8_of_ibm_text,
     .header = ibm_to_utf8_header,
     .why = already_utf8,
     .cause = causes::already_utf8 + causes::place(2, 3)},
    {.what = "EuroLackedByIbm",
     .options = {"--from=utf8"},
     .in = "Preis:\n\t9 \xE2\x82\xAC\n",
     .header = utf8_to_ibm_header,
     .why = lacked_by_ibm,
     .cause = causes::lacked_by_target + causes::place(2, 4)},
    {.what = "BoxDrawingLackedBySevenBit",
     .options = {"--from=utf8", "--to=7bit"},
     .in = "\xC3\xA4\xE2\x95\x94",
     .header = utf8_to_seven_bit_header,
     .why = lacked_by_seven_bit,
     .cause = causes::lacked_by_target + causes::place(1, 2)},
    {.what = "IbmReadAsUtf8",
     .options = {"--from=utf8", "--to=437"},
     .in = ibm_text,
     .header = utf8_to_ibm_header,
     .why = not_utf8,
     .cause = causes::not_utf8 + causes::place(1, 3)},
    {.what = "CutSequenceAtTheEnd",
     .options = {"--from=utf8"},
     .in = "abc\n\xC3",
     .header = utf8_to_ibm_header,
     .why = not_utf8,
     .cause = causes::not_utf8 + causes::place(2, 1)},
};

class RefusedEndToEnd : public EndToEnd, public testing::WithParamInterface<RefusedRun> {};

// Untouched and nothing left beside it; -v says where, on standard error.
TEST_P(RefusedEndToEnd, LeavesTheFileAndSaysWhyAndUnderVWhere) {
    const RefusedRun& row = GetParam();
    write("A.TXT", row.in);
    const fs::path errors_file = make_scratch_directory() / "errors";
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "-v" : "without -v");
        std::vector<std::string> args = row.options;
        if (verbose) {
            args.push_back("-v");
        }
        args.push_back("A.TXT");
        const RunResult result = run(args, {.error_file = errors_file});
        EXPECT_EQ(result.output, row.header + status_line("A.TXT", refused_for(row.why)));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(errors_file),
                  verbose ? with_line_ends(cause_line("A.TXT", row.cause)) : "");
        EXPECT_EQ(read("A.TXT"), row.in);
        EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
    }
    fs::remove_all(errors_file.parent_path());
}

INSTANTIATE_TEST_SUITE_P(Encodings, RefusedEndToEnd, testing::ValuesIn(refused_runs), row_name);

TEST_F(EndToEnd, SameEncodingOnBothSidesOrAnUnknownOneIsAUsageMistake) {
    write("A.TXT", utf8_of_ibm_text);
    const std::vector<std::pair<std::vector<std::string>, std::string>> calls = {
        {{"--from=utf8", "--to=UTF-8", "A.TXT"}, same_encodings + "utf8\n"},
        {{"--to=7bit", "A.TXT"}, same_encodings + "7bit\n"},
        {{"-d", "--to=437", "A.TXT"}, same_encodings + "437\n"},
        {{"--to=latin1", "A.TXT"}, value_refused + "--to=latin1\n"},
        {{"--from", "ebcdic", "A.TXT"}, value_refused + "--from ebcdic\n"},
    };
    for (const auto& [args, mistake] : calls) {
        SCOPED_TRACE(args.front());
        const RunResult result = run(args);
        EXPECT_EQ(result.output, mistake + usage);
        EXPECT_EQ(result.status, 2);
    }
    EXPECT_EQ(read("A.TXT"), utf8_of_ibm_text);
}

// A file of box drawing grows to nearly three times its size through several buffers, keeps
// its permissions, and comes back byte for byte; so does every byte of code page 437.
TEST_F(EndToEnd, RoundTripsThroughUtf8GiveBackEveryByte) {
    std::string boxes;
    while (boxes.size() < 200000) {
        boxes += "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\xBA\x84\xE1\r\n";
    }
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) {
        every_byte += static_cast<char>(byte);
    }
    write("BOXES.TXT", boxes);
    write("EVERY.TXT", every_byte);
    write("SEVEN.TXT", seven_bit_clean_text);
    if (!windows_program) {
        fs::permissions(directory / "BOXES.TXT", fs::perms::owner_read | fs::perms::owner_write);
    }
    RunResult there = run({"--from=437", "--to=utf8", "BOXES.TXT", "EVERY.TXT"});
    EXPECT_EQ(there.status, 0);
    EXPECT_GT(read("BOXES.TXT").size(), 2 * boxes.size());
    if (!windows_program) {
        EXPECT_EQ(mode("BOXES.TXT"), fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(run({"--from=utf8", "--to=437", "BOXES.TXT", "EVERY.TXT"}).status, 0);
    EXPECT_EQ(read("BOXES.TXT"), boxes);
    EXPECT_EQ(read("EVERY.TXT"), every_byte);

    EXPECT_EQ(run({"--to=utf8", "SEVEN.TXT"}).status, 0);
    EXPECT_EQ(run({"--from=utf8", "--to=7bit", "SEVEN.TXT"}).status, 0);
    EXPECT_EQ(read("SEVEN.TXT"), seven_bit_clean_text);
    EXPECT_EQ(names(), (std::vector<std::string>{"BOXES.TXT", "EVERY.TXT", "SEVEN.TXT"}));
}

// { | } [ \ ] ~ in a UTF-8 text would come back as letters: refused unless --force.
TEST_F(EndToEnd, Utf8WithSevenBitLettersGoesTo7BitOnlyWithForce) {
    const std::string utf8 = "if (a[i]) { \xC3\xA4 }\n";
    write("A.TXT", utf8);
    RunResult result = run({"--from=utf8", "--to=7bit", "A.TXT"});
    EXPECT_EQ(result.output,
              utf8_to_seven_bit_header + status_line("A.TXT", holds_seven_bit_refusal));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("A.TXT"), utf8);
    result = run({"--from=utf8", "--to=7bit", "--force", "A.TXT"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), "if (a[i]) { { }\n");
}

// -i with a conversion into or out of UTF-8 adds its column: how long each file would become,
// or why it would be refused; nothing is touched.
TEST_F(EndToEnd, InfoTellsWhatAConversionThroughUtf8WouldDoAndTheLength) {
    write("A.TXT", "Gr{~}e\n");
    write("B.TXT", "Gr\x84\xE1\n");
    write("C.TXT", "Gr\xC3\xA4\xE2\x82\xAC\n");
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> calls = {
        {{"-i", "--to=utf8", "*.TXT"},
         {"7bit>utf8", "wandelt:10 ", "abgelehnt:8Bit ", "abgelehnt:UTF-8 "}},
        {{"--info", "--from=437", "--to=utf8", "*.TXT"},
         {"437>utf8", "unver\x84ndert:7 ", "wandelt:7 ", "abgelehnt:UTF-8 "}},
        {{"-i", "--from=utf8", "*.TXT"},
         {"utf8>437", "unver\x84ndert:7 ", "abgelehnt:ung\x81ltig ", "abgelehnt:Zeichen "}},
    };
    for (const auto& [args, words] : calls) {
        SCOPED_TRACE(args[1] + " " + args[2]);
        const RunResult result = run(args);
        EXPECT_EQ(result.status, 0);
        std::vector<std::string> lines;
        for (std::size_t at = 0, end = 0; at < result.output.size(); at = end + 1) {
            end = result.output.find('\n', at);
            lines.push_back(result.output.substr(at, end - at));
        }
        EXPECT_EQ(lines.size(), words.size());
        for (std::size_t line = 0; line < std::min(lines.size(), words.size()); ++line) {
            EXPECT_NE(lines[line].find(words[line]), std::string::npos) << lines[line];
        }
    }
    EXPECT_EQ(read("A.TXT"), "Gr{~}e\n");
    EXPECT_EQ(read("C.TXT"), "Gr\xC3\xA4\xE2\x82\xAC\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
}

// A file that grows as it is converted fails to be written beyond the source's size too: at
// the first byte, inside a buffer and past the length the file had, it is left as it was.
TEST_F(EndToEnd, FileGrowingIntoAFullDiskIsLeftAsItWas) {
    std::string boxes;
    while (boxes.size() < 100000) {
        boxes += "\xC9\xCD\xCD\xCD\xBB\x84\r\n";
    }
    for (const std::uint64_t limit : {0, 1, 32767, 99999, 150000, 200000}) {
        SCOPED_TRACE(limit);
        write("A.TXT", boxes);
        const RunResult result =
            run({"--from=437", "--to=utf8", "*.TXT"}, {.file_size_limit = limit});
        EXPECT_EQ(result.output, ibm_to_utf8_header + status_line("A.TXT", write_error));
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(read("A.TXT"), boxes);
        EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
    }
}

// A lock on the directory itself, which anyone who may read it can take, is not another
// run's: the run converts, and -v has nothing to say.
TEST_F(EndToEnd, VerboseSaysNothingOfAReadersLockOnTheDirectory) {
    if (windows_program) {
        GTEST_SKIP() << "a directory's lock is Linux's";
    }
    fs::create_directory(directory / "demo");
    write("demo/A.TXT", seven_bit_text);
    const HeldLock reader(directory / "demo");
    const fs::path errors_file = make_scratch_directory() / "errors";
    const RunResult result = run({"demo/*.TXT", "--verbose"}, {.error_file = errors_file});
    EXPECT_EQ(result.output, to_ibm_header + status_line("demo/A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(errors_file), "");
    EXPECT_EQ(read("demo/A.TXT"), ibm_text);
    fs::remove_all(errors_file.parent_path());
}

} // namespace
} // namespace fendix::test
