// Runs the built program on file systems made for each test: ext4 with its journal, xfs and
// btrfs on loop devices, and a FUSE mount, where renames, flushes and open files behave as
// they do on a user's disk and not as in the temporary directory of the other tests.
#include "files.hpp"
#include "platform/names_seen.hpp"
#include "platform/process.hpp"
#include "program_command.hpp"
#include "program_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// How one kind of file system is had. One with an image is made in a sparse file of that
// size, as small as its mkfs accepts, and mounted from a loop device that shows the file as
// a disk; one without is a FUSE mount of a plain directory.
struct FileSystem {
    const char* name;
    const char* package;           // the Debian package whose programs make and mount it
    std::uint64_t image_mebibytes; // 0: a FUSE mount, no image
    const char* make;              // makes it in the image, $1
    const char* mount;             // mounts $1, the loop device or the directory, on $2
    // Repairs a copy of the image, $1, as after a power cut, and succeeds once it is whole;
    // nothing where the tests cannot.
    const char* repair = nullptr;
    // Prints the bytes of the file $2 (a path from the root of the file system) in the
    // image $1, unmounted.
    const char* read_unmounted = nullptr;
    // Whether a flush of the whole file system keeps every file's data safe, so that files
    // may wait to be flushed together.
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    bool journaled = false;
};

constexpr const char* ext_repair = R"(e2fsck -fy "$1" >/dev/null; [ $? -le 1 ])";
constexpr const char* ext_read = R"(debugfs -R "cat $2" "$1" 2>/dev/null)";

const FileSystem file_systems[] = {
    {.name = "ext4",
     .package = "e2fsprogs",
     .image_mebibytes = 64,
     .make = R"(mkfs.ext4 -q "$1")",
     .mount = R"(mount -t ext4 "$1" "$2")",
     .repair = ext_repair,
     .read_unmounted = ext_read,
     .journaled = true},
    {.name = "ext4_without_journal",
     .package = "e2fsprogs",
     .image_mebibytes = 64,
     .make = R"(mkfs.ext4 -q -O ^has_journal "$1")",
     .mount = R"(mount -t ext4 "$1" "$2")",
     .repair = ext_repair,
     .read_unmounted = ext_read,
     .journaled = false},
    {.name = "ext2",
     .package = "e2fsprogs",
     .image_mebibytes = 64,
     .make = R"(mkfs.ext2 -q "$1")",
     .mount = R"(mount -t ext2 "$1" "$2")",
     .repair = nullptr,
     .read_unmounted = nullptr,
     .journaled = false},
    {.name = "xfs",
     .package = "xfsprogs",
     .image_mebibytes = 300,
     .make = R"(mkfs.xfs -q "$1")",
     .mount = R"(mount -t xfs "$1" "$2")",
     .repair = nullptr,
     .read_unmounted = nullptr,
     .journaled = true},
    {.name = "btrfs",
     .package = "btrfs-progs",
     .image_mebibytes = 110,
     .make = R"(mkfs.btrfs -q "$1")",
     .mount = R"(mount -t btrfs "$1" "$2")",
     .repair = nullptr,
     .read_unmounted = nullptr,
     .journaled = true},
    {.name = "bindfs",
     .package = "bindfs",
     .image_mebibytes = 0,
     .make = nullptr,
     .mount = R"(bindfs "$1" "$2")",
     .repair = nullptr,
     .read_unmounted = nullptr,
     .journaled = false},
};

void PrintTo(const FileSystem& kind, std::ostream* out) {
    *out << kind.name;
}

constexpr std::uint64_t mebibyte = std::uint64_t{1024} * 1024;
// What a shell answers for a command that it cannot find.
constexpr int command_not_found = 127;

// Runs the shell's commands with the arguments as $1, $2 and so on, and gives their status
// and all they print, error messages too. The programs that make and mount file systems
// live in the system's directories, which a plain user's PATH may lack.
RunResult shell(const std::string& commands, const std::vector<std::string>& args = {}) {
    std::vector<std::string> shell_args{
        "-c", "PATH=/usr/local/sbin:/usr/sbin:/sbin:$PATH; exec 2>&1; " + commands, "sh"};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell_args, "/");
}

// Undoes what the set-up did, such as a mount, when it ends, on any path out of a test.
class Undo {
public:
    Undo(std::string commands, std::string argument)
        : commands_(std::move(commands)), argument_(std::move(argument)) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo() {
        try {
            static_cast<void>(shell(commands_, {argument_}));
        } catch (...) { // NOLINT(bugprone-empty-catch): nothing is left to undo it
        }
    }

private:
    std::string commands_;
    std::string argument_;
};

