// Batches on the real platform under faults: each step of a batch that fails ends the run
// where the files one by one would have, the files before it put in place and shown, the
// later ones untouched, and nothing left behind, whatever happens and whenever; in one
// directory and in a batch that spans several.
#include "batch.hpp"
#include "convert.hpp"
#include "driver.hpp"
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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;

const std::string temporary{platform::temporary_file_name};
const std::string run_lock{platform::run_lock_file_name};

// A file and the directory it is in, below the test's own: empty for that one itself.
struct Placed {
    std::string directory;
    std::string name;
};

struct Ending {
    int status;
    std::string output;
};

std::string lines(const std::vector<std::pair<std::string, std::string>>& shown) {
    std::string all;
    for (const auto& [name, rest] : shown) {
        all += status_line(name, rest);
    }
    return all;
}

bool makes_batches(const fs::path& path) {
    const auto opening = platform::open_directory(path.string());
    return opening.directory && opening.directory->batch_room() > 1;
}

RunResult shell(const std::string& commands, const std::vector<std::string>& args) {
    std::vector<std::string> shell_args{
        "-c", "PATH=/usr/local/sbin:/usr/sbin:/sbin:$PATH; exec 2>&1; " + commands, "sh"};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell_args, "/");
}

// Where the tests make their directories: the temporary directory where its file system
// makes batches, and otherwise, for root, a journaled ext4 of their own on a loop device,
// made once for all of them; or nowhere, saying why.
class BatchPlace {
public:
    void make() {
        const fs::path temporary_directory = fs::temp_directory_path();
        if (makes_batches(temporary_directory)) {
            place_ = temporary_directory;
            return;
        }
        if (!running_as_root() || !fs::exists("/dev/loop-control")) {
            why_not_ = "the temporary directory's file system makes no batches (tmpfs, or no "
                       "journal), and only root can mount a journaled ext4 on a loop device";
            return;
        }
        scratch_ = make_scratch_directory();
        const RunResult made =
            shell(R"sh(truncate -s 64M "$1/image" && mkfs.ext4 -q "$1/image" && mkdir "$1/mnt" &&
                     device=$(losetup -f --show "$1/image") && echo "$device" > "$1/device" &&
                     mount -t ext4 "$device" "$1/mnt")sh",
                  {scratch_.string()});
        if (made.status != 0 || !makes_batches(scratch_ / "mnt")) {
            why_not_ = "no journaled ext4 could be made on a loop device: " + made.output;
            return;
        }
        place_ = scratch_ / "mnt";
    }
    void undo() {
        if (!scratch_.empty()) {
            static_cast<void>(shell(R"sh(umount "$1/mnt" 2> /dev/null || umount -l "$1/mnt";
                                       [ ! -f "$1/device" ] || losetup -d "$(cat "$1/device")")sh",
                                    {scratch_.string()}));
            fs::remove_all(scratch_);
        }
        scratch_.clear();
        place_.clear();
    }
    [[nodiscard]] const fs::path& place() const { return place_; }
    [[nodiscard]] const std::string& why_not() const { return why_not_; }

private:
    fs::path scratch_;
    fs::path place_;
    std::string why_not_;
};

BatchPlace batch_place;

// The files of a test, each as the user names it: its directory part and its name.
class BatchFiles : public ::testing::Test {
protected:
    explicit BatchFiles(std::vector<Placed> placed) : files(std::move(placed)) {
        if (directory.empty()) {
            return;
        }
        for (const Placed& file : files) {
            fs::create_directories(directory / file.directory);
        }
        write_all_old();
    }
    ~BatchFiles() override {
        if (!directory.empty()) {
            fs::remove_all(directory);
        }
    }
    static void SetUpTestSuite() {
        platform::catch_lease_breaks();
        batch_place.make();
    }
    static void TearDownTestSuite() { batch_place.undo(); }

    void SetUp() override {
        if (directory.empty()) {
            GTEST_SKIP() << batch_place.why_not();
        }
    }

