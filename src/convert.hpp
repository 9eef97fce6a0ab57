// In-place conversion of one found file, and the size of the buffers it copies through.
#pragma once

#include "letters.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <string_view>

namespace fendix {

// The exit statuses that end a run early, as convert_file returns them.
inline constexpr int status_converted = 0;
inline constexpr int status_refused = 1;
inline constexpr int status_not_writable = 3;
// Never an exit status: the run then ends as the stop request asked.
inline constexpr int status_stopped = -1;

// The buffer size that a given free-memory figure allows, as the DOS program reckoned it;
// the copy never uses less than the few bytes that tell a program.
std::uint16_t buffer_size_for(std::uint64_t free_memory);
std::uint16_t stream_buffer_size();

// Converts one file, finishes its status line, and returns the status with which the
// run must end, or status_converted when it goes on. Unless it was converted, the file
// is left as it was.
int convert_file(platform::Directory& directory, std::string_view name, Direction direction,
                 std::uint16_t buffer_size, platform::Console& console);

// Finishes the status line of a file or directory that could not be read, naming it, and
// returns the status with which the run must end.
int report_read_failure(std::string_view name, platform::Console& console);

} // namespace fendix