const std::string seven_bit_line = "Gr}~e aus K|ln: [pfel, \\l und ]bersee-Waren\r\n";
const std::string ibm_line = "Gr\x81\xE1"
                             "e aus K\x94ln: \x8Epfel, \x99l und \x9A"
                             "bersee-Waren\r\n";

std::string repeated(const std::string& line, std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += line;
    }
    text.resize(size);
    return text;
}

class FileSystems : public ::testing::TestWithParam<FileSystem> {
protected:
    void SetUp() override {
        if (const std::string reason = mount(); !reason.empty()) {
            GTEST_SKIP() << GetParam().name << ": " << reason;
        }
        fs::create_directory(directory);
    }

    // The mount goes before the loop device, and both before the directory that holds the
    // mount point and the image.
    ~FileSystems() override {
        unmount_.reset();
        detach_.reset();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    void write(const std::string& name, const std::string& bytes) {
        write_file(directory / name, bytes);
    }
    std::string read(const std::string& name) { return read_file(directory / name); }
    fs::perms mode(const std::string& name) { return fs::status(directory / name).permissions(); }
    Owner owner(const std::string& name) { return owner_of(directory / name); }
    std::vector<std::string> names() { return sorted_names(directory); }
    RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
        return run_program_under_test(args, directory, options);
    }

    // Where the directory's files really are, which shows what a FUSE daemon does with
    // them: the plain directory that FUSE shows, or the directory itself on a disk.
    fs::path real_directory() const {
        return GetParam().image_mebibytes == 0 ? source_ / directory.filename() : directory;
    }

    const fs::path scratch_ = make_scratch_directory();
    const fs::path image_ = scratch_ / "image";
    const fs::path mount_point_ = scratch_ / "mount";
    const fs::path source_ = scratch_ / "source";
    // A directory of its own on the mounted file system, beside what mkfs puts in its root.
    const fs::path directory = mount_point_ / "texts";

private:
    // Makes and mounts the file system, or says why it cannot be had here.
    std::string mount() {
        const FileSystem& kind = GetParam();
        if (!running_as_root()) {
            return "only root may make and mount file systems";
        }
        const bool on_loop_device = kind.image_mebibytes != 0;
        const fs::path device = on_loop_device ? "/dev/loop-control" : "/dev/fuse";
        if (!fs::exists(device)) {
            return "no " + device.string();
        }
        fs::create_directory(mount_point_);
        std::string source = source_;
        if (on_loop_device) {
            const fs::path& image = image_;
            write_file(image, "");
            fs::resize_file(image, kind.image_mebibytes * mebibyte);
            if (const RunResult made = shell(kind.make, {image}); made.status != 0) {
                return missing_or_failed(made);
            }
            const RunResult attached = shell(R"(losetup -f --show "$1")", {image});
            if (attached.status != 0) {
                return "losetup cannot attach the image: " + attached.output;
            }
            source = attached.output.substr(0, attached.output.find('\n'));
            detach_.emplace(R"(losetup -d "$1")", source);
        } else {
            fs::create_directory(source);
        }
        if (const RunResult mounted = shell(kind.mount, {source, mount_point_});
            mounted.status != 0) {
            return mounted.status == command_not_found ? missing_or_failed(mounted)
                                                       : "mount refused: " + mounted.output;
        }
        // Lazily, should the mount still be in use, so that the test's end never waits.
        unmount_.emplace(R"(umount "$1" || umount -l "$1")", mount_point_);
        return {};
    }

    // A program that is not installed skips the test; one that fails fails it.
    std::string missing_or_failed(const RunResult& result) {
        if (result.status == command_not_found) {
            const FileSystem& kind = GetParam();
            return "needs the Debian package "s + kind.package + ": " + result.output;
        }
        ADD_FAILURE() << "making the file system failed: " << result.output;
        return "no file system";
    }

    std::optional<Undo> detach_;
    std::optional<Undo> unmount_;
};

