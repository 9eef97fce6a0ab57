// The real platform under faults that Linux cannot make on demand: every way a conversion
// can fail must leave the file as it was, with its message and status and no temporary
// file, and the races that the platform guards against must come to nothing.
#include "convert.hpp"
#include "fake_directory.hpp"
#include "files.hpp"
#include "platform/faults.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "program_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace fendix::testing {
namespace {

namespace fs = std::filesystem;

const std::string seven_bit_text = "Gr{~}e, [rger\r\n";
const std::string ibm_text = "Gr\x84\xE1\x81"
                             "e, \x8Erger\r\n";
const std::string other_text = "Ein anderer Text {}.\n";
const std::string temporary{platform::temporary_file_name};
// Small enough that the text takes several buffers, the last one partly filled.
constexpr std::uint16_t buffer_size = 4;

const std::string read_error = " A.TXT:Fehler beim Lesen. Abbruch\n";
const std::string open_error = " A.TXT:Fehler beim \x99"
                               "ffnen. Abbruch\n";

struct Outcome {
    int status;
    std::string output;
};

class Faults : public ::testing::Test {
protected:
    Faults() {
        write("A.TXT", seven_bit_text);
        fs::permissions(directory / "A.TXT", fs::perms(0640));
    }
    ~Faults() override { fs::remove_all(directory); }

    void write(const std::string& name, const std::string& bytes) const {
        write_file(directory / name, bytes);
    }
    std::string read(const std::string& name) const { return read_file(directory / name); }
    std::vector<std::string> names() const { return sorted_names(directory); }
    fs::perms permissions(const std::string& name) const {
        return fs::symlink_status(directory / name).permissions();
    }

    Outcome convert() const {
        const auto found = platform::open_directory(directory.string());
        StringConsole console;
        const int status =
            convert_file(*found, "A.TXT", Direction::SevenBitToIbm, buffer_size, console);
        return {status, console.output};
    }

    const fs::path directory = make_scratch_directory();
};

struct FailedCall {
    const char* what;
    Call call;
    const char* target; // nullptr: the scratch directory itself
    int passes;
    int error;
    const char* message;
    int status;
};

void PrintTo(const FailedCall& c, std::ostream* out) {
    *out << c.what;
}

class FailedCalls : public Faults, public ::testing::WithParamInterface<FailedCall> {};

// Every one leaves the file with its old bytes and permission bits.
const FailedCall failed_calls[] = {
    {"FoundFileNotOpened", Call::openat, "A.TXT", 0, EIO, open_error.c_str(), 1},
    {"TemporaryFileNotCreated", Call::openat, "fendix.$$$", 0, EACCES, write_error.c_str(), 3},
    {"ReadFailsInTheMiddle", Call::read, "A.TXT", 1, EIO, read_error.c_str(), 1},
    {"WriteFailsAtTheFirstByte", Call::write, "fendix.$$$", 0, ENOSPC, write_error.c_str(), 3},
    {"WriteFailsAtABufferBoundary", Call::write, "fendix.$$$", 1, ENOSPC, write_error.c_str(), 3},
    {"PermissionsNotCarriedOver", Call::fchmod, "fendix.$$$", 0, EPERM, write_error.c_str(), 3},
    {"FlushToDiskFails", Call::fsync, "fendix.$$$", 0, EIO, write_error.c_str(), 3},
    {"CloseFails", Call::close, "fendix.$$$", 0, EIO, write_error.c_str(), 3},
    {"RenameFails", Call::renameat, "fendix.$$$", 0, EXDEV, write_error.c_str(), 3},
};

TEST_P(FailedCalls, LeaveTheFileAsItWasAndNoTemporaryFile) {
    const FailedCall& c = GetParam();
    const ArmedFault fault({c.call, c.target, c.passes, c.error});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(outcome.output, c.message);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(permissions("A.TXT"), fs::perms(0640));
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

INSTANTIATE_TEST_SUITE_P(EveryFailurePath, FailedCalls, ::testing::ValuesIn(failed_calls),
                         [](const auto& info) { return std::string(info.param.what); });

// The rename has been done when the directory is flushed, so a failure there cannot keep
// the old bytes; it is still reported. A file system that cannot flush directories at all
// is no failure.
TEST_F(Faults, DirectoryFlushComesAfterTheRename) {
    const std::string directory_name = directory.filename().string();
    {
        const ArmedFault fault({Call::fsync, directory_name, 0, EIO});
        const Outcome outcome = convert();
        ASSERT_TRUE(fault.struck());
        EXPECT_EQ(outcome.output, write_error);
        EXPECT_EQ(outcome.status, 3);
    }
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(permissions("A.TXT"), fs::perms(0640));
    write("A.TXT", seven_bit_text);
    {
        const ArmedFault fault({Call::fsync, directory_name, 0, EINVAL});
        const Outcome outcome = convert();
        ASSERT_TRUE(fault.struck());
        EXPECT_EQ(outcome.output, ok);
        EXPECT_EQ(outcome.status, 0);
    }
    EXPECT_EQ(read("A.TXT"), ibm_text);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

// Between the listing and the open, the name may come to stand for something else.
TEST_F(Faults, FoundNameTurnedIntoAFifoIsNotWaitedOn) {
    const ArmedFault fault({Call::openat, "A.TXT", 0, 0, [&] {
                                fs::remove(directory / "A.TXT");
                                make_fifo(directory / "A.TXT");
                            }});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(outcome.output, open_error);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(directory / "A.TXT")));
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

TEST_F(Faults, FoundNameTurnedIntoALinkIsNotFollowed) {
    write("OTHER.TXT", other_text);
    const ArmedFault fault({Call::openat, "A.TXT", 0, 0, [&] {
                                fs::remove(directory / "A.TXT");
                                fs::create_symlink("OTHER.TXT", directory / "A.TXT");
                            }});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(outcome.output, open_error);
    EXPECT_EQ(read("OTHER.TXT"), other_text);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(directory / "A.TXT")));
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "OTHER.TXT"}));
}

