#include "platform/dos_wildcard.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace fendix::platform {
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

} // namespace
} // namespace fendix::platform
