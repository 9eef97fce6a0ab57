// Batches on the real platform under faults: each step of a batch that fails ends the run
// where the files one by one would have, the files before it put in place and shown, the
// later ones untouched, and nothing left behind, whatever happens and whenever.
#include "convert.hpp"
#include "fake_directory.hpp"
#include "files.hpp"
#include "platform/faults.hpp"
#include "platform/platform.hpp"
#include "platform/posix_signals.hpp"
#include "platform/process.hpp"
#include "program_texts.hpp"
#include "sample_texts.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};
const std::string temporary{platform::temporary_file_name};
const std::string run_lock{platform::run_lock_file_name};

struct Ending {
    int status;
    std::string output;
};

class BatchesOnDisk : public ::testing::Test {
protected:
    BatchesOnDisk() {
        for (const std::string& name : names) {
            write_file(directory / name, seven_bit_line);
        }
    }
    ~BatchesOnDisk() override { fs::remove_all(directory); }
    static void SetUpTestSuite() { platform::catch_lease_breaks(); }

    void SetUp() override {
        const auto opening = platform::open_directory(directory.string());
        if (opening.directory->batch_room() <= 1 && !made_one_file(*opening.directory)) {
            GTEST_SKIP() << "the test directory's file system makes no batches: flushing costs "
                            "nothing there, or it cannot swap names (TMPDIR on tmpfs?)";
        }
    }

    // The first file of a directory goes alone and shows what the directory can do; the
    // rest wait together.
    Ending convert(const std::vector<std::string>& which = names) const {
        const auto opening = platform::open_directory(directory.string());
        StringConsole console;
        Batch batch({.direction = Direction::SevenBitToIbm, .buffer_size = 4096}, console);
        int status = status_done;
        for (const std::string& name : which) {
            status = batch.convert(*opening.directory, "", name);
            if (status != status_done) {
                return {status, console.output};
            }
        }
        status = batch.finish();
        return {status, console.output};
    }

    // Whether the second file of a directory may wait, once the first has gone alone.
    bool made_one_file(platform::Directory& opened) const {
        write_file(directory / "PROBE", "");
        StringConsole console;
        static_cast<void>(convert_file(
            opened, "PROBE", {.direction = Direction::SevenBitToIbm, .buffer_size = 1}, console));
        fs::remove(directory / "PROBE");
        return opened.batch_room() > 1;
    }

    std::string read(const std::string& name) const { return read_file(directory / name); }
    std::vector<std::string> listed() const { return sorted_names(directory); }

    // The files before `first_left` hold their converted bytes, the rest their old ones.
    void expect_converted_before(std::size_t first_left) const {
        for (std::size_t at = 0; at < names.size(); ++at) {
            EXPECT_EQ(read(names[at]), at < first_left ? ibm_line : seven_bit_line) << names[at];
        }
        EXPECT_EQ(listed(), names);
    }

    const fs::path directory = make_scratch_directory();
};

std::string lines(const std::vector<std::pair<std::string, std::string>>& shown) {
    std::string all;
    for (const auto& [name, rest] : shown) {
        all += status_line(name, rest);
    }
    return all;
}

TEST_F(BatchesOnDisk, ConvertEveryFileWithTheLinesOfFilesOneByOne) {
    const Ending ending = convert();
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.output,
              lines({{"A.TXT", ok}, {"B.TXT", ok}, {"C.TXT", ok}, {"D.TXT", ok}, {"E.TXT", ok}}));
    expect_converted_before(names.size());
}

