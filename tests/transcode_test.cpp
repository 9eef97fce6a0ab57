#include "glibc_iconv.hpp"
#include "table_rows.hpp"
#include "transcode.hpp"
#include "transcoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fendix {
namespace {

using test::transcoded;
using enum Encoding;
using enum Refusal;

struct Conversion {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Encoding from;
    Encoding to;
    std::string_view in;
    std::string_view out;
};

// Short texts; each is also fed a byte at a time and split at every place, so that every
// sequence is cut off somewhere.
const Conversion conversions[] = {
    {.what = "SevenBitLettersToUtf8",
     .from = SevenBit,
     .to = Utf8,
     .in = "Gr{~}e, [rger \\l ]bel ^@",
     .out = "Gr\xC3\xA4\xC3\x9F\xC3\xBC"
            "e, \xC3\x84rger \xC3\x96l \xC3\x9C"
            "bel ^@"},
    {.what = "IbmToUtf8",
     .from = Ibm,
     .to = Utf8,
     .in = "Gr\x84\xE1\x81"
           "e \xC9\xCD\xBB \xE3\xFE\xFF{",
     .out = "Gr\xC3\xA4\xC3\x9F\xC3\xBC"
            "e \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 "
            "\xCF\x80\xE2\x96\xA0\xC2\xA0{"},
    {.what = "LineEndsAndControlsStay",
     .from = Ibm,
     .to = Utf8,
     .in = {"a\r\nb\n\x1A\0\x7F", 8},
     .out = {"a\r\nb\n\x1A\0\x7F", 8}},
    {.what = "Utf8ToIbm",
     .from = Utf8,
     .to = Ibm,
     .in = "Gr\xC3\xA4\xC3\x9F\xC3\xBC"
           "e \xE2\x95\x94 \xCF\x80\xE2\x96\xA0\xC2\xA0{",
     .out = "Gr\x84\xE1\x81"
            "e \xC9 \xE3\xFE\xFF{"},
    {.what = "Utf8ToSevenBit",
     .from = Utf8,
     .to = SevenBit,
     .in = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x84\xC3\x96\xC3\x9C\xC3\x9F @\r\n",
     .out = "{|}[\\]~ @\r\n"},
    {.what = "ByteOrderMarkAtTheStartDropped",
     .from = Utf8,
     .to = Ibm,
     .in = "\xEF\xBB\xBF"
           "Gr\xC3\xBC\xC3\x9F"
           "e",
     .out = "Gr\x81\xE1"
            "e"},
    {.what = "OnlyAByteOrderMark", .from = Utf8, .to = SevenBit, .in = "\xEF\xBB\xBF", .out = ""},
    {.what = "AsciiFromUtf8", .from = Utf8, .to = Ibm, .in = "plain\n", .out = "plain\n"},
    {.what = "EmptyFile", .from = Ibm, .to = Utf8, .in = "", .out = ""},
    {.what = "SevenBitToIbmAsToday",
     .from = SevenBit,
     .to = Ibm,
     .in = "Gr{~}e \x84\xFF",
     .out = "Gr\x84\xE1\x81"
            "e \x84\xFF"},
    {.what = "IbmToSevenBitAsToday",
     .from = Ibm,
     .to = SevenBit,
     .in = "Gr\x84\xE1\x81"
           "e {\xFF",
     .out = "Gr{~}e {\xFF"},
};

class EveryConversion : public testing::TestWithParam<Conversion> {};

TEST_P(EveryConversion, GivesTheSameBytesHoweverTheFileIsCut) {
    const Conversion& row = GetParam();
    const test::Transcoded whole = transcoded(row.from, row.to, row.in);
    EXPECT_EQ(whole.refusal, std::nullopt);
    EXPECT_EQ(whole.bytes, row.out);
    EXPECT_EQ(transcoded(row.from, row.to, row.in, 1).bytes, row.out);
    for (std::size_t cut = 1; cut < row.in.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        Transcoder transcoder(row.from, row.to);
        OutputBuffer out;
        transcoder.feed(test::bytes_of(row.in.substr(0, cut)), out);
        transcoder.feed(test::bytes_of(row.in.substr(cut)), out);
        transcoder.finish();
        EXPECT_EQ(transcoder.refusal(), std::nullopt);
        const auto bytes = out.bytes();
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                  row.out);
    }
}

