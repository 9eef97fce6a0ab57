// The real platform under faults that Linux cannot make on demand: every way a conversion
// can fail must leave the file as it was, with its message and status and no temporary
// file, and the races that the platform guards against must come to nothing.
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
#include "table_rows.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;

const std::string other_text = "Ein anderer Text {}.\n";
const std::string temporary{platform::temporary_file_name};
const std::string run_lock{platform::run_lock_file_name};
const std::string another_runs = "another run's";
// Small enough that the text takes several buffers, the last one partly filled.
constexpr std::uint16_t buffer_size = 4;

const std::string read_error_of_a = read_error("A.TXT");
const std::string open_error_of_a = open_error("A.TXT");

// Moments in a conversion, each just before the call it names, at which the tests stop
// the run or change the world under it: after the first buffer has been read, once the
// temporary file is flushed and closed, and as the swap begins.
const Fault mid_copy{Call::read, "A.TXT", 1};
const Fault after_the_flush{Call::close, ""};
const Fault as_the_swap_begins{Call::exchange, temporary};

// The call of `moment` let through, with `action` done just before it.
Fault just_before(Fault moment, std::function<void()> action) {
    moment.before = std::move(action);
    return moment;
}

struct Outcome {
    int status;
    std::string output;
    // What -v adds on standard error, which every conversion here asks for.
    std::string errors{};
};

// What a conversion leaves that failed: its line and status, the found file, and every
// name in the directory, so that a temporary file left behind shows.
struct Left {
    std::string line = write_error;
    int status = 3;
    std::string bytes = seven_bit_line;
    // The bits the found file was given; none where another program put a file of its own
    // under the name.
    std::optional<fs::perms> permissions = fs::perms(0640);
    std::vector<std::string> names{"A.TXT"};
};

struct FileDescriptor {
    explicit FileDescriptor(int fd) : fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd;
};

class Faults : public ::testing::Test {
protected:
    Faults() {
        write("A.TXT", seven_bit_line);
        fs::permissions(directory / "A.TXT", fs::perms(0640));
    }
    ~Faults() override { fs::remove_all(directory); }
    // As a run has it: a lease break comes to its handler, not as the end of the process.
    static void SetUpTestSuite() { platform::catch_lease_breaks(); }

    void write(const std::string& name, const std::string& bytes) const {
        write_file(directory / name, bytes);
    }
    std::string read(const std::string& name) const { return read_file(directory / name); }
    std::vector<std::string> names() const { return sorted_names(directory); }
    // What a second run that has made its temporary file looks like: locked, as its run
    // keeps it.
    void put_another_runs_temporary_file() {
        fs::remove(directory / temporary);
        write(temporary, another_runs);
        another_run.emplace(directory / temporary);
    }
    // A conversion that met another run's temporary file fails, and leaves that file and
    // the found file as they were.
    void expect_left_to_another_run(const ArmedFault& fault) const {
        const Outcome outcome = convert();
        ASSERT_TRUE(fault.struck());
        expect_left_as(outcome, {.names = {"A.TXT", temporary}});
        EXPECT_EQ(read(temporary), another_runs);
    }
    fs::perms permissions(const std::string& name) const {
        return fs::symlink_status(directory / name).permissions();
    }
    void expect_left_as(const Outcome& outcome, const Left& left) const {
        EXPECT_EQ(outcome.output, left.line);
        EXPECT_EQ(outcome.status, left.status);
        EXPECT_EQ(read("A.TXT"), left.bytes);
        if (left.permissions) {
            EXPECT_EQ(permissions("A.TXT"), *left.permissions);
        }
        EXPECT_EQ(names(), left.names);
    }

    Outcome convert(bool keep_date = false, Force force = Force::No) const {
        const auto opening = platform::open_directory(directory.string());
        StringConsole console;
        const int status = convert_file(*opening.directory, "A.TXT",
                                        {.direction = Direction::SevenBitToIbm,
                                         .buffer_size = buffer_size,
                                         .verbose = true,
                                         .force = force,
                                         .keep_date = keep_date},
                                        console);
        return {status, console.output, console.errors};
    }

    const fs::path directory = make_scratch_directory();
    std::optional<HeldLock> another_run;
};

struct FailedCall {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Call call;
    const char* target; // nullptr: the scratch directory itself
    int passes;
    int error;
    const char* message;
    int status;
    // What -v says of it after the name.
    std::string cause;
    // Converted with -k.
    bool keep_date = false;
};

class FailedCalls : public Faults, public ::testing::WithParamInterface<FailedCall> {};

// Every one leaves the file with its old bytes and permission bits.
const FailedCall failed_calls[] = {
    {.what = "FoundFileNotOpened",
     .call = Call::openat,
     .target = "A.TXT",
     .passes = 0,
     .error = EIO,
     .message = open_error_of_a.c_str(),
     .status = 1,
     .cause = causes::failed_call("openat", EIO)},
    // Another program's lease holds the open up.
    {.what = "FoundFileLeasedElsewhere",
     .call = Call::openat,
     .target = "A.TXT",
     .passes = 0,
     .error = EWOULDBLOCK,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::in_use},
    {.what = "TemporaryFileNotCreated",
     .call = Call::openat,
     .target = ".",
     .passes = 0,
     .error = EACCES,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("openat", EACCES)},
    {.what = "TemporaryFileNotNamed",
     .call = Call::linkat,
     .target = "fendix.$$$",
     .passes = 0,
     .error = ENOSPC,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("linkat", ENOSPC)},
    // "": the temporary file, which has no name until the swap.
    {.what = "TemporaryFileNotLocked",
     .call = Call::flock,
     .target = "",
     .passes = 0,
     .error = EIO,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("flock", EIO)},
    {.what = "FoundFileNotLocked",
     .call = Call::flock,
     .target = "A.TXT",
     .passes = 0,
     .error = EWOULDBLOCK,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::in_use},
    {.what = "ReadFailsInTheMiddle",
     .call = Call::read,
     .target = "A.TXT",
     .passes = 1,
     .error = EIO,
     .message = read_error_of_a.c_str(),
     .status = 1,
     .cause = causes::failed_call("read", EIO)},
    {.what = "WriteFailsAtTheFirstByte",
     .call = Call::write,
     .target = "",
     .passes = 0,
     .error = ENOSPC,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("write", ENOSPC)},
    {.what = "WriteFailsAtABufferBoundary",
     .call = Call::write,
     .target = "",
     .passes = 1,
     .error = ENOSPC,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("write", ENOSPC)},
    {.what = "PermissionsNotCarriedOver",
     .call = Call::fchmod,
     .target = "",
     .passes = 0,
     .error = EPERM,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("fchmod", EPERM)},
    {.what = "FlushToDiskFails",
     .call = Call::fsync,
     .target = "",
     .passes = 0,
     .error = EIO,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("fsync", EIO)},
    {.what = "CloseFails",
     .call = Call::close,
     .target = "",
     .passes = 0,
     .error = EIO,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("close", EIO)},
    {.what = "ExchangeFails",
     .call = Call::exchange,
     .target = "fendix.$$$",
     .passes = 0,
     .error = EXDEV,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("renameat2", EXDEV)},
    // A writer that found the old file just before the swap is still opening it, which the
    // lease, given down after the swap, shows; the old file is swapped back.
    {.what = "WriterOpeningTheOldFileAfterTheSwap",
     .call = Call::set_lease,
     .target = "fendix.$$$",
     .passes = 0,
     .error = EAGAIN,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::changed_meanwhile},
    {.what = "AttributesNotListed",
     .call = Call::listxattr,
     .target = "A.TXT",
     .passes = 0,
     .error = EIO,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("xattr", EIO)},
    // What the directory's default ACL would have given the temporary file must go.
    {.what = "InheritedAclNotRemoved",
     .call = Call::removexattr,
     .target = "",
     .passes = 0,
     .error = EPERM,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("xattr", EPERM)},
    {.what = "TimesNotCarriedOver",
     .call = Call::futimens,
     .target = "",
     .passes = 0,
     .error = EPERM,
     .message = write_error.c_str(),
     .status = 3,
     .cause = causes::failed_call("futimens", EPERM),
     .keep_date = true},
};

