// The steps of a batch on Windows: seal, make durable, put in place and flush, which
// fendix.exe never takes, since its folders let no file wait, and which must still keep
// every promise when called. fendix_batch_steps.exe takes found files through them one by
// one under Wine, saying how each went, with the calls that fail or pause on demand.
#include "files.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/win32_faults.hpp"
#include "sample_texts.hpp"
#include "wine.hpp"
#include "wine_pausing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;

using win32::Call;
using win32::Fault;
using win32::setting_of;

// Some Windows error codes.
constexpr unsigned access_denied = 5;
constexpr unsigned not_same_device = 17;
constexpr unsigned io_device = 1117;

// Several of fendix_batch_steps' buffers of 4,096 bytes.
constexpr std::size_t lines_in_a_text = 1000;
const std::string seven_bit_text = lines_of(seven_bit_line, lines_in_a_text);
const std::string ibm_text = lines_of(ibm_line, lines_in_a_text);
const std::string other_text = "Ein anderer Text {}.\r\n";

// Each in a folder of its own, as a folder has one temporary file at a time.
const std::string first = "ONE\\A.TXT";
const std::string second = "TWO\\B.TXT";

// A line of fendix_batch_steps: "ok", a failed call and its error, or a refusal.
std::string line(const std::string& step, const std::string& told) {
    return step + ": " + told + "\n";
}
std::string line(const std::string& step, const std::string& path, const std::string& told) {
    return line(step + " " + path, told);
}

// The lines of files that are opened and sealed, made durable, and put in place.
std::string sealed(const std::string& path) {
    return line("open", path, "ok") + line("seal", path, "ok");
}
std::string put_in_place(const std::string& path) {
    return line("put_in_place", path, "ok") + line("flush", path, "ok");
}
const std::string made_durable = line("make_durable", "ok");
const std::string one_file_system = "one file system\n";

// The first flush of a temporary file, by when every file is sealed and none has gone
// further.
const Fault after_sealing{Call::flush, "fendix.$$$", 0, 0};

// Long ago, so that a file put in its place shows, and in whole seconds, which Windows'
// times in steps of 100 ns can hold.
const fs::file_time_type long_ago = std::chrono::floor<std::chrono::seconds>(
    fs::file_time_type::clock::now() - std::chrono::hours(24 * 900));

class WineBatchSteps : public ::testing::Test {
protected:
    WineBatchSteps() {
        // Private, as the scratch directory is, so that Wine gives the converted files no
        // entries that the folder would have them inherit.
        for (const fs::path folder : {"ONE", "TWO"}) {
            fs::create_directory(directory / folder);
            fs::permissions(directory / folder, fs::perms::owner_all);
        }
        for (const std::string& path : {first, second}) {
            write_file(at(path), seven_bit_text);
            fs::permissions(at(path), fs::perms(0640));
            fs::last_write_time(at(path), long_ago);
        }
    }
    ~WineBatchSteps() override {
        fs::remove_all(directory);
        fs::remove_all(elsewhere);
    }

    // Where a path that the helper is given stands on Linux.
    [[nodiscard]] fs::path at(std::string path) const {
        std::replace(path.begin(), path.end(), '\\', '/');
        return directory / path;
    }
    [[nodiscard]] std::vector<std::string> names_beside(const std::string& path) const {
        return sorted_names(at(path).parent_path());
    }

    // The found file is the very one that was there, with its bytes, its permission bits,
    // which hold its access list under Wine, and its time, and nothing is left beside it.
    void expect_untouched(const std::string& path) const {
        EXPECT_EQ(read_file(at(path)), seven_bit_text);
        EXPECT_EQ(fs::status(at(path)).permissions(), fs::perms(0640));
        EXPECT_EQ(fs::last_write_time(at(path)), long_ago);
        EXPECT_EQ(names_beside(path), std::vector<std::string>{at(path).filename()});
    }

    [[nodiscard]] std::vector<std::string>
    command(const std::vector<std::string>& settings,
            const std::vector<std::string>& arguments) const {
        std::vector<std::string> program = {FENDIX_BATCH_STEPS};
        program.insert(program.end(), arguments.begin(), arguments.end());
        std::vector<std::string> command = settings;
        for (const std::string& part : under_wine(program)) {
            command.push_back(part);
        }
        return command;
    }

