#include "posix_output_encoding.hpp"

#include "encodings.hpp"
#include "held_console.hpp"
#include "posix_locale.hpp"
#include "printable_name.hpp"
#include "utf8.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include <unistd.h>

namespace fendix::platform {

namespace {

constexpr std::uint8_t first_upper_byte = 0x80;
// A character that the stream's encoding lacks.
constexpr char shown_for_unknown = '?';

void append_utf8(std::string& out, char32_t code) {
    const Utf8Bytes encoded = encode_utf8(code);
    out.append(reinterpret_cast<const char*>(encoded.bytes.data()), encoded.length);
}

// A code page 437 text with the characters of its upper half appended by `append`; the
// lower half is ASCII everywhere.
template <typename Append>
std::string recoded_cp437(std::string_view text, Append append) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < first_upper_byte) {
            out += c;
        } else {
            append(out, cp437_characters[byte]);
        }
    }
    return out;
}

std::optional<char> cp437_of(char32_t code) {
    if (code < first_upper_byte) {
        return static_cast<char>(code);
    }
    const std::optional<std::uint8_t> byte = ibm_byte_of(code);
    if (!byte) {
        return std::nullopt;
    }
    return static_cast<char>(*byte);
}

// One character of a name, or one byte that is not part of valid UTF-8.
struct Piece {
    std::optional<char32_t> code;
    std::size_t length;
};

constexpr Piece stray_byte{std::nullopt, 1};

Piece piece_at(std::string_view text, std::size_t at) {
    const Utf8Piece piece = decode_utf8(bytes_of(text.substr(at)));
    if (piece.status != Utf8Status::Character) {
        return stray_byte;
    }
    return {piece.character, piece.length};
}

template <typename Visit>
void for_each_piece(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        const Piece piece = piece_at(text, at);
        visit(piece, text.substr(at, piece.length));
        at += piece.length;
    }
}

bool is_utf8(std::string_view text) {
    bool valid = true;
    for_each_piece(text, [&](const Piece& piece, std::string_view) {
        valid = valid && piece.code.has_value();
    });
    return valid;
}

ShownName one_column(char c) {
    return {std::string(1, c), 1};
}

// A name that is UTF-8 is the system's, and is recoded character by character by `show`.
// One that is not may well be a DOS name already, or in the locale's own encoding, and
// is shown by `as_is`.
template <typename Show, typename AsIs>
ShownName recoded_name(std::string_view name, Show show, AsIs as_is) {
    if (!is_utf8(name)) {
        return as_is(name);
    }
    ShownName shown{{}, 0};
    for_each_piece(name, [&](const Piece& piece, std::string_view) {
        const ShownName character = is_control(*piece.code, ReadAs::Character)
                                        ? one_column(shown_for_control)
                                        : show(*piece.code);
        shown.bytes += character.bytes;
        shown.columns += character.columns;
    });
    return shown;
}

// Bytes of unknown encoding, each in a column, as code page 437 shows every byte.
ShownName name_as_bytes(std::string_view name) {
    std::string shown = printable_name(name);
    const std::size_t columns = shown.size();
    return {std::move(shown), columns};
}

// A terminal of the locale reads a name that is not UTF-8 in the locale's encoding, where
// a byte from 0x80 to 0x9F may be a C1 control (it is in every ISO 8859 encoding, where
// 0x9B commands the terminal as ESC [ does): each character the locale reads there stands,
// but a control, or a byte that the locale cannot read, shows as the control sign.
ShownName name_in_locale_encoding(std::string_view name) {
    ShownName shown{{}, 0};
    for (std::size_t at = 0; at < name.size();) {
        const LocaleCharacter character = locale_character_at(name.substr(at));
        if (!character.code || is_control(*character.code, ReadAs::Character)) {
            shown.bytes += shown_for_control;
            shown.columns += 1;
        } else {
            shown.bytes += name.substr(at, character.length);
            shown.columns += columns_of(*character.code);
        }
        at += character.length;
    }
    return shown;
}

std::string cp437_text(std::string_view cp437) {
    return std::string(cp437);
}

ShownName cp437_name(std::string_view name) {
    return recoded_name(
        name, [](char32_t code) { return one_column(cp437_of(code).value_or(shown_for_unknown)); },
        name_as_bytes);
}

std::string utf8_text(std::string_view cp437) {
    return recoded_cp437(cp437, append_utf8);
}

// A UTF-8 terminal shows the bytes of a name that are not UTF-8 as well, each in a column.
ShownName utf8_name(std::string_view name) {
    ShownName shown{{}, 0};
    for_each_piece(name, [&](const Piece& piece, std::string_view bytes) {
        if (!piece.code) {
            shown.bytes += bytes;
            shown.columns += 1;
        } else if (is_control(*piece.code, ReadAs::Character)) {
            shown.bytes += shown_for_control;
            shown.columns += 1;
        } else {
            shown.bytes += bytes;
            shown.columns += columns_of(*piece.code);
        }
    });
    return shown;
}

// How German spells the seven letters where they cannot be written, for a terminal whose
// locale lacks them: a letter that the terminal drops would change the word.
struct Spelling {
    char32_t code;
    std::string_view spelled;
};
constexpr std::array<Spelling, 7> german_spellings{{
    {0x00E4, "ae"},
    {0x00F6, "oe"},
    {0x00FC, "ue"},
    {0x00C4, "Ae"},
    {0x00D6, "Oe"},
    {0x00DC, "Ue"},
    {0x00DF, "ss"},
}};

// One character in the encoding of the locale, else spelled out, or shown as unknown.
ShownName in_locale(char32_t code) {
    if (std::optional<std::string> bytes = locale_bytes_of(code)) {
        return {std::move(*bytes), columns_of(code)};
    }
    for (const Spelling& spelling : german_spellings) {
        if (spelling.code == code) {
            return {std::string(spelling.spelled), spelling.spelled.size()};
        }
    }
    return one_column(shown_for_unknown);
}

std::string locale_text(std::string_view cp437) {
    return recoded_cp437(cp437,
                         [](std::string& out, char32_t code) { out += in_locale(code).bytes; });
}

ShownName locale_name(std::string_view name) {
    return recoded_name(name, in_locale, name_in_locale_encoding);
}

constexpr OutputEncoding code_page_437{cp437_text, cp437_name};
constexpr OutputEncoding utf8{utf8_text, utf8_name};
constexpr OutputEncoding locale_encoding{locale_text, locale_name};

} // namespace

const OutputEncoding& output_encoding(int fd) {
    if (::isatty(fd) == 0) {
        return code_page_437;
    }
    return take_terminal_locale() == LocaleEncoding::Utf8 ? utf8 : locale_encoding;
}

} // namespace fendix::platform