TEST_P(FailedCalls, LeaveTheFileAsItWasAndNoTemporaryFile) {
    const FailedCall& c = GetParam();
    const ArmedFault fault({c.call, c.target, c.passes, c.error});
    const Outcome outcome = convert(c.keep_date);
    ASSERT_TRUE(fault.struck());
    expect_left_as(outcome, {.line = c.message, .status = c.status});
    EXPECT_EQ(outcome.errors, cause_line("A.TXT", c.cause));
}

INSTANTIATE_TEST_SUITE_P(EveryFailurePath, FailedCalls, ::testing::ValuesIn(failed_calls),
                         row_name);

// The rename has been done when the directory is flushed, so a failure there cannot keep
// the old bytes; it is still reported. A file system that cannot flush directories at all
// is no failure.
TEST_F(Faults, DirectoryFlushComesAfterTheRename) {
    const std::string directory_name = directory.filename().string();
    {
        const ArmedFault fault({Call::fsync, directory_name, 0, EIO});
        const Outcome outcome = convert();
        ASSERT_TRUE(fault.struck());
        expect_left_as(outcome, {.bytes = ibm_line});
    }
    write("A.TXT", seven_bit_line);
    {
        const ArmedFault fault({Call::fsync, directory_name, 0, EINVAL});
        const Outcome outcome = convert();
        ASSERT_TRUE(fault.struck());
        expect_left_as(outcome, {.line = ok, .status = 0, .bytes = ibm_line});
    }
}

// A file made without a name was flushed with no link to it; once it has its name, it is
// flushed again, or without a journal a power cut could leave the name leading nowhere.
// That flush failing is reported, although the file is already in place.
TEST_F(Faults, ConvertedFileIsFlushedAgainOnceItHasItsName) {
    nlink_t links_at_the_flush = 0;
    std::string bytes_at_the_flush;
    {
        const ArmedFault fault({Call::fsync, "A.TXT", 0, 0, [&] {
                                    struct stat status {};
                                    ASSERT_EQ(::stat((directory / "A.TXT").c_str(), &status), 0);
                                    links_at_the_flush = status.st_nlink;
                                    bytes_at_the_flush = read("A.TXT");
                                }});
        EXPECT_EQ(convert().output, ok);
        ASSERT_TRUE(fault.struck());
    }
    EXPECT_EQ(links_at_the_flush, 1U);
    EXPECT_EQ(bytes_at_the_flush, ibm_line);
    write("A.TXT", seven_bit_line);
    const ArmedFault fault({Call::fsync, "A.TXT", 0, EIO});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    expect_left_as(outcome, {.bytes = ibm_line});
}

// The converted file is the found file's owner's and group's, or it does not replace it:
// whether the system refuses to give it away or takes the call and keeps an owner of its
// own.
TEST_F(Faults, OwnerOrGroupThatCannotBeKeptLeavesTheFileAsItWas) {
    if (!running_as_root()) {
        GTEST_SKIP() << "only root may give the found file to another user";
    }
    const Owner owner{1234, 5678};
    change_owner(directory / "A.TXT", owner);
    struct Row {
        const char* what;
        Fault fault;
    };
    const Row rows[] = {
        {.what = "refused", .fault = {.call = Call::fchown, .target = "", .error = EPERM}},
        {.what = "taken but not done",
         .fault = {.call = Call::fchown, .target = "", .pretended = 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ArmedFault fault(row.fault);
        const Outcome outcome = convert();
        EXPECT_TRUE(fault.struck());
        expect_left_as(outcome, {});
        EXPECT_EQ(owner_of(directory / "A.TXT"), owner);
    }
    EXPECT_EQ(convert().output, ok);
    EXPECT_EQ(owner_of(directory / "A.TXT"), owner);
}

// Between the listing and the open, the name may come to stand for something else.
TEST_F(Faults, FoundNameTurnedIntoAFifoIsNotWaitedOn) {
    const ArmedFault fault({Call::openat, "A.TXT", 0, 0, [&] {
                                fs::remove(directory / "A.TXT");
                                make_fifo(directory / "A.TXT");
                            }});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(outcome.output, open_error_of_a);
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
    EXPECT_EQ(outcome.output, open_error_of_a);
    EXPECT_EQ(read("OTHER.TXT"), other_text);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(directory / "A.TXT")));
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "OTHER.TXT"}));
}

