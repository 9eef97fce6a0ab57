// In-place conversion of one found file, its status line, and the size of the buffers it
// copies through.
#pragma once

#include "exit_status.hpp"
#include "letters.hpp"
#include "platform/platform.hpp"
#include "settings.hpp"
#include "transcode.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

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

// A stop ends a file alike wherever it comes: in the copy, before it, or while files wait.
inline constexpr Ending stopped_on_request{Outcome::Stopped,
                                           {.refusal = platform::Refusal::Stopped}};

// Finishes the status line of a file shown as `shown`, whose name in its directory is
// `name`, and returns the status with which the run must end; with the verbose setting
// the cause follows on standard error.
int finish_status_line(const Ending& ending, std::string_view shown, std::string_view name,
                       const Settings& settings, platform::Console& console);

// The whole status line: the name column, then how it ended.
int write_status_line(const Ending& ending, std::string_view shown, std::string_view name,
                      const Settings& settings, platform::Console& console);

// A file converted into its temporary file, or what stopped it.
struct Prepared {
    Ending ending;
    std::unique_ptr<platform::Replacement> replacement;
    std::uint64_t bytes = 0;
};

// Copies the file named `name` into a new temporary file, converting it. The file is left
// as it was unless the outcome is Converted; the temporary file goes with every other
// outcome.
Prepared copy_to_replacement(platform::Directory& directory, std::string_view name,
                             const Settings& settings);

// How a file ends once its temporary file has been put in its place, or has failed to be.
Ending ending_of_putting_in_place(const platform::Step& put);

// Converts the file and commits its temporary file over it; `made` learns the converted
// file, once it is in place.
Ending convert_in_place(platform::Directory& directory, std::string_view name,
                        const Settings& settings, std::optional<platform::FileId>& made);

} // namespace fendix
