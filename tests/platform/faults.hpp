// Makes the platform's system calls fail on demand, or do something first. Linked into the
// fault tests in place of the program's own calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fendix::test {

enum class Call {
    openat,
    read,
    write,
    fchmod,
    fchown,
    fsync,
    syncfs,
    renameat,
    exchange,
    linkat,
    unlinkat,
    flock,
    set_lease,
    get_lease,
    listxattr,
    getxattr,
    setxattr,
    removexattr,
    futimens,
    close
};

struct Fault {
    Call call;
    // The last component of the path the call works on: the name opened, renamed or
    // exchanged from, or linked to, or the file or directory that the descriptor refers to.
    std::string target;
    // Calls on the target that go through before the one this fault strikes.
    int passes = 0;
    // The errno with which the struck call fails; 0 lets it go through.
    int error = 0;
    // Runs just before the struck call, to change the world under it.
    std::function<void()> before{};
    // Returned in place of making the struck call, as if the system had answered so: a
    // lease granted that sees nothing, for one.
    std::optional<int> pretended{};
};

// The faults in force while this lives. Each strikes once.
class ArmedFault {
public:
    explicit ArmedFault(Fault fault);
    explicit ArmedFault(std::vector<Fault> faults);
    ArmedFault(const ArmedFault&) = delete;
    ArmedFault& operator=(const ArmedFault&) = delete;
    ~ArmedFault();
    // Whether every one has struck.
    [[nodiscard]] bool struck() const;
};

} // namespace fendix::test
