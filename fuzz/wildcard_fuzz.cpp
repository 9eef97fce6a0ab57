// Checks the DOS wildcard matcher against the way DOS itself compares 8.3 names: both
// names are written out in the directory's 11-character form and compared column by
// column. Input: the pattern, a zero byte, the name; without a zero byte the whole input
// is both.

#include "dos_names.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using fendix::matches_dos_wildcard;
using fendix::same_dos_name;

constexpr std::size_t base_width = 8;
constexpr std::size_t extension_width = 3;

// Base and extension, blank-padded; in a pattern "*" has turned into "?" up to the end of
// its field.
using DosForm = std::array<char, base_width + extension_width>;

// Blanks are the padding of the DOS form, so a name cannot hold one; the rest are the
// characters DOS refuses in a name.
bool is_name_character(char c) {
    constexpr std::string_view refused = ".*?/\\\"+,:;<=>[]|";
    const auto byte = static_cast<unsigned char>(c);
    return byte > ' ' && byte != 0x7F && refused.find(c) == std::string_view::npos;
}

bool is_wildcard(char c) {
    return c == '*' || c == '?';
}

// Only ASCII letters: DOS's country table would fold more, the program deliberately does
// not.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool fill_field(std::string_view text, std::span<char> field, bool is_pattern) {
    const bool valid = std::ranges::all_of(text, [is_pattern](char c) {
        return is_name_character(c) || (is_pattern && is_wildcard(c));
    });
    if (!valid || text.size() > field.size()) {
        return false;
    }
    std::ranges::fill(field, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '*') {
            std::fill(field.begin() + static_cast<std::ptrdiff_t>(i), field.end(), '?');
            break;
        }
        field[i] = upper(text[i]);
    }
    return true;
}

// The DOS form of an 8.3 name (a base of one to eight characters, optionally a dot and
// up to three more) or pattern (whose base may also be empty); nothing for anything else.
std::optional<DosForm> dos_form_of(std::string_view text, bool is_pattern) {
    const std::size_t dot = text.find('.');
    const std::string_view base = text.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (base.empty() && !is_pattern) {
        return std::nullopt;
    }
    DosForm form{};
    const std::span<char> whole{form};
    if (!fill_field(base, whole.first(base_width), is_pattern) ||
        !fill_field(extension, whole.last(extension_width), is_pattern)) {
        return std::nullopt;
    }
    return form;
}

bool dos_forms_match(const DosForm& pattern, const DosForm& name) {
    return std::ranges::equal(pattern, name, [](char p, char n) { return p == '?' || p == n; });
}

[[noreturn]] void fail(std::string_view what, std::string_view pattern, std::string_view name) {
    std::fprintf(stderr, "%.*s: pattern \"%.*s\", name \"%.*s\"\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(pattern.size()), pattern.data(),
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

void check_against_dos(std::string_view pattern, std::string_view name, bool matches) {
    const std::optional<DosForm> pattern_form = dos_form_of(pattern, true);
    const std::optional<DosForm> name_form = dos_form_of(name, false);
    if (pattern_form && name_form && dos_forms_match(*pattern_form, *name_form) != matches) {
        fail(matches ? "matches, DOS would not" : "does not match, DOS would", pattern, name);
    }
}

// Holds for names of any length: the driver upper-cases the pattern, and a name given
// without wildcards must still find its own file.
void check_finds_itself(std::string_view name) {
    if (std::ranges::any_of(name, is_wildcard)) {
        return;
    }
    std::string upper_name{name};
    std::ranges::transform(upper_name, upper_name.begin(), upper);
    if (!same_dos_name(upper_name, name)) {
        fail("not the same name as its upper case", upper_name, name);
    }
    if (!matches_dos_wildcard(upper_name, name)) {
        fail("does not find itself", upper_name, name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    const std::size_t zero = input.find('\0');
    const std::string_view pattern = input.substr(0, zero);
    const std::string_view name = zero == std::string_view::npos ? input : input.substr(zero + 1);

    const bool matches = matches_dos_wildcard(pattern, name);
    if (matches_dos_wildcard(pattern, name) != matches) {
        fail("two answers", pattern, name);
    }
    check_against_dos(pattern, name, matches);
    check_finds_itself(name);
    return 0;
}