    // Every directory is opened once, as the run opens it, and kept while the files wait.
    Ending convert(const std::vector<Placed>& which) const {
        std::map<std::string, std::unique_ptr<platform::Directory>> opened;
        StringConsole console;
        Batch batch({.direction = Direction::SevenBitToIbm, .buffer_size = 4096}, console);
        int status = status_done;
        for (const Placed& file : which) {
            auto& open = opened[file.directory];
            if (!open) {
                open = platform::open_directory((directory / file.directory).string()).directory;
            }
            status = batch.take(*open, part_of(file), file.name);
            if (status != status_done) {
                return {status, console.output};
            }
        }
        status = batch.finish();
        return {status, console.output};
    }
    Ending convert() const { return convert(files); }

    static std::string part_of(const Placed& file) {
        return file.directory.empty() ? "" : file.directory + "/";
    }
    // The name on the file's status line.
    static std::string shown(const Placed& file) { return part_of(file) + file.name; }
    fs::path path_of(const Placed& file) const { return directory / file.directory / file.name; }
    std::string read(const Placed& file) const { return read_file(path_of(file)); }

    void write_all_old() const {
        for (const Placed& file : files) {
            write_file(path_of(file), seven_bit_line);
        }
    }

    // The files before `first_left` hold their converted bytes, the rest their old ones, and
    // nothing else is left.
    void expect_converted_before(std::size_t first_left) const {
        for (std::size_t at = 0; at < files.size(); ++at) {
            EXPECT_EQ(read(files[at]), at < first_left ? ibm_line : seven_bit_line)
                << shown(files[at]);
        }
        expect_only_the_files();
    }

    // Each directory holds its files and nothing more, apart from those `allowed`.
    void expect_only_the_files(const std::vector<std::string>& allowed = {}) const {
        std::map<std::string, std::vector<std::string>> expected;
        for (const Placed& file : files) {
            expected[file.directory].push_back(file.name);
        }
        for (auto& entry : expected) {
            const fs::path here = directory / entry.first;
            std::vector<std::string>& placed_here = entry.second;
            std::vector<std::string> left = sorted_names(here);
            std::erase_if(left, [&](const std::string& name) {
                return std::find(allowed.begin(), allowed.end(), name) != allowed.end() ||
                       fs::is_directory(here / name);
            });
            std::sort(placed_here.begin(), placed_here.end());
            EXPECT_EQ(left, placed_here) << entry.first;
        }
    }

    // A run that dies at any call, with no chance to clean up, leaves each file with its old
    // or its converted bytes, and at most the one temporary file that was named for its swap
    // and the directory's lock file, which the next run takes as it stands.
    void expect_each_file_old_or_converted_after_a_death_at_every_call(
        const std::vector<std::string>& targets) const {
        for (const Call call : {Call::openat, Call::read, Call::write, Call::fchmod, Call::fsync,
                                Call::syncfs, Call::linkat, Call::exchange, Call::unlinkat,
                                Call::flock, Call::set_lease, Call::get_lease, Call::close}) {
            for (const std::string& target : targets) {
                for (int passes = 0; passes < 3; ++passes) {
                    write_all_old();
                    for (const Placed& file : files) {
                        fs::remove(directory / file.directory / temporary);
                        fs::remove(directory / file.directory / run_lock);
                    }
                    static_cast<void>(in_child_process([&] {
                        const ArmedFault fault({call, target, passes, 0, [] { ::_exit(0); }});
                        static_cast<void>(convert());
                        return 0;
                    }));
                    SCOPED_TRACE(std::to_string(static_cast<int>(call)) + " " + target + " " +
                                 std::to_string(passes));
                    for (const Placed& file : files) {
                        const std::string bytes = read(file);
                        EXPECT_TRUE(bytes == seven_bit_line || bytes == ibm_line) << shown(file);
                    }
                    expect_only_the_files({temporary, run_lock});
                }
            }
        }
    }

    const fs::path directory =
        batch_place.place().empty() ? fs::path{} : make_scratch_directory_in(batch_place.place());
    const std::vector<Placed> files;
};

const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};

std::vector<Placed> in_one_directory() {
    std::vector<Placed> placed;
    placed.reserve(names.size());
    for (const std::string& name : names) {
        placed.push_back({"", name});
    }
    return placed;
}

