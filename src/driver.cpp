#include "driver.hpp"

#include "convert.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef FENDIX_VERSION
#error "FENDIX_VERSION comes from the build, from the project's one version number"
#endif

namespace fendix {

namespace {

// A switch is any piece of these, so "-h", "H", "h-" and even "" all ask for help.
constexpr std::string_view help_switches = "-h-H";
constexpr std::string_view direction_switches = "-d-D";
// Asked for by name, as GNU tools are, and only alone, so that any other command line
// keeps the meaning it had on DOS.
constexpr std::string_view help_option = "--help";
constexpr std::string_view version_option = "--version";

constexpr std::string_view usage_text =
    "\nFENDIX v1.0 - Utility zur Wandlung IBM/7Bit-Umlaute. (von den fendix-Entwicklern)\n"
    "Benutzung:\n"
    "\nfendix text.txt     Umlaute 7Bit -> IBM in Datei 'text.txt' wandeln\n"
    "fendix -d text.txt     \"    IBM -> 7Bit \"    \"        \"        \"\n"
    "\nDie Verwendung von Ersatzzeichen (*.txt usw) ist erlaubt.\n\n";

// What --help adds to the DOS text: the command line as it is read today and what a script
// needs, in German like every other text, its letters in code page 437. Double quotes, as
// they keep a pattern whole both in a Unix shell and in cmd.exe.
constexpr std::string_view help_text =
    "Aufruf: fendix [-d] MUSTER...\n"
    "\n"
    "  -d         IBM-Umlaute in 7Bit-Umlaute wandeln\n"
    "  --help     diese Hilfe zeigen (nur als einziges Argument)\n"
    "  --version  Version und Lizenz zeigen (nur als einziges Argument)\n"
    "\n"
    "Ein MUSTER nennt eine Datei oder ist ein DOS-Muster mit * und ?, auch mit\n"
    "Verzeichnisteil. In Anf\x81hrungszeichen (\"*.TXT\") sucht fendix die Dateien\n"
    "selbst, ohne auf Gro\xE1- und Kleinschreibung zu achten; ohne sie setzt die\n"
    "Shell die Namen ein.\n"
    "\n"
    "Exit-Status:\n"
    "  0  alle passenden Dateien gewandelt, oder keine gefunden\n"
    "  1  Programmdatei oder UTF-8-Text abgelehnt, oder etwas nicht lesbar\n"
    "  2  Hilfetext ungefragt gezeigt, nichts angetastet\n"
    "  3  Datei nicht schreib- oder ersetzbar, oder Ausgabe verloren\n"
    "\n"
    "Ausf\x81hrlich: man fendix\n";

constexpr std::string_view version_text = "fendix " FENDIX_VERSION "\n"
                                          "Copyright (c) 2026 the fendix developers\n"
                                          "MIT License\n";

constexpr std::string_view seven_bit_to_ibm_header =
    "7Bit-Umlaute in IBM-Umlaute wandeln ({|}[\\]~ --> \x84\x94\x81\x8E\x99\x9A\xE1).\n\n";
constexpr std::string_view ibm_to_seven_bit_header =
    "IBM-Umlaute in 7Bit-Umlaute wandeln (\x84\x94\x81\x8E\x99\x9A\xE1 --> {|}[\\]~).\n\n";

constexpr Command asking_for(Request request) {
    return {.request = request, .direction = Direction::SevenBitToIbm, .patterns = {}};
}

bool is_switch(std::string_view arg, std::string_view switches) {
    return switches.find(arg) != std::string_view::npos;
}

// A directory that cannot be read ends the run as a file that cannot be read does, so that
// a run that looked at nothing never reports success. The files waiting before it come
// first, as their lines do.
int report_unreadable_directory(Batch& batch, std::string_view directory_part,
                                platform::Console& console) {
    const int status = batch.finish();
    if (status != status_done) {
        return status;
    }
    const std::string_view shown = directory_part.empty() ? std::string_view{"."} : directory_part;
    print_name_column(console, "", shown);
    return report_read_failure(shown, console);
}

// Every directory that the run has opened, by its directory part as written, kept for the
// whole run: a directory part named again is the directory first opened, never looked up
// again by its path, which someone may have pointed elsewhere meanwhile. The names that a
// shell or find hands over mostly share their directory, which is then opened and read
// once. A directory that was not there stays not there for the run.
// Two directory parts that lead to one directory share it, and with it the files that wait
// there and its lock against other runs.
class OpenDirectories {
public:
    // Nothing for a part not yet opened; a null directory for one that is not there.
    std::optional<platform::Directory*> find(std::string_view part) const {
        const auto known = by_part_.find(part);
        return known == by_part_.end() ? std::nullopt : std::optional{known->second};
    }
    platform::Directory* keep(std::string_view part,
                              std::unique_ptr<platform::Directory> directory) {
        platform::Directory* kept = directory.get();
        if (directory) {
            const auto same = std::find_if(opened_.begin(), opened_.end(), [&](const auto& open) {
                return open->identity() == directory->identity();
            });
            if (same == opened_.end()) {
                opened_.push_back(std::move(directory));
            } else {
                kept = same->get();
            }
        }
        by_part_.emplace(part, kept);
        return kept;
    }

