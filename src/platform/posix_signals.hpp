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

} // namespace fendix::platform
