// In-place conversion of one found file, and the size of the buffers it copies through.
#pragma once

#include "exit_status.hpp"
#include "letters.hpp"
#include "platform/platform.hpp"
#include "settings.hpp"
#include "transcode.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fendix {

// The buffer size that a given free-memory figure allows, as the DOS program reckoned it;
// the copy never uses less than the few bytes that tell a program.
std::uint16_t buffer_size_for(std::uint64_t free_memory);
std::uint16_t stream_buffer_size();

// Converts one file, finishes its status line, and returns the status with which the
// run must end, or status_done when it goes on. Unless it was converted, the file
// is left as it was.
int convert_file(platform::Directory& directory, std::string_view name, const Settings& settings,
                 platform::Console& console);

// Finishes the status line of a file or directory that could not be read, naming it, and
// returns the status with which the run must end.
int report_read_failure(std::string_view name, platform::Console& console);

// Begins a status line: the name as the user wrote it, padded to the name column, and a
// colon.
void print_name_column(platform::Console& console, std::string_view directory_part,
                       std::string_view name);

enum class Outcome {
    Converted,
    ProgramFile,
    Utf8Text,
    // Letters of the encoding it would be converted into, which no run could bring back.
    HoldsTargetLetters,
    // Refused by the conversion into or out of UTF-8.
    NotSevenBit,
    NotInTarget,
    NotUtf8,
    NotOpened,
    ReadFailed,
    NotWritten,
    Stopped
};

// How one file's conversion ended, and for a failure, its cause.
struct Ending {
    Outcome outcome;
    platform::Cause cause{};
    // Where in the file a conversion through UTF-8 refused it.
    std::optional<Place> place{};
};

// With the verbose setting, a failure's line on standard error: "fendix: SHOWN: " and the
// system's own words for the call that failed, or which refusal it was.
void tell_cause(const Ending& ending, std::string_view shown, const Settings& settings,
                platform::Console& console);

// A file converted into its temporary file, or what stopped it.
struct Prepared {
    Ending ending;
    std::unique_ptr<platform::Replacement> replacement;
    std::uint64_t bytes = 0;
};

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
    int convert(platform::Directory& directory, std::string_view directory_part,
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
    int convert_alone(platform::Directory& directory, std::string_view directory_part,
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