// The files of one directory: the first of them waits with the rest.
class BatchesOnDisk : public BatchFiles {
protected:
    BatchesOnDisk() : BatchFiles(in_one_directory()) {}

    Ending convert(const std::vector<std::string>& which) const {
        std::vector<Placed> placed;
        placed.reserve(which.size());
        for (const std::string& name : which) {
            placed.push_back({"", name});
        }
        return BatchFiles::convert(placed);
    }
    Ending convert() const { return BatchFiles::convert(); }
    std::string read(const std::string& name) const { return read_file(directory / name); }
    std::vector<std::string> listed() const { return sorted_names(directory); }
};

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
    // count.
    const Step steps[] = {
        {.what = "FilesNotMadeDurable",
         .faults = {{Call::syncfs, directory_name, 0, EIO}},
         .shown = {{"A.TXT", write_error}},
         .status = 3,
         .converted = 0},
        {.what = "FourthFileNotOpened",
         .faults = {{Call::openat, "D.TXT", 0, EIO}, {Call::openat, "D.TXT", 0, EIO}},
         .shown = {{"A.TXT", ok}, {"B.TXT", ok}, {"C.TXT", ok}, {"D.TXT", open_error("D.TXT")}},
         .status = 1,
         .converted = 3},
        {.what = "FourthFileNotRead",
         .faults = {{Call::read, "D.TXT", 0, EIO}, {Call::read, "D.TXT", 0, EIO}},
         .shown = {{"A.TXT", ok}, {"B.TXT", ok}, {"C.TXT", ok}, {"D.TXT", read_error("D.TXT")}},
         .status = 1,
         .converted = 3},
        {.what = "FourthFileNotWritten",
         .faults = {{Call::write, "", 3, ENOSPC}, {Call::write, "", 3, ENOSPC}},
         .shown = {{"A.TXT", ok}, {"B.TXT", ok}, {"C.TXT", ok}, {"D.TXT", write_error}},
         .status = 3,
         .converted = 3},
        {.what = "WriterOpensAWaitingFile",
         .faults = {{Call::read, "D.TXT", 0, 0,
                     [this] { open_without_waiting(directory / "B.TXT", true); }}},
         .shown = {{"A.TXT", ok}, {"B.TXT", write_error}},
         .status = 3,
         .converted = 1},
    };
    for (const Step& step : steps) {
        write_all_old();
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
    const ArmedFault fault({Call::fsync, directory.filename().string(), 0, EIO});
    const Ending ending = convert();
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(ending.output, lines({{"A.TXT", write_error}}));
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
    EXPECT_EQ(read_file(output / "lines"), lines({{"A.TXT", stopped}}));
    expect_converted_before(0);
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

TEST_F(BatchesOnDisk, DeathAtEveryCallLeavesEachFileOldOrConverted) {
    expect_each_file_old_or_converted_after_a_death_at_every_call({"", "C.TXT", temporary});
}

// Files of three directories, back and forth, all on one file system: they wait together.
class BatchesOnDiskAcrossDirectories : public BatchFiles {
protected:
    BatchesOnDiskAcrossDirectories()
        : BatchFiles({{"ONE", "A.TXT"},
                      {"ONE", "B.TXT"},
                      {"TWO", "C.TXT"},
                      {"THREE", "D.TXT"},
                      {"ONE", "E.TXT"},
                      {"TWO", "F.TXT"}}) {}

    // The lines of the first `count` files, each converted, and the next file's line ending
    // in `last`.
    std::string lines_before(std::size_t count, const std::string& last = {}) const {
        std::string all;
        for (std::size_t at = 0; at < count; ++at) {
            all += status_line(shown(files[at]), ok);
        }
        return count < files.size() && !last.empty() ? all + status_line(shown(files[count]), last)
                                                     : all;
    }
};

// Nothing goes alone, and nothing is flushed twice: the file system once, through the
// directory of the batch's first file, and each directory once. Any call that a file alone
// or a second batch would make fails here.
TEST_F(BatchesOnDiskAcrossDirectories, FirstFileOfEachDirectoryWaitsWithTheRest) {
    const ArmedFault fault({{Call::fsync, "", 0, EIO},
                            {Call::syncfs, "ONE", 1, EIO},
                            {Call::syncfs, "TWO", 0, EIO},
                            {Call::syncfs, "THREE", 0, EIO},
                            {Call::fsync, "ONE", 1, EIO},
                            {Call::fsync, "TWO", 1, EIO},
                            {Call::fsync, "THREE", 1, EIO}});
    const Ending ending = convert();
    EXPECT_EQ(ending.output, lines_before(files.size()));
    EXPECT_EQ(ending.status, 0);
    expect_converted_before(files.size());
}

TEST_F(BatchesOnDiskAcrossDirectories, EachStepThatFailsEndsTheRunWhereTheFilesAloneWouldHave) {
    struct Step {
        const char* what;
        std::vector<Fault> faults;
        std::size_t shown_ok;
        std::string last;
        int status;
        std::size_t converted;
    };
    // As in one directory, a file that fails while others wait fails twice. A directory
    // that cannot be flushed fails on the line of its first file: those before it are in
    // directories flushed before it.
    const Step steps[] = {
        {.what = "FilesNotMadeDurable",
         .faults = {{Call::syncfs, "ONE", 0, EIO}},
         .shown_ok = 0,
         .last = write_error,
         .status = 3,
         .converted = 0},
        {.what = "FirstFileOfTheSecondDirectoryNotOpened",
         .faults = {{Call::openat, "C.TXT", 0, EIO}, {Call::openat, "C.TXT", 0, EIO}},
         .shown_ok = 2,
         .last = open_error("C.TXT"),
         .status = 1,
         .converted = 2},
        {.what = "FirstFileOfTheThirdDirectoryNotRead",
         .faults = {{Call::read, "D.TXT", 0, EIO}, {Call::read, "D.TXT", 0, EIO}},
         .shown_ok = 3,
         .last = read_error("D.TXT"),
         .status = 1,
         .converted = 3},
        {.what = "FileOfADirectoryReturnedToNotWritten",
         .faults = {{Call::write, "", 4, ENOSPC}, {Call::write, "", 4, ENOSPC}},
         .shown_ok = 4,
         .last = write_error,
         .status = 3,
         .converted = 4},
        {.what = "FourthFileNotPutInPlace",
         .faults = {{Call::exchange, temporary, 3, EIO}},
         .shown_ok = 3,
         .last = write_error,
         .status = 3,
         .converted = 3},
        {.what = "WriterOpensAWaitingFileOfAnotherDirectory",
         .faults = {{Call::read, "F.TXT", 0, 0,
                     [this] { open_without_waiting(directory / "ONE" / "B.TXT", true); }}},
         .shown_ok = 1,
         .last = write_error,
         .status = 3,
         .converted = 1},
        {.what = "FirstDirectoryNotFlushed",
         .faults = {{Call::fsync, "ONE", 0, EIO}},
         .shown_ok = 0,
         .last = write_error,
         .status = 3,
         .converted = 6},
        {.what = "SecondDirectoryNotFlushed",
         .faults = {{Call::fsync, "TWO", 0, EIO}},
         .shown_ok = 2,
         .last = write_error,
         .status = 3,
         .converted = 6},
        {.what = "ThirdDirectoryNotFlushed",
         .faults = {{Call::fsync, "THREE", 0, EIO}},
         .shown_ok = 3,
         .last = write_error,
         .status = 3,
         .converted = 6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        write_all_old();
        const ArmedFault fault(step.faults);
        const Ending ending = convert();
        EXPECT_TRUE(fault.struck());
        EXPECT_EQ(ending.output, lines_before(step.shown_ok, step.last));
        EXPECT_EQ(ending.status, step.status);
        expect_converted_before(step.converted);
    }
}

// A stop drops the waiting files of every directory, which leave nothing.
TEST_F(BatchesOnDiskAcrossDirectories, StopDropsTheWaitingFilesOfEveryDirectory) {
    const fs::path output = make_scratch_directory();
    const int status = in_child_process([&] {
        platform::prepare_signals();
        const ArmedFault fault(
            {Call::read, "E.TXT", 0, 0, [] { static_cast<void>(std::raise(SIGTERM)); }});
        const Ending ending = convert();
        write_file(output / "lines", ending.output);
        return fault.struck() ? ending.status & 0xFF : 100;
    });
    EXPECT_EQ(status, status_stopped & 0xFF);
    EXPECT_EQ(read_file(output / "lines"), lines_before(0, stopped));
    expect_converted_before(0);
    fs::remove_all(output);
}

// A file that waits in one directory and is named again in another, under a second name,
// goes in place before its second turn.
TEST_F(BatchesOnDiskAcrossDirectories, SameFileInAnotherDirectoryIsConvertedAgainAfterItsBatch) {
    fs::create_hard_link(directory / "TWO" / "C.TXT", directory / "ONE" / "H.TXT");
    const Ending ending =
        convert({{"ONE", "A.TXT"}, {"TWO", "C.TXT"}, {"ONE", "H.TXT"}, {"THREE", "D.TXT"}});
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(
        ending.output,
        lines({{"ONE/A.TXT", ok}, {"TWO/C.TXT", ok}, {"ONE/H.TXT", ok}, {"THREE/D.TXT", ok}}));
    EXPECT_EQ(read_file(directory / "TWO" / "C.TXT"), ibm_line);
    EXPECT_EQ(read_file(directory / "ONE" / "H.TXT"), ibm_line);
    EXPECT_EQ(read_file(directory / "ONE" / "B.TXT"), seven_bit_line);
}

TEST_F(BatchesOnDiskAcrossDirectories, DeathAtEveryCallLeavesEachFileOldOrConverted) {
    expect_each_file_old_or_converted_after_a_death_at_every_call({"", "C.TXT", temporary, "TWO"});
}

// Whether another run could take the directory now.
bool is_free(const fs::path& path) {
    const auto opening = platform::open_directory(path.string());
    if (opening.directory->take_turn() != platform::Directory::Turn::Taken) {
        return false;
    }
    opening.directory->end_turn();
    return true;
}

// A run whose files wait in one directory and that finds the next one busy puts them in
// place, shows their lines and leaves the directory to others before it waits, so that a
// run waiting there for it cannot wait for ever; once it has the next one, it goes on.
TEST_F(BatchesOnDiskAcrossDirectories, RunThatMustWaitFirstLetsGoOfWhatItHolds) {
    const fs::path output = make_scratch_directory() / "lines";
    write_file(output, "");
    // The run starts once the other run has its turn, and shares none of its descriptors.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t run_pid = ::fork();
    if (run_pid == 0) {
        ::close(go[1]);
        char ready = 0;
        if (::read(go[0], &ready, 1) != 1) {
            ::_exit(100);
        }
        fs::current_path(directory);
        const int output_fd = ::open(output.c_str(), O_WRONLY | O_CLOEXEC);
        ::dup2(output_fd, STDOUT_FILENO);
        const platform::Process process = platform::prepare_process();
        const auto console = platform::open_standard_output(process);
        const std::string_view args[] = {"ONE/A.TXT", "ONE/B.TXT", "TWO/C.TXT"};
        ::_exit(run(args, *console));
    }
    ::close(go[0]);
    const auto other_run = platform::open_directory((directory / "TWO").string());
    EXPECT_EQ(other_run.directory->take_turn(), platform::Directory::Turn::Taken);
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    const std::string first_lines =
        to_ibm_header + status_line("ONE/A.TXT", ok) + status_line("ONE/B.TXT", ok);
    bool let_go = false;
    for (int tries = 0; tries < 500 && !let_go; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        let_go = read_file(output) == first_lines && is_free(directory / "ONE");
    }
    EXPECT_TRUE(let_go) << read_file(output);
    EXPECT_EQ(read(files[0]), ibm_line);
    EXPECT_EQ(read(files[2]), seven_bit_line);
    other_run.directory->end_turn();
    int status = 0;
    ASSERT_EQ(::waitpid(run_pid, &status, 0), run_pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(output), first_lines + status_line("TWO/C.TXT", ok));
    EXPECT_EQ(read(files[2]), ibm_line);
    fs::remove_all(output.parent_path());
}

} // namespace
} // namespace fendix::test
