// Files that wait in batches must show exactly what converting them one by one shows: the
// same lines, the same status, the same files afterwards, whichever file fails and how, in
// one directory and across the directories of a file system.
#include "batch.hpp"

#include "fake_directory.hpp"
#include "program_texts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace fendix {
namespace {

using test::FakeDirectory;
using test::FakeDisk;
using test::Faults;
using test::StringConsole;

// A file as the run meets it: the disk of its directory, by its place, and its name.
struct Turn {
    std::size_t disk;
    std::string name;
};

// The directory parts of the disks, by their places.
const std::vector<std::string> directory_parts = {"texte/", "briefe/", "alt/", "neu/"};

struct Finished {
    std::string output;
    int status;
    std::vector<FakeDisk> disks;
    std::map<std::string, std::string> files; // the first disk's
};

// Every disk that leaves it unset gets `batch_room`.
Finished run(std::vector<FakeDisk> disks, std::size_t batch_room, const std::vector<Turn>& turns) {
    std::vector<FakeDirectory> directories;
    for (FakeDisk& disk : disks) {
        if (disk.batch_room == 1) {
            disk.batch_room = batch_room;
        }
        directories.emplace_back(disk);
    }
    StringConsole console;
    int status = status_done;
    {
        Batch batch({.direction = Direction::SevenBitToIbm, .buffer_size = 4}, console);
        for (const Turn& turn : turns) {
            status = batch.take(directories[turn.disk], directory_parts[turn.disk], turn.name);
            if (status != status_done) {
                break;
            }
        }
        if (status == status_done) {
            status = batch.finish();
        }
    }
    return {console.output, status, disks, disks.front().files};
}

Finished run(FakeDisk disk, std::size_t batch_room, const std::vector<std::string>& names) {
    std::vector<Turn> turns;
    turns.reserve(names.size());
    for (const std::string& name : names) {
        turns.push_back({0, name});
    }
    return run(std::vector<FakeDisk>{std::move(disk)}, batch_room, turns);
}

FakeDisk five_files() {
    return {.files = {{"A.TXT", "{a"},
                      {"B.TXT", "|b"},
                      {"C.TXT", "}c"},
                      {"D.TXT", "[d"},
                      {"E.TXT", "]e"},
                      {"F.COM", "~"},
                      {"U.TXT", "\xC3\xA4"}}};
}

TEST(Batches, ShowWhatTheFilesWouldHaveShownOneByOne) {
    struct Case {
        const char* what;
        Faults faults;
        std::vector<std::string> names;
    };
    const std::vector<std::string> all = {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"};
    const Case cases[] = {
        {"none fails", {}, all},
        {"not opened", {.open = true}, all},
        {"read-only", {.read_only = true}, all},
        {"in use", {.in_use = true}, all},
        {"read fails", {.read_fails_at = 1}, all},
        {"write fails", {.write_fails_at = 1}, all},
        {"not sealed", {.seal = true}, all},
        {"not put in place", {.commit = true}, all},
        {"program file", {}, {"A.TXT", "B.TXT", "F.COM", "D.TXT"}},
        {"UTF-8 text", {}, {"A.TXT", "B.TXT", "U.TXT", "D.TXT"}},
        {"missing", {}, {"A.TXT", "B.TXT", "X.TXT", "D.TXT"}},
        {"named twice", {}, {"A.TXT", "B.TXT", "A.TXT", "C.TXT"}},
    };
    for (const Case& c : cases) {
        FakeDisk disk = five_files();
        disk.faults = c.faults;
        disk.faulty_file = "C.TXT";
        const Finished alone = run(disk, 1, c.names);
        for (const std::size_t room : {2, 3, 8}) {
            const Finished batched = run(disk, room, c.names);
            EXPECT_EQ(batched.output, alone.output) << c.what << ", room " << room;
            EXPECT_EQ(batched.status, alone.status) << c.what << ", room " << room;
            EXPECT_EQ(batched.files, alone.files) << c.what << ", room " << room;
        }
    }
}

// The steps a batch takes that a file alone does not: until its files are durable none is
// put in place, and a file is shown as converted only once its name is durable too.
TEST(Batches, OwnStepsThatFailAreToldOnTheFirstLine) {
    const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.TXT"};
    const std::string first_line_failed = test::status_line("texte/A.TXT", test::write_error);
    {
        FakeDisk disk = five_files();
        disk.faults.durable = true;
        const Finished batched = run(disk, 8, names);
        EXPECT_EQ(batched.output, first_line_failed);
        EXPECT_EQ(batched.status, status_not_writable);
        EXPECT_EQ(batched.files, five_files().files);
    }
    FakeDisk disk = five_files();
    disk.faults.flush = true;
    const Finished batched = run(disk, 8, names);
    EXPECT_EQ(batched.output, first_line_failed);
    EXPECT_EQ(batched.status, status_not_writable);
    EXPECT_EQ(batched.files.at("C.TXT"), "\x81"
                                         "c");
}

// The files on every disk, by disk.
std::vector<std::map<std::string, std::string>> files_of(const Finished& finished) {
    std::vector<std::map<std::string, std::string>> files;
    files.reserve(finished.disks.size());
    for (const FakeDisk& disk : finished.disks) {
        files.push_back(disk.files);
    }
    return files;
}

// Three directories on one file system and one on another, met back and forth, with the
// same names in several of them.
std::vector<FakeDisk> four_directories() {
    std::vector<FakeDisk> disks(4, five_files());
    disks[3].file_system = 1;
    return disks;
}

const std::vector<Turn> back_and_forth = {
    {0, "A.TXT"}, {1, "A.TXT"}, {0, "B.TXT"}, {2, "C.TXT"}, {1, "C.TXT"},
    {3, "A.TXT"}, {0, "D.TXT"}, {1, "D.TXT"}, {2, "E.TXT"}, {1, "E.TXT"},
};

TEST(BatchesAcrossDirectories, ShowWhatTheFilesWouldHaveShownOneByOne) {
    struct Case {
        const char* what;
        Faults faults;
        // The file of the second directory that fails, or another that it names.
        std::string name;
    };
    const Case cases[] = {
        {"none fails", {}, "C.TXT"},
        {"not opened", {.open = true}, "C.TXT"},
        {"read-only", {.read_only = true}, "C.TXT"},
        {"in use", {.in_use = true}, "D.TXT"},
        {"read fails", {.read_fails_at = 1}, "C.TXT"},
        {"write fails", {.write_fails_at = 1}, "A.TXT"},
        {"not sealed", {.seal = true}, "C.TXT"},
        {"not put in place", {.commit = true}, "D.TXT"},
        {"program file", {}, "F.COM"},
        {"UTF-8 text", {}, "U.TXT"},
        {"missing", {}, "X.TXT"},
    };
    for (const Case& c : cases) {
        std::vector<FakeDisk> disks = four_directories();
        disks[1].faults = c.faults;
        disks[1].faulty_file = c.name;
        std::vector<Turn> turns = back_and_forth;
        turns[4].name = c.name;
        const Finished alone = run(disks, 1, turns);
        for (const std::size_t room : {2, 3, 8}) {
            SCOPED_TRACE(std::string(c.what) + ", room " + std::to_string(room));
            const Finished batched = run(disks, room, turns);
            EXPECT_EQ(batched.output, alone.output);
            EXPECT_EQ(batched.status, alone.status);
            EXPECT_EQ(files_of(batched), files_of(alone));
        }
    }
}

// One durable step for every file of a file system that waits, and one flush of each
// directory that files wait in; a batch ends where its file system does, or where its
// room does, of which each directory that joins it takes one.
TEST(BatchesAcrossDirectories, MakeTheirFileSystemDurableOnceAndFlushEachDirectoryOnce) {
    struct Case {
        const char* what;
        std::size_t room;
        std::size_t durable_steps;
        std::vector<std::size_t> flushes;
    };
    // The batches, by the disks of their files.
    const Case cases[] = {
        // 0 1 0 2 1 | 3 | 0 1 2 1
        {.what = "room for all", .room = 8, .durable_steps = 3, .flushes = {2, 2, 2, 1}},
        // 0 1 0 | 2 1 | 3 | 0 1 | 2 1
        {.what = "room for four", .room = 4, .durable_steps = 5, .flushes = {2, 4, 2, 1}},
        // 0 1 | 0 2 | 1 | 3 | 0 1 | 2 1
        {.what = "room for three", .room = 3, .durable_steps = 6, .flushes = {3, 4, 2, 1}},
        {.what = "no room", .room = 1, .durable_steps = 0, .flushes = {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Finished finished = run(four_directories(), c.room, back_and_forth);
        EXPECT_EQ(finished.status, status_done);
        EXPECT_EQ(finished.output, run(four_directories(), 1, back_and_forth).output);
        std::size_t durable_steps = 0;
        std::vector<std::size_t> flushes;
        flushes.reserve(finished.disks.size());
        for (const FakeDisk& disk : finished.disks) {
            durable_steps += disk.durable_steps;
            flushes.push_back(disk.flushes);
        }
        EXPECT_EQ(durable_steps, c.durable_steps);
        EXPECT_EQ(flushes, c.flushes);
    }
}

// A directory that cannot be flushed fails on the line of its first waiting file: the
// files before it are in directories flushed before it, and shown. A batch that cannot be
// made durable fails on its first line, every file as it was.
TEST(BatchesAcrossDirectories, OwnStepsThatFailAreToldWhereTheFilesStopBeingDurable) {
    const std::vector<Turn> turns = {{0, "A.TXT"}, {1, "A.TXT"}, {0, "B.TXT"}, {2, "C.TXT"}};
    struct Case {
        const char* what;
        std::size_t disk;
        Faults faults;
        std::string output;
    };
    const Case cases[] = {
        {.what = "first directory not flushed",
         .disk = 0,
         .faults = {.flush = true},
         .output = test::status_line("texte/A.TXT", test::write_error)},
        {.what = "second directory not flushed",
         .disk = 1,
         .faults = {.flush = true},
         .output = test::status_line("texte/A.TXT", test::ok) +
                   test::status_line("briefe/A.TXT", test::write_error)},
        {.what = "third directory not flushed",
         .disk = 2,
         .faults = {.flush = true},
         .output = test::status_line("texte/A.TXT", test::ok) +
                   test::status_line("briefe/A.TXT", test::ok) +
                   test::status_line("texte/B.TXT", test::ok) +
                   test::status_line("alt/C.TXT", test::write_error)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FakeDisk> disks = four_directories();
        disks[c.disk].faults = c.faults;
        const Finished batched = run(disks, 8, turns);
        EXPECT_EQ(batched.output, c.output);
        EXPECT_EQ(batched.status, status_not_writable);
        // Every name was in place before the directories were flushed.
        EXPECT_EQ(batched.disks[1].files.at("A.TXT"), "\x84"
                                                      "a");
        EXPECT_EQ(batched.disks[2].files.at("C.TXT"), "\x81"
                                                      "c");
    }
    std::vector<FakeDisk> disks = four_directories();
    disks[0].faults.durable = true;
    disks[1].faults.durable = true;
    const Finished batched = run(disks, 8, turns);
    EXPECT_EQ(batched.output, test::status_line("texte/A.TXT", test::write_error));
    EXPECT_EQ(batched.status, status_not_writable);
    EXPECT_EQ(files_of(batched), files_of(run(four_directories(), 8, {})));
}

} // namespace
} // namespace fendix