// A directory part named again, after another, is the directory that the run opened
// first, even once its path leads elsewhere: someone who may rename the directory cannot
// send the run to convert files that are not theirs.
TEST_F(Faults, DirectoryNamedAgainIsTheOneFirstOpened) {
    const fs::path d = directory / "d";
    const fs::path elsewhere = directory / "elsewhere";
    fs::create_directories(d / "sub");
    fs::create_directory(elsewhere);
    for (const fs::path& file : {d / "A.TXT", d / "sub" / "B.TXT", d / "Z.TXT"}) {
        write_file(file, seven_bit_line);
    }
    write_file(elsewhere / "Z.TXT", other_text);
    const std::vector<std::string> args = {(d / "A.TXT").string(), (d / "sub" / "B.TXT").string(),
                                           (d / "Z.TXT").string()};
    const std::vector<std::string_view> arg_views(args.begin(), args.end());
    // Once the second file's temporary file is there.
    const ArmedFault fault({Call::openat, "B.TXT", 0, 0, [&] {
                                fs::rename(d, directory / "d.old");
                                fs::create_directory_symlink(elsewhere, d);
                            }});
    StringConsole console;
    EXPECT_EQ(run(arg_views, console), 0) << console.output;
    ASSERT_TRUE(fault.struck());
    EXPECT_EQ(read_file(directory / "d.old" / "Z.TXT"), ibm_line);
    EXPECT_EQ(read_file(elsewhere / "Z.TXT"), other_text);
    EXPECT_EQ(sorted_names(elsewhere), std::vector<std::string>{"Z.TXT"});
}

// A file put under the name while the old one was being converted is not overwritten by
// the old file's converted bytes.
TEST_F(Faults, FoundFileReplacedMeanwhileIsLeftToItsNewBytes) {
    const ArmedFault fault({Call::fsync, "", 0, 0, [&] {
                                write("NEW.TXT", other_text);
                                fs::rename(directory / "NEW.TXT", directory / "A.TXT");
                            }});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    expect_left_as(outcome, {.bytes = other_text, .permissions = std::nullopt});
}

// While a run has the directory, only those who may create files there can open its lock
// file, for writing, which its lock needs; nobody can read it, so that a reader can take no
// lock on it that stands in a run's way.
TEST_F(Faults, OnlyTheDirectorysWritersCanOpenItsLockFile) {
    if (!running_as_root()) {
        GTEST_SKIP() << "only root can try the lock file as other users";
    }
    constexpr unsigned writers = 3032;
    constexpr Owner writer{2002, writers};
    constexpr Owner reader{2003, 2003};
    // Named in the directory's ACL only, outside its group.
    constexpr Owner acl_writer{2004, 2004};
    constexpr Owner acl_reader{2005, 2005};
    change_owner(directory, {0, writers});
    fs::permissions(directory, fs::perms(0775));
    const RunResult acl_set =
        run_program("/bin/sh", {"-c", "setfacl -m u:2004:rwx,u:2005:rx ."}, directory);
    ASSERT_NE(acl_set.status, 127) << "the acl package is missing";
    const bool with_acl = acl_set.status == 0;
    struct Row {
        const char* what;
        Owner person;
        int access;
        int error; // 0: opened
        bool through_acl = false;
    };
    const Row rows[] = {
        {.what = "reader, to read", .person = reader, .access = O_RDONLY, .error = EACCES},
        {.what = "reader, to write", .person = reader, .access = O_WRONLY, .error = EACCES},
        {.what = "writer, to read", .person = writer, .access = O_RDONLY, .error = EACCES},
        {.what = "writer, to write", .person = writer, .access = O_WRONLY, .error = 0},
        {.what = "writer through the ACL, to read",
         .person = acl_writer,
         .access = O_RDONLY,
         .error = EACCES,
         .through_acl = true},
        {.what = "writer through the ACL, to write",
         .person = acl_writer,
         .access = O_WRONLY,
         .error = 0,
         .through_acl = true},
        {.what = "reader through the ACL, to read",
         .person = acl_reader,
         .access = O_RDONLY,
         .error = EACCES,
         .through_acl = true},
        {.what = "reader through the ACL, to write",
         .person = acl_reader,
         .access = O_WRONLY,
         .error = EACCES,
         .through_acl = true},
    };
    std::vector<int> errors;
    const ArmedFault fault({Call::write, "", 0, 0, [&] {
                                for (const Row& row : rows) {
                                    errors.push_back(in_child_process([&] {
                                        const gid_t group = row.person.group;
                                        if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 ||
                                            ::setuid(row.person.user) != 0) {
                                            return 255;
                                        }
                                        const fs::path lock = directory / run_lock;
                                        const int fd = ::open(lock.c_str(), row.access | O_CLOEXEC);
                                        return fd >= 0 ? 0 : errno;
                                    }));
                                }
                            }});
    EXPECT_EQ(convert().output, ok);
    ASSERT_TRUE(fault.struck());
    ASSERT_EQ(errors.size(), std::size(rows));
    for (std::size_t at = 0; at < std::size(rows); ++at) {
        if (rows[at].through_acl && !with_acl) {
            continue;
        }
        EXPECT_EQ(errors[at], rows[at].error) << rows[at].what;
    }
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
    if (!with_acl) {
        GTEST_SKIP() << "the rows through an ACL: the file system of " << directory
                     << " (TMPDIR) has no ACLs";
    }
}

// Unnamed where the file system allows it, so that no other program can open it and a
// run that ends before the swap leaves nothing; where it has a name, only its owner may
// open it.
TEST_F(Faults, TemporaryFileIsUnnamedOrPrivateWhileItIsWritten) {
    fs::permissions(directory / "A.TXT", fs::perms(0666));
    {
        std::vector<std::string> while_written;
        const ArmedFault fault({Call::write, "", 0, 0, [&] { while_written = names(); }});
        EXPECT_EQ(convert().output, ok);
        ASSERT_TRUE(fault.struck());
        // Beside the file only the lock file that keeps other runs out stands there.
        EXPECT_EQ(while_written, (std::vector<std::string>{run_lock, "A.TXT"}));
    }
    write("A.TXT", seven_bit_line);
    fs::perms while_written{};
    const ArmedFault fault(std::vector<Fault>{
        {Call::openat, ".", 0, EOPNOTSUPP},
        {Call::write, temporary, 0, 0, [&] { while_written = permissions(temporary); }}});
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
        just_before(as_the_swap_begins, [&] { locked = is_locked(directory / temporary); }));
    EXPECT_EQ(convert().output, ok);
    ASSERT_TRUE(fault.struck());
    EXPECT_TRUE(locked);
    EXPECT_EQ(read("A.TXT"), ibm_line);
}

// After a failure the temporary file is removed while it is still locked, and only if
// the name is still its own.
TEST_F(Faults, FailedConversionRemovesOnlyItsOwnTemporaryFileWhileLocked) {
    bool locked = false;
    {
        const ArmedFault fault(std::vector<Fault>{
            {Call::exchange, temporary, 0, EXDEV},
            {Call::unlinkat, temporary, 0, 0, [&] { locked = is_locked(directory / temporary); }},
        });
        const Outcome outcome = convert();
        ASSERT_TRUE(fault.struck());
        expect_left_as(outcome, {});
    }
    EXPECT_TRUE(locked);

    // Another run that has made its own temporary file since the flush.
    const ArmedFault fault({Call::fsync, "", 0, EIO, [&] { put_another_runs_temporary_file(); }});
    expect_left_to_another_run(fault);
}

