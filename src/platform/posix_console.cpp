// Standard output on Linux and other POSIX systems.
#include "dos_wildcard.hpp"
#include "platform.hpp"
#include "posix_descriptor.hpp"
#include "shared.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <langinfo.h>
#include <unistd.h>
#include <wchar.h>

namespace fendix::platform {

namespace {

// Code page 437's upper half, for its texts on a UTF-8 terminal and names recoded into it.
constexpr std::array<char16_t, 128> cp437_upper_half{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::uint8_t first_upper_byte = 0x80;
constexpr char shown_for_unknown = '?';

void append_utf8(std::string& out, char16_t code) {
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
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
            append(out, cp437_upper_half[byte - first_upper_byte]);
        }
    }
    return out;
}

std::string utf8_of_cp437(std::string_view text) {
    return recoded_cp437(text, append_utf8);
}

std::optional<char> cp437_of(char32_t code) {
    if (code < first_upper_byte) {
        return static_cast<char>(code);
    }
    const auto* const found = std::find(cp437_upper_half.begin(), cp437_upper_half.end(), code);
    if (found == cp437_upper_half.end()) {
        return std::nullopt;
    }
    return static_cast<char>(first_upper_byte + (found - cp437_upper_half.begin()));
}

// The first byte of each length of UTF-8 sequence: the bits that mark it, and the
// smallest character that needs that length (anything smaller is an overlong form).
struct SequenceStart {
    std::uint8_t mask;
    std::uint8_t marker;
    std::size_t length;
    char32_t smallest;
};
constexpr std::array<SequenceStart, 4> utf8_sequence_starts{{
    {0x80, 0x00, 1, 0x0},
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
}};
constexpr std::uint8_t continuation_mask = 0xC0;
constexpr std::uint8_t continuation_marker = 0x80;
constexpr int continuation_bits = 6;
constexpr char32_t first_surrogate = 0xD800;
constexpr char32_t last_surrogate = 0xDFFF;
constexpr char32_t last_code_point = 0x10FFFF;

// One character of a name, or one byte that is not part of valid UTF-8.
struct Piece {
    std::optional<char32_t> code;
    std::size_t length;
};

constexpr Piece stray_byte{std::nullopt, 1};

Piece sequence_at(std::string_view text, std::size_t at, const SequenceStart& start) {
    if (text.size() - at < start.length) {
        return stray_byte;
    }
    char32_t code = static_cast<std::uint8_t>(text[at]) & static_cast<std::uint8_t>(~start.mask);
    for (std::size_t i = 1; i < start.length; ++i) {
        const auto next = static_cast<std::uint8_t>(text[at + i]);
        if ((next & continuation_mask) != continuation_marker) {
            return stray_byte;
        }
        code = (code << continuation_bits) | (next & static_cast<std::uint8_t>(~continuation_mask));
    }
    if (code < start.smallest || code > last_code_point ||
        (code >= first_surrogate && code <= last_surrogate)) {
        return stray_byte;
    }
    return {code, start.length};
}

Piece piece_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    for (const SequenceStart& start : utf8_sequence_starts) {
        if ((lead & start.mask) == start.marker) {
            return sequence_at(text, at, start);
        }
    }
    return stray_byte;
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

// C0 and C1 controls, and DEL: a terminal takes them as commands, whatever its encoding.
bool is_control(char32_t code) {
    constexpr char32_t first_printable = 0x20;
    constexpr char32_t first_after_controls = 0xA0;
    constexpr char32_t delete_code = 0x7F;
    return code < first_printable || (code >= delete_code && code < first_after_controls);
}

struct ShownName {
    std::string bytes;
    std::size_t columns;
};

// A name that is not UTF-8 may well be a DOS name already, or in the locale's own
// encoding, and stands as it is.
ShownName as_it_stands(std::string_view name) {
    std::string shown = printable_name(name);
    const std::size_t columns = shown.size();
    return {std::move(shown), columns};
}

// A name that is UTF-8 is the system's, and is recoded.
ShownName cp437_name(std::string_view name) {
    if (!is_utf8(name)) {
        return as_it_stands(name);
    }
    std::string shown;
    for_each_piece(name, [&](const Piece& piece, std::string_view) {
        shown += is_control(*piece.code) ? shown_for_unknown
                                         : cp437_of(*piece.code).value_or(shown_for_unknown);
    });
    const std::size_t columns = shown.size();
    return {std::move(shown), columns};
}

// wcwidth() knows nothing of a character that is not printable or not assigned; a
// terminal still shows something one column wide, as it does for a stray byte.
std::size_t columns_of(char32_t code) {
    const int width = ::wcwidth(static_cast<wchar_t>(code));
    return width < 0 ? 1 : static_cast<std::size_t>(width);
}

ShownName utf8_name(std::string_view name) {
    ShownName shown{{}, 0};
    for_each_piece(name, [&](const Piece& piece, std::string_view bytes) {
        if (!piece.code) {
            shown.bytes += bytes;
            shown.columns += 1;
        } else if (is_control(*piece.code)) {
            shown.bytes += shown_for_unknown;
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

// One character in the encoding of the locale that is set, as the C library writes it;
// else spelled out, or shown as unknown.
ShownName in_locale(char32_t code) {
    std::array<char, MB_LEN_MAX> bytes{};
    std::mbstate_t state{};
    const std::size_t length = std::wcrtomb(bytes.data(), static_cast<wchar_t>(code), &state);
    if (length != static_cast<std::size_t>(-1)) {
        return {std::string(bytes.data(), length), columns_of(code)};
    }
    for (const Spelling& spelling : german_spellings) {
        if (spelling.code == code) {
            return {std::string(spelling.spelled), spelling.spelled.size()};
        }
    }
    return {std::string(1, shown_for_unknown), 1};
}

std::string locale_text_of_cp437(std::string_view text) {
    return recoded_cp437(text,
                         [](std::string& out, char16_t code) { out += in_locale(code).bytes; });
}

ShownName locale_name(std::string_view name) {
    if (!is_utf8(name)) {
        return as_it_stands(name);
    }
    ShownName shown{{}, 0};
    for_each_piece(name, [&](const Piece& piece, std::string_view) {
        const ShownName character = is_control(*piece.code)
                                        ? ShownName{std::string(1, shown_for_unknown), 1}
                                        : in_locale(*piece.code);
        shown.bytes += character.bytes;
        shown.columns += character.columns;
    });
    return shown;
}

bool names_utf8(std::string_view locale) {
    const std::string upper = upper_case(locale);
    return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
}

// The first of the variables that is set decides, as it would for the C library.
bool locale_variables_name_utf8() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return names_utf8(value);
        }
    }
    return false;
}

std::string cp437_text(std::string_view cp437) {
    return std::string(cp437);
}

// Everything the program writes to one stream is in one encoding, so that one decoding
// is right for all of it: code page 437 in a pipe or a file, as on DOS; UTF-8 on a
// terminal that speaks it; on any other terminal the encoding of its locale, which is
// what it shows. Each one recodes the program's texts and the names that it writes.
struct Encoding {
    std::string (*text)(std::string_view cp437);
    ShownName (*name)(std::string_view bytes);
};
constexpr Encoding code_page_437{cp437_text, cp437_name};
constexpr Encoding utf8{utf8_of_cp437, utf8_name};
constexpr Encoding locale_encoding{locale_text_of_cp437, locale_name};

const Encoding& output_encoding(int fd) {
    if (::isatty(fd) == 0) {
        return code_page_437;
    }
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        return std::string_view{::nl_langinfo(CODESET)} == "UTF-8" ? utf8 : locale_encoding;
    }
    // A locale that is not generated cannot be loaded, yet its name still tells what the
    // terminal speaks. wcwidth() needs a UTF-8 locale, and this one comes with the C
    // library; without it, every character counts one column. Any other such name leaves
    // the C library's own locale, plain ASCII.
    if (!locale_variables_name_utf8()) {
        return locale_encoding;
    }
    static_cast<void>(std::setlocale(LC_CTYPE, "C.UTF-8"));
    return utf8;
}

class PosixConsole final : public HeldConsole {
public:
    explicit PosixConsole(bool output_closed)
        : HeldConsole(output_closed), encoding_(output_encoding(STDOUT_FILENO)),
          errors_encoding_(output_encoding(STDERR_FILENO)) {}
    void text(std::string_view cp437) override { hold(encoding_.text(cp437)); }
    std::size_t name(std::string_view bytes) override {
        const ShownName shown = encoding_.name(bytes);
        hold(shown.bytes);
        return shown.columns;
    }
    // Written at once, unheld: it is for whoever watches the run.
    void error_line(std::string_view name, std::string_view cp437_cause) override {
        flush();
        std::string line = "fendix: ";
        line += errors_encoding_.name(name).bytes;
        line += ": ";
        line += errors_encoding_.text(cp437_cause);
        line += '\n';
        static_cast<void>(write_all(STDERR_FILENO, bytes_of(line)));
    }

private:
    bool write_out(std::span<const std::uint8_t> bytes) override {
        return write_all(STDOUT_FILENO, bytes);
    }

    const Encoding& encoding_;
    const Encoding& errors_encoding_;
};

} // namespace

std::unique_ptr<Console> open_standard_output(const Process& process) {
    return std::make_unique<PosixConsole>(process.output_closed);
}

} // namespace fendix::platform
