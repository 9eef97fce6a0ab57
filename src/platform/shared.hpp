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

// A directory's names, read once and then searched by one pattern after another: a shell's
// expansion, find and xargs hand over thousands of names in one directory, and a walk
// over the whole directory for each would take a time growing with the square of their
// number. A name is known by its position in the list as it was given.
class ListedNames {
public:
    // `names` may be found; `passed_over` are the directory's other entries (hidden names,
    // the temporary file, and on Windows folders and links), which are never found but
    // still are entries that an argument can name.
    ListedNames(std::vector<std::string> names, std::vector<std::string> passed_over);
    // A search over what an argument's last component stands for, among the names that
    // `found` accepts, given each one's position: the entry that it names exactly, byte for
    // byte, alone, so that a name that find or a shell hands over is that file and no other;
    // only when it names no entry, the names that it matches as a DOS pattern, in byte
    // order, so that files replaced during the run do not turn up again as new entries.
    // Nothing when there are none.
    [[nodiscard]] std::unique_ptr<Search>
    search(std::string_view given, const std::function<bool(std::size_t position)>& found);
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
    std::vector<std::string> passed_over_;
    // Each name's key and position, by key and then in byte order; made for the first
    // pattern without wildcards.
    std::vector<std::pair<std::string, std::size_t>> by_key_;
};

// Without regard to case, so that a leftover "FENDIX.$$$" is not converted into itself
// where the file system folds case.
bool is_temporary_name(std::string_view name);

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
