// An in-memory directory that makes faults on demand, for testing the conversion
// without a disk.
#pragma once

#include "dos_names.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fendix::test {

// The errors that the faults stand for, by their numbers on Linux, which the tests of the
// causes compare with the system's words for them.
inline constexpr int enoent = 2;
inline constexpr int eio = 5;
inline constexpr int eperm = 1;
inline constexpr int enospc = 28;

struct Faults {
    bool open = false;
    bool read_only = false;
    bool create = false;
    bool commit = false;
    bool seal = false;
    bool durable = false; // the batch cannot be made durable
    bool flush = false;
    bool in_use = false;
    bool unreadable = false;                    // the directory's listing
    std::optional<std::size_t> read_fails_at{}; // the offset of the first byte that fails
    std::optional<std::size_t> write_fails_at{};
};

struct FakeDisk {
    std::map<std::string, std::string> files{};
    Faults faults{};
    // The file the faults strike, or every file.
    std::optional<std::string> faulty_file{};
    // Entries that the search never finds, each with what it is.
    std::map<std::string, platform::PassedOver> others{};
    // The names the search yields, in this order, instead of the matching ones.
    std::vector<std::string> search_order{};
    // More than 1 lets files wait in batches.
    std::size_t batch_room = 1;
    // Disks that share it make their files durable together.
    std::uint64_t file_system = 0;
    // How often the file system was made durable through this disk, and the names flushed.
    std::size_t durable_steps = 0;
    std::size_t flushes = 0;
    std::size_t largest_read = 0;
    std::size_t reads = 0;
    // Each file is told by a number, given when first asked for; a converted file takes
    // its temporary file's.
    std::map<std::string, std::uint64_t> ids{};
    std::uint64_t next_id = 1;
    // The temporary files made and not yet removed or put in place, by their numbers, and
    // how many were removed: one left behind is a leftover the real directory would keep.
    std::set<std::uint64_t> temporary_files{};
    std::size_t temporary_files_removed = 0;

    // A number is the same file only on the same disk.
    platform::FileId file_of(std::uint64_t number) const {
        return {reinterpret_cast<std::uintptr_t>(this), number};
    }

    std::optional<platform::FileId> id_of(const std::string& name) {
        if (files.count(name) == 0) {
            return std::nullopt;
        }
        const auto [known, added] = ids.try_emplace(name, next_id);
        next_id += added ? 1 : 0;
        return file_of(known->second);
    }
};

// Reads `content` through the faults that strike it.
inline std::optional<std::size_t> read_faultily(FakeDisk& disk, const Faults& faults,
                                                const std::string& content, std::size_t& position,
                                                std::span<std::uint8_t> into) {
    ++disk.reads;
    disk.largest_read = std::max(disk.largest_read, into.size());
    if (faults.read_fails_at && *faults.read_fails_at < position + into.size() &&
        position < content.size()) {
        return std::nullopt;
    }
    const std::size_t count = std::min(into.size(), content.size() - position);
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(position), count, into.begin());
    position += count;
    return count;
}

class FakeReplacement final : public platform::Replacement {
public:
    // Its bytes are its own, as those of a file without a name, until they are put in place.
    explicit FakeReplacement(FakeDisk& disk) : disk_(disk), made_(disk.next_id++) {
        disk_.temporary_files.insert(made_);
    }
    // Removes the temporary file unless it was put in place, as aborting does.
    ~FakeReplacement() override {
        if (disk_.temporary_files.erase(made_) != 0) {
            ++disk_.temporary_files_removed;
        }
    }
    FakeReplacement(const FakeReplacement&) = delete;
    FakeReplacement& operator=(const FakeReplacement&) = delete;

    Opening open_found(std::string_view name) override {
        found_ = name;
        if (faults().open || disk_.files.count(found_) == 0) {
            return {Found::NotOpened, {"openat", enoent}};
        }
        if (faults().read_only) {
            return {Found::ReadOnly, {.refusal = platform::Refusal::ReadOnly}};
        }
        if (faults().in_use) {
            return {Found::InUse, {.refusal = platform::Refusal::InUse}};
        }
        content_ = disk_.files.at(found_);
        found_id_ = *disk_.id_of(found_);
        return {Found::Opened};
    }
    Count read(std::span<std::uint8_t> into) override {
        const auto count = read_faultily(disk_, faults(), content_, position_, into);
        return count ? Count{count} : Count{std::nullopt, {"read", eio}};
    }
    platform::Step write(std::span<const std::uint8_t> bytes) override {
        for (const std::uint8_t byte : bytes) {
            if (faults().write_fails_at == written_.size()) {
                return platform::Cause{"write", enospc};
            }
            written_ += static_cast<char>(byte);
        }
        return {};
    }
    platform::Step commit() override {
        if (const platform::Step sealed = seal(); !sealed) {
            return sealed;
        }
        return put_in_place();
    }
    platform::Step seal() override {
        if (faults().seal) {
            return platform::Cause{"fchmod", eperm};
        }
        return {};
    }
    platform::Step put_in_place() override {
        if (faults().commit) {
            return platform::Cause{.refusal = platform::Refusal::ChangedMeanwhile};
        }
        disk_.files[found_] = written_;
        disk_.ids[found_] = made_;
        disk_.temporary_files.erase(made_);
        return {};
    }
    platform::FileId found_file() const override { return found_id_; }
    platform::FileId made_file() const override { return disk_.file_of(made_); }

private:
    [[nodiscard]] Faults faults() const {
        return !disk_.faulty_file || disk_.faulty_file == found_ ? disk_.faults : Faults{};
    }
    FakeDisk& disk_;
    std::string found_;
    std::string content_;
    std::string written_;
    std::size_t position_ = 0;
    platform::FileId found_id_{};
    std::uint64_t made_;
};

