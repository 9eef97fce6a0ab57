// The parts of the platform layer that are the same on every system.
#pragma once

#include "platform.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fendix::platform {

// Without regard to case, so that a leftover "FENDIX.$$$" is not converted into itself
// where the file system folds case.
bool is_temporary_name(std::string_view name);

// A directory's names, read once and then searched by one pattern after another: a shell's
// expansion, find and xargs hand over thousands of names in one directory, and a walk
// over the whole directory for each would take a time growing with the square of their
// number. A name is known by its position in the list as it was given.
class ListedNames {
public:
    // `names` may be found; `passed_over` are the directory's other entries (hidden names,
    // the temporary file, and on Windows folders and links), each with what it is, which
    // are never found but still are entries that an argument can name.
    using PassedOverName = std::pair<std::string, PassedOver>;
    ListedNames(std::vector<std::string> names, std::vector<PassedOverName> passed_over);
    // A search over what an argument's last component stands for, among the names that
    // `passed_over` does not pass over (it says why it does, given each one's position):
    // the entry that it names exactly, byte for byte, alone, so that a name that find or a
    // shell hands over is that file and no other; only when it names no entry, the names
    // that it matches as a DOS pattern, in byte order, so that files replaced during the
    // run do not turn up again as new entries. No search when there are none, and then
    // what the entry named exactly is, if there is one.
    [[nodiscard]] SearchStart
    search(std::string_view given,
           const std::function<PassedOver(std::size_t position)>& passed_over);
    [[nodiscard]] const std::string& operator[](std::size_t position) const {
        return names_[position];
    }

private:
    // The positions of the names that the pattern matches, in the byte order of the names.
    std::vector<std::size_t> matching(std::string_view wildcard);
    // The position of the name equal to `given`, if there is one.
    std::optional<std::size_t> named(std::string_view given) const;
    void make_keys();

    std::vector<std::string> names_;
    std::vector<std::size_t> in_byte_order_;
    // In byte order.
    std::vector<PassedOverName> passed_over_;
    // Each name's key and position, by key and then in byte order; made for the first
    // pattern without wildcards.
    std::vector<std::pair<std::string, std::size_t>> by_key_;
};

// split_pattern() with the separators of a system's paths.
PatternParts split_after_last(std::string_view pattern, std::string_view separators);

// A directory's entries as its listing gives them, each name with what the system tells of
// it besides, which the search hands over with the name.
template <typename Details>
class ListedEntries {
public:
    // The listing, entry by entry.
    class Reading {
    public:
        // An entry that the search may find, unless it is the temporary file, which it
        // never finds.
        void add_found(std::string name, Details details) {
            if (is_temporary_name(name)) {
                add_passed_over(std::move(name), PassedOver::Temporary);
                return;
            }
            names_.push_back(std::move(name));
            details_.push_back(std::move(details));
        }
        void add_passed_over(std::string name, PassedOver why) {
            passed_over_.emplace_back(std::move(name), why);
        }

    private:
        friend class ListedEntries;
        std::vector<std::string> names_;
        std::vector<Details> details_;
        std::vector<ListedNames::PassedOverName> passed_over_;
    };

    explicit ListedEntries(Reading&& read)
        : names_(std::move(read.names_), std::move(read.passed_over_)),
          details_(std::move(read.details_)) {}

    // ListedNames::search(), whose `passed_over` is given each name with its details.
    [[nodiscard]] SearchStart
    search(std::string_view given,
           const std::function<PassedOver(const std::string& name, const Details& details)>&
               passed_over) {
        return names_.search(given,
                             [&](std::size_t at) { return passed_over(names_[at], details_[at]); });
    }

private:
    ListedNames names_;
    // By the names' positions.
    std::vector<Details> details_;
};

// A line feed in a name would split its status line and an escape byte would command the
// terminal, so control bytes show as "?", as ls shows them.
std::string printable_name(std::string_view name);

std::span<const std::uint8_t> bytes_of(std::string_view text);

// Standard output as every system holds it until it is flushed; the system writes it out.
class HeldConsole : public Console {
public:
    void flush() final;
    [[nodiscard]] bool failed() const final { return failed_; }

protected:
    explicit HeldConsole(bool failed) : failed_(failed) {}
    void hold(std::string_view bytes) { held_ += bytes; }

private:
    // Writes every byte, or fails.
    [[nodiscard]] virtual bool write_out(std::span<const std::uint8_t> bytes) = 0;

    std::string held_;
    bool failed_;
};

} // namespace fendix::platform
