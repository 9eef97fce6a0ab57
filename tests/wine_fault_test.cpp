// fendix.exe under faults that Wine cannot make on demand, through fendix_faulty.exe, the
// same program with its Windows calls failing as the environment says: every way a
// conversion can fail must leave the file as it was, with its message and status and no
// temporary file, and a file changed meanwhile keeps what was done to it.
#include "files.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/win32_faults.hpp"
#include "program_texts.hpp"
#include "sample_texts.hpp"
#include "table_rows.hpp"
#include "wine.hpp"
#include "wine_pausing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;

const std::string other_text = "Ein anderer Text {}.\n";

// Several of the program's buffers (32,767 bytes), the last one partly filled.
constexpr std::size_t lines_in_a_text = 7000;
const std::string seven_bit_text = lines_of(seven_bit_line, lines_in_a_text);
const std::string ibm_text = lines_of(ibm_line, lines_in_a_text);

// Some Windows error codes.
constexpr unsigned path_not_found = 3;
constexpr unsigned access_denied = 5;
constexpr unsigned not_same_device = 17;
constexpr unsigned sharing_violation = 32;
constexpr unsigned disk_full = 112;
constexpr unsigned filename_exceeds_range = 206;
constexpr unsigned io_device = 1117;

const std::string read_error_of_a = read_error("A.TXT");
const std::string open_error_of_a = open_error("A.TXT");

using win32::Call;
// What fendix_faulty.exe is to fail: see tests/platform/win32_faults.hpp.
using win32::Fault;
using win32::setting_of;

// Long ago, so that a file put in its place shows.
const fs::file_time_type long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 900);

class WineFaults : public ::testing::Test {
protected:
    WineFaults() {
        write("A.TXT", seven_bit_text);
        fs::permissions(directory / "A.TXT", fs::perms(0640));
        fs::last_write_time(directory / "A.TXT", long_ago);
    }
    ~WineFaults() override {
        fs::remove_all(directory);
        fs::remove_all(elsewhere);
    }

    void write(const std::string& name, const std::string& bytes) const {
        write_file(directory / name, bytes);
    }
    std::string read(const std::string& name) const { return read_file(directory / name); }
    std::vector<std::string> names() const { return sorted_names(directory); }
    // The run's line of the found file ends in `rest`, after the header, and the run ends
    // with `status`.
    static void expect_line(const RunResult& result, const std::string& rest, int status) {
        EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", rest));
        EXPECT_EQ(result.status, status);
    }

    // The found file is the very one that was there, with its bytes, its permission bits,
    // which hold its read-only attribute under Wine, and its time.
    void expect_untouched() const {
        EXPECT_EQ(read("A.TXT"), seven_bit_text);
        EXPECT_EQ(fs::status(directory / "A.TXT").permissions(), fs::perms(0640));
        EXPECT_EQ(fs::last_write_time(directory / "A.TXT"), long_ago);
        EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
    }

    // `options` go before the pattern.
    std::vector<std::string> command(const std::vector<std::string>& settings,
                                     const std::string& pattern = "A.TXT",
                                     const std::vector<std::string>& options = {}) const {
        std::vector<std::string> command = settings;
        std::vector<std::string> program = {FENDIX_FAULTY_PROGRAM};
        program.insert(program.end(), options.begin(), options.end());
        program.push_back(pattern);
        for (const std::string& part : under_wine(program)) {
            command.push_back(part);
        }
        return command;
    }

    // As Windows shows it, in the string form of security descriptors.
    std::string access_list_of(const std::string& name) const {
        const RunOptions options{.error_file = "/dev/null"};
        return run_program(windows_launcher, under_wine({FENDIX_ACCESS_LIST, name}), directory,
                           options)
            .output;
    }

    RunResult convert(const std::vector<std::string>& settings,
                      const std::string& pattern = "A.TXT",
                      const std::vector<std::string>& program_options = {}) const {
        const RunOptions options{.file_size_signal_ignored = true, .error_file = "/dev/null"};
        RunResult result = run_program(
            windows_launcher, command(settings, pattern, program_options), directory, options);
        result.output = lines_of_console(result.output);
        return result;
    }