class FakeReading final : public platform::Reading {
public:
    FakeReading(FakeDisk& disk, Faults faults, std::string content)
        : disk_(disk), faults_(faults), content_(std::move(content)) {}
    std::optional<std::size_t> read(std::span<std::uint8_t> into) override {
        return read_faultily(disk_, faults_, content_, position_, into);
    }

private:
    FakeDisk& disk_;
    Faults faults_;
    std::string content_;
    std::size_t position_ = 0;
};

class FakeSearch final : public platform::Search {
public:
    explicit FakeSearch(std::vector<std::string> names) : names_(std::move(names)) {}
    std::string_view name() const override { return names_[position_]; }
    bool find_next() override { return ++position_ < names_.size(); }

private:
    std::vector<std::string> names_;
    std::size_t position_ = 0;
};

class FakeDirectory final : public platform::Directory {
public:
    explicit FakeDirectory(FakeDisk& disk) : disk_(disk) {}

    platform::SearchStart find_first(std::string_view wildcard) override {
        if (disk_.faults.unreadable) {
            return {platform::Listing::Unreadable, nullptr};
        }
        if (const auto other = disk_.others.find(std::string(wildcard));
            other != disk_.others.end()) {
            return {platform::Listing::Read, nullptr, other->second};
        }
        if (!disk_.search_order.empty()) {
            return {platform::Listing::Read, std::make_unique<FakeSearch>(disk_.search_order)};
        }
        std::vector<std::string> names;
        for (const auto& [name, content] : disk_.files) {
            if (name != platform::temporary_file_name && matches_dos_wildcard(wildcard, name)) {
                names.push_back(name);
            }
        }
        if (names.empty()) {
            return {platform::Listing::Read, nullptr};
        }
        return {platform::Listing::Read, std::make_unique<FakeSearch>(std::move(names))};
    }
    platform::Made make_replacement(const Settings& /*settings*/) override {
        if (disk_.faults.create) {
            return {nullptr, {.refusal = platform::Refusal::DirectoryInUse}};
        }
        return {std::make_unique<FakeReplacement>(disk_)};
    }
    std::unique_ptr<platform::Reading> open_to_read(std::string_view name) override {
        const std::string found{name};
        const Faults faults =
            !disk_.faulty_file || disk_.faulty_file == found ? disk_.faults : Faults{};
        if (faults.open || disk_.files.count(found) == 0) {
            return nullptr;
        }
        return std::make_unique<FakeReading>(disk_, faults, disk_.files.at(found));
    }
    std::optional<platform::FileId> file_id(std::string_view name) override {
        return disk_.id_of(std::string{name});
    }
    std::size_t batch_room() override { return disk_.batch_room; }
    std::uint64_t file_system() const override { return disk_.file_system; }
    platform::Step make_durable() override {
        ++disk_.durable_steps;
        if (disk_.faults.durable) {
            return platform::Cause{"syncfs", eio};
        }
        return {};
    }
    platform::Step flush() override {
        ++disk_.flushes;
        if (disk_.faults.flush) {
            return platform::Cause{"fsync", eio};
        }
        return {};
    }
    platform::FileId identity() const override {
        return {0, reinterpret_cast<std::uintptr_t>(&disk_)};
    }
    // No other run ever has it: runs at once are tried through the real program.
    Turn take_turn() override { return Turn::Taken; }
    bool wait_for_turn() override { return true; }
    void end_turn() override {}

private:
    FakeDisk& disk_;
};

// Collects standard output.
class StringConsole final : public platform::Console {
public:
    void text(std::string_view cp437) override { output += cp437; }
    std::size_t name(std::string_view bytes) override {
        output += bytes;
        return bytes.size();
    }
    void flush() override {}
    bool failed() const override { return false; }
    void error_line(std::string_view name, std::string_view cp437_cause) override {
        errors += "fendix: " + std::string(name) + ": " + std::string(cp437_cause) + "\n";
    }
    std::string output;
    std::string errors;
};

} // namespace fendix::test
