#include "driver.hpp"

#include "batch.hpp"
#include "convert.hpp"
#include "dos_names.hpp"
#include "report.hpp"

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

constexpr std::string_view usage_text =
    "\nFENDIX v1.0 - Utility zur Wandlung IBM/7Bit-Umlaute. (von den fendix-Entwicklern)\n"
    "Benutzung:\n"
    "\nfendix text.txt     Umlaute 7Bit -> IBM in Datei 'text.txt' wandeln\n"
    "fendix -d text.txt     \"    IBM -> 7Bit \"    \"        \"        \"\n"
    "\nDie Verwendung von Ersatzzeichen (*.txt usw) ist erlaubt.\n\n";

// What --help adds to the DOS text: the options, the command line as it is read and what a
// script needs, in German like every other text, its letters in code page 437. Double quotes, as
// they keep a pattern whole both in a Unix shell and in cmd.exe.
constexpr std::string_view help_text =
    "Aufruf: fendix [OPTION]... [--] MUSTER...\n"
    "\n"
    "  -d, --to-7bit  IBM-Umlaute in 7Bit-Umlaute wandeln (--from=437 --to=7bit)\n"
    "      --from=KOD die Kodierung der Dateien: 7bit (Vorgabe), 437 oder utf8\n"
    "      --to=KOD   die Kodierung, in die sie gewandelt werden: 437 (Vorgabe),\n"
    "                 7bit oder utf8; auch iconvs Namen: DIN_66003, ISO646-DE,\n"
    "                 CP437, IBM437, UTF-8\n"
    "  -f, --force    auch wandeln, was die andere Richtung nicht zur\x81"
    "ckbringt\n"
    "                 (schon Umlaute des Ziels in der Datei), und UTF-8-Text\n"
    "  -i, --info     je Datei zeigen, was sie enth\x84lt und was fendix und\n"
    "                 fendix -d mit ihr t\x84ten, ohne etwas anzutasten\n"
    "  -k, --keep-date  Datum und Uhrzeit der Datei behalten\n"
    "  -v, --verbose  zu jedem Fehler die Ursache auf der Standardfehlerausgabe\n"
    "      --help     diese Hilfe zeigen\n"
    "      --version  Version und Lizenz zeigen\n"
    "\n"
    "Optionen gelten, wo immer sie vor \"--\" stehen; kurze lassen sich\n"
    "zusammenfassen (-dv). Ein MUSTER nennt eine Datei oder ist ein DOS-Muster\n"
    "mit * und ?, auch mit Verzeichnisteil. In Anf\x81hrungszeichen (\"*.TXT\")\n"
    "sucht fendix die Dateien selbst, ohne auf Gro\xE1- und Kleinschreibung zu\n"
    "achten; ohne sie setzt die Shell die Namen ein. Eine Datei, deren Name mit\n"
    "- beginnt, hei\xE1t ./-x oder steht nach --. Nennt ein Argument nichts, so\n"
    "endet der Lauf, bevor eine Datei angetastet ist.\n"
    "\n"
    "Ohne -f macht fendix -d Byte f\x81r Byte r\x81"
    "ckg\x84ngig, was fendix tat, und\n"
    "fendix, was fendix -d tat.\n"
    "\n"
    "Exit-Status:\n"
    "  0  alle passenden Dateien gewandelt, oder keine gefunden\n"
    "  1  Datei abgelehnt (Programm, UTF-8-Text, Umlaute des Ziels, nicht\n"
    "     wandelbarer Text), etwas nicht lesbar, oder ein Argument nennt nichts\n"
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

constexpr std::string_view seven_bit_to_utf8_header =
    "7Bit-Umlaute in UTF-8-Umlaute wandeln ({|}[\\]~ --> \x84\x94\x81\x8E\x99\x9A\xE1).\n\n";