    // Runs the conversion up to the call that `fault` names, lets `meanwhile` change the
    // world, and then lets the call go on.
    RunResult convert_pausing(const Fault& fault, const std::function<void()>& meanwhile) const {
        return win32::run_pausing(
            fault, [&](const std::vector<std::string>& settings) { return command(settings); },
            directory, elsewhere, meanwhile);
    }

    const fs::path directory = make_scratch_directory();
    const fs::path elsewhere = make_scratch_directory();
};

struct FailedCall {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Fault fault;
    const std::string& message;
    int status;
};

class FailedCalls : public WineFaults, public ::testing::WithParamInterface<FailedCall> {};

// The leftover check opens "fendix.$$$" before it is made. Under Wine the rename over the
// found file held open is refused as unknown, and the found file is closed before a plain
// rename.
const FailedCall failed_calls[] = {
    {.what = "FoundFileNotOpened",
     .fault = {.call = Call::create, .target = "A.TXT", .passes = 0, .error = access_denied},
     .message = open_error_of_a,
     .status = 1},
    {.what = "FoundFileInUse",
     .fault = {.call = Call::create, .target = "A.TXT", .passes = 0, .error = sharing_violation},
     .message = write_error,
     .status = 3},
    {.what = "TemporaryFileNotCreated",
     .fault = {.call = Call::create, .target = "fendix.$$$", .passes = 1, .error = access_denied},
     .message = write_error,
     .status = 3},
    {.what = "ReadFailsInTheMiddle",
     .fault = {.call = Call::read, .target = "A.TXT", .passes = 1, .error = io_device},
     .message = read_error_of_a,
     .status = 1},
    {.what = "WriteFailsAtTheFirstByte",
     .fault = {.call = Call::write, .target = "fendix.$$$", .passes = 0, .error = disk_full},
     .message = write_error,
     .status = 3},
    {.what = "WriteFailsAtABufferBoundary",
     .fault = {.call = Call::write, .target = "fendix.$$$", .passes = 1, .error = disk_full},
     .message = write_error,
     .status = 3},
    {.what = "FlushToDiskFails",
     .fault = {.call = Call::flush, .target = "fendix.$$$", .passes = 0, .error = io_device},
     .message = write_error,
     .status = 3},
    {.what = "CloseFails",
     .fault = {.call = Call::close, .target = "A.TXT", .passes = 0, .error = io_device},
     .message = write_error,
     .status = 3},
    {.what = "PermissionsNotRead",
     .fault = {.call = Call::get_security, .target = "A.TXT", .passes = 0, .error = access_denied},
     .message = write_error,
     .status = 3},
    {.what = "PermissionsRefused",
     .fault =
         {.call = Call::set_security, .target = "fendix.$$$", .passes = 0, .error = access_denied},
     .message = write_error,
     .status = 3},
    {.what = "RenameOverTheHeldFileFails",
     .fault = {.call = Call::rename, .target = "fendix.$$$", .passes = 0, .error = access_denied},
     .message = write_error,
     .status = 3},
    {.what = "RenameFails",
     .fault = {.call = Call::rename, .target = "fendix.$$$", .passes = 1, .error = not_same_device},
     .message = write_error,
     .status = 3},
};