INSTANTIATE_TEST_SUITE_P(Transcoder, EveryConversion, testing::ValuesIn(conversions),
                         test::row_name);

struct RefusedFile {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Encoding from;
    Encoding to;
    std::string_view in;
    Refused refused;
};

const RefusedFile refused_files[] = {
    {.what = "HighByteInSevenBit",
     .from = SevenBit,
     .to = Utf8,
     .in = "ab\ncd\x84[",
     .refused = {NotSevenBit, {2, 3}}},
    {.what = "Utf8FromSevenBit",
     .from = SevenBit,
     .to = Utf8,
     .in = "x\r\nGr\xC3\xBC\xC3\x9F"
           "e",
     .refused = {Utf8Text, {2, 3}}},
    {.what = "Utf8FromIbm",
     .from = Ibm,
     .to = Utf8,
     .in = "a\nb\nGr\xC3\xBC\xC3\x9F"
           "e\n",
     .refused = {Utf8Text, {3, 3}}},
    {.what = "ByteOrderMarkFromIbm",
     .from = Ibm,
     .to = Utf8,
     .in = "\xEF\xBB\xBF"
           "abc",
     .refused = {Utf8Text, {1, 1}}},
    {.what = "Utf8IntoIbmAsToday",
     .from = SevenBit,
     .to = Ibm,
     .in = "{\n\xE2\x82\xAC",
     .refused = {Utf8Text, {2, 1}}},
    {.what = "Utf8IntoSevenBitAsToday",
     .from = Ibm,
     .to = SevenBit,
     .in = "\xC3\xA4",
     .refused = {Utf8Text, {1, 1}}},
    {.what = "EuroLackedByIbm",
     .from = Utf8,
     .to = Ibm,
     .in = "\xC3\xA4\xC3\xA4\xE2\x82\xAC",
     .refused = {NotInTarget, {1, 3}}},
    {.what = "AccentLackedBySevenBit",
     .from = Utf8,
     .to = SevenBit,
     .in = "Gr{\nCaf\xC3\xA9",
     .refused = {NotInTarget, {2, 4}}},
    {.what = "SectionSignLackedBySevenBit",
     .from = Utf8,
     .to = SevenBit,
     .in = "\xC2\xA7 3",
     .refused = {NotInTarget, {1, 1}}},
    {.what = "C1ControlLackedByIbm",
     .from = Utf8,
     .to = Ibm,
     .in = "a\xC2\x84",
     .refused = {NotInTarget, {1, 2}}},
    {.what = "ByteOrderMarkInsideLackedByIbm",
     .from = Utf8,
     .to = Ibm,
     .in = "a\xEF\xBB\xBF",
     .refused = {NotInTarget, {1, 2}}},
    {.what = "ColumnsAfterByteOrderMark",
     .from = Utf8,
     .to = Ibm,
     .in = "\xEF\xBB\xBF\xC3\xA4\xF0\x9F\x98\x80",
     .refused = {NotInTarget, {1, 2}}},
    {.what = "IbmReadAsUtf8",
     .from = Utf8,
     .to = Ibm,
     .in = "ok\nGr\x84\xE1\x81"
           "e",
     .refused = {NotUtf8, {2, 3}}},
    {.what = "SevenBitReadAsUtf8",
     .from = Utf8,
     .to = SevenBit,
     .in = "\xC3\xA4 \xFF",
     .refused = {NotUtf8, {1, 3}}},
    {.what = "OverlongSlash",
     .from = Utf8,
     .to = Ibm,
     .in = "\xC0\xAF",
     .refused = {NotUtf8, {1, 1}}},
    {.what = "SurrogateHalf",
     .from = Utf8,
     .to = Ibm,
     .in = "\xED\xA0\x80",
     .refused = {NotUtf8, {1, 1}}},
    {.what = "EndsInsideASequence",
     .from = Utf8,
     .to = Ibm,
     .in = "ab\n\xC3\xA4\xE2\x82",
     .refused = {NotUtf8, {2, 2}}},
};

