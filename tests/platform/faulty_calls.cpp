// The program's system calls, each of which fails when the armed fault says so.
#include "faults.hpp"
#include "platform/posix_calls.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fendix::test {

namespace {

// The tests run one at a time in one thread, so this is all the state needed.
struct Armed {
    Fault fault;
    // Calls that matched this fault so far; compared with the fault's passes.
    int seen = 0;
    bool struck = false;
};
// Searched in order, so of several faults fit to strike the same call the earliest does.
std::vector<Armed> armed;

// A file made without a name keeps the name "#inode (deleted)" in /proc after it has been
// given one; its directory then has the name it goes by.
std::string name_in_directory_of(int fd, const std::filesystem::path& directory) {
    // Looks for the directory entry with the same inode and device; an inode number alone is
    // unique only within one file system. lstat keeps a symbolic link to the file from passing for
    // the file itself. The result is empty while the file has no name there.
    struct stat file {};
    if (::fstat(fd, &file) != 0) {
        return {};
    }
    std::error_code error;
    // With an error code the iterator of a directory that cannot be opened equals the end, and the
    // loop is skipped.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        struct stat named {};
        if (::lstat(entry.path().c_str(), &named) == 0 && named.st_ino == file.st_ino &&
            named.st_dev == file.st_dev) {
            return entry.path().filename().string();
        }
    }
    return {};
}

// Takes the last component of the path that /proc shows for the descriptor: "A.TXT" for
// "/tmp/x/A.TXT", and also for "/tmp/x/A.TXT (deleted)". It calls the system directly, so the
// lookup cannot be struck by a fault.
std::string name_of_descriptor(int fd) {
    std::array<char, 4096> path{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size() - 1);
    if (length < 0) {
        return {};
    }
    const std::filesystem::path target(std::string(path.data(), static_cast<std::size_t>(length)));
    std::string name = target.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (!name.ends_with(deleted)) {
        return name;
    }
    if (name.starts_with("#")) {
        return name_in_directory_of(fd, target.parent_path());
    }
    // A file whose name has gone since it was opened is still the file of that name.
    name.resize(name.size() - deleted.size());
    return name;
}

// Asked before a descriptor's name is looked up, which spares the calls that no fault concerns the
// way through /proc.
bool is_armed_for(Call call) {
    return std::any_of(armed.begin(), armed.end(),
                       [&](const Armed& a) { return !a.struck && a.fault.call == call; });
}

// Nothing when the call is to be made; otherwise what it returns, with errno set.
std::optional<int> struck(Call call, const std::string& target) {
    for (Armed& a : armed) {
        // The order of the tests matters: seen goes up only for a call that matches in kind and
        // target. With passes 2, the first two matching calls go through and the third is struck.
        if (a.struck || a.fault.call != call || a.fault.target != target ||
            a.seen++ < a.fault.passes) {
            continue;
        }
        // Marked before the hook runs, so that a call of the same kind made by the hook does not
        // strike this fault again.
        a.struck = true;
        if (a.fault.before) {
            a.fault.before();
        }
        // Set after the hook, whose own calls may change errno.
        errno = a.fault.error;
        if (a.fault.pretended) {
            return a.fault.pretended;
        }
        // With error 0 the real call still follows, in the world as the hook left it.
        return a.fault.error != 0 ? std::optional<int>{-1} : std::nullopt;
    }
    return std::nullopt;
}

// Whether the call fails, and with errno set when it does.
bool strikes(Call call, const std::string& target) {
    // Reduces the answer to yes or no: callers of this return -1 even for a pretended value. The
    // value itself gets through only where struck or struck_descriptor is used directly.
    return struck(call, target).has_value();
}

std::optional<int> struck_descriptor(Call call, int fd) {
    return is_armed_for(call) ? struck(call, name_of_descriptor(fd)) : std::nullopt;
}

bool strikes_descriptor(Call call, int fd) {
    return is_armed_for(call) && strikes(call, name_of_descriptor(fd));
}

} // namespace

ArmedFault::ArmedFault(Fault fault) : ArmedFault(std::vector<Fault>{std::move(fault)}) {}

// Adds to the list shared by the whole file, which the calls below consult.
ArmedFault::ArmedFault(std::vector<Fault> faults) {
    for (Fault& fault : faults) {
        armed.push_back(Armed{std::move(fault)});
    }
}