TEST_P(FailedCalls, LeaveTheFileAsItWasAndNoTemporaryFile) {
    const FailedCall& c = GetParam();
    const RunResult result = convert({setting_of(c.fault)});
    expect_line(result, c.message, c.status);
    expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(EveryFailurePath, FailedCalls, ::testing::ValuesIn(failed_calls),
                         row_name);

// With -k the times are set on the temporary file before it takes the name; where that
// fails, the file is left as it was.
TEST_F(WineFaults, TimesThatCannotBeSetLeaveTheFileAsItWas) {
    const Fault times_refused{
        .call = Call::set_time, .target = "fendix.$$$", .passes = 0, .error = access_denied};
    const RunResult result = convert({setting_of(times_refused)}, "A.TXT", {"-k"});
    expect_line(result, write_error, 3);
    expect_untouched();
}

// Under Wine, as on file systems other than NTFS, the rename over the found file held open
// is unknown: the first file finds that out, and the next goes straight to the plain
// rename. The fault waits for a fourth rename, which only a second try would bring.
TEST_F(WineFaults, RenameThatTheSystemDoesNotKnowIsTriedOnlyOnce) {
    write("B.TXT", seven_bit_text);
    const Fault second_try{
        .call = Call::rename, .target = "fendix.$$$", .passes = 3, .error = access_denied};
    const RunResult result = convert({setting_of(second_try)}, "*.TXT");
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok) + status_line("B.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(read("B.TXT"), ibm_text);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

class FailedCallsAfterTheRename : public WineFaults,
                                  public ::testing::WithParamInterface<FailedCall> {};

// Once renamed, the written file is under the found file's name. A failure to flush or
// close it then cannot bring the old bytes back; it is still reported.
const FailedCall failed_calls_after_the_rename[] = {
    {.what = "FlushFails",
     .fault = {.call = Call::flush, .target = "A.TXT", .passes = 0, .error = io_device},
     .message = write_error,
     .status = 3},
    {.what = "CloseFails",
     .fault = {.call = Call::close, .target = "A.TXT", .passes = 1, .error = io_device},
     .message = write_error,
     .status = 3},
};

TEST_P(FailedCallsAfterTheRename, AreReportedOverTheConvertedFile) {
    const FailedCall& c = GetParam();
    const RunResult result = convert({setting_of(c.fault)});
    expect_line(result, c.message, c.status);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

INSTANTIATE_TEST_SUITE_P(EveryFailurePath, FailedCallsAfterTheRename,
                         ::testing::ValuesIn(failed_calls_after_the_rename), row_name);

struct Change {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Fault moment;
    // Changes the found file in the directory, as another program would.
    std::function<void(const fs::path&)> change;
    std::string bytes_after;
};

class FoundFileChangedMeanwhile : public WineFaults,
                                  public ::testing::WithParamInterface<Change> {};

void append(const fs::path& directory) {
    std::ofstream(directory / "A.TXT", std::ios::binary | std::ios::app) << other_text;
}

void cut_short(const fs::path& directory) {
    fs::resize_file(directory / "A.TXT", seven_bit_line.size());
}

void save_over(const fs::path& directory) {
    write_file(directory / "NEW.TXT", other_text);
    fs::rename(directory / "NEW.TXT", directory / "A.TXT");
}

void make_read_only(const fs::path& directory) {
    fs::permissions(directory / "A.TXT", fs::perms(0440));
}

// Programs of Linux, which Wine's sharing modes do not keep off. Mid-copy is after the
// first buffer has been written; just before the rename is after the check that comes
// first.
const Fault mid_copy{.call = Call::write, .target = "fendix.$$$", .passes = 1, .error = 0};
const Fault before_the_rename{
    .call = Call::rename, .target = "fendix.$$$", .passes = 0, .error = 0};
const Change changes[] = {
    {.what = "AppendedMidCopy",
     .moment = mid_copy,
     .change = append,
     .bytes_after = seven_bit_text + other_text},
    {.what = "CutShortMidCopy",
     .moment = mid_copy,
     .change = cut_short,
     .bytes_after = seven_bit_line},
    {.what = "SavedOverMidCopy",
     .moment = mid_copy,
     .change = save_over,
     .bytes_after = other_text},
    {.what = "MadeReadOnlyMidCopy",
     .moment = mid_copy,
     .change = make_read_only,
     .bytes_after = seven_bit_text},
    {.what = "AppendedJustBeforeTheRename",
     .moment = before_the_rename,
     .change = append,
     .bytes_after = seven_bit_text + other_text},
    {.what = "SavedOverJustBeforeTheRename",
     .moment = before_the_rename,
     .change = save_over,
     .bytes_after = other_text},
};

TEST_P(FoundFileChangedMeanwhile, IsLeftToWhatWasDoneToIt) {
    const Change& c = GetParam();
    const RunResult result = convert_pausing(c.moment, [&] { c.change(directory); });
    expect_line(result, write_error, 3);
    EXPECT_EQ(read("A.TXT"), c.bytes_after);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

INSTANTIATE_TEST_SUITE_P(OtherPrograms, FoundFileChangedMeanwhile, ::testing::ValuesIn(changes),
                         row_name);

// A Windows program cannot open the file for writing while it is converted.
TEST_F(WineFaults, WindowsProgramCannotWriteTheFileWhileItIsConverted) {
    const fs::path writer_output = elsewhere / "writer";
    std::string writer_says;
    const RunResult result = convert_pausing(mid_copy, [&] {
        StartedRun writer(windows_launcher, under_wine({FENDIX_HOLD_FILE, "A.TXT"}), directory,
                          writer_output, "/dev/null");
        EXPECT_TRUE(eventually([&] { return !read_file(writer_output).empty(); }));
        writer_says = read_file(writer_output);
    });
    EXPECT_EQ(writer_says, "refused\r\n");
    expect_line(result, ok, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
}

// One that another program has open for writing is not read at all.
TEST_F(WineFaults, FileThatAWindowsProgramHoldsOpenIsLeftAlone) {
    const fs::path holder_output = elsewhere / "holder";
    const StartedRun holder(windows_launcher, under_wine({FENDIX_HOLD_FILE, "A.TXT"}), directory,
                            holder_output, "/dev/null");
    ASSERT_TRUE(eventually([&] { return read_file(holder_output).starts_with("held"); }));
    const RunResult result = convert({});
    expect_line(result, write_error, 3);
    expect_untouched();
}

// Programs that read the file while it is converted, as a viewer or an indexer holds it.
// One that shares deleting it lets the converted file take its place; one that does not,
// or one that writes, keeps the file as it was. Under Wine, as on Windows before 10 and on
// FAT, no file can be renamed over one held open, so it moves aside first: the last case
// fails the rename that comes after that, which moves it back.
struct Reader {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    const char* access;
    const char* sharing;
    std::optional<Fault> fault;
    bool converted;
};

class HeldByAReader : public WineFaults, public ::testing::WithParamInterface<Reader> {};

const Reader readers[] = {
    {.what = "SharingDeleteIsConverted",
     .access = "r",
     .sharing = "rd",
     .fault = std::nullopt,
     .converted = true},
    {.what = "NotSharingDeleteIsLeftAsItWas",
     .access = "r",
     .sharing = "r",
     .fault = std::nullopt,
     .converted = false},
    {.what = "WriterSharingEverythingIsLeftAsItWas",
     .access = "rw",
     .sharing = "rwd",
     .fault = std::nullopt,
     .converted = false},
    {.what = "MovingAsideFails",
     .access = "r",
     .sharing = "rd",
     .fault = Fault{.call = Call::rename, .target = "A.TXT", .passes = 0, .error = access_denied},
     .converted = false},
    {.what = "ConvertedFileCannotTakeItsPlace",
     .access = "r",
     .sharing = "rd",
     .fault =
         Fault{.call = Call::rename, .target = "fendix.$$$", .passes = 2, .error = not_same_device},
     .converted = false},
};

TEST_P(HeldByAReader, NeverLosesTheFile) {
    const Reader& r = GetParam();
    const fs::path reader_output = elsewhere / "reader";
    std::optional<StartedRun> reader;
    reader.emplace(windows_launcher, under_wine({FENDIX_HOLD_FILE, "A.TXT", r.access, r.sharing}),
                   directory, reader_output, "/dev/null");
    ASSERT_TRUE(eventually([&] { return read_file(reader_output).starts_with("held"); }));
    std::vector<std::string> settings;
    if (r.fault) {
        settings.push_back(setting_of(*r.fault));
    }
    const RunResult result = convert(settings);
    expect_line(result, r.converted ? ok : write_error, r.converted ? 0 : 3);
    if (!r.converted) {
        expect_untouched();
        return;
    }
    EXPECT_EQ(read("A.TXT"), ibm_text);
    // The old file waits, hidden, until the reader closes it.
    reader.reset();
    EXPECT_TRUE(eventually([&] { return names() == std::vector<std::string>{"A.TXT"}; }));
}

INSTANTIATE_TEST_SUITE_P(OtherPrograms, HeldByAReader, ::testing::ValuesIn(readers), row_name);

// The converted file gets the found file's access list, here a narrower one than the
// folder gives a new file. Wine keeps no access lists: it shows and takes the permission
// bits as one, never protected, so only the entries can be compared, and only where the
// bits differ.
TEST_F(WineFaults, ConvertedFileKeepsItsAccessList) {
    write("NEW.TXT", other_text);
    const std::string found_list = access_list_of("A.TXT");
    if (found_list == access_list_of("NEW.TXT")) {
        GTEST_SKIP() << "Wine shows the found file's access list as a new file's";
    }
    const RunResult result = convert({});
    expect_line(result, ok, 0);
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(access_list_of("A.TXT"), found_list);
}

// A folder whose path is too long for the system is there, only out of reach: the run ends
// as at any folder that cannot be read, and only one that is not there names nothing.
// Wine never says that a path is too long (a name too long is not found, a path longer
// than Linux takes is a failure of the device), so the error is made here.
TEST_F(WineFaults, FolderPathTooLongEndsTheRunAsAnUnreadableFolder) {
    fs::create_directory(directory / "SUB");
    write("SUB/A.TXT", seven_bit_text);
    const std::string pattern = "SUB\\*.TXT";
    const Fault path_too_long{
        .call = Call::create, .target = "SUB", .passes = 0, .error = filename_exceeds_range};
    const RunResult too_long = convert({setting_of(path_too_long)}, pattern);
    EXPECT_EQ(too_long.output, to_ibm_header + status_line("SUB\\", read_error("SUB\\")));
    EXPECT_EQ(too_long.status, 1);
    const Fault not_there{
        .call = Call::create, .target = "SUB", .passes = 0, .error = path_not_found};
    const RunResult missing = convert({setting_of(not_there)}, pattern);
    EXPECT_EQ(missing.output,
              to_ibm_header + status_line(pattern, directory_not_found) + run_ended);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(read("SUB/A.TXT"), seven_bit_text);
}

// A leftover that cannot be removed stops the run before the found file is opened.
TEST_F(WineFaults, LeftoverThatCannotBeRemovedStopsTheRunUntouched) {
    write("fendix.$$$", "leftover");
    const Fault removal_refused{
        .call = Call::remove, .target = "fendix.$$$", .passes = 0, .error = access_denied};
    const RunResult result = convert({setting_of(removal_refused)});
    expect_line(result, write_error, 3);
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(read("fendix.$$$"), "leftover");
}

// Ctrl-C at each step that matters, as the console's handler gets it: the file is left as
// it was and no temporary file stays, or, once it has been renamed, it is finished. The
// run then ends as Windows ends a program that Ctrl-C stopped, which the shell sees as
// the low byte of STATUS_CONTROL_C_EXIT.
struct StopMoment {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Fault fault;
    bool finished;
};

const StopMoment stop_moments[] = {
    {.what = "TemporaryFileJustMade",
     .fault = {.call = Call::create, .target = "A.TXT", .passes = 0, .error = 0},
     .finished = false},
    {.what = "MidCopy",
     .fault = {.call = Call::read, .target = "A.TXT", .passes = 1, .error = 0},
     .finished = false},
    {.what = "BeforeTheFlush",
     .fault = {.call = Call::flush, .target = "fendix.$$$", .passes = 0, .error = 0},
     .finished = false},
    // After the last look at the request, the rename is under way and is finished.
    {.what = "AsTheRenameBegins",
     .fault = {.call = Call::rename, .target = "fendix.$$$", .passes = 0, .error = 0},
     .finished = true},
    {.what = "AfterTheRename",
     .fault = {.call = Call::flush, .target = "A.TXT", .passes = 0, .error = 0},
     .finished = true},
};

class StopRequests : public WineFaults, public ::testing::WithParamInterface<StopMoment> {};

TEST_P(StopRequests, LeaveTheFileAsItWasOrFinishIt) {
    constexpr int stopped_by_control_c = 0x3A;
    const StopMoment& m = GetParam();
    const RunResult result = convert({setting_of(m.fault), "FENDIX_FAULT_STOP=1"});
    expect_line(result, m.finished ? ok : stopped, stopped_by_control_c);
    if (m.finished) {
        EXPECT_EQ(read("A.TXT"), ibm_text);
        EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
    } else {
        expect_untouched();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, StopRequests, ::testing::ValuesIn(stop_moments), row_name);

} // namespace
} // namespace fendix::test
