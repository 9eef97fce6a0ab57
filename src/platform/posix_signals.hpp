// The signals that tell the process about the files it works on.
#pragma once

#include <optional>

namespace fendix::platform {

// Once, at the start: every signal that would end the process asks the run to stop instead,
// so that it leaves the file it is working on as it was and removes its temporary file;
// a stop from the terminal gives up every lease before the process stops; the signal of a
// lease comes to a handler; and none of them is held back by a mask inherited from the
// parent.
void prepare_signals();
// The part of it that a lease needs: its signal comes to a handler, unblocked.
void catch_lease_breaks();

// Whether another program has opened a leased file for writing, or cut it, since
// writer_waiting() last asked; which file it was, each lease tells when asked.
[[nodiscard]] bool lease_break_seen();

// A read lease on the open file, which a stop from the terminal gives up before the
// process stops. Gives the count of such stops so far, or nothing, with errno set, when
// the lease is not granted.
[[nodiscard]] std::optional<int> take_read_lease(int fd);
// Whether a stop from the terminal has given up the leases taken when the count was
// `stops`: the file is then no longer held, and only the checks without a lease stand.
[[nodiscard]] bool leases_given_up_since(int stops);

} // namespace fendix::platform
