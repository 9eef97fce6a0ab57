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
// converted into its temporary file and waits, sealed, with the others of its directory,
// until they are made durable together and put in place in order; elsewhere each is
// converted on its own. Either way every file gets the status line, and the run the
// status, that converting them one by one would give; a waiting file's line is written
// once it is in place. Whatever still waits when the batch is dropped leaves nothing.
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
    [[nodiscard]] const Settings& settings() const { return settings_; }

private:
    using Clock = std::chrono::steady_clock;
    // A terminal still shows progress, and a large file is a batch of its own.
    static constexpr Clock::duration longest_wait = std::chrono::milliseconds(250);
    static constexpr std::uint64_t largest_batch_bytes = 64 << 20;

    struct Waiting {
        std::string shown;
        std::string name;
        std::unique_ptr<platform::Replacement> replacement;
    };

    int wait(std::string shown, std::string_view name, Prepared prepared);
    int convert_alone(platform::Directory& directory, std::string_view directory_part,
                      std::string_view name);
    int drop_for_stop(std::string_view directory_part, std::string_view name);
    int show_failure(const Waiting& file, const Ending& ending);
    bool converted_already(platform::Directory& directory, std::string_view name) const;
    bool waits_already(const platform::Replacement& replacement) const;

    Settings settings_;
    platform::Console& console_;
    // The directory whose files wait, and how many may.
    platform::Directory* directory_ = nullptr;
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
