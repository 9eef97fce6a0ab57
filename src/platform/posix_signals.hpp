// The signals that tell the process about the files it works on.
#pragma once

namespace fendix::platform {

// Once, at the start: every signal that would end the process asks the run to stop instead,
// so that it leaves the file it is working on as it was and removes its temporary file;
// the signal of a lease comes to a handler; and none of them is held back by a mask
// inherited from the parent.
void prepare_signals();
// The part of it that a lease needs: its signal comes to a handler, unblocked.
void catch_lease_breaks();

// Whether another program has opened a leased file for writing, or cut it, since
// writer_waiting() last asked; which file it was, each lease tells when asked.
[[nodiscard]] bool lease_break_seen();

} // namespace fendix::platform
