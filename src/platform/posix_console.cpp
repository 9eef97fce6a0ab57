// Standard output on Linux and other POSIX systems.
#include "dos_names.hpp"
#include "encodings.hpp"
#include "held_console.hpp"
#include "platform.hpp"
#include "posix_descriptor.hpp"
#include "printable_name.hpp"
#include "utf8.hpp"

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

constexpr std::uint8_t first_upper_byte = 0x80;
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

std::string utf8_of_cp437(std::string_view text) {
    return recoded_cp437(text, append_utf8);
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
                         [](std::string& out, char32_t code) { out += in_locale(code).bytes; });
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