TEST_F(BatchesOnDisk, EachStepThatFailsEndsTheRunWhereTheFilesAloneWouldHave) {
    const std::string directory_name = directory.filename().string();
    struct Step {
        const char* what;
        std::vector<Fault> faults;
        std::vector<std::pair<std::string, std::string>> shown;
        int status;
        std::size_t converted;
    };
    // A file that fails while others wait is tried again alone once they are in place, so
    // a failure that stays strikes twice; a call that one fault strikes, the next does not
    // count. A, alone, writes through an unnamed file first.
    const Step steps[] = {
        {"FilesNotMadeDurable",
         {{Call::syncfs, directory_name, 0, EIO}},
         {{"A.TXT", ok}, {"B.TXT", write_error}},
         3,
         1},
        {"FourthFileNotOpened",
         {{Call::openat, "D.TXT", 0, EIO}, {Call::openat, "D.TXT", 0, EIO}},
         {{"A.TXT", ok}, {"B.TXT", ok}, {"C.TXT", ok}, {"D.TXT", open_error("D.TXT")}},
         1,
         3},
        {"FourthFileNotRead",
         {{Call::read, "D.TXT", 0, EIO}, {Call::read, "D.TXT", 0, EIO}},
         {{"A.TXT", ok},
          {"B.TXT", ok},
          {"C.TXT", ok},
          {"D.TXT", " D.TXT:Fehler beim Lesen. Abbruch\n"}},
         1,
         3},
        {"FourthFileNotWritten",
         {{Call::write, "", 3, ENOSPC}, {Call::write, "", 3, ENOSPC}},
         {{"A.TXT", ok}, {"B.TXT", ok}, {"C.TXT", ok}, {"D.TXT", write_error}},
         3,
         3},
        {"WriterOpensAWaitingFile",
         {{Call::read, "D.TXT", 0, 0, [this] { open_without_waiting(directory / "B.TXT", true); }}},
         {{"A.TXT", ok}, {"B.TXT", write_error}},
         3,
         1},
    };
    for (const Step& step : steps) {
        for (const std::string& name : names) {
            write_file(directory / name, seven_bit_line);
        }
        const ArmedFault fault(step.faults);
        const Ending ending = convert();
        EXPECT_TRUE(fault.struck()) << step.what;
        EXPECT_EQ(ending.output, lines(step.shown)) << step.what;
        EXPECT_EQ(ending.status, step.status) << step.what;
        expect_converted_before(step.converted);
    }
}

// The names are in place when their directory cannot be flushed; the failure is still
// told, on the batch's first line.
TEST_F(BatchesOnDisk, DirectoryThatCannotBeFlushedIsToldOnTheBatchsFirstLine) {
    const ArmedFault fault({Call::fsync, directory.filename().string(), 1, EIO});
    const Ending ending = convert();
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(ending.output, lines({{"A.TXT", ok}, {"B.TXT", write_error}}));
    EXPECT_EQ(ending.status, 3);
    expect_converted_before(names.size());
}

// A stop drops the waiting files, which leave nothing, and ends the first one's line.
TEST_F(BatchesOnDisk, StopDropsTheWaitingFiles) {
    const fs::path output = make_scratch_directory();
    const int status = in_child_process([&] {
        platform::prepare_signals();
        const ArmedFault fault(
            {Call::read, "D.TXT", 0, 0, [] { static_cast<void>(std::raise(SIGTERM)); }});
        const Ending ending = convert();
        write_file(output / "lines", ending.output);
        return fault.struck() ? ending.status & 0xFF : 100;
    });
    EXPECT_EQ(status, status_stopped & 0xFF);
    EXPECT_EQ(read_file(output / "lines"), lines({{"A.TXT", ok}, {"B.TXT", " Abbruch\n"}}));
    expect_converted_before(1);
    fs::remove_all(output);
}

