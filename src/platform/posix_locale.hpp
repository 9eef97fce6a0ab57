// The terminal's locale as the C library has it: whether it speaks UTF-8, how its encoding
// writes a character, and how many columns a character takes there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fendix::platform {

enum class LocaleEncoding { Utf8, Other };

// Takes the locale that the environment names for characters, for the rest of the run.
LocaleEncoding take_terminal_locale();

// The character's bytes in the encoding of the locale taken, or none where it lacks it.
std::optional<std::string> locale_bytes_of(char32_t code);

// One character read from a text in the encoding of the locale taken, and the bytes it
// takes; no character where the bytes spell none there.
struct LocaleCharacter {
    std::optional<char32_t> code;
    std::size_t length;
};
LocaleCharacter locale_character_at(std::string_view text);

// The columns that the character takes on the terminal.
std::size_t columns_of(char32_t code);

} // namespace fendix::platform
