// Runs at once: a run that finds a directory busy waits its turn and then converts as if it
// had been alone; runs over crossed directories never wait for each other; a stop ends a
// waiting run; and nobody who may only read the directory can make a run wait or fail.
// A run that waits for ever makes its test time out, which fails it.
#include "files.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "program_texts.hpp"
#include "sample_texts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string run_lock = ".fendix.lock";
// A plain user of the tests' own, who may read the directories but not write in them.
constexpr unsigned reader_id = 2003;

std::vector<std::string> file_names(const std::string& prefix, int count) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        names.push_back(prefix + std::to_string(100 + i) + ".TXT");
    }
    return names;
}

// What another run does while it has the directory: a write lock on the lock file.
class DirectoryHeldAsByAnotherRun {
public:
    explicit DirectoryHeldAsByAnotherRun(const fs::path& directory)
        : path_(directory / run_lock),
          fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IWUSR)) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        if (fd_ < 0 || ::fcntl(fd_, F_OFD_SETLK, &whole) != 0) {
            ADD_FAILURE() << "cannot hold " << path_;
        }
        struct stat status {};
        static_cast<void>(::fstat(fd_, &status));
        inode_ = status.st_ino;
    }
    DirectoryHeldAsByAnotherRun(const DirectoryHeldAsByAnotherRun&) = delete;
    DirectoryHeldAsByAnotherRun& operator=(const DirectoryHeldAsByAnotherRun&) = delete;
    ~DirectoryHeldAsByAnotherRun() { let_go(false); }

    // As a run that finishes lets go, removing the file first; or as one that is killed.
    void let_go(bool removing) {
        if (fd_ < 0) {
            return;
        }
        if (removing) {
            fs::remove(path_);
        }
        ::close(fd_);
        fd_ = -1;
    }

    // Whether a process waits for this lock, as the system's list of locks shows it.
    bool waited_for() const {
        std::ifstream locks("/proc/locks");
        // A line of a lock waited for begins "N: -> "; the device and inode are the sixth
        // field, as MAJOR:MINOR:INODE.
        for (std::string line; std::getline(locks, line);) {
            std::istringstream fields(line);
            std::string number;
            std::string arrow;
            std::string kind;
            std::string advisory;
            std::string access;
            std::string process;
            std::string file;
            fields >> number >> arrow >> kind >> advisory >> access >> process >> file;
            if (arrow == "->" && file.ends_with(':' + std::to_string(inode_))) {
                return true;
            }
        }
        return false;
    }

    // Not a measure of time: only a guard against a test that would hang.
    void until_waited_for() const {
        for (int tries = 0; tries < 10000 && !waited_for(); ++tries) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(waited_for()) << "the run never waited for the directory";
    }

private:
    fs::path path_;
    int fd_;
    ino_t inode_ = 0;
};

