#include "dos_names.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace fendix {
namespace {

struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
};

constexpr Case cases[] = {
    {"*.*", "A.TXT", true},
    {"*.*", "README", true},
    {"*.*", "a.b.c", true},
    {"*.TXT", "a.txt", true},
    {"*.TXT", "B.TXT", true},
    {"*.TXT", "B.TX", false},
    {"*.TXT", "B.TXTX", false},
    {"*.TXT", "TXT", false},
    {"A?.TXT", "A.TXT", true},
    {"A?.TXT", "AB.TXT", true},
    {"A?.TXT", "ABC.TXT", false},
    {"?", "", true},
    {"*", "README", true},
    {"*", "A.TXT", false},
    {"A*B.TXT", "AXYZ.TXT", true}, // after "*" the rest of the field is ignored
    {"A*.T*", "ANNA.TEXT", true},
    {"*.C", "A.B.C", true}, // the extension is what follows the last dot
    {"A.B.*", "a.b.c", true},
    {"A.B.*", "a.c.c", false},
    {"BRIEF.TXT", "brief.txt", true},
    {"BRIEF.TXT", "BRIEF.TXT.BAK", false},
    {"\x84.TXT", "\x84.txt", true},
    {"\x84.TXT", "\x8E.txt", false}, // only ASCII letters fold their case
    {"", "A", false},
    {"A.", "A", true},
};

TEST(DosWildcard, MatchesFieldByField) {
    for (const Case& c : cases) {
        EXPECT_EQ(matches_dos_wildcard(c.pattern, c.name), c.matches)
            << '"' << c.pattern << "\" against \"" << c.name << '"';
    }
}

// A pattern without wildcards finds its names by their key; the key must stand for exactly
// the names that matching finds.
TEST(DosWildcard, KeyOfAPlainNameFindsWhatMatchingFinds) {
    constexpr std::string_view names[] = {
        "BRIEF.TXT", "brief.txt", "Brief.Txt", "BRIEF.TXT.BAK", "BRIEF",     "brief.",
        "BRIEF..",   "A.B.C",     "a.b.c",     "A.BC",          "AB.C",      "",
        ".",         "..",        "\x84.TXT",  "\x8E.TXT",      "fendix.$$$"};
    for (const std::string_view pattern : names) {
        EXPECT_FALSE(has_wildcards(pattern)) << pattern;
        for (const std::string_view name : names) {
            EXPECT_EQ(dos_name_key(pattern) == dos_name_key(name),
                      matches_dos_wildcard(pattern, name))
                << '"' << pattern << "\" against \"" << name << '"';
        }
    }
    EXPECT_TRUE(has_wildcards("A?.TXT"));
    EXPECT_TRUE(has_wildcards("*"));
}

} // namespace
} // namespace fendix