constexpr std::string_view ibm_to_utf8_header = "IBM-Zeichen in UTF-8-Zeichen wandeln "
                                                "(\x84\x94\x81\x8E\x99\x9A\xE1... --> "
                                                "\x84\x94\x81\x8E\x99\x9A\xE1...).\n\n";
constexpr std::string_view utf8_to_ibm_header = "UTF-8-Zeichen in IBM-Zeichen wandeln "
                                                "(\x84\x94\x81\x8E\x99\x9A\xE1... --> "
                                                "\x84\x94\x81\x8E\x99\x9A\xE1...).\n\n";
constexpr std::string_view utf8_to_seven_bit_header =
    "UTF-8-Umlaute in 7Bit-Umlaute wandeln (\x84\x94\x81\x8E\x99\x9A\xE1 --> {|}[\\]~).\n\n";

// The lines of the arguments that name nothing, before the run ends unbegun.
constexpr std::string_view not_found = " Nicht gefunden.\n";
constexpr std::string_view directory_not_found = " Verzeichnis nicht gefunden.\n";
constexpr std::string_view run_ended = "Abbruch\n";
// What -v adds for them on standard error.
constexpr std::string_view no_such_entry = "Kein Eintrag dieses Namens, auch nicht als Muster";
constexpr std::string_view no_such_directory = "Kein Verzeichnis dieses Namens";
constexpr std::string_view waiting_for_another_run =
    "Wartet, bis ein anderer Lauf von fendix das Verzeichnis freigibt";

constexpr std::string_view passed_over_line(platform::PassedOver passed_over) {
    switch (passed_over) {
    case platform::PassedOver::Directory:
        return " \x9A"
               "bergangen (Verzeichnis).\n";
    case platform::PassedOver::Link:
        return " \x9A"
               "bergangen (symbolischer Link).\n";
    case platform::PassedOver::Fifo:
        return " \x9A"
               "bergangen (FIFO).\n";
    case platform::PassedOver::Device:
        return " \x9A"
               "bergangen (Ger\x84tedatei).\n";
    case platform::PassedOver::Socket:
        return " \x9A"
               "bergangen (Socket).\n";
    case platform::PassedOver::Hidden:
        return " \x9A"
               "bergangen (versteckt).\n";
    case platform::PassedOver::System:
        return " \x9A"
               "bergangen (Systemdatei).\n";
    case platform::PassedOver::Temporary:
        return " \x9A"
               "bergangen (tempor\x84re Datei von fendix).\n";
    case platform::PassedOver::OwnOutput:
        return " \x9A"
               "bergangen (eigene Ausgabe).\n";
    case platform::PassedOver::None:
    case platform::PassedOver::Other:
        break;
    }
    return " \x9A"
           "bergangen (keine gew\x94hnliche Datei).\n";
}

constexpr std::string_view header_of(Direction direction) {
    switch (direction) {
    case Direction::SevenBitToIbm:
        return seven_bit_to_ibm_header;
    case Direction::IbmToSevenBit:
        return ibm_to_seven_bit_header;
    case Direction::SevenBitToUtf8:
        return seven_bit_to_utf8_header;
    case Direction::IbmToUtf8:
        return ibm_to_utf8_header;
    case Direction::Utf8ToIbm:
        return utf8_to_ibm_header;
    case Direction::Utf8ToSevenBit:
        break;
    }
    return utf8_to_seven_bit_header;
}

void show_usage(const std::optional<Mistake>& mistake, platform::Console& console) {
    if (mistake) {
        console.text(mistake->text);
        console.name(mistake->named);
        console.text("\n");
    }
    console.text(usage_text);
}

// A directory that cannot be read ends the run as a file that cannot be read does, so that
// a run that looked at nothing never reports success. The files waiting before it come
// first, as their lines do.
template <typename Run>
int report_unreadable_directory(Run& batch, std::string_view directory_part,
                                const platform::Cause& cause, platform::Console& console) {
    const int status = batch.finish();
    if (status != status_done) {
        return status;
    }
    const std::string_view shown = directory_part.empty() ? std::string_view{"."} : directory_part;
    return write_status_line({Outcome::ReadFailed, cause}, shown, shown, batch.settings(), console);
}

