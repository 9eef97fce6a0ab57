// Files of more than 2 GiB and of more than 4 GiB, whose sizes and offsets a 32-bit build
// must hold in 64 bits: with 32-bit file offsets it cannot even open them. They are sparse,
// so that they take the disk only once converted, one at a time.
#include "files.hpp"
#include "platform/process.hpp"
#include "program_command.hpp"
#include "program_texts.hpp"
#include "sample_texts.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t two_gib = std::uint64_t{1} << 31;
constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
constexpr std::uint64_t tail = 4096;
// A sparse file takes a few blocks for its letters and the file system's own records.
constexpr std::uint64_t most_allocated_while_sparse = std::uint64_t{1} << 20;

struct LargeFile {
    std::string name;
    std::uint64_t size;
    // Where the letters stand: on both sides of each 32-bit limit that the size passes,
    // and at the end.
    std::vector<std::uint64_t> letters_at;
};

void PrintTo(const LargeFile& large, std::ostream* out) {
    *out << large.name;
}

char byte_at(const fs::path& path, std::uint64_t at) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(at));
    char byte = 0;
    file.get(byte);
    EXPECT_TRUE(file.good()) << path << " at " << at;
    return byte;
}

void put_byte_at(const fs::path& path, std::uint64_t at, char byte) {
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(at));
    file.put(byte);
    ASSERT_TRUE(file.good()) << path << " at " << at;
}

class LargeFiles : public ::testing::TestWithParam<LargeFile> {
protected:
    ~LargeFiles() override { fs::remove_all(directory); }

    fs::path directory = make_scratch_directory();
};

TEST_P(LargeFiles, AreConvertedWholeWithTheirSizeKept) {
    const LargeFile& large = GetParam();
    const fs::path path = directory / large.name;
    ASSERT_GE(fs::space(directory).available, large.size + most_allocated_while_sparse)
        << "the converted file needs this much free space in " << directory;
    write_file(path, "");
    fs::resize_file(path, large.size);
    for (std::size_t i = 0; i < large.letters_at.size(); ++i) {
        put_byte_at(path, large.letters_at[i], seven_bit_letters[i % seven_bit_letters.size()]);
    }
    ASSERT_LE(allocated_bytes(path), most_allocated_while_sparse)
        << "the file system of " << directory << " does not keep files sparse; set TMPDIR";

    const RunResult result = run_program_under_test({large.name}, directory);
    EXPECT_EQ(result.output, to_ibm_header + status_line(large.name, ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fs::file_size(path), large.size);
    for (std::size_t i = 0; i < large.letters_at.size(); ++i) {
        const std::uint64_t at = large.letters_at[i];
        EXPECT_EQ(byte_at(path, at), ibm_letters[i % ibm_letters.size()]) << "at " << at;
    }
    // The zeros between the letters, which a read beyond a 32-bit limit could lose, stay zeros.
    EXPECT_EQ(byte_at(path, two_gib + 1), '\0');
    EXPECT_EQ(sorted_names(directory), std::vector<std::string>{large.name});
}

INSTANTIATE_TEST_SUITE_P(
    Sparse, LargeFiles,
    ::testing::Values(
        LargeFile{"OVER2GIB.TXT", two_gib + tail, {0, two_gib - 1, two_gib, two_gib + tail - 1}},
        LargeFile{"OVER4GIB.TXT",
                  four_gib + tail,
                  {two_gib - 1, two_gib, four_gib - 1, four_gib, four_gib + tail - 1}}),
    [](const auto& info) { return info.param.name.substr(0, info.param.name.find('.')); });

} // namespace
} // namespace fendix::test
