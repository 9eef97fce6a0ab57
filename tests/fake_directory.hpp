// An in-memory directory that makes faults on demand, for testing the conversion
// without a disk.
#pragma once

#include "platform/dos_wildcard.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
    // Another run has the directory until this run has waited for it; a stop comes while
    // it waits when `stop_while_waiting`.
    bool busy = false;
    bool stop_while_waiting = false;
    std::size_t waits = 0;
    std::size_t turns_ended = 0;
};

class FakeReplacement final : public platform::Replacement {
public:
    // Its bytes are its own, as those of a file without a name, until they are put in place.
    explicit FakeReplacement(FakeDisk& disk) : disk_(disk) {}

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
        return {Found::Opened};
    }
    Count read(std::span<std::uint8_t> into) override {
        ++disk_.reads;
        disk_.largest_read = std::max(disk_.largest_read, into.size());
        if (faults().read_fails_at && *faults().read_fails_at < position_ + into.size() &&
            position_ < content_.size()) {
            return {std::nullopt, {"read", eio}};
        }
        const std::size_t count = std::min(into.size(), content_.size() - position_);
        std::copy_n(content_.begin() + static_cast<std::ptrdiff_t>(position_), count, into.begin());
        position_ += count;
        return {count};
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
        return {};
    }
    // A name is the same file only on the same disk.
    platform::FileId found_file() const override {
        return {reinterpret_cast<std::uintptr_t>(&disk_), std::hash<std::string>{}(found_)};
    }

private:
    [[nodiscard]] Faults faults() const {
        return !disk_.faulty_file || disk_.faulty_file == found_ ? disk_.faults : Faults{};
    }
    FakeDisk& disk_;
    std::string found_;
    std::string content_;
    std::string written_;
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
            if (name != platform::temporary_file_name &&
                platform::matches_dos_wildcard(wildcard, name)) {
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
    Turn take_turn() override { return disk_.busy ? Turn::Busy : Turn::Taken; }
    bool wait_for_turn() override {
        ++disk_.waits;
        disk_.busy = false;
        return !disk_.stop_while_waiting;
    }
    void end_turn() override { ++disk_.turns_ended; }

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