// A file put under the name while the old one was being converted is not overwritten by
// the old file's converted bytes.
TEST_F(Faults, FoundFileReplacedMeanwhileIsLeftToItsNewBytes) {
    const ArmedFault fault({Call::fsync, "fendix.$$$", 0, 0, [&] {
                                write("NEW.TXT", other_text);
                                fs::rename(directory / "NEW.TXT", directory / "A.TXT");
                            }});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(outcome.output, write_error);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(read("A.TXT"), other_text);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

TEST_F(Faults, TemporaryFileIsPrivateWhileItIsWritten) {
    fs::permissions(directory / "A.TXT", fs::perms(0666));
    fs::perms while_written{};
    const ArmedFault fault(
        {Call::write, "fendix.$$$", 0, 0, [&] { while_written = permissions(temporary); }});
    EXPECT_EQ(convert().output, ok);
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(while_written, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(permissions("A.TXT"), fs::perms(0666));
}

// Closing the written file before the rename must not let another run in: it would truncate
// and refill the file that is about to take the found file's name.
TEST_F(Faults, TemporaryFileStaysLockedUntilTheRename) {
    bool locked = false;
    const ArmedFault fault(
        {Call::renameat, "fendix.$$$", 0, 0, [&] { locked = is_locked(directory / temporary); }});
    EXPECT_EQ(convert().output, ok);
    ASSERT_TRUE(fault.struck());
    EXPECT_TRUE(locked);
    EXPECT_EQ(read("A.TXT"), ibm_text);
}

// A leftover is removed, and a fresh file made, only while the leftover is locked and
// still under its name; otherwise another run may be using it.
TEST_F(Faults, LeftoverIsRemovedOnlyWhileLockedAndStillUnderItsName) {
    write(temporary, "leftover");
    bool locked = false;
    {
        const ArmedFault fault(
            {Call::unlinkat, temporary, 0, 0, [&] { locked = is_locked(directory / temporary); }});
        EXPECT_EQ(convert().output, ok);
        ASSERT_TRUE(fault.struck());
    }
    EXPECT_TRUE(locked);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});

    write("A.TXT", seven_bit_text);
    write(temporary, "leftover");
    const ArmedFault fault({Call::flock, temporary, 0, 0,
                            [&] { fs::rename(directory / temporary, directory / "MOVED"); }});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(outcome.output, write_error);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(read("A.TXT"), seven_bit_text);
    EXPECT_EQ(read("MOVED"), "leftover");
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "MOVED"}));
}

// After a failure the temporary file is removed while it is still locked, and only if
// the name is still its own.
TEST_F(Faults, FailedConversionRemovesOnlyItsOwnTemporaryFileWhileLocked) {
    bool locked = false;
    {
        const ArmedFault fault(std::vector<Fault>{
            {Call::renameat, temporary, 0, EXDEV},
            {Call::unlinkat, temporary, 0, 0, [&] { locked = is_locked(directory / temporary); }},
        });
        EXPECT_EQ(convert().output, write_error);
        ASSERT_TRUE(fault.struck());
    }
    EXPECT_TRUE(locked);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});

    // A rename that reports failure although it was done, and another run that has made
    // its own temporary file since.
    const ArmedFault fault({Call::renameat, temporary, 0, EIO, [&] {
                                fs::rename(directory / temporary, directory / "A.TXT");
                                write(temporary, "another run's");
                            }});
    EXPECT_EQ(convert().output, write_error);
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(read(temporary), "another run's");
}

} // namespace
} // namespace fendix::testing