// Several files by pattern, so that their replacements are made durable together where the
// file system allows it, then by name one at a time. A FUSE daemon keeps a file that is
// renamed over while open as a hidden file of its own until it is closed, and for good if
// the run is killed meanwhile: the found file must be closed before its rename.
TEST_P(FileSystems, ConvertsByPatternAndByNameKeepingModeAndOwner) {
    const std::string large_text = repeated(seven_bit_line, 300000);
    write("A.TXT", seven_bit_line);
    write("b.txt", large_text);
    write("C.DOC", seven_bit_line);
    write("d.TxT", seven_bit_line);
    fs::permissions(directory / "A.TXT", fs::perms(0640));
    fs::permissions(directory / "b.txt", fs::perms(0755));
    change_owner(directory / "A.TXT", {1234, 5678});
    const std::vector<std::string> all_names{"A.TXT", "C.DOC", "b.txt", "d.TxT"};
    NamesSeen seen(real_directory());

    const RunResult by_pattern = run({"*.TXT"});
    EXPECT_EQ(by_pattern.output, to_ibm_header + status_line("A.TXT", ok) +
                                     status_line("b.txt", ok) + status_line("d.TxT", ok));
    EXPECT_EQ(by_pattern.status, 0);
    EXPECT_EQ(read("A.TXT"), ibm_line);
    EXPECT_EQ(read("b.txt"), repeated(ibm_line, large_text.size()));
    EXPECT_EQ(read("C.DOC"), seven_bit_line);
    EXPECT_EQ(read("d.TxT"), ibm_line);
    EXPECT_EQ(names(), all_names);

    const RunResult by_name = run({"-d", "b.txt", "A.TXT"});
    EXPECT_EQ(by_name.output,
              to_seven_bit_header + status_line("b.txt", ok) + status_line("A.TXT", ok));
    EXPECT_EQ(by_name.status, 0);
    EXPECT_EQ(read("A.TXT"), seven_bit_line);
    EXPECT_EQ(read("b.txt"), large_text);
    EXPECT_EQ(names(), all_names);

    EXPECT_EQ(mode("A.TXT"), fs::perms(0640));
    EXPECT_EQ(mode("b.txt"), fs::perms(0755));
    EXPECT_EQ(owner("A.TXT"), (Owner{1234, 5678}));

    std::vector<std::string> hidden = seen.names();
    std::erase_if(hidden,
                  [](const std::string& name) { return !name.starts_with(".fuse_hidden"); });
    EXPECT_EQ(hidden, std::vector<std::string>{}) << "the found file was still open at its rename";
}

// A full disk, as the file size limit makes it: at the first byte, within the first
// buffer and at the last byte.
TEST_P(FileSystems, WriteFailureLeavesTheFileAndNothingElse) {
    const std::string text = repeated(seven_bit_line, 100000);
    for (const std::uint64_t limit : {0, 4096, 99999}) {
        write("A.TXT", text);
        write("B.TXT", text);
        const RunResult result =
            run({"*.TXT"}, {.file_size_limit = limit, .file_size_signal_ignored = true});
        EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", write_error)) << limit;
        EXPECT_EQ(result.status, 3) << limit;
        EXPECT_EQ(read("A.TXT"), text) << limit;
        EXPECT_EQ(read("B.TXT"), text) << limit;
        EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT"})) << limit;
    }
}

// Files that go alone and files that wait in a batch alike keep both times with -k, to the
// second; a file converted without it has the time of the run.
TEST_P(FileSystems, KeepDateKeepsTheTimesToTheSecondAndOnlyWithIt) {
    const std::vector<std::string> kept = {"A.TXT", "B.TXT", "C.TXT", "D.TXT"};
    struct stat before {};
    for (const std::string& name : kept) {
        write(name, seven_bit_line);
        ASSERT_EQ(
            shell(
                R"(touch -a -d "1994-03-01 08:15:42" "$1" && touch -m -d "1994-02-01 10:20:30" "$1")",
                {directory / name})
                .status,
            0);
    }
    ASSERT_EQ(::stat((directory / "A.TXT").c_str(), &before), 0);
    constexpr time_t year_2000 = 946684800;
    if (before.st_mtim.tv_sec > year_2000) {
        GTEST_SKIP() << GetParam().name << " keeps no modification time that is set";
    }
    EXPECT_EQ(run({"-k", "*.TXT"}).status, 0);
    for (const std::string& name : kept) {
        struct stat after {};
        EXPECT_EQ(::stat((directory / name).c_str(), &after), 0) << name;
        EXPECT_EQ(read(name), ibm_line) << name;
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << name;
        EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << name;
    }
    write("E.TXT", seven_bit_line);
    ASSERT_EQ(shell(R"(touch -d "1994-02-01 10:20:30" "$1")", {directory / "E.TXT"}).status, 0);
    EXPECT_EQ(run({"E.TXT"}).status, 0);
    struct stat converted {};
    ASSERT_EQ(::stat((directory / "E.TXT").c_str(), &converted), 0);
    EXPECT_GT(converted.st_mtim.tv_sec, before.st_mtim.tv_sec + 3600);
}