// The moments just before the found file and the temporary file swap names: the checks
// before the swap, and the swap itself, which shows what it took.
struct Interleaving {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Call call;
    const char* target;
    // The lease is granted but sees nothing, as on a FUSE or network file system written
    // to from elsewhere; otherwise there is none, as for a user who is not the owner.
    bool blind_lease;
};

const Interleaving last_moments[] = {
    {.what = "BeforeTheFlush", .call = Call::fsync, .target = "", .blind_lease = false},
    {.what = "JustBeforeTheSwap",
     .call = Call::exchange,
     .target = "fendix.$$$",
     .blind_lease = false},
    {.what = "BeforeTheFlushUnderABlindLease",
     .call = Call::fsync,
     .target = "",
     .blind_lease = true},
    {.what = "JustBeforeTheSwapUnderABlindLease",
     .call = Call::exchange,
     .target = "fendix.$$$",
     .blind_lease = true},
};

class LastMoments : public Faults, public ::testing::WithParamInterface<Interleaving> {
protected:
    // Makes `change` happen at this moment, and checks that nothing is lost and no
    // temporary file is left.
    void expect_change_kept(const std::function<void()>& change, const Left& kept,
                            std::vector<Fault> faults = {}) {
        const Interleaving& moment = GetParam();
        if (moment.blind_lease) {
            faults.push_back({.call = Call::set_lease, .target = "A.TXT", .pretended = 0});
            faults.push_back({.call = Call::get_lease, .target = "A.TXT", .pretended = F_RDLCK});
        } else {
            faults.push_back({Call::set_lease, "A.TXT", 0, EACCES});
        }
        faults.push_back({moment.call, moment.target, 0, 0, change});
        const ArmedFault fault(std::move(faults));
        const Outcome outcome = convert();
        ASSERT_TRUE(fault.struck());
        expect_left_as(outcome, kept);
    }
};

TEST_P(LastMoments, SavedVersionIsKept) {
    expect_change_kept(
        [&] {
            write("NEW.TXT", other_text);
            fs::rename(directory / "NEW.TXT", directory / "A.TXT");
        },
        {.bytes = other_text, .permissions = std::nullopt});
}

TEST_P(LastMoments, AppendedLinesAreKept) {
    expect_change_kept([&] { std::ofstream(directory / "A.TXT", std::ios::app) << "mehr\n"; },
                       {.bytes = seven_bit_line + "mehr\n"});
}

TEST_P(LastMoments, CutFileIsKept) {
    expect_change_kept([&] { fs::resize_file(directory / "A.TXT", 3); },
                       {.bytes = seven_bit_line.substr(0, 3)});
}

// Where the directory cannot be locked, someone removes the temporary file, and another
// run makes its own under the name: the found file keeps its bytes, and the other run's
// file is left to it.
TEST_P(LastMoments, AnotherRunsTemporaryFileIsNeverPutInPlace) {
    expect_change_kept([&] { put_another_runs_temporary_file(); }, {.names = {"A.TXT", temporary}},
                       {{Call::openat, run_lock, 0, EACCES}});
    EXPECT_EQ(read(temporary), another_runs);
}

INSTANTIATE_TEST_SUITE_P(FoundFileChanged, LastMoments, ::testing::ValuesIn(last_moments),
                         row_name);

