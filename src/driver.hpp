// The command line and the run over the matching files.
#pragma once

#include "letters.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace fendix {

inline constexpr int status_done = 0;
inline constexpr int status_usage = 2;

struct Command {
    bool show_usage = false;
    Direction direction = Direction::SevenBitToIbm;
    std::string_view pattern;
};

// Takes the user's arguments, without the program's own name.
Command parse_command_line(std::span<const std::string_view> args);

// Converts every file of the directory that matches the upper-cased wildcard pattern, in
// search order, each with its status line, up to the first that fails. Returns the exit
// status of the run. The path, as the pattern gave it, names the directory when it
// cannot be read.
int convert_matches(platform::Directory& directory, std::string_view directory_path,
                    std::string_view pattern, Direction direction, std::uint16_t buffer_size,
                    platform::Console& console);

// Returns the exit status of the run.
int run(std::span<const std::string_view> args, platform::Console& console);

} // namespace fendix
