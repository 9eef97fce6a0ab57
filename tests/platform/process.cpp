/*
 * Runs programs under chosen limits, locale, user and streams, and wraps system calls on files,
 * locks and child processes for the tests. Both run_program and start_program open a channel for
 * standard output and fork through fork_program, whose child prepares itself in start_child. From
 * there run_program drains the channel and reaps the child, while start_program hands back a
 * process id that is still to be reaped.
 */
#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fendix::test {

namespace {

// Reads errno, so it has to be called before anything else can overwrite the error of the failed
// call.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Channel {
    int read_end = -1;
    int write_end = -1;
};

Channel open_channel(const RunOptions& options) {
    Channel channel;
    if (options.terminal_locale) {
        if (::openpty(&channel.read_end, &channel.write_end, nullptr, nullptr, nullptr) != 0) {
            fail("openpty");
        }
        // Raw mode turns off output processing, so a newline that the program writes arrives as
        // one byte and not as a carriage return and a newline.
        termios raw{};
        ::tcgetattr(channel.write_end, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(channel.write_end, TCSANOW, &raw);
    } else if (options.output_file) {
        channel.write_end =
            ::open(options.output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (channel.write_end < 0) {
            fail("open " + options.output_file->string());
        }
    } else {
        int fds[2];
        if (::pipe(fds) != 0) {
            fail("pipe");
        }
        channel = {fds[0], fds[1]};
    }
    return channel;
}

// Runs in the forked child and does not return: a checked setup step that fails exits with 126, a
// program that cannot be executed with 127. The directory is changed first, so a relative program
// path or error file is resolved there, whereas the parent has opened the output file relative to
// its own directory.
[[noreturn]] void start_child(const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              const std::filesystem::path& directory, const RunOptions& options,
                              const Channel& channel) {
    if (::chdir(directory.c_str()) != 0) {
        ::_exit(126);
    }
    if (options.file_size_limit) {
        const rlimit limit{*options.file_size_limit, *options.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(126);
        }
    }
    // A run stopped by QUIT or XCPU ends by that signal, whose core file would be one more
    // file in the directory it converts.
    const rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_CORE, &no_core) != 0) {
        ::_exit(126);
    }
    if (options.open_file_limit) {
        const rlimit limit{*options.open_file_limit, *options.open_file_limit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            ::_exit(126);
        }
    }
    if (options.soft_open_file_limit) {
        // With a hard limit of 4096 and an option of 64 the pair is {64, 4096}, so the program
        // starts with 64 and may raise that to 4096.
        const rlimit limit{*options.soft_open_file_limit, hard_open_file_limit()};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            ::_exit(126);
        }
    }
    // The groups go first and the user last, since a process that has given up root may no longer
    // change its groups.
    if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->group) != 0 ||
                         ::setuid(options.user->user) != 0)) {
        ::_exit(126);
    }
    // An ignored signal stays ignored across execv, so this decides how the program starts;
    // SIG_DFL also undoes an ignore inherited from the tests.
    static_cast<void>(::signal(SIGXFSZ, options.file_size_signal_ignored ? SIG_IGN : SIG_DFL));
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        ::unsetenv(variable);
    }
    for (const std::string& setting :
         options.terminal_locale.value_or(std::vector<std::string>{"LC_ALL=C.UTF-8"})) {
        // "LANG=de_DE.UTF-8" is split at index 4 into LANG and de_DE.UTF-8; a later equals sign
        // would stay in the value.
        const std::size_t equals = setting.find('=');
        ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
    }
    if (options.error_file) {
        const int error = ::open(options.error_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (error < 0 || ::dup2(error, STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        ::close(error);
    }
    if (options.closed_output) {
        ::close(STDOUT_FILENO);
    } else {
        ::dup2(channel.write_end, STDOUT_FILENO);
    }
    if (channel.read_end >= 0) {
        ::close(channel.read_end);
    }
    ::close(channel.write_end);
    std::vector<char*> argv;
    const std::string name = program.string();
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(name.c_str(), argv.data());
    ::_exit(127);
}

std::string read_until_closed(int fd) {
    std::string output;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            output.append(chunk, static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return output; // end of a pipe, or EIO once a terminal's last writer is gone
        }
    }
}

// The parent closes its write end after the fork: while it held one, read_until_closed would wait
// for an end of the output that could not come.
pid_t fork_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& directory, const RunOptions& options,
                   const Channel& channel) {
    const pid_t child = ::fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        start_child(program, args, directory, options, channel);
    }
    ::close(channel.write_end);
    return child;
}

} // namespace

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& directory, const RunOptions& options) {
    const Channel channel = open_channel(options);
    const pid_t child = fork_program(program, args, directory, options, channel);
    RunResult result;
    // The output is drained before the wait, because a program that has filled the pipe blocks
    // until someone reads and would not exit if the parent waited first.
    if (channel.read_end >= 0) {
        result.output = read_until_closed(channel.read_end);
        ::close(channel.read_end);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int start_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                  const std::filesystem::path& directory, const RunOptions& options) {
    return fork_program(program, args, directory, options, open_channel(options));
}

std::filesystem::path make_scratch_directory() {
    return make_scratch_directory_in(std::filesystem::temp_directory_path());
}

namespace {

std::string scratch_template_in(const std::filesystem::path& parent) {
    return (parent / "fendix-test-XXXXXX").string();
}

} // namespace

std::filesystem::path make_scratch_directory_in(const std::filesystem::path& parent) {
    std::string path = scratch_template_in(parent);
    if (::mkdtemp(path.data()) == nullptr) {
        fail("mkdtemp in " + parent.string());
    }
    return path;
}

// Unlike in make_scratch_directory_in, a failed mkdtemp is no error here but leads to the
// temporary directory; only a failure there throws.
std::filesystem::path make_scratch_directory_preferring(const std::filesystem::path& preferred) {
    std::string path = scratch_template_in(preferred);
    if (::mkdtemp(path.data()) != nullptr) {
        return path;
    }
    std::cerr << "no directory can be made in " << preferred.string() << " ("
              << std::strerror(errno) << "); the test uses TMPDIR instead\n";
    return make_scratch_directory();
}

void make_fifo(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0644) != 0) {
        fail("mkfifo " + path.string());
    }
}