// Names may be added to an append-only directory but never removed or renamed: a file
// cannot be replaced there, so none may be begun, or its temporary file stays for good.
TEST_P(FileSystems, AppendOnlyDirectoryStopsAtTheFirstFileAndKeepsNothing) {
    write("A.TXT", seven_bit_line);
    write("B.TXT", seven_bit_line);
    if (const RunResult flagged = shell(R"(chattr +a "$1")", {directory}); flagged.status != 0) {
        GTEST_SKIP() << GetParam().name << " keeps no append-only flag: " << flagged.output;
    }
    const RunResult result = run({"*.TXT"});
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", write_error));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(read("A.TXT"), seven_bit_line);
    EXPECT_EQ(read("B.TXT"), seven_bit_line);
    EXPECT_EQ(names(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// Files wait to be made durable together, by one syncfs(), only where a journal keeps what
// it flushes: ext2 and an ext4 made without a journal share ext4's magic number, and there
// each file is flushed on its own.
TEST_P(FileSystems, BatchesOnlyWhereAJournalKeepsThem) {
    const std::vector<std::string> all_names{"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};
    for (const std::string& name : all_names) {
        write(name, seven_bit_line);
    }
    const fs::path calls = scratch_ / "calls";
    // The leak check of a sanitizer build cannot run under strace.
    const RunResult traced =
        shell(R"(cd "$1" && ASAN_OPTIONS=detect_leaks=0 )"
              R"(strace -f -qq -e trace=syncfs -o "$2" "$3" '*.TXT' >/dev/null)",
              {directory, calls, FENDIX_PROGRAM});
    if (traced.status == command_not_found) {
        GTEST_SKIP() << "needs the Debian package strace: " << traced.output;
    }
    ASSERT_EQ(traced.status, 0) << traced.output;
    const bool flushed_together = read_file(calls).find("syncfs(") != std::string::npos;
    EXPECT_EQ(flushed_together, GetParam().journaled);
    for (const std::string& name : all_names) {
        EXPECT_EQ(read(name), ibm_line) << name;
    }
}

// With few descriptors, a run over many directories (as find | xargs gives them) keeps
// enough free for each next directory: its batches are smaller, and no directory fails.
TEST_P(FileSystems, FewDescriptorsAcrossManyDirectoriesConvertEveryFile) {
    constexpr int directories = 40;
    constexpr int files_each = 30;
    std::vector<std::string> args;
    for (int d = 0; d < directories; ++d) {
        const std::string part = std::string{"D"}.append(std::to_string(d));
        fs::create_directory(directory / part);
        for (int f = 0; f < files_each; ++f) {
            const std::string name = part + "/F" + std::to_string(f) + ".TXT";
            write(name, seven_bit_line);
            args.push_back(name);
        }
    }
    const RunResult result = run(args, {.open_file_limit = 64});
    EXPECT_EQ(result.status, 0) << result.output.substr(result.output.size() - 200);
    int converted = 0;
    for (const std::string& name : args) {
        converted += read(name) == ibm_line ? 1 : 0;
    }
    EXPECT_EQ(converted, directories * files_each);
}

// A power cut right after the last " OK.": a copy of the image taken at once holds what the
// disk holds, and once repaired as after a crash, every file holds its converted bytes. Each
// file goes in a run of its own, flushed on its own; a file that was made without a name
// and flushed before it had one must have its link count on the disk too.
TEST_P(FileSystems, PowerCutRightAfterTheLastOkKeepsEveryConvertedFile) {
    const FileSystem& kind = GetParam();
    if (kind.repair == nullptr) {
        GTEST_SKIP() << kind.name << ": the tests can repair and read only ext file systems";
    }
    const std::vector<std::string> files{"A.TXT", "B.TXT", "C.TXT"};
    for (const std::string& name : files) {
        write(name, seven_bit_line);
    }
    ASSERT_EQ(shell(R"(sync -f "$1")", {directory}).status, 0);
    for (const std::string& name : files) {
        EXPECT_EQ(run({name}).output, to_ibm_header + status_line(name, ok)) << name;
    }
    const fs::path copy = scratch_ / "copy";
    ASSERT_EQ(shell(R"(cp "$1" "$2")", {image_, copy}).status, 0);
    const RunResult repaired = shell(kind.repair, {copy});
    ASSERT_EQ(repaired.status, 0) << repaired.output;
    for (const std::string& name : files) {
        const RunResult read = shell(kind.read_unmounted, {copy, "/texts/" + name});
        EXPECT_EQ(read.output, ibm_line) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Mounted, FileSystems, ::testing::ValuesIn(file_systems),
                         [](const ::testing::TestParamInfo<FileSystem>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace fendix::test