// Ctrl-Z while files wait for their flush lets go of every waiting file's lease, so that a
// program that opens one for writing meanwhile goes on at once; once continued, the files
// go through the checks of a run without a lease, and the one written to meanwhile ends
// the run, left with its new bytes.
TEST_F(BatchesOnDisk, CtrlZWhileFilesWaitLetsGoOfEveryLease) {
    const std::string line = "Noch eine Zeile.\n";
    const fs::path output = make_scratch_directory();
    const std::string directory_name = directory.filename().string();
    int stops = 0;
    const int status = in_child_job(
        [&] {
            platform::prepare_signals();
            const ArmedFault fault({Call::syncfs, directory_name, 0, 0,
                                    [] { static_cast<void>(std::raise(SIGTSTP)); }});
            const Ending ending = convert();
            write_file(output / "lines", ending.output);
            return fault.struck() ? ending.status : 100;
        },
        [&](int /*signal*/) {
            ++stops;
            for (const std::string& name : names) {
                const int fd = ::open((directory / name).c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
                EXPECT_GE(fd, 0) << name << " is still leased";
                if (fd >= 0 && name == "C.TXT") {
                    EXPECT_EQ(::write(fd, line.data(), line.size()),
                              static_cast<ssize_t>(line.size()));
                }
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        });
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(read_file(output / "lines"),
              lines({{"A.TXT", ok}, {"B.TXT", ok}, {"C.TXT", write_error}}));
    EXPECT_EQ(read("A.TXT"), ibm_line);
    EXPECT_EQ(read("B.TXT"), ibm_line);
    EXPECT_EQ(read("C.TXT"), seven_bit_line + line);
    EXPECT_EQ(read("D.TXT"), seven_bit_line);
    EXPECT_EQ(read("E.TXT"), seven_bit_line);
    EXPECT_EQ(listed(), names);
    fs::remove_all(output);
}

// With few descriptors allowed, batches are smaller, and every file is still converted.
TEST_F(BatchesOnDisk, FewDescriptorsMakeSmallerBatches) {
    std::vector<std::string> many;
    for (int n = 0; n < 60; ++n) {
        std::string name = "F";
        name += std::to_string(100 + n);
        name += ".TXT";
        many.push_back(name);
        write_file(directory / many.back(), seven_bit_line);
    }
    const int status = in_child_process([&] {
        const rlimit few{40, 40};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
            return 100;
        }
        const Ending ending = convert(many);
        return ending.status == 0 && ending.output.size() == many.size() * 18 ? 0 : 101;
    });
    EXPECT_EQ(status, 0);
    for (const std::string& name : many) {
        EXPECT_EQ(read(name), ibm_line) << name;
    }
}

// A file named twice waits only once, and its second turn is passed over, as one by one; a
// second name of a file that waits (a hard link) keeps the old bytes once the first name
// holds the converted ones, and is converted after the batch.
TEST_F(BatchesOnDisk, SameFileTwiceIsConvertedOnceAndAnotherNameAfterItsBatch) {
    fs::create_hard_link(directory / "C.TXT", directory / "H.TXT");
    const Ending ending = convert({"A.TXT", "B.TXT", "C.TXT", "B.TXT", "H.TXT", "D.TXT"});
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(ending.output,
              lines({{"A.TXT", ok}, {"B.TXT", ok}, {"C.TXT", ok}, {"H.TXT", ok}, {"D.TXT", ok}}));
    EXPECT_EQ(read("B.TXT"), ibm_line);
    EXPECT_EQ(read("H.TXT"), ibm_line);
    EXPECT_EQ(read("E.TXT"), seven_bit_line);
}

// A run that dies at any call, with no chance to clean up, leaves each file with its old or
// its converted bytes, and at most the one temporary file that was named for its swap and
// the directory's lock file, which the next run takes as it stands.
TEST_F(BatchesOnDisk, DeathAtEveryCallLeavesEachFileOldOrConverted) {
    for (const Call call : {Call::openat, Call::read, Call::write, Call::fchmod, Call::fsync,
                            Call::syncfs, Call::linkat, Call::exchange, Call::unlinkat, Call::flock,
                            Call::set_lease, Call::get_lease, Call::close}) {
        for (const std::string& target : {std::string{}, std::string{"C.TXT"}, temporary}) {
            for (int passes = 0; passes < 3; ++passes) {
                for (const std::string& name : names) {
                    write_file(directory / name, seven_bit_line);
                }
                fs::remove(directory / temporary);
                fs::remove(directory / run_lock);
                static_cast<void>(in_child_process([&] {
                    const ArmedFault fault({call, target, passes, 0, [] { ::_exit(0); }});
                    static_cast<void>(convert());
                    return 0;
                }));
                const std::string at = std::to_string(static_cast<int>(call)) + " " + target + " " +
                                       std::to_string(passes);
                for (const std::string& name : names) {
                    const std::string bytes = read(name);
                    EXPECT_TRUE(bytes == seven_bit_line || bytes == ibm_line) << name << at;
                }
                std::vector<std::string> left = listed();
                std::erase(left, temporary);
                std::erase(left, run_lock);
                EXPECT_EQ(left, names) << at;
            }
        }
    }
}

} // namespace
} // namespace fendix::test