// A process of another user that holds a lock on the directory itself, as `flock -s DIR
// sleep 600` does, until it is killed.
class ReadersLockOnTheDirectory {
public:
    ReadersLockOnTheDirectory(const fs::path& directory, int kind) {
        int ready[2];
        if (::pipe(ready) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        process_ = ::fork();
        if (process_ == 0) {
            ::close(ready[0]);
            const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
            const bool locked = ::setgid(reader_id) == 0 && ::setuid(reader_id) == 0 && fd >= 0 &&
                                ::flock(fd, kind) == 0;
            const char answer = locked ? 'y' : 'n';
            static_cast<void>(::write(ready[1], &answer, 1));
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 'n';
        static_cast<void>(::read(ready[0], &answer, 1));
        ::close(ready[0]);
        held_ = answer == 'y';
    }
    ReadersLockOnTheDirectory(const ReadersLockOnTheDirectory&) = delete;
    ReadersLockOnTheDirectory& operator=(const ReadersLockOnTheDirectory&) = delete;
    ~ReadersLockOnTheDirectory() {
        if (process_ > 0) {
            ::kill(process_, SIGKILL);
            ::waitpid(process_, nullptr, 0);
        }
    }
    bool held() const { return held_; }

private:
    pid_t process_ = -1;
    bool held_ = false;
};

class Waiting : public ::testing::Test {
protected:
    ~Waiting() override { fs::remove_all(scratch); }

    fs::path make(const std::string& part, const std::vector<std::string>& names) const {
        fs::path at = scratch / part;
        fs::create_directories(at);
        for (const std::string& name : names) {
            write_file(at / name, seven_bit_line);
        }
        return at;
    }
    fs::path output(std::size_t run) const { return scratch / ("output" + std::to_string(run)); }

    // Starts every run at once, each with the options and its names, waits for them all,
    // and expects each to have written what a run alone writes, with status 0.
    void expect_each_as_if_alone(const std::vector<std::vector<std::string>>& runs,
                                 const std::vector<std::string>& options = {}) {
        std::vector<StartedRun> started;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            std::vector<std::string> args = options;
            args.insert(args.end(), runs[i].begin(), runs[i].end());
            started.emplace_back(FENDIX_PROGRAM, args, scratch, output(i));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            const Ending ending = started[i].wait();
            EXPECT_EQ(ending.status, 0);
            std::string alone = to_ibm_header;
            for (const std::string& name : runs[i]) {
                alone += status_line(name, ok);
            }
            EXPECT_EQ(read_file(output(i)), alone);
        }
    }

    const fs::path scratch = make_scratch_directory();
};

// Each file is named by one run only, as `ls | xargs -P4 -n5 fendix` and `make -j` give
// them: every file is converted once, and every run ends with status 0.
TEST_F(Waiting, RunsAtOnceInOneDirectoryEachConvertTheirFiles) {
    struct Row {
        const char* what;
        int runs;
        int files_each;
    };
    const Row rows[] = {
        {.what = "two runs", .runs = 2, .files_each = 20},
        {.what = "eight runs", .runs = 8, .files_each = 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<std::string> names = file_names("F", row.runs * row.files_each);
        make("d", names);
        std::vector<std::vector<std::string>> runs(static_cast<std::size_t>(row.runs));
        for (std::size_t i = 0; i < names.size(); ++i) {
            runs[i / static_cast<std::size_t>(row.files_each)].push_back("d/" + names[i]);
        }
        expect_each_as_if_alone(runs);
        for (const std::string& name : names) {
            EXPECT_EQ(read_file(scratch / "d" / name), ibm_line) << name;
        }
        EXPECT_EQ(sorted_names(scratch / "d"), names);
        fs::remove_all(scratch / "d");
    }
}

// Eight runs over the same files: each waits for the others and converts every file, which
// the first of them has converted already (so with --force, which lets a file that holds
// the target's letters be converted again); none finds anything changed under it.
TEST_F(Waiting, RunsAtOnceOverTheSameFilesEachConvertThemAll) {
    const std::vector<std::string> names = file_names("F", 40);
    make("d", names);
    std::vector<std::string> every;
    every.reserve(names.size());
    for (const std::string& name : names) {
        every.push_back("d/" + name);
    }
    expect_each_as_if_alone(std::vector<std::vector<std::string>>(8, every), {"--force"});
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(scratch / "d" / name), ibm_line) << name;
    }
    EXPECT_EQ(sorted_names(scratch / "d"), names);
}

// `fendix a/X b/Y` beside `fendix b/Y a/X`, round after round: a run waits only while it
// has no directory, so the two can never wait for each other.
TEST_F(Waiting, RunsOverCrossedDirectoriesNeverWaitForEachOther) {
    constexpr int rounds = 20;
    const std::vector<std::string> in_a = file_names("A", 2 * rounds);
    const std::vector<std::string> in_b = file_names("B", 2 * rounds);
    make("a", in_a);
    make("b", in_b);
    for (std::size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t first = 2 * round;
        expect_each_as_if_alone({{"a/" + in_a[first], "b/" + in_b[first]},
                                 {"b/" + in_b[first + 1], "a/" + in_a[first + 1]}});
    }
    for (const std::string& name : in_a) {
        EXPECT_EQ(read_file(scratch / "a" / name), ibm_line) << name;
    }
    for (const std::string& name : in_b) {
        EXPECT_EQ(read_file(scratch / "b" / name), ibm_line) << name;
    }
    EXPECT_EQ(sorted_names(scratch / "a"), in_a);
    EXPECT_EQ(sorted_names(scratch / "b"), in_b);
}

// The run waits, having touched nothing, until the other run lets go, whether that run
// finishes and removes its lock file or is killed and leaves it; then it converts as if it
// had been alone and leaves nothing.
TEST_F(Waiting, WaitingRunGoesOnOnceTheOtherLetsGo) {
    for (const bool removing : {true, false}) {
        SCOPED_TRACE(removing ? "the other run finishes" : "the other run is killed");
        const fs::path directory = make("d", {"A.TXT", "B.TXT"});
        DirectoryHeldAsByAnotherRun other(directory);
        StartedRun run(FENDIX_PROGRAM, {"d/*.TXT"}, scratch, output(0));
        other.until_waited_for();
        EXPECT_EQ(read_file(directory / "A.TXT"), seven_bit_line);
        EXPECT_EQ(read_file(output(0)), "");
        other.let_go(removing);
        EXPECT_EQ(run.wait().status, 0);
        EXPECT_EQ(read_file(output(0)),
                  to_ibm_header + status_line("d/A.TXT", ok) + status_line("d/B.TXT", ok));
        EXPECT_EQ(read_file(directory / "B.TXT"), ibm_line);
        EXPECT_EQ(sorted_names(directory), (std::vector<std::string>{"A.TXT", "B.TXT"}));
        fs::remove_all(directory);
    }
}

