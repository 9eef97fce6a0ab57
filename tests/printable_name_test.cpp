#include "platform/printable_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace fendix::platform {
namespace {

// A name whose encoding is not known keeps its bytes from 0x80 on, which are letters in
// code page 437 and the OEM code pages; a decoded character loses the C1 controls as well,
// which a terminal obeys like those of C0.
TEST(Controls, NameBytesKeepTheOemLettersAndDecodedCharactersLoseC1) {
    struct Row {
        std::string_view what;
        char32_t code;
        bool as_byte;
        bool as_character;
    };
    constexpr Row rows[] = {
        {.what = "NUL", .code = 0x00, .as_byte = true, .as_character = true},
        {.what = "escape", .code = 0x1B, .as_byte = true, .as_character = true},
        {.what = "unit separator", .code = 0x1F, .as_byte = true, .as_character = true},
        {.what = "space", .code = 0x20, .as_byte = false, .as_character = false},
        {.what = "tilde", .code = 0x7E, .as_byte = false, .as_character = false},
        {.what = "delete", .code = 0x7F, .as_byte = true, .as_character = true},
        {.what = "0x80, code page 437's first letter",
         .code = 0x80,
         .as_byte = false,
         .as_character = true},
        {.what = "0x84, code page 437's a umlaut",
         .code = 0x84,
         .as_byte = false,
         .as_character = true},
        {.what = "0x9B, control sequence introducer",
         .code = 0x9B,
         .as_byte = false,
         .as_character = true},
        {.what = "0x9F, the last of C1", .code = 0x9F, .as_byte = false, .as_character = true},
        {.what = "no-break space", .code = 0xA0, .as_byte = false, .as_character = false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(is_control(row.code, ReadAs::Byte), row.as_byte);
        EXPECT_EQ(is_control(row.code, ReadAs::Character), row.as_character);
    }
}

TEST(PrintableName, ShowsEachControlByteAsAQuestionMarkAndKeepsEveryOtherByte) {
    EXPECT_EQ(printable_name("Line\nTab\tand\x1B[2J\x7F.txt"), "Line?Tab?and?[2J?.txt");
    EXPECT_EQ(printable_name("\x84rger \x9B\xE1.txt"), "\x84rger \x9B\xE1.txt");
}

} // namespace
} // namespace fendix::platform
