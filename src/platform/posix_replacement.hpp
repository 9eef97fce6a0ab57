// The replacement of one found file on POSIX systems.
#pragma once

#include "platform.hpp"
#include "posix_descriptor.hpp"
#include "posix_files.hpp"

#include <memory>

#include <sys/stat.h>

namespace fendix::platform {

// The replacement through `file`, the temporary file that `made` describes, and `lock`, a
// second descriptor of it that keeps its lock once `file` has been closed, until the rename
// or the removal is done. Made without a name, it gets the temporary name at the swap.
std::unique_ptr<Replacement> replacement_without_name(int directory, Abilities& abilities,
                                                      uid_t user, FileDescriptor file,
                                                      FileDescriptor lock, const struct stat& made,
                                                      const Settings& settings);
// The same for a file created under the temporary name, where another run may have found it
// unlocked and taken it for a leftover: nothing unless it can be locked there still.
std::unique_ptr<Replacement> replacement_under_name(int directory, Abilities& abilities, uid_t user,
                                                    FileDescriptor file, FileDescriptor lock,
                                                    const struct stat& made,
                                                    const Settings& settings);

} // namespace fendix::platform
