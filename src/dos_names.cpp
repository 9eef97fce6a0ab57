/*
 * Compares names by DOS rules: a wildcard match cuts pattern and name alike with fields_of and
 * walks each pair of fields with field_matches, while key and equality fold the whole name.
 */
#include "dos_names.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace fendix {

namespace {

struct Fields {
    std::string_view base;
    std::string_view extension;
};

// Both views point into `text` and must not outlive it; "A.B.TXT" gives "A.B" and "TXT".
Fields fields_of(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) {
        return {text, {}};
    }
    return {text.substr(0, dot), text.substr(dot + 1)};
}

bool field_matches(std::string_view pattern, std::string_view name) {
    std::size_t at = 0;
    for (const char p : pattern) {
        if (p == '*') {
            return true;
        }
        if (p == '?') {
            if (at < name.size()) {
                ++at;
            }
            continue;
        }
        // The length test comes first, so that name[at] is never read past the end.
        if (at == name.size() || upper_case(p) != upper_case(name[at])) {
            return false;
        }
        ++at;
    }
    return at == name.size();
}

} // namespace

std::string upper_case(std::string_view text) {
    std::string upper{text};
    for (char& c : upper) {
        c = upper_case(c);
    }
    return upper;
}

bool has_wildcards(std::string_view pattern) {
    return pattern.find_first_of("?*") != std::string_view::npos;
}

std::string dos_name_key(std::string_view name) {
    std::string key;
    key.reserve(name.size() + 1);
    std::transform(name.begin(), name.end(), std::back_inserter(key),
                   [](char c) { return upper_case(c); });
    // "NAME" and "NAME." both have the base NAME and an empty extension.
    if (name.find('.') == std::string_view::npos) {
        key += '.';
    }
    return key;
}

bool same_dos_name(std::string_view a, std::string_view b) {
    // Sizes must agree first, since std::equal reads as many characters of `b` as `a` has; so
    // "NAME" and "NAME." differ here, though their keys agree.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upper_case(x) == upper_case(y);
           });
}

bool matches_dos_wildcard(std::string_view pattern, std::string_view name) {
    const Fields p = fields_of(pattern);
    const Fields n = fields_of(name);
    // "*" alone has an empty extension and refuses "A.TXT", while "*.*" takes even "README".
    return field_matches(p.base, n.base) && field_matches(p.extension, n.extension);
}

} // namespace fendix
