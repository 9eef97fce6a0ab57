// The least a program can do to convert files in place: for each file named, read it,
// translate it with fendix's own translation and put a new file with those bytes under
// its name. No lock, no lease, no flush, no permissions carried, no check of what the
// names hold before or after, no status line; a failure ends the run. bench/compare
// times it beside fendix and sed -i over many small files, as the floor that the system
// calls of any replacement set, so that what fendix spends on its promises shows apart
// from what every such tool spends. Never use it on files that matter.
//
// Usage: bare_replacement FILE...   (files of at most 32,767 bytes, in one directory)

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include <fcntl.h>
#include <libgen.h>
#include <unistd.h>

#include "letters.hpp"

namespace {

constexpr std::size_t buffer_size = 32767;
constexpr const char* temporary_name = "bare.tmp";

bool fail(const char* what, const char* name) {
    static_cast<void>(
        std::fprintf(stderr, "bare_replacement: %s %s: %s\n", what, name, std::strerror(errno)));
    return false;
}

// The new file is made without a name and linked under the temporary name once full, the
// way fendix names its own, then renamed over the file.
bool replace(int directory, const char* path, const char* name) {
    static std::uint8_t buffer[buffer_size];
    const int found = open(path, O_RDONLY | O_CLOEXEC);
    if (found < 0) {
        return fail("cannot open", path);
    }
    const ssize_t size = read(found, buffer, sizeof buffer);
    close(found);
    if (size < 0) {
        return fail("cannot read", path);
    }
    fendix::translate_buffer(std::span(buffer, static_cast<std::size_t>(size)),
                             fendix::Direction::SevenBitToIbm);
    const int replacement = openat(directory, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
    if (replacement < 0) {
        return fail("cannot make a file beside", path);
    }
    const std::string own = "/proc/self/fd/" + std::to_string(replacement);
    const bool done =
        write(replacement, buffer, static_cast<std::size_t>(size)) == size &&
        (linkat(replacement, "", directory, temporary_name, AT_EMPTY_PATH) == 0 ||
         linkat(AT_FDCWD, own.c_str(), directory, temporary_name, AT_SYMLINK_FOLLOW) == 0) &&
        renameat(directory, temporary_name, directory, name) == 0;
    close(replacement);
    return done || fail("cannot replace", path);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        static_cast<void>(std::fputs("usage: bare_replacement FILE...\n", stderr));
        return 2;
    }
    std::string first = argv[1];
    const int directory = open(dirname(first.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        fail("cannot open the directory of", argv[1]);
        return 1;
    }
    for (int index = 1; index < argc; ++index) {
        std::string path = argv[index];
        if (!replace(directory, argv[index], basename(path.data()))) {
            return 1;
        }
    }
    return 0;
}