// The line of an entry named exactly that is never converted comes in its place among the
// others, after the lines of the files that wait.
template <typename Run>
int report_passed_over(Run& batch, std::string_view directory_part, std::string_view name,
                       platform::PassedOver passed_over, platform::Console& console) {
    const int status = batch.finish();
    if (status != status_done) {
        return status;
    }
    print_name_column(console, directory_part, name);
    console.text(passed_over_line(passed_over));
    return status_done;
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
    int take_turn(platform::Directory& directory, std::string_view directory_part, Batch& batch,
                  platform::Console& console) {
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
            if (batch.settings().verbose) {
                console.error_line(directory_part.empty() ? "." : directory_part,
                                   waiting_for_another_run);
            }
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

    std::vector<std::unique_ptr<platform::Directory>> opened_;
    std::map<std::string_view, platform::Directory*> by_part_;
    // The directories whose turn the run has.
    std::vector<platform::Directory*> held_;
};

// One argument, looked up before any file is converted: its directory, when there is one,
// and what the search there found.
struct LookedUp {
    std::string_view directory_part;
    std::string_view name;
    platform::Directory* directory = nullptr;
    platform::SearchStart start{platform::Listing::Missing, nullptr};
};

// Why an argument is no failure, or the line that says why it is one.
enum class Finding { Found, NothingToDo, Missing, DirectoryMissing };

Finding finding_of(const Pattern& pattern, const LookedUp& looked_up) {
    if (looked_up.start.search || looked_up.start.passed_over != platform::PassedOver::None) {
        return Finding::Found;
    }
    if (!pattern.names_something) {
        return Finding::NothingToDo;
    }
    if (looked_up.directory == nullptr || looked_up.start.listing == platform::Listing::Missing) {
        return Finding::DirectoryMissing;
    }
    // A wildcard pattern that matches nothing in a directory that is there has nothing to do.
    return has_wildcards(looked_up.name) ? Finding::NothingToDo : Finding::Missing;
}

// Looks the argument up; the status with which the run must end when its directory cannot
// be read, or status_done.
template <typename Run>
int look_up(std::string_view given, LookedUp& looked_up, Run& batch, OpenDirectories& opened,
            platform::Console& console) {
    const auto [directory_part, name] = platform::split_pattern(given);
    looked_up.directory_part = directory_part;
    looked_up.name = name;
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
            return report_unreadable_directory(batch, directory_part, opening.cause, console);
        }
        directory = opened.keep(directory_part, std::move(opening.directory));
    }
    looked_up.directory = *directory;
    if (looked_up.directory == nullptr) {
        return status_done;
    }
    // A directory part alone names its directory.
    if (name.empty() && !directory_part.empty()) {
        looked_up.start = {platform::Listing::Read, nullptr, platform::PassedOver::Directory};
        return status_done;
    }
    looked_up.start = looked_up.directory->find_first(name);
    if (looked_up.start.listing == platform::Listing::Unreadable) {
        return report_unreadable_directory(batch, directory_part, looked_up.start.cause, console);
    }
    return status_done;
}

// Every argument is looked up before the first file is touched, so that a name mistyped
// among others converts none of them. Each that names nothing gets its line.
template <typename Run>
int look_up_all(std::span<const Pattern> patterns, std::vector<LookedUp>& looked_up, Run& batch,
                OpenDirectories& opened, platform::Console& console) {
    bool missing = false;
    for (const Pattern& pattern : patterns) {
        LookedUp& found = looked_up.emplace_back();
        if (const int status = look_up(pattern.given, found, batch, opened, console);
            status != status_done) {
            return status;
        }
        const Finding finding = finding_of(pattern, found);
        if (finding == Finding::Missing || finding == Finding::DirectoryMissing) {
            const bool name_missing = finding == Finding::Missing;
            print_name_column(console, "", pattern.given);
            console.text(name_missing ? not_found : directory_not_found);
            if (batch.settings().verbose) {
                console.error_line(pattern.given, name_missing ? no_such_entry : no_such_directory);
            }
            missing = true;
        }
    }
    if (missing) {
        console.text(run_ended);
        return status_refused;
    }
    return status_done;
}