// For a symbolic link this gives the owner of the link itself, which is also what change_owner
// sets.
Owner owner_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        fail("lstat " + path.string());
    }
    return {status.st_uid, status.st_gid};
}

void change_owner(const std::filesystem::path& path, Owner owner) {
    if (::lchown(path.c_str(), owner.user, owner.group) != 0) {
        fail("lchown " + path.string());
    }
}

bool running_as_root() {
    return ::geteuid() == 0;
}

std::uint64_t hard_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        fail("getrlimit");
    }
    return limit.rlim_max;
}

int in_child_process(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child < 0) {
        fail("fork");
    }
    // The child leaves by _exit, so it neither runs the test program's exit handlers nor writes
    // out buffered output copied from the parent. Only the low eight bits of the result survive:
    // 256 would come back as 0.
    if (child == 0) {
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        fail("waitpid");
    }
    return WEXITSTATUS(status);
}

int in_child_job(const std::function<int()>& work,
                 const std::function<void(int signal)>& while_stopped) {
    const pid_t child = ::fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        // Its parent is in another group of the same session, so the group is not orphaned
        // and the kernel stops it.
        if (::setpgid(0, 0) != 0) {
            ::_exit(126);
        }
        ::_exit(work());
    }
    for (;;) {
        int status = 0;
        // WUNTRACED makes waitpid return for a stop as well as for an end. A child stopped by
        // SIGTSTP thus leads to while_stopped(SIGTSTP), called while it is still stopped, then to
        // SIGCONT and another wait, until it exits.
        if (::waitpid(child, &status, WUNTRACED) != child) {
            fail("waitpid");
        }
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        if (!WIFSTOPPED(status)) {
            fail("the child ended by a signal");
        }
        while_stopped(WSTOPSIG(status));
        if (::kill(child, SIGCONT) != 0) {
            fail("kill");
        }
    }
}

void open_without_waiting(const std::filesystem::path& path, bool for_writing) {
    // With O_NONBLOCK an open that conflicts with a lease fails with EWOULDBLOCK instead of
    // waiting for the holder, so that error is an expected outcome below.
    const int fd = ::open(path.c_str(), (for_writing ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EWOULDBLOCK) {
        fail("open " + path.string());
    }
}

bool can_load_locale(const std::string& name) {
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), nullptr);
    if (locale == nullptr) {
        return false;
    }
    ::freelocale(locale);
    return true;
}

std::uint64_t allocated_bytes(const std::filesystem::path& path) {
    // st_blocks counts units of 512 bytes, whatever the file system's block size.
    constexpr std::uint64_t block_unit = 512;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        fail("stat " + path.string());
    }
    // A file with 8 units allocated gives 4096, whatever its st_size.
    return static_cast<std::uint64_t>(status.st_blocks) * block_unit;
}

bool is_locked(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        fail("open " + path.string());
    }
    // The lock is only tried, never waited for. It belongs to the opened file and not to the
    // process, so a HeldLock in this same process counts as held too. If the attempt succeeds,
    // closing the descriptor gives the lock up again.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

HeldLock::HeldLock(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        fail("lock " + path.string());
    }
}

HeldLock::~HeldLock() {
    ::close(fd_);
}

} // namespace fendix::test