    // As Windows shows it, in the string form of security descriptors.
    [[nodiscard]] std::string access_list_of(const std::string& path) const {
        const RunOptions options{.error_file = "/dev/null"};
        return run_program(windows_launcher, under_wine({FENDIX_ACCESS_LIST, path}), directory,
                           options)
            .output;
    }

    [[nodiscard]] RunResult steps(const std::vector<std::string>& settings,
                                  const std::vector<std::string>& arguments) const {
        const RunOptions options{.error_file = "/dev/null"};
        RunResult result =
            run_program(windows_launcher, command(settings, arguments), directory, options);
        result.output = lines_of_console(result.output);
        return result;
    }

    // Takes the files through the steps up to the call that `fault` names, lets
    // `meanwhile` change the world, and then lets the call go on.
    RunResult steps_pausing(const Fault& fault, const std::vector<std::string>& arguments,
                            const std::function<void()>& meanwhile) const {
        return win32::run_pausing(
            fault,
            [&](const std::vector<std::string>& settings) { return command(settings, arguments); },
            directory, elsewhere, meanwhile);
    }

    const fs::path directory = make_scratch_directory();
    const fs::path elsewhere = make_scratch_directory();
};

// Sealed, the files are not yet in place; once put there, each holds its converted bytes
// with the found file's access list and, with -k, its times, and nothing is left beside it.
// Both folders are on one volume, which one make_durable() serves. Wine shows the
// permission bits as the access list, so only its entries can be compared.
TEST_F(WineBatchSteps, SealedFilesArePutInPlaceWithTheirAccessListsAndTimes) {
    const std::string found_list = access_list_of(first);
    const RunResult result = steps_pausing(after_sealing, {"-k", first, second}, [&] {
        for (const std::string& path : {first, second}) {
            SCOPED_TRACE(path);
            EXPECT_EQ(read_file(at(path)), seven_bit_text);
            EXPECT_EQ(names_beside(path).size(), 3U) << "the found file, the temporary file "
                                                        "and the lock file";
        }
    });
    EXPECT_EQ(result.output, sealed(first) + sealed(second) + made_durable + put_in_place(first) +
                                 put_in_place(second) + one_file_system);
    EXPECT_EQ(result.status, 0);
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read_file(at(path)), ibm_text);
        EXPECT_EQ(access_list_of(path), found_list);
        EXPECT_EQ(fs::last_write_time(at(path)), long_ago);
        EXPECT_EQ(names_beside(path), std::vector<std::string>{at(path).filename()});
    }
    // A new file there has a wider one, which the converted files would have had.
    write_file(at("ONE\\NEW.TXT"), other_text);
    EXPECT_NE(access_list_of("ONE\\NEW.TXT"), found_list);
}

// A folder has one temporary file: a second file there cannot be sealed while the first
// waits, which is left to go through its steps alone.
TEST_F(WineBatchSteps, SecondFileOfAFolderCannotWaitWithTheFirst) {
    const std::string beside = "ONE\\C.TXT";
    write_file(at(beside), seven_bit_text);
    const RunResult result = steps({}, {first, beside});
    EXPECT_EQ(result.output, sealed(first) + line("open", beside, "temporary name in use") +
                                 made_durable + put_in_place(first) + one_file_system);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(at(first)), ibm_text);
    EXPECT_EQ(read_file(at(beside)), seven_bit_text);
    EXPECT_EQ(names_beside(first), (std::vector<std::string>{"A.TXT", "C.TXT"}));
}

// Another program changes the first file after it was sealed: it keeps what was done to it,
// and the second file still goes through.
struct Change {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string bytes_after;
};

void PrintTo(const Change& c, std::ostream* out) {
    *out << c.what;
}

class ChangedAfterSealing : public WineBatchSteps, public ::testing::WithParamInterface<Change> {};

const Change changes[] = {
    {.what = "Appended",
     .change =
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary | std::ios::app) << other_text;
         },
     .bytes_after = seven_bit_text + other_text},
    {.what = "CutShort",
     .change = [](const fs::path& file) { fs::resize_file(file, seven_bit_line.size()); },
     .bytes_after = seven_bit_line},
    {.what = "SavedOver",
     .change =
         [](const fs::path& file) {
             write_file(file.parent_path() / "NEW.TXT", other_text);
             fs::rename(file.parent_path() / "NEW.TXT", file);
         },
     .bytes_after = other_text},
    {.what = "MadeReadOnly",
     .change = [](const fs::path& file) { fs::permissions(file, fs::perms(0440)); },
     .bytes_after = seven_bit_text},
};

