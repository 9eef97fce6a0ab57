// Everything fendix asks of the operating system. The units in src/ outside this folder see
// only this interface; another platform implements it without touching them. Beside the two
// systems' files (posix_*, win32_*), this folder holds what both of them build on: the
// directories' search (directory_search), the console output held until it is flushed
// (held_console) and the printable form of a name (printable_name).
#pragma once

#include "settings.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fendix::platform {

// The one name every conversion writes through. The search never yields it, so a
// leftover temporary file is never converted into itself.
inline constexpr std::string_view temporary_file_name = "fendix.$$$";

// The file whose lock keeps two runs from converting in one directory at once. Only a user
// who may create files in the directory can take it; it stands there while a run has the
// directory, and a hidden name is never found by a search.
inline constexpr std::string_view run_lock_file_name = ".fendix.lock";

// What tells one file from another on the disk, whatever its names.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileId&) const = default;
};

// What stops a step that no system call refused: fendix's own refusals, and what it found
// of other programs and runs.
enum class Refusal {
    None,
    ReadOnly,           // the found file may not be written
    InUse,              // another program has the found file open for writing
    ChangedMeanwhile,   // the found file is no longer exactly what was read
    DirectoryInUse,     // another run converts in the directory
    TemporaryNameInUse, // another run's temporary file, or a leftover that may not be removed
    NamesFixed,         // the directory's names may not be removed or renamed
    OwnerNotKept,       // the file system keeps an owner or group of its own
    Stopped,            // the user asked the run to stop
};

// Why a step failed: the system call and the error it gave, or a refusal.
struct Cause {
    std::string_view call{};
    int error = 0;
    Refusal refusal = Refusal::None;
    bool operator==(const Cause&) const = default;
};

// A step that was done, or the cause of its failure.
class [[nodiscard]] Step {
public:
    constexpr Step() = default;
    // A cause is a failed step, returned as it stands.
    // NOLINTNEXTLINE(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    constexpr Step(const Cause& cause) : cause_(cause), failed_(true) {}
    constexpr explicit operator bool() const { return !failed_; }
    [[nodiscard]] constexpr const Cause& cause() const { return cause_; }

private:
    Cause cause_{};
    bool failed_ = false;
};

// The system's own words for the error of a failed call, after the call's name; nothing
// for a refusal.
std::string system_words(const Cause& cause);

// One file's conversion: the temporary file, made first, and the found file that it is
// to replace. Its only ways out are commit() and destruction, which removes the temporary
// file unless commit() has put it in the found file's place.
class Replacement {
public:
    enum class Found { Opened, NotOpened, ReadOnly, InUse };

    struct Opening {
        Found found;
        // Why it was not opened.
        Cause cause{};
    };
    struct Count {
        // Nothing when reading failed.
        std::optional<std::size_t> bytes;
        Cause cause{};
    };

    virtual ~Replacement() = default;
    // Opens the found file for reading, once. InUse: another program has it open, so
    // replacing it could lose what that program writes.
    [[nodiscard]] virtual Opening open_found(std::string_view name) = 0;
    // The count of bytes read into the front of `into`, 0 at the end of the file, or
    // nothing when reading failed. Ends early once another program opens the file, which
    // commit() then refuses to replace.
    [[nodiscard]] virtual Count read(std::span<std::uint8_t> into) = 0;
    [[nodiscard]] virtual Step write(std::span<const std::uint8_t> bytes) = 0;
    // Gives the written bytes the found file's permissions, puts them on the disk and puts
    // them in the found file's place, so that its name always holds either the old or the
    // new bytes, never a mixture and never nothing. Refuses when the found file is no
    // longer exactly what was read: replaced, grown, cut or written to meanwhile.
    [[nodiscard]] virtual Step commit() = 0;
    // commit() in two halves, for a file that waits with others of its file system, which
    // Directory::make_durable() then puts on the disk together: seal() gives the written
    // bytes the found file's permissions, and put_in_place() does the rest once they are
    // durable.
    [[nodiscard]] virtual Step seal() = 0;
    [[nodiscard]] virtual Step put_in_place() = 0;
    // The found file, whatever its names, once open.
    [[nodiscard]] virtual FileId found_file() const = 0;
    // The temporary file, which is the converted file once put in place.
    [[nodiscard]] virtual FileId made_file() const = 0;
};

// A found file opened only to be read: no temporary file, no lock, no lease, nothing
// written, so that looking at a file changes nothing for anyone.
class Reading {
public:
    virtual ~Reading() = default;
    // As Replacement::read.
    [[nodiscard]] virtual std::optional<std::size_t> read(std::span<std::uint8_t> into) = 0;
};

// The position of a directory search and its current match.
class Search {
public:
    virtual ~Search() = default;
    // The bare name of the current match, as it stands on the disk.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Moves on to the next match; false when none is left.
    [[nodiscard]] virtual bool find_next() = 0;
};

// Whether a directory, or the listing of its names, could be had. Only a directory that
// is not there is no failure: a search there finds nothing, as a search on DOS did.
// NoRoom: the run had no descriptor left to open it with, which files waiting in a batch
// may be holding.
enum class Listing { Read, Missing, Unreadable, NoRoom };

// What an entry that an argument names exactly is, when the search never finds it.
enum class PassedOver {
    None,
    Directory,
    Link,
    Fifo,
    Device,
    Socket,
    Hidden,
    System,
    Temporary,
    OwnOutput, // the run's own standard output or error
    Other,
};

struct SearchStart {
    Listing listing;
    // Nothing when no name matches or the directory could not be read.
    std::unique_ptr<Search> search;
    // When the argument names exactly an entry that is never converted, what it is.
    PassedOver passed_over = PassedOver::None;
    // Why the directory could not be read.
    Cause cause{};
};

