// What a file carries beside its owner, group and permission bits that decides who may
// use it, and what its programs have attached to it: its access ACL and its extended
// attributes.
#pragma once

namespace fendix::platform {

// Gives the open file `to` the access ACL of the open file `from`, or none when `from` has
// none, and those extended attributes of `from` that the run may write: user.* always,
// trusted.* and security.* when `privileged`. `to` must have its owner and group already
// and grant nobody else anything yet; its permission bits are to be set afterwards, which
// then agree with the ACL. Whether everything was carried; a file system that keeps no
// ACLs or attributes leaves nothing to carry.
[[nodiscard]] bool carry_attributes(int from, int to, bool privileged);

} // namespace fendix::platform