    // A run converts in a directory only in its turn there, and waits for a directory that
    // another run has only while it has none: its waiting files are put in place first and
    // every directory it has is left to the others, so that no two runs can ever wait for
    // each other. Files of several directories wait together, so the run keeps every
    // directory it has taken while files wait; going on to another once none waits, it
    // leaves them all. A later argument that returns to one takes it again.
    int take_turn(platform::Directory& directory, std::string_view directory_part, Batch& batch) {
        // Mostly the directory of the last argument.
        if (std::find(held_.rbegin(), held_.rend(), &directory) != held_.rend()) {
            return status_done;
        }
        if (!batch.holds_files()) {
            leave_all();
        }
        if (directory.take_turn() == platform::Directory::Turn::Busy) {
            if (const int status = batch.finish(); status != status_done) {
                return status;
            }
            leave_all();
            announce_waiting(directory_part);
            if (!directory.wait_for_turn()) {
                return status_stopped;
            }
        }
        held_.push_back(&directory);
        return status_done;
    }

private:
    void leave_all() {
        for (platform::Directory* held : held_) {
            held->end_turn();
        }
        held_.clear();
    }

    // Where the run says, under -v, which directory it waits for.
    static void announce_waiting(std::string_view /*directory_part*/) {}

    std::vector<std::unique_ptr<platform::Directory>> opened_;
    std::map<std::string_view, platform::Directory*> by_part_;
    // The directories whose turn the run has.
    std::vector<platform::Directory*> held_;
};

// A directory that is not there is a search that finds nothing.
int convert_pattern(std::string_view pattern, Batch& batch, OpenDirectories& opened,
                    platform::Console& console) {
    const auto [directory_part, name] = platform::split_pattern(pattern);
    std::optional<platform::Directory*> directory = opened.find(directory_part);
    if (!directory) {
        platform::DirectoryOpening opening = platform::open_directory(directory_part);
        // The descriptors that the waiting files hold may be what the directory lacks.
        if (opening.listing == platform::Listing::NoRoom) {
            if (const int status = batch.finish(); status != status_done) {
                return status;
            }
            opening = platform::open_directory(directory_part);
        }
        if (opening.listing == platform::Listing::Unreadable ||
            opening.listing == platform::Listing::NoRoom) {
            return report_unreadable_directory(batch, directory_part, console);
        }
        directory = opened.keep(directory_part, std::move(opening.directory));
    }
    if (*directory == nullptr) {
        return status_done;
    }
    if (const int status = opened.take_turn(**directory, directory_part, batch);
        status != status_done) {
        return status;
    }
    return convert_matches(batch, **directory, directory_part, name, console);
}

int carry_out(const Command& command, platform::Console& console) {
    switch (command.request) {
    case Request::Usage:
        console.text(usage_text);
        return status_usage;
    case Request::Help:
        console.text(usage_text);
        console.text(help_text);
        return status_done;
    case Request::Version:
        console.text(version_text);
        return status_done;
    case Request::Convert:
        break;
    }
    const std::uint16_t buffer_size = stream_buffer_size();
    console.text(command.direction == Direction::SevenBitToIbm ? seven_bit_to_ibm_header
                                                               : ibm_to_seven_bit_header);
    // Each pattern is searched on its own, so a file that two of them name is converted
    // twice, which changes nothing the second time. The directories outlive the files
    // that wait in them.
    OpenDirectories opened;
    Batch batch(command.direction, buffer_size, console);
    for (const std::string_view pattern : command.patterns) {
        const int status = convert_pattern(pattern, batch, opened, console);
        if (status != status_done) {
            return status;
        }
    }
    return batch.finish();
}

} // namespace

Command parse_command_line(std::span<const std::string_view> args) {
    if (args.empty() || is_switch(args[0], help_switches)) {
        return asking_for(Request::Usage);
    }
    if (args.size() == 1 && args[0] == help_option) {
        return asking_for(Request::Help);
    }
    if (args.size() == 1 && args[0] == version_option) {
        return asking_for(Request::Version);
    }
    // The switch is only ever the first argument, and never the only one: "-d" alone is
    // a pattern. Every further argument is a pattern, as a shell's expansion gives them.
    if (args.size() >= 2 && is_switch(args[0], direction_switches)) {
        return {.request = Request::Convert,
                .direction = Direction::IbmToSevenBit,
                .patterns = args.subspan(1)};
    }
    return {.request = Request::Convert, .direction = Direction::SevenBitToIbm, .patterns = args};
}

int convert_matches(Batch& batch, platform::Directory& directory, std::string_view directory_part,
                    std::string_view given, platform::Console& console) {
    const platform::SearchStart start = directory.find_first(given);
    if (start.listing != platform::Listing::Read) {
        return report_unreadable_directory(batch, directory_part, console);
    }
    const auto& search = start.search;
    if (!search) {
        return status_done;
    }
    const std::string first_name{search->name()};
    for (bool found = true; found;) {
        const int status = batch.convert(directory, directory_part, search->name());
        if (status != status_done) {
            return status;
        }
        // The files waiting are dropped, the first of them ending the run's last line.
        if (platform::stop_requested()) {
            const int dropped = batch.finish();
            return dropped != status_done ? dropped : status_stopped;
        }
        found = search->find_next();
        // The converted first file is a new directory entry, which a search that walks
        // the directory as it changes can meet again.
        // cppcheck-suppress knownConditionTrueFalse ; name() is the search's new position
        if (found && search->name() == first_name) {
            found = search->find_next();
        }
    }
    return status_done;
}

int run(std::span<const std::string_view> args, platform::Console& console) {
    const int status = carry_out(parse_command_line(args), console);
    console.flush();
    // What was asked for has been written, unless standard output was lost on the way.
    return status == status_done && console.failed() ? status_not_writable : status;
}

} // namespace fendix
