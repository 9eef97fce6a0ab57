// The exit statuses of a run, as the DOS program had them: the one place that names them.
#pragma once

namespace fendix {

// Everything asked for was done; of one file, that the run goes on.
inline constexpr int status_done = 0;
// A file that may not be converted, or that could not be opened or read.
inline constexpr int status_refused = 1;
inline constexpr int status_usage = 2;
// A file, or standard output, that could not be written.
inline constexpr int status_not_writable = 3;
// Never an exit status: the run then ends as the stop request asked.
inline constexpr int status_stopped = -1;

} // namespace fendix
