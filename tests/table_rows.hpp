// What the tables of cases share: each row says what it is in its `what`, which names it
// in GoogleTest's output and in the names of its tests.
#pragma once

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>

namespace fendix::test {

template <typename Row>
concept Named = requires(const Row& row) {
    { row.what } -> std::convertible_to<std::string_view>;
};

// The rows are the test files' own, in their unnamed namespace; GoogleTest finds this
// there only.
namespace {

template <Named Row>
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.what;
}

// For INSTANTIATE_TEST_SUITE_P.
inline constexpr auto row_name = [](const auto& info) { return std::string(info.param.what); };

} // namespace

} // namespace fendix::test
