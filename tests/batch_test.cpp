// Files that wait in batches must show exactly what converting them one by one shows: the
// same lines, the same status, the same files afterwards, whichever file fails and how.
#include "convert.hpp"

#include "fake_directory.hpp"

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

const std::string write_error = " Fehler beim Schreiben. Abbruch\n";

struct Finished {
    std::string output;
    int status;
    std::map<std::string, std::string> files;
};

Finished run(FakeDisk disk, std::size_t batch_room, const std::vector<std::string>& names) {
    disk.batch_room = batch_room;
    FakeDirectory directory{disk};
    StringConsole console;
    int status = status_done;
    {
        Batch batch({.direction = Direction::SevenBitToIbm, .buffer_size = 4}, console);
        for (const std::string& name : names) {
            status = batch.convert(directory, "texte/", name);
            if (status != status_done) {
                break;
            }
        }
        if (status == status_done) {
            status = batch.finish();
        }
    }
    return {console.output, status, disk.files};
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
    const std::string first_line_failed = "texte/A.TXT : Fehler beim Schreiben. Abbruch\n";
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

} // namespace
} // namespace fendix
