// The signals that tell the process about the files it works on.
#pragma once

namespace fendix::platform {

// Has the signal of a lease come to the handler below, instead of ending the process:
// catch_lease_breaks() once, then route_lease_breaks() for each descriptor before its
// lease is taken.
void catch_lease_breaks();
void route_lease_breaks(int fd);

// The lease's handler gives a write lease down to a read lease when another program opens
// the file for reading (it cannot lose anything), and marks the lease broken when one
// opens it for writing, whose bytes the replacement would lose. It leaves that program
// waiting until the lease is given up.
[[nodiscard]] bool lease_broken();
void forget_broken_lease();

// INT, TERM and HUP ask the run to stop: their handler only marks the request, without
// restarting the call it interrupts, so that the run notices it soon, leaves the file it is
// working on as it was and removes its temporary file.
void catch_stop_signals();

} // namespace fendix::platform