// Empties the whole list, including faults that another ArmedFault still alive has added.
ArmedFault::~ArmedFault() {
    armed.clear();
}

// Must be asked while the object lives, as its destructor drops the records. An empty list counts
// as struck.
bool ArmedFault::struck() const {
    return std::all_of(armed.begin(), armed.end(), [](const Armed& a) { return a.struck; });
}

} // namespace fendix::test

namespace fendix::platform::sys {

using test::Call;

int openat(int directory, const char* name, int flags, mode_t mode) {
    return test::strikes(Call::openat, name) ? -1 : ::openat(directory, name, flags, mode);
}

ssize_t read(int fd, void* into, std::size_t size) {
    return test::strikes_descriptor(Call::read, fd) ? -1 : ::read(fd, into, size);
}

ssize_t write(int fd, const void* bytes, std::size_t size) {
    return test::strikes_descriptor(Call::write, fd) ? -1 : ::write(fd, bytes, size);
}

int fchmod(int fd, mode_t mode) {
    return test::strikes_descriptor(Call::fchmod, fd) ? -1 : ::fchmod(fd, mode);
}

int fchown(int fd, uid_t user, gid_t group) {
    const auto answer = test::struck_descriptor(Call::fchown, fd);
    return answer ? *answer : ::fchown(fd, user, group);
}

int fsync(int fd) {
    return test::strikes_descriptor(Call::fsync, fd) ? -1 : ::fsync(fd);
}

int syncfs(int fd) {
    return test::strikes_descriptor(Call::syncfs, fd) ? -1 : ::syncfs(fd);
}

int renameat(int directory, const char* from, const char* to) {
    // Only the old name is matched; a fault aimed at the new name does not strike.
    return test::strikes(Call::renameat, from) ? -1 : ::renameat(directory, from, directory, to);
}

int exchange(int directory, const char* from, const char* to) {
    const auto answer = test::struck(Call::exchange, from);
    // Keeps the answer itself, so that a fault can pretend the exchange succeeded without making
    // it.
    return answer ? *answer : ::renameat2(directory, from, directory, to, RENAME_EXCHANGE);
}

int linkat(int from_directory, const char* from, int directory, const char* name, int flags) {
    // Matched by the new name, not by the one linked from.
    return test::strikes(Call::linkat, name)
               ? -1
               : ::linkat(from_directory, from, directory, name, flags);
}

int unlinkat(int directory, const char* name) {
    return test::strikes(Call::unlinkat, name) ? -1 : ::unlinkat(directory, name, 0);
}

int flock(int fd, int operation) {
    return test::strikes_descriptor(Call::flock, fd) ? -1 : ::flock(fd, operation);
}

int set_lease(int fd, int type) {
    const auto answer = test::struck_descriptor(Call::set_lease, fd);
    return answer ? *answer : ::fcntl(fd, F_SETLEASE, type);
}

int get_lease(int fd) {
    const auto answer = test::struck_descriptor(Call::get_lease, fd);
    // The answer of the real call is the type of lease held, so a pretended value stands for such
    // a type.
    return answer ? *answer : ::fcntl(fd, F_GETLEASE);
}

ssize_t listxattr(int fd, char* names, std::size_t size) {
    return test::strikes_descriptor(Call::listxattr, fd) ? -1 : ::flistxattr(fd, names, size);
}

ssize_t getxattr(int fd, const char* name, void* value, std::size_t size) {
    return test::strikes_descriptor(Call::getxattr, fd) ? -1 : ::fgetxattr(fd, name, value, size);
}

int setxattr(int fd, const char* name, const void* value, std::size_t size) {
    return test::strikes_descriptor(Call::setxattr, fd) ? -1
                                                        : ::fsetxattr(fd, name, value, size, 0);
}

int removexattr(int fd, const char* name) {
    return test::strikes_descriptor(Call::removexattr, fd) ? -1 : ::fremovexattr(fd, name);
}

int futimens(int fd, const timespec times[2]) {
    return test::strikes_descriptor(Call::futimens, fd) ? -1 : ::futimens(fd, times);
}

// A failed close has still closed the descriptor, as on Linux.
int close(int fd) {
    if (test::strikes_descriptor(Call::close, fd)) {
        // The real close may overwrite errno, so the fault's error is saved and put back after it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return ::close(fd);
}

} // namespace fendix::platform::sys