TEST_P(ChangedAfterSealing, IsRefusedAndLeftToWhatWasDoneToIt) {
    const Change& c = GetParam();
    const RunResult result =
        steps_pausing(after_sealing, {first, second}, [&] { c.change(at(first)); });
    EXPECT_EQ(result.output, sealed(first) + sealed(second) + made_durable +
                                 line("put_in_place", first, "changed meanwhile") +
                                 put_in_place(second) + one_file_system);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(at(first)), c.bytes_after);
    EXPECT_EQ(names_beside(first), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(read_file(at(second)), ibm_text);
}

INSTANTIATE_TEST_SUITE_P(OtherPrograms, ChangedAfterSealing, ::testing::ValuesIn(changes),
                         [](const auto& info) { return std::string(info.param.what); });

// Each step that fails leaves the file as it was, with no temporary file, and says which
// call failed; a failure after the rename is told over the converted file. Under Wine the
// rename over the found file held open is refused as unknown before the plain rename.
struct FailedStep {
    const char* what;
    Fault fault;
    std::vector<std::string> settings{};
    std::string lines;
    bool converted = false;
};

void PrintTo(const FailedStep& s, std::ostream* out) {
    *out << s.what;
}

class FailedSteps : public WineBatchSteps, public ::testing::WithParamInterface<FailedStep> {};

const FailedStep failed_steps[] = {
    {.what = "AccessListNotCarriedOver",
     .fault = {Call::set_security, "fendix.$$$", 0, access_denied},
     .lines = line("open", first, "ok") + line("seal", first, "SetSecurityInfo 5")},
    {.what = "TimesNotCarriedOver",
     .fault = {Call::set_time, "fendix.$$$", 0, access_denied},
     .settings = {"-k"},
     .lines = line("open", first, "ok") + line("seal", first, "SetFileTime 5")},
    {.what = "BytesNotFlushed",
     .fault = {Call::flush, "fendix.$$$", 0, io_device},
     .lines = sealed(first) + made_durable + line("put_in_place", first, "FlushFileBuffers 1117") +
              one_file_system},
    {.what = "RenameFails",
     .fault = {Call::rename, "fendix.$$$", 1, not_same_device},
     .lines = sealed(first) + made_durable +
              line("put_in_place", first, "SetFileInformationByHandle 17") + one_file_system},
    {.what = "FlushAfterTheRenameFails",
     .fault = {Call::flush, "A.TXT", 0, io_device},
     .lines = sealed(first) + made_durable + line("put_in_place", first, "FlushFileBuffers 1117") +
              one_file_system,
     .converted = true},
};

TEST_P(FailedSteps, LeaveTheFileAsItWasAndNoTemporaryFile) {
    const FailedStep& s = GetParam();
    std::vector<std::string> arguments = s.settings;
    arguments.push_back(first);
    const RunResult result = steps({setting_of(s.fault)}, arguments);
    EXPECT_EQ(result.output, s.lines);
    EXPECT_EQ(result.status, 0);
    if (s.converted) {
        EXPECT_EQ(read_file(at(first)), ibm_text);
        EXPECT_EQ(names_beside(first), std::vector<std::string>{"A.TXT"});
    } else {
        expect_untouched(first);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FailedSteps, ::testing::ValuesIn(failed_steps),
                         [](const auto& info) { return std::string(info.param.what); });

// A stop asked for once the files are sealed leaves each as it was.
TEST_F(WineBatchSteps, StopAfterSealingLeavesEveryFileAsItWas) {
    const RunResult result =
        steps({setting_of(after_sealing), "FENDIX_FAULT_STOP=1"}, {first, second});
    EXPECT_EQ(result.output, sealed(first) + sealed(second) + made_durable +
                                 line("put_in_place", first, "stopped") +
                                 line("put_in_place", second, "stopped") + one_file_system);
    EXPECT_EQ(result.status, 0);
    expect_untouched(first);
    expect_untouched(second);
}

} // namespace
} // namespace fendix::test