// Each row is a way that converts the file, then the same way as something fails on it or
// changes the world under it: the file keeps its bytes, and what another program put in
// the directory stays.
TEST_F(Faults, WayThatConvertsLeavesTheFileAsItWasWhenItFails) {
    const std::string leftover = "leftover";
    const auto move_leftover = [&] { fs::rename(directory / temporary, directory / "MOVED"); };
    const auto open_mid_copy = [&](bool for_writing) {
        return [this, for_writing] { open_without_waiting(directory / "A.TXT", for_writing); };
    };
    struct Row {
        const char* what;
        std::string found;
        std::string converted;
        // A leftover temporary file is there before each run.
        bool with_leftover;
        std::vector<Fault> converting;
        std::vector<Fault> failing;
        // Every file in the directory after the failing run, with its bytes.
        std::map<std::string, std::string> left;
    };
    const std::vector<Row> rows = {
        // A leftover is removed, and a fresh file made, only while the leftover is locked
        // and still under its name; otherwise another run may be using it.
        {.what = "a leftover",
         .found = seven_bit_line,
         .converted = ibm_line,
         .with_leftover = true,
         .converting = {{Call::unlinkat, temporary, 0, 0,
                         [&] { EXPECT_TRUE(is_locked(directory / temporary)); }}},
         .failing = {{Call::flock, temporary, 0, 0, move_leftover}},
         .left = {{"A.TXT", seven_bit_line}, {"MOVED", leftover}}},
        // File systems without the swap rename over the found file right after the checks.
        {.what = "without the swap",
         .found = seven_bit_line,
         .converted = ibm_line,
         .with_leftover = false,
         .converting = {{Call::exchange, temporary, 0, EINVAL}},
         .failing = {{Call::exchange, temporary, 0, EINVAL}, {Call::renameat, temporary, 0, EXDEV}},
         .left = {{"A.TXT", seven_bit_line}}},
        // A program that opens the file for writing mid-copy makes the run give it up; one
        // that only reads it does not. Without waiting, the open fails but still breaks the
        // lease.
        {.what = "opened mid-copy",
         .found = seven_bit_line + seven_bit_line,
         .converted = ibm_line + ibm_line,
         .with_leftover = false,
         .converting = {just_before(mid_copy, open_mid_copy(false))},
         .failing = {just_before(mid_copy, open_mid_copy(true))},
         .left = {{"A.TXT", seven_bit_line + seven_bit_line}}},
        // Where files cannot be made without a name, one is created under the name and then
        // locked; another run that takes it for a leftover in between removes it, and this
        // run fails without touching what took the name since.
        {.what = "named temporary file",
         .found = seven_bit_line,
         .converted = ibm_line,
         .with_leftover = false,
         .converting = {{Call::openat, ".", 0, EOPNOTSUPP}},
         .failing = {{Call::openat, ".", 0, EOPNOTSUPP},
                     {Call::flock, temporary, 0, 0, [&] { put_another_runs_temporary_file(); }}},
         .left = {{"A.TXT", seven_bit_line}, {temporary, another_runs}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto prepare = [&] {
            write("A.TXT", row.found);
            if (row.with_leftover) {
                write(temporary, leftover);
            }
        };
        prepare();
        {
            const ArmedFault fault(row.converting);
            const Outcome outcome = convert();
            EXPECT_TRUE(fault.struck());
            expect_left_as(outcome, {.line = ok, .status = 0, .bytes = row.converted});
        }

        prepare();
        const ArmedFault fault(row.failing);
        const Outcome outcome = convert();
        EXPECT_TRUE(fault.struck());
        std::vector<std::string> left_names;
        for (const auto& [name, bytes] : row.left) {
            if (name != "A.TXT") {
                EXPECT_EQ(read(name), bytes) << name;
            }
            left_names.push_back(name);
        }
        expect_left_as(outcome, {.bytes = row.left.at("A.TXT"), .names = left_names});

        another_run.reset();
        for (const std::string& name : names()) {
            if (name != "A.TXT") {
                fs::remove(directory / name);
            }
        }
    }
}

// What the file system or the program's rights do not allow is learnt from the first file:
// asked again, the second file's call would fail and the file with it.
TEST_F(Faults, WhatTheDirectoryCannotDoIsAskedOnlyOnce) {
    const std::string directory_name = directory.filename().string();
    struct Row {
        const char* what;
        Fault learnt;
        // Strikes only a call made again, once the first file has been converted.
        Fault asked_again;
    };
    const std::vector<Row> rows = {
        {.what = "files without a name",
         .learnt = {Call::openat, ".", 0, EOPNOTSUPP},
         .asked_again = {Call::openat, ".", 0, EIO}},
        // The link is made through /proc from then on, one call a file. The tests run as
        // root, for whom the first way would work again, so this row shows only that the
        // way learnt still converts the file.
        {.what = "linking through the descriptor",
         .learnt = {Call::linkat, temporary, 0, ENOENT},
         .asked_again = {Call::linkat, temporary, 1, EIO}},
        {.what = "the swap",
         .learnt = {Call::exchange, temporary, 0, EINVAL},
         .asked_again = {Call::exchange, temporary, 0, EIO}},
        {.what = "flushing the directory",
         .learnt = {Call::fsync, directory_name, 0, EINVAL},
         .asked_again = {Call::fsync, directory_name, 0, EIO}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        write("A.TXT", seven_bit_line);
        write("B.TXT", seven_bit_line);
        const auto opening = platform::open_directory(directory.string());
        const auto convert_one = [&](const char* name) {
            StringConsole console;
            EXPECT_EQ(
                convert_file(*opening.directory, name,
                             {.direction = Direction::SevenBitToIbm, .buffer_size = buffer_size},
                             console),
                status_done)
                << name;
            EXPECT_EQ(console.output, ok) << name;
        };
        {
            const ArmedFault fault(row.learnt);
            convert_one("A.TXT");
            EXPECT_TRUE(fault.struck());
        }
        const ArmedFault fault(row.asked_again);
        convert_one("B.TXT");
        EXPECT_FALSE(fault.struck());
        EXPECT_EQ(read("A.TXT"), ibm_line);
        EXPECT_EQ(read("B.TXT"), ibm_line);
        // The directory is still open, and so still this run's.
        EXPECT_EQ(names(), (std::vector<std::string>{run_lock, "A.TXT", "B.TXT"}));
    }
}

// The old file, swapped under the temporary name, could not be removed: the found name
// already holds the converted bytes, and the failure is reported.
TEST_F(Faults, OldFileThatCannotBeRemovedIsReported) {
    const ArmedFault fault({Call::unlinkat, temporary, 0, EIO});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    expect_left_as(outcome, {.bytes = ibm_line, .names = {"A.TXT", temporary}});
    EXPECT_EQ(read(temporary), seven_bit_line);
}

// A run killed just after it swapped out a file that has a second name leaves the old
// version under the temporary name, with two links. The next run removes that name, which
// loses nothing, and goes on.
TEST_F(Faults, LeftoverOfAHardLinkedFileKilledAtItsSwapIsRemoved) {
    fs::create_hard_link(directory / "A.TXT", directory / "LINK.TXT");
    const int status = in_child_process([&] {
        const ArmedFault fault({Call::unlinkat, temporary, 0, 0, [] { ::_exit(0); }});
        static_cast<void>(convert());
        return 1;
    });
    ASSERT_EQ(status, 0);
    // The death leaves the directory's lock file too, which the next run takes.
    ASSERT_EQ(names(), (std::vector<std::string>{run_lock, "A.TXT", "LINK.TXT", temporary}));
    ASSERT_EQ(fs::hard_link_count(directory / temporary), 2U);
    // With --force, as the killed run had converted A.TXT already.
    const Outcome outcome = convert(false, Force::Yes);
    expect_left_as(outcome,
                   {.line = ok, .status = 0, .bytes = ibm_line, .names = {"A.TXT", "LINK.TXT"}});
    EXPECT_EQ(read("LINK.TXT"), seven_bit_line);
}

// A program that reads the file keeps reading the old bytes, as after any editor's save;
// one that has it open for writing would go on writing into the old file, whose bytes
// would be lost, so the file is left to it.
TEST_F(Faults, ReadersAreWelcomeAndAWriterKeepsTheFile) {
    {
        const std::ifstream reader(directory / "A.TXT");
        EXPECT_EQ(convert().output, ok);
        EXPECT_EQ(read("A.TXT"), ibm_line);
    }
    write("A.TXT", seven_bit_line);
    const std::ofstream writer(directory / "A.TXT", std::ios::app);
    expect_left_as(convert(), {});
}

// A look with -i makes no temporary file, takes no lock and no lease, and changes no time:
// each of those calls, failing if made, is never made, and the line is the same.
TEST_F(Faults, InfoMakesNothingLocksNothingAndLeasesNothing) {
    const std::string directory_name = directory.filename().string();
    const std::string path = (directory / "A.TXT").string();
    const std::string expected_line =
        "         4          0          0 Text     wandelt            "
        "abgelehnt:hat-7Bit " +
        path + "\n";
    const Fault untouched[] = {
        {Call::openat, ".", 0, EIO},           {Call::flock, "A.TXT", 0, EIO},
        {Call::flock, directory_name, 0, EIO}, {Call::set_lease, "A.TXT", 0, EIO},
        {Call::futimens, "A.TXT", 0, EIO},     {Call::write, "A.TXT", 0, EIO},
    };
    for (const Fault& fault : untouched) {
        SCOPED_TRACE(fault.target);
        const ArmedFault armed(fault);
        const std::vector<std::string_view> args = {"-i", "-k", path};
        StringConsole console;
        EXPECT_EQ(run(args, console), 0);
        EXPECT_FALSE(armed.struck());
        EXPECT_EQ(console.output.substr(console.output.find('\n') + 1), expected_line);
    }
    EXPECT_EQ(read("A.TXT"), seven_bit_line);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

// Only a file system without locks lets a run go on unlocked; NFS takes an exclusive lock
// of a leftover only through a descriptor open for writing.
TEST_F(Faults, LeftoverLockRefusedOnlyForItsDescriptorOrForWantOfLocksIsTakenAnyway) {
    struct Refusal {
        const char* what;
        int error;
        bool converted;
    };
    const Refusal refusals[] = {
        {.what = "EBADF", .error = EBADF, .converted = true},
        {.what = "ENOLCK", .error = ENOLCK, .converted = true},
        {.what = "EOPNOTSUPP", .error = EOPNOTSUPP, .converted = true},
        {.what = "EWOULDBLOCK", .error = EWOULDBLOCK, .converted = false},
        {.what = "EIO", .error = EIO, .converted = false},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        write("A.TXT", seven_bit_line);
        write(temporary, "leftover");
        const ArmedFault fault({Call::flock, temporary, 0, r.error});
        const Outcome outcome = convert();
        EXPECT_TRUE(fault.struck());
        if (r.converted) {
            expect_left_as(outcome, {.line = ok, .status = 0, .bytes = ibm_line});
        } else {
            expect_left_as(outcome, {.names = {"A.TXT", temporary}});
        }
    }
}

// A run that makes its temporary file without a name can lose the name only to a run
// that got there first, whose file it leaves alone.
TEST_F(Faults, NameTakenWhileTheFileWasUnnamedStopsTheRun) {
    const ArmedFault fault(
        {Call::linkat, temporary, 0, 0, [&] { put_another_runs_temporary_file(); }});
    expect_left_to_another_run(fault);
}

// Someone saves over the name just after the swap: the save stays under the name, and the
// old file is removed from the temporary name, so that no later run finds the user's only
// copy of anything there and takes it for a leftover.
TEST_F(Faults, SaveRightAfterTheSwapStaysUnderTheName) {
    const std::string from = (directory / temporary).string();
    const std::string to = (directory / "A.TXT").string();
    const ArmedFault fault({.call = Call::exchange,
                            .target = temporary,
                            .before =
                                [&] {
                                    ASSERT_EQ(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD,
                                                          to.c_str(), RENAME_EXCHANGE),
                                              0);
                                    write("NEW.TXT", other_text);
                                    fs::rename(directory / "NEW.TXT", directory / "A.TXT");
                                },
                            .pretended = 0});
    const Outcome outcome = convert();
    ASSERT_TRUE(fault.struck());
    SCOPED_TRACE("under the temporary name: " + read(temporary));
    expect_left_as(outcome, {.bytes = other_text, .permissions = std::nullopt});
}

// While the run holds its directory no other run can be swapping there, so what comes under
// the name just after the swap is nobody's temporary file, whether it can be locked or
// opened or not: it stays under the name, and the old file is removed.
TEST_F(Faults, WhateverTakesTheNameAfterTheSwapInALockedDirectoryStays) {
    const std::string from = (directory / temporary).string();
    const std::string to = (directory / "A.TXT").string();
    std::optional<HeldLock> held;
    struct Row {
        const char* what;
        std::function<void()> put_over_the_name;
        std::vector<std::string> left;
    };
    const std::vector<Row> rows = {
        {.what = "a save held under flock -x",
         .put_over_the_name =
             [&] {
                 write("NEW.TXT", other_text);
                 held.emplace(directory / "NEW.TXT");
                 fs::rename(directory / "NEW.TXT", directory / "A.TXT");
             },
         .left = {"A.TXT"}},
        {.what = "a symbolic link",
         .put_over_the_name =
             [&] {
                 write("TARGET.TXT", other_text);
                 fs::create_symlink("TARGET.TXT", directory / "NEW.LNK");
                 fs::rename(directory / "NEW.LNK", directory / "A.TXT");
             },
         .left = {"A.TXT", "TARGET.TXT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        write("A.TXT", seven_bit_line);
        const ArmedFault fault({.call = Call::exchange,
                                .target = temporary,
                                .before =
                                    [&] {
                                        ASSERT_EQ(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD,
                                                              to.c_str(), RENAME_EXCHANGE),
                                                  0);
                                        row.put_over_the_name();
                                    },
                                .pretended = 0});
        const Outcome outcome = convert();
        EXPECT_TRUE(fault.struck());
        expect_left_as(outcome,
                       {.bytes = other_text, .permissions = std::nullopt, .names = row.left});
        held.reset();
    }
}

// Each signal that would end the process stops the run instead, which leaves the file as it
// was; one ignored from the start stays ignored, and a mask inherited from the parent holds
// none of them back, nor the lease's. Each in a child process, since a stop request lasts
// for the rest of its process.
TEST_F(Faults, EveryCatchableEndStopsTheRunAndAnIgnoredOneStaysIgnored) {
    constexpr int ended = 100;
    std::vector<int> catchable_ends = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT,   SIGABRT,
                                       SIGUSR1, SIGUSR2, SIGALRM,  SIGVTALRM, SIGPROF,
                                       SIGXCPU, SIGPWR,  SIGSTKFLT};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        catchable_ends.push_back(signal);
    }
    for (const int signal : catchable_ends) {
        const int status = in_child_process([&] {
            sigset_t all;
            sigfillset(&all);
            sigprocmask(SIG_BLOCK, &all, nullptr);
            platform::prepare_signals();
            const ArmedFault fault(
                just_before(mid_copy, [signal] { static_cast<void>(std::raise(signal)); }));
            const Outcome outcome = convert();
            return fault.struck() && outcome.output == stopped ? outcome.status & 0xFF : ended;
        });
        EXPECT_EQ(status, status_stopped & 0xFF) << strsignal(signal);
        EXPECT_EQ(read("A.TXT"), seven_bit_line);
        EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
    }
    const int status = in_child_process([] {
        static_cast<void>(std::signal(SIGHUP, SIG_IGN));
        platform::prepare_signals();
        static_cast<void>(std::raise(SIGHUP));
        return platform::stop_requested() ? ended : 0;
    });
    EXPECT_EQ(status, 0);
}

// A run stopped from the terminal lets go of the file's lease first, so that a program that
// opens it for writing meanwhile goes on at once instead of hanging until the kernel takes
// the lease; once continued, the run takes the file through the checks of a run without a
// lease, which a write made meanwhile, or a writer that still has it open, fails. Each in a
// job of its own, which the test continues.
enum class Meanwhile { Nothing, Appended, HeldOpenForWriting };

struct TerminalStop {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    int signal;
    Fault moment;
    Meanwhile meanwhile;
};

const TerminalStop terminal_stops[] = {
    {.what = "CtrlZMidCopy",
     .signal = SIGTSTP,
     .moment = mid_copy,
     .meanwhile = Meanwhile::Nothing},
    {.what = "CtrlZMidCopyAndAppendedMeanwhile",
     .signal = SIGTSTP,
     .moment = mid_copy,
     .meanwhile = Meanwhile::Appended},
    {.what = "CtrlZMidCopyAndOpenedMeanwhile",
     .signal = SIGTSTP,
     .moment = mid_copy,
     .meanwhile = Meanwhile::HeldOpenForWriting},
    {.what = "BackgroundReadAfterTheFlushAndAppendedMeanwhile",
     .signal = SIGTTIN,
     .moment = after_the_flush,
     .meanwhile = Meanwhile::Appended},
    {.what = "BackgroundWriteAsTheSwapBegins",
     .signal = SIGTTOU,
     .moment = as_the_swap_begins,
     .meanwhile = Meanwhile::Nothing},
    {.what = "BackgroundWriteAsTheSwapBeginsAndOpenedMeanwhile",
     .signal = SIGTTOU,
     .moment = as_the_swap_begins,
     .meanwhile = Meanwhile::HeldOpenForWriting},
};

class TerminalStops : public Faults, public ::testing::WithParamInterface<TerminalStop> {};

TEST_P(TerminalStops, LetGoOfTheLeaseAndCheckTheFileWithoutItOnceContinued) {
    const TerminalStop& t = GetParam();
    const std::string line = "Noch eine Zeile.\n";
    const fs::path output = make_scratch_directory();
    FileDescriptor writer{-1};
    int stops = 0;
    const int status = in_child_job(
        [&] {
            platform::prepare_signals();
            const ArmedFault fault(
                just_before(t.moment, [&] { static_cast<void>(std::raise(t.signal)); }));
            const Outcome outcome = convert();
            write_file(output / "line", outcome.output);
            return fault.struck() ? outcome.status : 100;
        },
        [&](int signal) {
            ++stops;
            EXPECT_EQ(signal, t.signal);
            writer.fd = ::open((directory / "A.TXT").c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
            EXPECT_GE(writer.fd, 0) << "the stopped run still holds the lease";
            if (writer.fd >= 0 && t.meanwhile == Meanwhile::Appended) {
                EXPECT_EQ(::write(writer.fd, line.data(), line.size()),
                          static_cast<ssize_t>(line.size()));
            }
            if (t.meanwhile != Meanwhile::HeldOpenForWriting) {
                ::close(std::exchange(writer.fd, -1));
            }
        });
    EXPECT_EQ(stops, 1);
    const Outcome outcome{status, read_file(output / "line")};
    const std::string appended = t.meanwhile == Meanwhile::Appended ? line : "";
    if (t.meanwhile == Meanwhile::Nothing) {
        expect_left_as(outcome, {.line = ok, .status = 0, .bytes = ibm_line});
    } else {
        expect_left_as(outcome, {.bytes = seven_bit_line + appended});
    }
    fs::remove_all(output);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, TerminalStops, ::testing::ValuesIn(terminal_stops), row_name);

// One ignored from the start stays ignored: the run does not stop, and converts the file.
TEST_F(Faults, IgnoredStopFromTheTerminalStaysIgnored) {
    int stops = 0;
    const int status = in_child_job(
        [&] {
            static_cast<void>(std::signal(SIGTSTP, SIG_IGN));
            platform::prepare_signals();
            const ArmedFault fault(
                just_before(mid_copy, [] { static_cast<void>(std::raise(SIGTSTP)); }));
            const Outcome outcome = convert();
            return fault.struck() ? outcome.status : 100;
        },
        [&](int /*signal*/) { ++stops; });
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_line);
}

// A writer that opens the file mid-copy is seen even when the parent started the run with
// the lease's signal blocked.
TEST_F(Faults, WriterIsSeenThoughTheParentBlockedTheLeaseSignal) {
    write("A.TXT", seven_bit_line + seven_bit_line);
    const int status = in_child_process([&] {
        sigset_t lease;
        sigemptyset(&lease);
        sigaddset(&lease, SIGIO);
        sigprocmask(SIG_BLOCK, &lease, nullptr);
        platform::prepare_signals();
        const ArmedFault fault(
            just_before(mid_copy, [&] { open_without_waiting(directory / "A.TXT", true); }));
        return convert().status;
    });
    EXPECT_EQ(status, 3);
    EXPECT_EQ(read("A.TXT"), seven_bit_line + seven_bit_line);
    EXPECT_EQ(names(), std::vector<std::string>{"A.TXT"});
}

// A stop asked for at each step that matters leaves the file as it was and no temporary
// file, or, once the file has been replaced, finishes it. Each in a child process, since
// a stop request lasts for the rest of its process.
struct StopMoment {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Fault moment;
    bool finished;
};

const StopMoment stop_moments[] = {
    {.what = "TemporaryFileJustMade", .moment = {Call::openat, "A.TXT"}, .finished = false},
    {.what = "MidCopy", .moment = mid_copy, .finished = false},
    {.what = "AfterTheFlush", .moment = after_the_flush, .finished = false},
    // After the last look at the request, the swap is under way and is finished.
    {.what = "AsTheSwapBegins", .moment = as_the_swap_begins, .finished = true},
    {.what = "JustAfterTheSwap", .moment = {Call::unlinkat, temporary}, .finished = true},
};

class StopRequests : public Faults, public ::testing::WithParamInterface<StopMoment> {};

TEST_P(StopRequests, LeaveTheFileAsItWasOrFinishIt) {
    const StopMoment& m = GetParam();
    const fs::path output = make_scratch_directory();
    const int status = in_child_process([&] {
        platform::prepare_signals();
        const ArmedFault fault(
            just_before(m.moment, [] { static_cast<void>(std::raise(SIGINT)); }));
        const Outcome outcome = convert();
        write_file(output / "line", outcome.output);
        return fault.struck() && platform::stop_requested() ? outcome.status & 0xFF : 100;
    });
    const Outcome outcome{status, read_file(output / "line")};
    if (m.finished) {
        expect_left_as(outcome, {.line = ok, .status = 0, .bytes = ibm_line});
    } else {
        expect_left_as(outcome, {.line = stopped, .status = status_stopped & 0xFF});
    }
    fs::remove_all(output);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, StopRequests, ::testing::ValuesIn(stop_moments), row_name);

// A found file with an ACL that denies a member of its group, and an attribute.
class AttributeFaults : public Faults {
protected:
    static constexpr const char* access_acl = "system.posix_acl_access";
    static constexpr const char* attribute = "user.fendix";

    // Why the found file cannot have them here, or nothing.
    std::string cannot_give_attributes() const {
        const RunResult set =
            run_program("/bin/sh", {"-c", "setfacl -m u:1234:--- A.TXT"}, directory);
        EXPECT_NE(set.status, 127) << "the acl package is missing";
        const std::string value = "kept";
        if (set.status != 0 || ::setxattr((directory / "A.TXT").c_str(), attribute, value.data(),
                                          value.size(), 0) != 0) {
            return "the file system of " + directory.string() + " (TMPDIR) has no ACLs or " +
                   attribute;
        }
        return {};
    }
    static std::string value_of(int fd, const char* name) {
        std::array<char, 256> value{};
        const ssize_t size = ::fgetxattr(fd, name, value.data(), value.size());
        return size < 0 ? std::string{} : std::string(value.data(), static_cast<std::size_t>(size));
    }
    std::string acl_of_found_file() const {
        const FileDescriptor found{::open((directory / "A.TXT").c_str(), O_RDONLY)};
        return value_of(found.fd, access_acl);
    }
    // The run's temporary file, which has no name until the swap, through the run's own
    // descriptor of it.
    std::string temporary_file_descriptor() const {
        const std::string unnamed = (directory / "#").string();
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(entry.path(), error).string().starts_with(unnamed)) {
                return entry.path().string();
            }
        }
        ADD_FAILURE() << "no temporary file open";
        return {};
    }
};