// A fresh temporary file, or why there is none.
struct Made {
    std::unique_ptr<Replacement> replacement;
    Cause cause{};
};

// The directory that a pattern names. Every name is resolved in it.
class Directory {
public:
    virtual ~Directory() = default;
    // Starts a search for the ordinary files that an argument's last component stands for:
    // the entry that it names exactly, if any, and otherwise the names that it matches as a
    // DOS wildcard pattern.
    [[nodiscard]] virtual SearchStart find_first(std::string_view given) = 0;
    // Makes a fresh temporary file, removing a leftover of an interrupted run first;
    // nothing when that cannot be done safely, for instance because another run is using
    // it.
    [[nodiscard]] virtual Made make_replacement(const Settings& settings) = 0;
    // Opens a found file by the rules of Replacement::open_found, to read it only; nothing
    // when it cannot be opened.
    [[nodiscard]] virtual std::unique_ptr<Reading> open_to_read(std::string_view name) = 0;
    // The file that a name stands for now, without opening it; nothing when it is not there.
    [[nodiscard]] virtual std::optional<FileId> file_id(std::string_view name) = 0;
    // How many sealed files may wait at once to be made durable together, here and in the
    // other directories of the file system that a batch goes on to, each of which takes the
    // room of one; 1 where each is best committed alone: where flushing costs nothing, or
    // where the file system cannot put a file in place with every check, as far as the
    // directory has shown so far. Asked once a batch: it counts what the run holds open.
    [[nodiscard]] virtual std::size_t batch_room() = 0;
    // Directories that give the same answer are on one file system, where one
    // make_durable() serves the files sealed in all of them.
    [[nodiscard]] virtual std::uint64_t file_system() const = 0;
    // Puts the bytes of every file sealed on this directory's file system on the disk,
    // whichever directory of it they wait in.
    [[nodiscard]] virtual Step make_durable() = 0;
    // Puts the names given here since on the disk.
    [[nodiscard]] virtual Step flush() = 0;
    // The directory itself, whatever path led to it.
    [[nodiscard]] virtual FileId identity() const = 0;

    // A run has a directory to itself while it converts there: two runs at once would each
    // give up the files that the other replaced meanwhile. Where a directory cannot be
    // locked (NFS), it is always this run's turn, and the temporary file's name keeps runs
    // apart as far as it can.
    enum class Turn { Taken, Busy };
    // Takes the directory for this run, unless another run has it now.
    [[nodiscard]] virtual Turn take_turn() = 0;
    // Waits until no other run has the directory, then takes it; false when a stop was
    // asked for meanwhile, which leaves it to the others.
    [[nodiscard]] virtual bool wait_for_turn() = 0;
    // Leaves the directory to other runs; none of this run's files may wait there still.
    // It is taken again by the next file there.
    virtual void end_turn() = 0;
};

struct DirectoryOpening {
    Listing listing;
    std::unique_ptr<Directory> directory;
    // Why it could not be opened.
    Cause cause{};
};

struct PatternParts {
    std::string_view directory;
    std::string_view name;
};

// Splits a command-line pattern into its directory part as written, with its last
// separator (empty when it names none), and its last component: a name or a wildcard
// pattern.
PatternParts split_pattern(std::string_view pattern);

// The current directory for an empty path.
DirectoryOpening open_directory(std::string_view path);

// Standard output, all of it in one encoding. On Linux that is code page 437 in a pipe or
// a file, with the names that are UTF-8 recoded into it, and on a terminal UTF-8 where it
// speaks it, else its locale's encoding; on Windows it is the OEM code page, names
// recoded. A control shows as "?" everywhere, so that a name cannot break its line.
// What is given is held until flush(), so that a status line leaves in as few writes as
// still show a name before its file is converted.
class Console {
public:
    virtual ~Console() = default;
    virtual void text(std::string_view cp437) = 0;
    // Returns how many columns the name takes on the screen, for the column after it.
    virtual std::size_t name(std::string_view bytes) = 0;
    virtual void flush() = 0;
    // Whether any output has been lost, as far as it has been flushed.
    [[nodiscard]] virtual bool failed() const = 0;
    // Writes "fendix: NAME: CAUSE" to standard error at once, after what standard output
    // holds, in the encoding that standard error wants.
    virtual void error_line(std::string_view name, std::string_view cp437_cause) = 0;
};

// What prepare_process() found of the process.
struct Process {
    // Standard output was closed when the process began; what is written there is not seen.
    bool output_closed = false;
};

// Called once, first, before anything else touches a file: makes the process safe to run.
// No file is opened in place of a closed standard stream; a reader that went away or a full
// disk show as failed writes, not as a sudden end; a stop request (a signal on POSIX, Ctrl-C
// or a closed console on Windows) waits for the run to leave its file as it was; and the run
// may hold open as many directories as the system allows.
Process prepare_process();

// A standard output that was closed counts as failed from the start. Its error_line()
// writes to standard error.
std::unique_ptr<Console> open_standard_output(const Process& process);

// The user's arguments, without the program's own name. Names are bytes as the system
// stores them; on Windows they are UTF-8, taken from the wide command line, so that a
// name outside the ANSI code page arrives whole.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Whether the user has asked the run to stop (Ctrl-C, kill, a terminal that went away).
// The file being converted is then left as it was.
[[nodiscard]] bool stop_requested();
// Whether a program that wants to write a file the run holds has been seen waiting for it
// since the last time this was asked.
[[nodiscard]] bool writer_waiting();
// Ends the process the way the request asked for, once the run has cleaned up: on POSIX
// by the same signal.
[[noreturn]] void end_as_stopped();

// The memory the system reports as available, in bytes.
std::uint64_t free_memory();

} // namespace fendix::platform
