// What the end-to-end tests need of the operating system beyond std::filesystem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fendix::test {

struct Owner {
    unsigned user;
    unsigned group;
    bool operator==(const Owner&) const = default;
};

struct RunOptions {
    // Writes beyond this many bytes fail, as on a full disk, once SIGXFSZ is ignored.
    std::optional<std::uint64_t> file_size_limit{};
    // The program may have at most this many files open at once, its standard streams
    // included.
    std::optional<std::uint64_t> open_file_limit{};
    // Only the soft limit on open files, which the program may raise up to the hard one.
    std::optional<std::uint64_t> soft_open_file_limit{};
    // Whether the signal is ignored from the start. The program must ignore it itself,
    // but one that runs under Wine cannot.
    bool file_size_signal_ignored = false;
    // Standard output is a terminal, and of the locale's variables LC_ALL, LC_CTYPE and
    // LANG these are set (such as "LANG=de_DE.UTF-8"), the others not. Otherwise the
    // locale is LC_ALL=C.UTF-8.
    std::optional<std::vector<std::string>> terminal_locale{};
    // Standard output goes to this file instead of being collected.
    std::optional<std::filesystem::path> output_file{};
    // Standard error goes to this file instead of the tests' own, which a process that
    // outlives the run, such as one of Wine's services, would keep open.
    std::optional<std::filesystem::path> error_file{};
    // Standard output is closed.
    bool closed_output = false;
    // The program runs as this user and group, which only root can arrange.
    std::optional<Owner> user{};
};

struct RunResult {
    int status = -1; // the exit status, or -1 when the program did not exit normally
    std::string output;
};

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& directory, const RunOptions& options = {});

// Starts the program with its standard output going to `options.output_file`, which must
// be set, and returns its process id at once; the caller must wait for it.
int start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& directory, const RunOptions& options);

// A new empty directory of its own.
std::filesystem::path make_scratch_directory();
std::filesystem::path make_scratch_directory_in(const std::filesystem::path& parent);
// One in `preferred` where that can have one, else, saying why, in TMPDIR.
std::filesystem::path make_scratch_directory_preferring(const std::filesystem::path& preferred);

void make_fifo(const std::filesystem::path& path);

Owner owner_of(const std::filesystem::path& path);
void change_owner(const std::filesystem::path& path, Owner owner);
bool running_as_root();
// The most files that a process may allow itself to have open.
std::uint64_t hard_open_file_limit();

// Runs `work` in a child process of its own and gives the status it exits with.
int in_child_process(const std::function<int()>& work);
// The same in a process group of its own, as a job that a shell with job control starts,
// which a stop from the terminal stops: each time it stops, `while_stopped` is called with
// the signal that stopped it, and the child is then continued.
int in_child_job(const std::function<int()>& work,
                 const std::function<void(int signal)>& while_stopped);

// Opens the file and closes it again at once, without waiting for the holder of a lease on
// it, whom the open still tells to give the file up.
void open_without_waiting(const std::filesystem::path& path, bool for_writing);

// Whether the C library can load the locale. An emulated big-endian one cannot load the
// host's locale files, which are little-endian.
bool can_load_locale(const std::string& name);

// The bytes of disk that the file takes, which for a sparse file are fewer than its size.
std::uint64_t allocated_bytes(const std::filesystem::path& path);

// Whether another process holds an exclusive lock on the file.
bool is_locked(const std::filesystem::path& path);

// An exclusive lock on a file, as another run would hold it, for as long as it lives.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& path);
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();

private:
    int fd_;
};

} // namespace fendix::test
