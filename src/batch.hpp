// The files of a run on their way to the disk, many at a time where a directory allows it.
#pragma once

#include "convert.hpp"
#include "platform/platform.hpp"
#include "settings.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fendix {

// The files of a run on their way to the disk. Where a directory allows it, each is
// converted into its temporary file and waits, sealed, with the others of its file system,
// whatever directory they are in, until they are made durable together, put in place in
// order and their directories flushed; elsewhere each is converted on its own. Either way
// every file gets the status line, and the run the status, that converting them one by one
// would give; a waiting file's line is written once it and its name are on the disk.
// Whatever still waits when the batch is dropped leaves nothing.
class Batch {
public:
    Batch(const Settings& settings, platform::Console& console);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();

    // Converts one file, or has it wait; returns the status with which the run must end,
    // or status_done when it goes on. A file that the run has converted already, named
    // again or met again by a search, is passed over without a line.
    int take(platform::Directory& directory, std::string_view directory_part,
             std::string_view name);
    // Puts the waiting files in place and writes their lines.
    int finish();
    // Whether any file waits, in whatever directory.
    [[nodiscard]] bool holds_files() const { return !waiting_.empty(); }
    [[nodiscard]] const Settings& settings() const { return settings_; }

private:
    using Clock = std::chrono::steady_clock;
    // A terminal still shows progress, and a large file is a batch of its own.
    static constexpr Clock::duration longest_wait = std::chrono::milliseconds(250);
    static constexpr std::uint64_t largest_batch_bytes = 64 << 20;

    struct Waiting {
        const platform::Directory* directory;
        std::string shown;
        std::string name;
        // Kept beside it: every file that comes is looked for among those waiting.
        platform::FileId found;
        std::unique_ptr<platform::Replacement> replacement;
    };
    // A directory that files wait in, and where the first of them stands among the waiting.
    struct Held {
        platform::Directory* directory;
        std::size_t first;
    };

    bool has_room_for(const platform::Directory& directory);
    bool holds(const platform::Directory& directory) const;
    int wait(platform::Directory& directory, std::string shown, std::string_view name,
             Prepared prepared);
    // How many of the files put in place, from the first, are on the disk with their names,
    // and why the rest are not.
    struct Durable {
        std::size_t files;
        platform::Cause cause{};
    };
    static Durable flush_directories(const std::vector<Held>& held, std::size_t put);
    int take_alone(platform::Directory& directory, std::string_view directory_part,
                   std::string_view name);
    int drop_for_stop(std::string_view directory_part, std::string_view name);
    int show_failure(const Waiting& file, const Ending& ending);
    bool converted_already(platform::Directory& directory, std::string_view name) const;
    bool waits_already(const platform::Replacement& replacement) const;

    Settings settings_;
    platform::Console& console_;
    // The file system whose files wait, the directories they wait in, and how many may.
    std::uint64_t file_system_ = 0;
    std::vector<Held> held_;
    std::size_t room_ = 1;
    std::vector<Waiting> waiting_;
    std::uint64_t bytes_ = 0;
    Clock::time_point started_{};
    struct FileOrder {
        bool operator()(const platform::FileId& a, const platform::FileId& b) const {
            return a.device != b.device ? a.device < b.device : a.file < b.file;
        }
    };
    // Every file that the run has put in place, which is never converted again.
    std::set<platform::FileId, FileOrder> converted_;
};

} // namespace fendix
