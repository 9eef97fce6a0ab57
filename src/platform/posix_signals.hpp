// The signals that tell the process about the files it works on.
#pragma once

namespace fendix::platform {

// Has the signal of a lease come to a handler instead of ending the process: once, before
// any lease is taken.
void catch_lease_breaks();

// The lease about to be taken on `fd` is the one the handler looks after, and it is not
// broken yet. The handler gives a write lease down to a read lease when another program
// opens the file for reading (it cannot lose anything), and marks the lease broken when
// one opens it for writing, whose bytes the replacement would lose; that program waits
// until the lease is given up.
void watch_lease(int fd);
[[nodiscard]] bool lease_broken();

// INT, TERM and HUP ask the run to stop: their handler only marks the request, without
// restarting the call it interrupts, so that the run notices it soon, leaves the file it is
// working on as it was and removes its temporary file.
void catch_stop_signals();

} // namespace fendix::platform