// A conversion takes its turn in each directory where it finds files; a report only
// reads, and needs none.
int take_turn(OpenDirectories& opened, const LookedUp& found, Batch& batch,
              platform::Console& console) {
    if (!found.start.search) {
        return status_done;
    }
    return opened.take_turn(*found.directory, found.directory_part, batch, console);
}

int take_turn(OpenDirectories& /*opened*/, const LookedUp& /*found*/, Report& /*report*/,
              platform::Console& /*console*/) {
    return status_done;
}

// Every file of a search already started, by `given` in `directory_part`, through `run`.
template <typename Run>
int take_found(Run& batch, platform::Directory& directory, std::string_view directory_part,
               std::string_view given, platform::SearchStart start, platform::Console& console) {
    if (start.listing == platform::Listing::Unreadable) {
        return report_unreadable_directory(batch, directory_part, start.cause, console);
    }
    if (start.passed_over != platform::PassedOver::None) {
        return report_passed_over(batch, directory_part, given, start.passed_over, console);
    }
    const auto& search = start.search;
    if (!search) {
        return status_done;
    }
    const std::string first_name{search->name()};
    for (bool found = true; found;) {
        // A conversion converts the file through the batch, a report reads it.
        const int status = batch.take(directory, directory_part, search->name());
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

// Every argument looked up first, then every file found, through `run`.
template <typename Run>
int take_all(const Command& command, Run& run, platform::Console& console) {
    // The directories outlive the files that wait in them.
    OpenDirectories opened;
    std::vector<LookedUp> looked_up;
    looked_up.reserve(command.patterns.size());
    if (const int status = look_up_all(command.patterns, looked_up, run, opened, console);
        status != status_done) {
        return status;
    }
    for (LookedUp& found : looked_up) {
        if (found.directory == nullptr) {
            continue;
        }
        if (const int status = take_turn(opened, found, run, console); status != status_done) {
            return status;
        }
        const int status = take_found(run, *found.directory, found.directory_part, found.name,
                                      std::move(found.start), console);
        if (status != status_done) {
            return status;
        }
    }
    return run.finish();
}

// The same files as a conversion, by the same rules, each read and shown on its line.
int report_all(const Command& command, platform::Console& console) {
    Report report(command.settings, console);
    report.show_header();
    const int status = take_all(command, report, console);
    const int finished = report.finish();
    return status != status_done ? status : finished;
}

int carry_out(Command command, platform::Console& console) {
    switch (command.request) {
    case Request::Usage:
        show_usage(command.mistake, console);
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
    if (command.settings.info) {
        return report_all(command, console);
    }
    command.settings.buffer_size = stream_buffer_size();
    console.text(header_of(command.settings.direction));
    // Each pattern is searched on its own; a file that two of them name is converted once,
    // as the batch passes over what it has converted.
    Batch batch(command.settings, console);
    return take_all(command, batch, console);
}

} // namespace

int convert_matches(Batch& batch, platform::Directory& directory, std::string_view directory_part,
                    std::string_view given, platform::Console& console) {
    return take_found(batch, directory, directory_part, given, directory.find_first(given),
                      console);
}

int run(std::span<const std::string_view> args, platform::Console& console) {
    const int status = carry_out(parse_command_line(args), console);
    console.flush();
    // What was asked for has been written, unless standard output was lost on the way.
    return status == status_done && console.failed() ? status_not_writable : status;
}

} // namespace fendix
