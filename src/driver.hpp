// The run over the files that the command line names.
#pragma once

#include "batch.hpp"
#include "command_line.hpp"
#include "exit_status.hpp"
#include "platform/platform.hpp"

#include <span>
#include <string_view>

namespace fendix {

// Converts every file of the directory that `given`, the last component of an argument,
// stands for, in search order, through the run's batch, up to the first that fails: the
// entry it names exactly, or else the names it matches as a wildcard pattern. Each name is
// shown after `directory_part`, the pattern's directory as the user wrote it, which also
// names the directory when it cannot be read. An entry that `given` names exactly and
// that is never converted gets a line that says so, and the run goes on. Returns the exit status of
// the run, or status_done when it goes on; files may still wait in the batch.
int convert_matches(Batch& batch, platform::Directory& directory, std::string_view directory_part,
                    std::string_view given, platform::Console& console);

// Returns the exit status of the run.
int run(std::span<const std::string_view> args, platform::Console& console);

} // namespace fendix
