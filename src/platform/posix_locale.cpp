#include "posix_locale.hpp"

#include "dos_names.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string_view>

#include <langinfo.h>
#include <wchar.h>

namespace fendix::platform {

namespace {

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

} // namespace

LocaleEncoding take_terminal_locale() {
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        return std::string_view{::nl_langinfo(CODESET)} == "UTF-8" ? LocaleEncoding::Utf8
                                                                   : LocaleEncoding::Other;
    }
    // A locale that is not generated cannot be loaded, yet its name still tells what the
    // terminal speaks. wcwidth() needs a UTF-8 locale, and this one comes with the C
    // library; without it, every character counts one column. Any other such name leaves
    // the C library's own locale, plain ASCII.
    if (!locale_variables_name_utf8()) {
        return LocaleEncoding::Other;
    }
    static_cast<void>(std::setlocale(LC_CTYPE, "C.UTF-8"));
    return LocaleEncoding::Utf8;
}

std::optional<std::string> locale_bytes_of(char32_t code) {
    std::array<char, MB_LEN_MAX> bytes{};
    std::mbstate_t state{};
    const std::size_t length = std::wcrtomb(bytes.data(), static_cast<wchar_t>(code), &state);
    if (length == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    return std::string(bytes.data(), length);
}

LocaleCharacter locale_character_at(std::string_view text) {
    wchar_t code = 0;
    std::mbstate_t state{};
    const std::size_t length = std::mbrtowc(&code, text.data(), text.size(), &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
        return {std::nullopt, 1};
    }
    // A NUL byte is read as one character of no length.
    return {static_cast<char32_t>(code), std::max<std::size_t>(length, 1)};
}

// wcwidth() knows nothing of a character that is not printable or not assigned; a
// terminal still shows something one column wide, as it does for a stray byte.
std::size_t columns_of(char32_t code) {
    const int width = ::wcwidth(static_cast<wchar_t>(code));
    return width < 0 ? 1 : static_cast<std::size_t>(width);
}

} // namespace fendix::platform