class EveryRefusal : public testing::TestWithParam<RefusedFile> {};

TEST_P(EveryRefusal, SaysWhyAndWhereHoweverTheFileIsCut) {
    const RefusedFile& row = GetParam();
    for (const std::size_t piece :
         {row.in.size(), std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        const test::Transcoded result = transcoded(row.from, row.to, row.in, piece);
        EXPECT_EQ(result.refusal, row.refused);
    }
}

INSTANTIATE_TEST_SUITE_P(Transcoder, EveryRefusal, testing::ValuesIn(refused_files),
                         test::row_name);

// What is found wrong in UTF-8 stays wrong, so the rest of the file need not be read; a
// 7-bit file with a high byte may still turn out to be UTF-8 text, which is the better
// reason to give, until a byte rules that out; a UTF-8 text is known only at the end.
TEST(Transcoder, IsRefusedForGoodOnlyOnceNothingThatFollowsCanChangeTheReason) {
    OutputBuffer out;
    Transcoder from_utf8(Utf8, Ibm);
    from_utf8.feed(test::bytes_of("a\xFF"), out);
    EXPECT_TRUE(from_utf8.refused_for_good());

    Transcoder seven_bit(SevenBit, Utf8);
    seven_bit.feed(test::bytes_of("a\xC3\xA4"), out);
    EXPECT_EQ(seven_bit.refusal(), (Refused{NotSevenBit, {1, 2}}));
    EXPECT_FALSE(seven_bit.refused_for_good());
    seven_bit.feed(test::bytes_of("\x84"), out);
    EXPECT_TRUE(seven_bit.refused_for_good());
    EXPECT_EQ(seven_bit.refusal(), (Refused{NotSevenBit, {1, 2}}));

    Transcoder ibm(Ibm, Utf8);
    ibm.feed(test::bytes_of("\xC3\xA4"), out);
    EXPECT_EQ(ibm.refusal(), std::nullopt);
    ibm.finish();
    EXPECT_EQ(ibm.refusal(), (Refused{Utf8Text, {1, 1}}));
}

// A file of box drawing grows to three times its size, through buffers of the size that a
// conversion reads, and comes back byte for byte.
TEST(Transcoder, GrowsAFileToThreeTimesItsSizeAcrossBuffersAndBack) {
    std::string ibm;
    for (std::size_t line = 0; ibm.size() < 200000; ++line) {
        ibm += '\xC9';
        ibm.append(line % 70, '\xCD');
        ibm += "\xBB\x84\r\n";
    }
    const test::Transcoded utf8 = transcoded(Ibm, Utf8, ibm);
    ASSERT_EQ(utf8.refusal, std::nullopt);
    EXPECT_GT(utf8.bytes.size(), 2 * ibm.size());
    EXPECT_EQ(utf8.bytes.substr(0, 16),
              "\xE2\x95\x94\xE2\x95\x97\xC3\xA4\r\n\xE2\x95\x94\xE2\x95\x90");
    EXPECT_EQ(transcoded(Utf8, Ibm, utf8.bytes, 4096).bytes, ibm);
}

// Long texts of words, letters, line ends and symbols, the same for each seed, against what
// glibc's iconv makes of them, cut into buffers of odd sizes; and back again.
std::string random_text(std::mt19937& random, const std::vector<std::string_view>& pieces) {
    std::uniform_int_distribution<std::size_t> any_piece(0, pieces.size() - 1);
    std::string text;
    while (text.size() < 100000) {
        text += pieces[any_piece(random)];
    }
    return text;
}

TEST(Transcoder, AgreesWithIconvOnLongTextsBothWays) {
    const test::GlibcIconv ibm_to_utf8("CP437", "UTF-8");
    const test::GlibcIconv seven_bit_to_utf8("ISO646-DE", "UTF-8");
    if (!ibm_to_utf8.opened() || !seven_bit_to_utf8.opened()) {
        GTEST_SKIP() << "glibc's iconv has no CP437 or ISO646-DE in this build";
    }
    std::mt19937 random(31);
    const std::vector<std::string_view> seven_bit_pieces{
        "Gr",   "{",  "|",    "}",     "[",
        "\\",   "]",  "~",    "^",     "e",
        " ",    "\n", "\r\n", "Wort ", "abcdefghijklmnopqrstuvwxyz0123456789",
        "\x1A", "\t"};
    const std::vector<std::string_view> ibm_pieces{
        "Gr",
        "\x84",
        "\xE1",
        "\xC9\xCD\xBB",
        "\xFE",
        "\xFF",
        "\x80",
        "e ",
        "\n",
        "\r\n",
        "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ",
        "{",
        "^"};
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{4093}, std::size_t{32767}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        const std::string seven_bit = random_text(random, seven_bit_pieces);
        const test::Transcoded from_seven_bit = transcoded(SevenBit, Utf8, seven_bit, piece);
        EXPECT_EQ(from_seven_bit.refusal, std::nullopt);
        EXPECT_EQ(from_seven_bit.bytes, seven_bit_to_utf8.convert(seven_bit));
        EXPECT_EQ(transcoded(Utf8, SevenBit, from_seven_bit.bytes, piece).bytes, seven_bit);

        const std::string ibm = random_text(random, ibm_pieces);
        const test::Transcoded from_ibm = transcoded(Ibm, Utf8, ibm, piece);
        EXPECT_EQ(from_ibm.refusal, std::nullopt);
        EXPECT_EQ(from_ibm.bytes, ibm_to_utf8.convert(ibm));
        EXPECT_EQ(transcoded(Utf8, Ibm, from_ibm.bytes, piece).bytes, ibm);
    }
}

