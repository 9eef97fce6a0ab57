// DOS wildcard matching, extended from 8.3 names to long ones.
#pragma once

#include <string>
#include <string_view>

namespace fendix::platform {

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

} // namespace fendix::platform
