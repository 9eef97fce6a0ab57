// The DOS rules for names: wildcard matching, extended from 8.3 names to long ones, by which
// both systems' directories search, and the ASCII case folding that it and the rest of the
// program compare names with. They ask nothing of the system.
#pragma once

#include <string>
#include <string_view>

namespace fendix {

// "a" to "z" become "A" to "Z"; every other byte, code page 437's letters included, stays
// as it is. The one case folding of the program: DOS names, their extensions and the
// names of locales are all compared so.
constexpr char upper_case(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string upper_case(std::string_view text);

// Name and pattern are split at their last "." into a base and an extension, and each
// field of the pattern is matched against the same field of the name from the left:
// "?" matches any one character, or nothing once the name's field has ended; "*"
// matches the rest of the field, whatever follows it in the pattern's field; any other
// character matches itself, ASCII letters regardless of case.
bool matches_dos_wildcard(std::string_view pattern, std::string_view name);

// Whether the pattern holds a "?" or "*"; without one it matches only names equal to it
// but for case and a trailing "." (a name without an extension has an empty one).
bool has_wildcards(std::string_view pattern);

// The same text for every name that a pattern without wildcards matches, and for that
// pattern, so that such a pattern finds its names by a lookup rather than by a walk over
// the whole directory.
std::string dos_name_key(std::string_view name);

// Whether two names are the same to DOS: equal but for the case of ASCII letters.
bool same_dos_name(std::string_view a, std::string_view b);

} // namespace fendix