// Code page 437 into UTF-8 and back gives every file back, whatever its bytes.
TEST(Transcoder, RandomBytesComeBackFromUtf8) {
    std::mt19937 random(437);
    std::uniform_int_distribution<int> any_byte(0, 255);
    for (std::size_t length = 0; length < 300; ++length) {
        std::string bytes(length, '\0');
        std::generate(bytes.begin(), bytes.end(),
                      [&] { return static_cast<char>(any_byte(random)); });
        const test::Transcoded utf8 = transcoded(Ibm, Utf8, bytes, 7);
        if (utf8.refusal) {
            continue;
        }
        EXPECT_EQ(transcoded(Utf8, Ibm, utf8.bytes, 5).bytes, bytes) << "length " << length;
    }
}

// The place of a refusal deep in a long file, with line feeds in every place of a vector
// block and characters of every length before it on its line.
TEST(Transcoder, CountsLinesAndColumnsFarIntoTheFile) {
    std::string lines_before;
    std::uint64_t lines = 1;
    for (std::size_t length = 0; length < 400; ++length) {
        lines_before += std::string(length % 37, 'x') + "\n";
        ++lines;
    }
    const std::string text = lines_before + "ab\xC3\xA4\xE2\x95\x94"
                                            "c\xF0\x9F\x98\x80";
    for (const std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{4096}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        EXPECT_EQ(transcoded(Utf8, Ibm, text, piece).refusal, (Refused{NotInTarget, {lines, 6}}));
    }
    const std::string seven_bit = lines_before + "abc\xFF";
    EXPECT_EQ(transcoded(SevenBit, Utf8, seven_bit, 64).refusal,
              (Refused{NotSevenBit, {lines, 4}}));
}

} // namespace
} // namespace fendix
