/*
 * Answers searches over a directory listing held in memory, and supplies small helpers for
 * patterns, printable names and held console output. The constructor sorts positions rather than
 * the names themselves, and every lookup goes through that order. A search tries an exact name
 * first, then the passed-over entries, and only then the pattern; what survives is copied into a
 * search object that steps through it.
 */
#include "shared.hpp"

#include "dos_wildcard.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <numeric>
#include <utility>

namespace fendix::platform {

namespace {

// Needs at least one name: the first is current before any find_next(), so name() on an empty list
// would read out of bounds. search() returns a null search instead of building an empty one.
class ListSearch final : public Search {
public:
    explicit ListSearch(std::vector<std::string> names) : names_(std::move(names)) {}
    std::string_view name() const override { return names_[position_]; }
    bool find_next() override {
        // On the last name the position stays put, so name() remains valid after a false return.
        if (position_ + 1 >= names_.size()) {
            return false;
        }
        ++position_;
        return true;
    }

private:
    std::vector<std::string> names_;
    std::size_t position_ = 0;
};

constexpr std::uint8_t first_control_byte = 0x20;
constexpr std::uint8_t delete_byte = 0x7F;
constexpr char shown_for_control = '?';

} // namespace

ListedNames::ListedNames(std::vector<std::string> names, std::vector<PassedOverName> passed_over)
    : names_(std::move(names)), passed_over_(std::move(passed_over)) {
    // The names keep their places, because callers use a position as an index into their own data.
    // Names {"B", "A"} give the order {1, 0}.
    in_byte_order_.resize(names_.size());
    std::iota(in_byte_order_.begin(), in_byte_order_.end(), std::size_t{0});
    std::sort(in_byte_order_.begin(), in_byte_order_.end(),
              [this](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
    std::sort(passed_over_.begin(), passed_over_.end());
}

std::optional<std::size_t> ListedNames::named(std::string_view given) const {
    const auto at = std::lower_bound(in_byte_order_.begin(), in_byte_order_.end(), given,
                                     [this](std::size_t position, std::string_view wanted) {
                                         return names_[position] < wanted;
                                     });
    // lower_bound stops at the first name not less than the wanted one, which may be a greater
    // name or the end.
    if (at == in_byte_order_.end() || names_[*at] != given) {
        return std::nullopt;
    }
    return *at;
}

void ListedNames::make_keys() {
    by_key_.reserve(names_.size());
    for (const std::size_t position : in_byte_order_) {
        by_key_.emplace_back(dos_name_key(names_[position]), position);
    }
    // Stable, and comparing keys only, so names that share a key keep the byte order in which they
    // were added.
    std::stable_sort(by_key_.begin(), by_key_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

std::vector<std::size_t> ListedNames::matching(std::string_view wildcard) {
    std::vector<std::size_t> found;
    if (!has_wildcards(wildcard)) {
        if (by_key_.empty()) {
            make_keys();
        }
        const std::string key = dos_name_key(wildcard);
        const auto by_key = [](const auto& entry, const std::string& wanted) {
            return entry.first < wanted;
        };
        for (auto at = std::lower_bound(by_key_.begin(), by_key_.end(), key, by_key);
             at != by_key_.end() && at->first == key; ++at) {
            found.push_back(at->second);
        }
        return found;
    }
    // A wildcard has no single key to look up, so this tests every name.
    std::copy_if(
        in_byte_order_.begin(), in_byte_order_.end(), std::back_inserter(found),
        [&](std::size_t position) { return matches_dos_wildcard(wildcard, names_[position]); });
    return found;
}

SearchStart ListedNames::search(std::string_view given,
                                const std::function<PassedOver(std::size_t)>& passed_over) {
    if (const auto position = named(given)) {
        const PassedOver why = passed_over(*position);
        // An exact name that is passed over ends the search with its reason; the pattern is not
        // tried.
        if (why != PassedOver::None) {
            return {Listing::Read, nullptr, why};
        }
        return {Listing::Read, std::make_unique<ListSearch>(std::vector{names_[*position]})};
    }
    const auto other = std::lower_bound(
        passed_over_.begin(), passed_over_.end(), given,
        [](const PassedOverName& entry, std::string_view wanted) { return entry.first < wanted; });
    if (other != passed_over_.end() && other->first == given) {
        return {Listing::Read, nullptr, other->second};
    }
    std::vector<std::string> names;
    for (const std::size_t position : matching(given)) {
        if (passed_over(position) == PassedOver::None) {
            names.push_back(names_[position]);
        }
    }
    if (names.empty()) {
        return {Listing::Read, nullptr};
    }
    return {Listing::Read, std::make_unique<ListSearch>(std::move(names))};
}

PatternParts split_after_last(std::string_view pattern, std::string_view separators) {
    const std::size_t end = pattern.find_last_of(separators);
    if (end == std::string_view::npos) {
        return {"", pattern};
    }
    // The separator stays with the first part: "a/b/c" split at "/" gives "a/b/" and "c".
    return {pattern.substr(0, end + 1), pattern.substr(end + 1)};
}

bool is_temporary_name(std::string_view name) {
    return same_dos_name(name, temporary_file_name);
}

std::string printable_name(std::string_view name) {
    std::string shown{name};
    for (char& c : shown) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control bytes,
        // spoiling UTF-8 names.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < first_control_byte || byte == delete_byte) {
            c = shown_for_control;
        }
    }
    return shown;
}

void HeldConsole::flush() {
    // After one failed write nothing more is written, and later held text is dropped.
    if (!failed_ && !held_.empty() && !write_out(bytes_of(held_))) {
        failed_ = true;
    }
    held_.clear();
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    // The span borrows the text's memory, so it must not outlive it.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace fendix::platform