// The attribute is set first, the ACL next; either refused, or the found file's attributes
// not read, leaves the file as it was.
TEST_F(AttributeFaults, RefusalLeavesTheFileAsItWas) {
    if (const std::string reason = cannot_give_attributes(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string acl = acl_of_found_file();
    struct Row {
        const char* what;
        Fault fault;
    };
    const Row rows[] = {
        {.what = "attributes not read", .fault = {Call::getxattr, "A.TXT", 0, EIO}},
        {.what = "attribute refused", .fault = {Call::setxattr, "", 0, EPERM}},
        {.what = "ACL refused", .fault = {Call::setxattr, "", 1, EPERM}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ArmedFault armed(row.fault);
        const Outcome outcome = convert();
        EXPECT_TRUE(armed.struck());
        expect_left_as(outcome, {});
        EXPECT_EQ(acl_of_found_file(), acl);
    }
}

// A change of who may use the file, made in the moment before the swap (as the temporary
// file gets its name, or as the swap begins), is never undone: the swap shows it, and the
// file is left as it is now.
TEST_F(AttributeFaults, ChangeOfAccessJustBeforeTheSwapIsNeverUndone) {
    const std::string no_attributes = cannot_give_attributes();
    fs::remove(directory / "A.TXT");
    const std::string value = "changed";
    struct Row {
        const char* what;
        std::function<void()> change;
        std::function<void()> expect_kept;
        bool needs_attributes = false;
        bool needs_root = false;
    };
    const Row rows[] = {
        {.what = "mode",
         .change = [&] { fs::permissions(directory / "A.TXT", fs::perms(0600)); },
         .expect_kept = [&] { EXPECT_EQ(permissions("A.TXT"), fs::perms(0600)); }},
        {.what = "owner",
         .change =
             [&] {
                 change_owner(directory / "A.TXT", {1234, 5678});
             },
         .expect_kept =
             [&] {
                 EXPECT_EQ(owner_of(directory / "A.TXT"), (Owner{1234, 5678}));
             },
         .needs_root = true},
        {.what = "ACL",
         .change =
             [&] {
                 const RunResult set =
                     run_program("/bin/sh", {"-c", "setfacl -m u:1235:--- A.TXT"}, directory);
                 EXPECT_EQ(set.status, 0) << set.output;
             },
         .expect_kept = [&] { EXPECT_NE(acl_of_found_file(), ""); },
         .needs_attributes = true},
        {.what = "attribute",
         .change =
             [&] {
                 EXPECT_EQ(::setxattr((directory / "A.TXT").c_str(), attribute, value.data(),
                                      value.size(), 0),
                           0);
             },
         .expect_kept =
             [&] {
                 const FileDescriptor found{::open((directory / "A.TXT").c_str(), O_RDONLY)};
                 EXPECT_EQ(value_of(found.fd, attribute), value);
             },
         .needs_attributes = true},
    };
    const Interleaving moments[] = {{.what = "as the temporary file gets its name",
                                     .call = Call::linkat,
                                     .target = "fendix.$$$",
                                     .blind_lease = false},
                                    {.what = "as the swap begins",
                                     .call = Call::exchange,
                                     .target = "fendix.$$$",
                                     .blind_lease = false}};
    for (const Row& row : rows) {
        if ((row.needs_attributes && !no_attributes.empty()) ||
            (row.needs_root && !running_as_root())) {
            continue;
        }
        for (const Interleaving& moment : moments) {
            SCOPED_TRACE(std::string(row.what) + ", " + moment.what);
            write("A.TXT", seven_bit_line);
            const ArmedFault fault({moment.call, moment.target, 0, 0, row.change});
            const Outcome outcome = convert();
            EXPECT_TRUE(fault.struck());
            expect_left_as(outcome, {.permissions = std::nullopt});
            row.expect_kept();
            fs::remove(directory / "A.TXT");
        }
    }
    if (!no_attributes.empty()) {
        GTEST_SKIP() << "mode and owner only: " << no_attributes;
    }
}

// Were the group's bits set before the ACL that denies one of its members, that member
// could open the temporary file in between.
TEST_F(AttributeFaults, TemporaryFileGrantsNoMoreThanTheFoundFileAtAnyStep) {
    if (const std::string reason = cannot_give_attributes(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string acl = acl_of_found_file();
    const auto expect_private = [&] {
        struct stat status {};
        ASSERT_EQ(::stat(temporary_file_descriptor().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & (S_IRWXG | S_IRWXO), 0U);
    };
    const auto expect_found_acl = [&] {
        const FileDescriptor temporary{::open(temporary_file_descriptor().c_str(), O_RDONLY)};
        EXPECT_EQ(value_of(temporary.fd, access_acl), acl);
    };
    // The second sees only the calls after the first has struck.
    const ArmedFault armed({{Call::setxattr, "", 0, 0, expect_private},
                            {Call::setxattr, "", 0, 0, expect_private},
                            {Call::fchmod, "", 0, 0, expect_found_acl}});
    EXPECT_EQ(convert().status, 0);
    EXPECT_TRUE(armed.struck());
    EXPECT_EQ(read("A.TXT"), ibm_line);
    EXPECT_EQ(acl_of_found_file(), acl);
}

} // namespace
} // namespace fendix::test
