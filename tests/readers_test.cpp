// Other programs that have the file open: a reader never stops the run and keeps reading
// the old bytes; a writer makes the run leave the file to it. For the file's owner (or
// root) a read lease tells of a writer even before it writes; for anyone else, who gets no
// lease, the checks before the swap see what it wrote.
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

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;

const std::string seven_bit_text = seven_bit_line + seven_bit_line;
const std::string ibm_text = ibm_line + ibm_line;
const std::string appended = "mehr\n";

enum class Who { Owner, Other };

struct Holder {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    // Opens the file before the run, or, when `mid_copy`, after its first buffer is read.
    // cppcheck-suppress unusedStructMember ; read through a structured binding
    bool mid_copy;
    bool writes;
};

const Holder holders[] = {
    {"ReaderThroughout", false, false},
    {"ReaderOpeningMidCopy", true, false},
    {"WriterOpeningMidCopy", true, true},
};

struct Ending {
    int status;
    std::string output;
};

class OtherPrograms : public ::testing::TestWithParam<std::tuple<Holder, Who>> {
protected:
    OtherPrograms() { write_file(directory / "A.TXT", seven_bit_text); }
    ~OtherPrograms() override { fs::remove_all(directory); }
    static void SetUpTestSuite() { platform::catch_lease_breaks(); }

    // A writer appends to the file, as a program saving lines does. Where the run holds a
    // lease, the writer's open waits until the run gives the file up, and writes then; the
    // lease holder being this very process, the open here only tells it, without waiting,
    // and the writing comes after the run.
    void open_as(const Holder& holder, Who who) {
        const fs::path file = directory / "A.TXT";
        if (!holder.writes) {
            reader.emplace(file);
        } else if (who == Who::Owner) {
            open_without_waiting(file, true);
            writer_waits = true;
        } else {
            std::ofstream(file, std::ios::app) << appended;
        }
    }

    Ending convert() const {
        const auto opening = platform::open_directory(directory.string());
        StringConsole console;
        const int status =
            convert_file(*opening.directory, "A.TXT",
                         {.direction = Direction::SevenBitToIbm, .buffer_size = 8}, console);
        return {status, console.output};
    }

    const fs::path directory = make_scratch_directory();
    std::optional<std::ifstream> reader;
    bool writer_waits = false;
};

TEST_P(OtherPrograms, ReadersNeverStopTheRunAndAWriterKeepsTheFile) {
    const auto& [holder, who] = GetParam();
    std::vector<Fault> faults;
    // Another user than the owner gets no lease.
    if (who == Who::Other) {
        faults.push_back({Call::set_lease, "A.TXT", 0, EACCES});
    }
    if (holder.mid_copy) {
        // Named, as clang 14 cannot capture a structured binding.
        faults.push_back({Call::read, "A.TXT", 1, 0,
                          [this, &holder = holder, who = who] { open_as(holder, who); }});
    } else {
        open_as(holder, who);
    }
    const ArmedFault fault(std::move(faults));
    const Ending ending = convert();
    ASSERT_TRUE(fault.struck());
    if (writer_waits) {
        std::ofstream(directory / "A.TXT", std::ios::app) << appended;
    }
    EXPECT_EQ(ending.output, holder.writes ? write_error : ok);
    EXPECT_EQ(ending.status, holder.writes ? 3 : 0);
    EXPECT_EQ(read_file(directory / "A.TXT"), holder.writes ? seven_bit_text + appended : ibm_text);
    EXPECT_EQ(sorted_names(directory), std::vector<std::string>{"A.TXT"});
    if (reader) {
        // What a reader reads on is the old file, whole.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*reader), {}), seven_bit_text);
    }
}

INSTANTIATE_TEST_SUITE_P(Holding, OtherPrograms,
                         ::testing::Combine(::testing::ValuesIn(holders),
                                            ::testing::Values(Who::Owner, Who::Other)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).what) +
                                    (std::get<1>(info.param) == Who::Owner ? "AsOwner"
                                                                           : "AsAnotherUser");
                         });

} // namespace
} // namespace fendix::test