// Under -v one line on standard error says which directory the run waits for; standard
// output stays what a run alone writes, and without -v nothing goes to standard error.
TEST_F(Waiting, VerboseSaysWhichDirectoryTheRunWaitsFor) {
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "with -v" : "without -v");
        const fs::path directory = make("d", {"A.TXT"});
        const fs::path errors = scratch / "errors";
        std::vector<std::string> args{"d/A.TXT"};
        if (verbose) {
            args.insert(args.begin(), "-v");
        }
        DirectoryHeldAsByAnotherRun other(directory);
        StartedRun run(FENDIX_PROGRAM, args, scratch, output(0), errors);
        other.until_waited_for();
        other.let_go(true);
        EXPECT_EQ(run.wait().status, 0);
        EXPECT_EQ(read_file(output(0)), to_ibm_header + status_line("d/A.TXT", ok));
        EXPECT_EQ(read_file(errors), verbose ? cause_line("d/", waiting_for_another_run) : "");
        fs::remove_all(directory);
    }
}

// A run that has converted in one directory lets go of it before it waits for the next, so
// that the run it waits for can have the first; its lines come as they would alone.
TEST_F(Waiting, RunLetsGoOfItsDirectoryBeforeItWaits) {
    const fs::path a = make("a", {"A.TXT"});
    const fs::path b = make("b", {"B.TXT"});
    DirectoryHeldAsByAnotherRun other(b);
    StartedRun run(FENDIX_PROGRAM, {"a/A.TXT", "b/B.TXT"}, scratch, output(0));
    other.until_waited_for();
    EXPECT_EQ(read_file(a / "A.TXT"), ibm_line);
    EXPECT_EQ(sorted_names(a), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(read_file(b / "B.TXT"), seven_bit_line);
    other.let_go(true);
    EXPECT_EQ(run.wait().status, 0);
    EXPECT_EQ(read_file(output(0)),
              to_ibm_header + status_line("a/A.TXT", ok) + status_line("b/B.TXT", ok));
    EXPECT_EQ(read_file(b / "B.TXT"), ibm_line);
}

// A stop ends a waiting run as any other: by the signal, with nothing touched and nothing
// left, and the other run's lock file as it was.
TEST_F(Waiting, StopEndsAWaitingRun) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const fs::path directory = make("d", {"A.TXT"});
        DirectoryHeldAsByAnotherRun other(directory);
        StartedRun run(FENDIX_PROGRAM, {"d/A.TXT"}, scratch, output(0));
        other.until_waited_for();
        EXPECT_TRUE(run.signal_unless_ended(0us, signal));
        const Ending ending = run.wait();
        EXPECT_EQ(ending.signal, signal);
        EXPECT_EQ(read_file(output(0)), to_ibm_header);
        EXPECT_EQ(read_file(directory / "A.TXT"), seven_bit_line);
        EXPECT_EQ(sorted_names(directory), (std::vector<std::string>{run_lock, "A.TXT"}));
        other.let_go(true);
        fs::remove_all(directory);
    }
}

// Another user who may only read the directory locks it, shared as `flock -s` does or
// exclusive: runs there, root's and the directory owner's, convert as if nobody did.
TEST_F(Waiting, ReadersLockOnTheDirectoryChangesNothing) {
    if (!running_as_root()) {
        GTEST_SKIP() << "only root can run processes as other users";
    }
    constexpr Owner directory_owner{2001, 2001};
    struct Row {
        const char* what;
        int kind;
        std::optional<Owner> runs_as;
    };
    const Row rows[] = {
        {.what = "shared, root's run", .kind = LOCK_SH, .runs_as = std::nullopt},
        {.what = "exclusive, root's run", .kind = LOCK_EX, .runs_as = std::nullopt},
        {.what = "shared, the owner's run", .kind = LOCK_SH, .runs_as = directory_owner},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path directory = make("d", {"A.TXT", "B.TXT"});
        fs::permissions(scratch, fs::perms(0755));
        fs::permissions(directory, fs::perms(0755));
        change_owner(directory, directory_owner);
        for (const std::string name : {"A.TXT", "B.TXT"}) {
            change_owner(directory / name, directory_owner);
        }
        const ReadersLockOnTheDirectory reader(directory, row.kind);
        EXPECT_TRUE(reader.held());
        const RunResult result =
            run_program(FENDIX_PROGRAM, {"d/*.TXT"}, scratch, RunOptions{.user = row.runs_as});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output,
                  to_ibm_header + status_line("d/A.TXT", ok) + status_line("d/B.TXT", ok));
        EXPECT_EQ(read_file(directory / "B.TXT"), ibm_line);
        EXPECT_EQ(sorted_names(directory), (std::vector<std::string>{"A.TXT", "B.TXT"}));
        fs::remove_all(directory);
    }
}

} // namespace
} // namespace fendix::test
