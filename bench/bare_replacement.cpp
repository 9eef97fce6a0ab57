// The least a program can do to convert files in place: for each file named, read it,
// translate it with fendix's own translation and put a new file with those bytes under
// its name. No lock, no lease, no permissions carried, no check of what the names hold
// before or after, no status line; a failure ends the run. bench/compare times it beside
// fendix and sed -i over many small files, as the floor that the system calls of any
// replacement set, so that what fendix spends on its promises shows apart from what every
// such tool spends. Never use it on files that matter.
//
// With --durable it also makes every file and its name durable, in the fewest waits that
// allow it: the new files of up to a batch's worth of names are written without names,
// one syncfs puts their bytes on the disk, then each is put under its name and each
// directory that changed is flushed once. That is the floor of a tool that says a file is
// converted only once it is on the disk, as fendix does.
//
// Usage: bare_replacement [--durable] FILE...   (files of at most 32,767 bytes)

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <libgen.h>
#include <sys/resource.h>
#include <unistd.h>

#include "letters.hpp"

namespace {

constexpr std::size_t buffer_size = 32767;
// As many as fendix lets wait at most, where the descriptors allow: each waiting file holds two.
constexpr std::size_t largest_batch = 1024;
constexpr std::size_t descriptors_kept_free = 16;
constexpr const char* temporary_name = "bare.tmp";

bool fail(const char* what, const std::string& name) {
    static_cast<void>(std::fprintf(stderr, "bare_replacement: %s %s: %s\n", what, name.c_str(),
                                   std::strerror(errno)));
    return false;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// A file's new bytes, written into a file without a name in its directory.
struct Converted {
    std::string path;
    std::string directory;
    std::string name;
    Descriptor file;
};

std::string directory_of(const std::string& path) {
    std::string copy = path;
    return dirname(copy.data());
}

std::string name_of(const std::string& path) {
    std::string copy = path;
    return basename(copy.data());
}

bool convert(Converted& converted) {
    static std::uint8_t buffer[buffer_size];
    const Descriptor found{open(converted.path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!found) {
        return fail("cannot open", converted.path);
    }
    const ssize_t size = read(found.get(), buffer, sizeof buffer);
    if (size < 0) {
        return fail("cannot read", converted.path);
    }
    fendix::translate_buffer(std::span(buffer, static_cast<std::size_t>(size)),
                             fendix::Direction::SevenBitToIbm);
    converted.file =
        Descriptor{open(converted.directory.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644)};
    if (!converted.file) {
        return fail("cannot make a file beside", converted.path);
    }
    return write(converted.file.get(), buffer, static_cast<std::size_t>(size)) == size ||
           fail("cannot write beside", converted.path);
}

// The new file is linked under the temporary name, the way fendix names its own, then
// renamed over the file.
bool put_in_place(const Converted& converted, int directory) {
    const std::string own = "/proc/self/fd/" + std::to_string(converted.file.get());
    const bool done =
        (linkat(converted.file.get(), "", directory, temporary_name, AT_EMPTY_PATH) == 0 ||
         linkat(AT_FDCWD, own.c_str(), directory, temporary_name, AT_SYMLINK_FOLLOW) == 0) &&
        renameat(directory, temporary_name, directory, converted.name.c_str()) == 0;
    return done || fail("cannot replace", converted.path);
}

// With the soft limit of descriptors raised to the hard one, as fendix raises it.
std::size_t batch_room() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1;
    }
    limit.rlim_cur = limit.rlim_max;
    static_cast<void>(setrlimit(RLIMIT_NOFILE, &limit));
    static_cast<void>(getrlimit(RLIMIT_NOFILE, &limit));
    const std::size_t usable =
        limit.rlim_cur > descriptors_kept_free ? limit.rlim_cur - descriptors_kept_free : 2;
    return std::clamp<std::size_t>(usable / 2, 1, largest_batch);
}

// The names given, `durable` or not, up to largest_batch at a time when durable and one at
// a time when not. A directory stays open while the names go on in it.
bool replace(std::span<char* const> paths, bool durable) {
    const std::size_t batch = durable ? batch_room() : 1;
    std::string open_name;
    Descriptor directory;
    for (std::size_t first = 0; first < paths.size(); first += batch) {
        std::vector<Converted> converted;
        for (std::size_t at = first; at < paths.size() && at < first + batch; ++at) {
            const std::string path = paths[at];
            converted.push_back({path, directory_of(path), name_of(path), Descriptor{}});
            if (!convert(converted.back())) {
                return false;
            }
        }
        if (durable && syncfs(converted.front().file.get()) != 0) {
            return fail("cannot flush the file system of", converted.front().path);
        }
        // The directories left during the batch, each to be flushed once with the last.
        std::vector<Descriptor> left;
        for (const Converted& file : converted) {
            if (!directory || file.directory != open_name) {
                if (directory && durable) {
                    left.push_back(std::move(directory));
                }
                directory = Descriptor{open(file.directory.c_str(), O_RDONLY | O_DIRECTORY)};
                open_name = file.directory;
                if (!directory) {
                    return fail("cannot open the directory of", file.path);
                }
            }
            if (!put_in_place(file, directory.get())) {
                return false;
            }
        }
        if (!durable) {
            continue;
        }
        left.push_back(Descriptor{dup(directory.get())});
        for (const Descriptor& changed : left) {
            if (fsync(changed.get()) != 0) {
                return fail("cannot flush a directory of", converted.front().path);
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::span<char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
    const bool durable = !arguments.empty() && std::string_view{arguments.front()} == "--durable";
    if (durable) {
        arguments = arguments.subspan(1);
    }
    if (arguments.empty()) {
        static_cast<void>(std::fputs("usage: bare_replacement [--durable] FILE...\n", stderr));
        return 2;
    }
    return replace(arguments, durable) ? 0 : 1;
}
