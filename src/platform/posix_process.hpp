// What prepare_process() found of the process on POSIX systems.
#pragma once

namespace fendix::platform {

// Whether standard output was closed when the process began: /dev/null holds its number
// since, and nothing written there is seen.
[[nodiscard]] bool standard_output_was_closed();

} // namespace fendix::platform
