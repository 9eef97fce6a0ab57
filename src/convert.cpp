#include "convert.hpp"

#include "platform/dos_wildcard.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fendix {

namespace {

constexpr std::uint64_t memory_kept_free = 2000;
constexpr std::uint16_t largest_buffer = 32767;
constexpr std::size_t name_column = 12;

// Compared with the upper-cased extension, so that "prog.exe" is refused like "PROG.EXE".
constexpr std::array<std::string_view, 2> program_file_extensions{"COM", "EXE"};

// What the programs of Linux begin with, whatever their names: an ELF header (0x7F, then
// "ELF"), or "#!" for a script that names its interpreter. Converting either would break it.
constexpr std::array<std::string_view, 2> program_signatures{"\177ELF", "#!"};
constexpr std::size_t longest_signature =
    std::ranges::max(program_signatures, {}, &std::string_view::size).size();

// An 8.3 name has one dot, so ".COM" or ".EXE" in it is its extension. A long name may
// hold more dots, and only its last one starts the extension: "brief.an.commerzbank.txt"
// and "my.exe.txt" are texts.
bool is_program_file(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string extension = platform::upper_case(name.substr(dot + 1));
    return std::find(program_file_extensions.begin(), program_file_extensions.end(), extension) !=
           program_file_extensions.end();
}

bool begins_as_program(std::span<const std::uint8_t> first_bytes) {
    const std::string_view start(reinterpret_cast<const char*>(first_bytes.data()),
                                 first_bytes.size());
    return std::any_of(program_signatures.begin(), program_signatures.end(),
                       [&](std::string_view signature) { return start.starts_with(signature); });
}

constexpr Ending stopped{Outcome::Stopped, {.refusal = platform::Refusal::Stopped}};

// A refusal, as a German sentence in code page 437.
constexpr std::string_view refusal_words(platform::Refusal refusal) {
    switch (refusal) {
    case platform::Refusal::ReadOnly:
        return "Die Datei ist schreibgesch\x81tzt";
    case platform::Refusal::InUse:
        return "Ein anderes Programm hat die Datei zum Schreiben offen";
    case platform::Refusal::ChangedMeanwhile:
        return "Die Datei wurde w\x84hrend der Wandlung ver\x84ndert";
    case platform::Refusal::DirectoryInUse:
        return "Ein anderer Lauf von fendix arbeitet in diesem Verzeichnis";
    case platform::Refusal::TemporaryNameInUse:
        return "fendix.$$$ geh\x94rt einem anderen Lauf oder l\x84sst sich nicht entfernen";
    case platform::Refusal::NamesFixed:
        return "In diesem Verzeichnis lassen sich Namen weder entfernen noch umbenennen";
    case platform::Refusal::OwnerNotKept:
        return "Besitzer und Gruppe der Datei lassen sich nicht behalten";
    case platform::Refusal::Stopped:
        return "Auf Wunsch abgebrochen";
    case platform::Refusal::None:
        break;
    }
    return "Ursache unbekannt";
}

// Copies the whole file through one buffer. Whether the file is UTF-8 text is known only at
// its end, so the copy looks at every buffer before translating it, and a UTF-8 text never
// gets past the copy to be committed. A program is known by its first buffer, before
// anything is written.
Ending copy_translated(platform::Replacement& replacement, const Settings& settings,
                       std::uint64_t& bytes) {
    // Never smaller than the longest signature, which a file of that length or more then
    // has whole in its first buffer, since a read that gives less has reached the end of
    // the file; the bytes written are the same whatever the size. Left uninitialised:
    // every byte is read into before it is used, and clearing it would cost more than
    // copying a small file.
    const std::size_t size = std::max<std::size_t>(settings.buffer_size, longest_signature);
    const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::span<std::uint8_t> buffer(storage.get(), size);
    Utf8Check utf8;
    for (bool first = true;; first = false) {
        const platform::Replacement::Count count = replacement.read(buffer);
        // A stop interrupts the read, which then fails or ends early.
        if (platform::stop_requested()) {
            return stopped;
        }
        if (!count.bytes) {
            return {Outcome::ReadFailed, count.cause};
        }
        if (*count.bytes == 0) {
            return {utf8.is_utf8_text() ? Outcome::Utf8Text : Outcome::Converted};
        }
        const auto chunk = buffer.first(*count.bytes);
        if (first && begins_as_program(chunk)) {
            return {Outcome::ProgramFile};
        }
        bytes += *count.bytes;
        utf8.feed(chunk);
        translate_buffer(chunk, settings.direction);
        if (const platform::Step written = replacement.write(chunk); !written) {
            return {Outcome::NotWritten, written.cause()};
        }
    }
}

// What keeps the found file from being converted, or nothing once it is open.
std::optional<Ending> refusal_of_opening(const platform::Replacement::Opening& opening) {
    switch (opening.found) {
    case platform::Replacement::Found::Opened:
        return std::nullopt;
    case platform::Replacement::Found::NotOpened:
        return Ending{Outcome::NotOpened, opening.cause};
    case platform::Replacement::Found::ReadOnly:
    case platform::Replacement::Found::InUse:
        break;
    }
    return Ending{Outcome::NotWritten, opening.cause};
}

// The file is left as it was unless the outcome is Converted; the replacement, once
// made, is removed on every other way out. It is made before the found file is opened,
// so that of two runs only the one that will write the file reads it.
Prepared prepare(platform::Directory& directory, std::string_view name, const Settings& settings) {
    if (is_program_file(name)) {
        return {{Outcome::ProgramFile}, nullptr};
    }
    if (platform::stop_requested()) {
        return {stopped, nullptr};
    }
    platform::Made made = directory.make_replacement(settings);
    if (!made.replacement) {
        return {{Outcome::NotWritten, made.cause}, nullptr};
    }
    auto& replacement = made.replacement;
    if (const auto refused = refusal_of_opening(replacement->open_found(name))) {
        return {*refused, nullptr};
    }
    std::uint64_t bytes = 0;
    const Ending copied = copy_translated(*replacement, settings, bytes);
    if (copied.outcome != Outcome::Converted) {
        return {copied, nullptr};
    }
    return {{Outcome::Converted}, std::move(replacement), bytes};
}

// Once the file has been replaced, it is finished like any other.
Ending ending_of_putting_in_place(const platform::Step& put) {
    if (put) {
        return {Outcome::Converted};
    }
    return platform::stop_requested() ? stopped : Ending{Outcome::NotWritten, put.cause()};
}

Ending convert(platform::Directory& directory, std::string_view name, const Settings& settings) {
    const Prepared prepared = prepare(directory, name, settings);
    if (prepared.ending.outcome != Outcome::Converted) {
        return prepared.ending;
    }
    return ending_of_putting_in_place(prepared.replacement->commit());
}

// What a failure's line on standard error says: the system's own words for the call that
// failed, or which refusal it was.
std::string cause_of(const Ending& ending) {
    switch (ending.outcome) {
    case Outcome::ProgramFile:
        return "Programmdateien werden nie gewandelt";
    case Outcome::Utf8Text:
        return "UTF-8-Texte werden nie gewandelt";
    case Outcome::Converted:
    case Outcome::NotOpened:
    case Outcome::ReadFailed:
    case Outcome::NotWritten:
    case Outcome::Stopped:
        break;
    }
    if (!ending.cause.call.empty()) {
        return platform::system_words(ending.cause);
    }
    return std::string(refusal_words(ending.cause.refusal));
}

int report_outcome(Outcome outcome, std::string_view name, platform::Console& console);

// Finishes the status line of a file, and returns the status with which the run must end;
// with -v the cause follows on standard error.
int report(const Ending& ending, std::string_view shown, std::string_view name,
           const Settings& settings, platform::Console& console) {
    const int status = report_outcome(ending.outcome, name, console);
    tell_cause(ending, shown, settings, console);
    return status;
}

// convert_file() of a file shown as `shown`, its directory part as written and its name.
int convert_shown(platform::Directory& directory, std::string_view shown, std::string_view name,
                  const Settings& settings, platform::Console& console) {
    return report(convert(directory, name, settings), shown, name, settings, console);
}

int report_outcome(Outcome outcome, std::string_view name, platform::Console& console) {
    switch (outcome) {
    case Outcome::Converted:
        console.text(" OK.\n");
        return status_done;
    case Outcome::ProgramFile:
        console.text(" FENDIX darf nicht auf COM- oder EXE-Files angewandt werden.\nAbbruch\n");
        return status_refused;
    case Outcome::Utf8Text:
        console.text(" FENDIX darf nicht auf UTF-8-Dateien angewandt werden.\nAbbruch\n");
        return status_refused;
    case Outcome::NotOpened:
        console.text(" ");
        console.name(name);
        console.text(":Fehler beim \x99"
                     "ffnen. Abbruch\n");
        return status_refused;
    case Outcome::ReadFailed:
        return report_read_failure(name, console);
    case Outcome::Stopped:
        console.text(" Abbruch\n");
        return status_stopped;
    case Outcome::NotWritten:
        break;
    }
    console.text(" Fehler beim Schreiben. Abbruch\n");
    return status_not_writable;
}

} // namespace

void tell_cause(const Ending& ending, std::string_view shown, const Settings& settings,
                platform::Console& console) {
    if (settings.verbose && ending.outcome != Outcome::Converted) {
        console.error_line(shown, cause_of(ending));
    }
}

std::uint16_t buffer_size_for(std::uint64_t free_memory) {
    if (free_memory <= memory_kept_free) {
        return 0;
    }
    return static_cast<std::uint16_t>(
        std::min<std::uint64_t>((free_memory - memory_kept_free) / 2, largest_buffer));
}

std::uint16_t stream_buffer_size() {
    return buffer_size_for(platform::free_memory());
}

int report_read_failure(std::string_view name, platform::Console& console) {
    console.text(" ");
    console.name(name);
    console.text(":Fehler beim Lesen. Abbruch\n");
    return status_refused;
}

int convert_file(platform::Directory& directory, std::string_view name, const Settings& settings,
                 platform::Console& console) {
    return convert_shown(directory, name, name, settings, console);
}

void print_name_column(platform::Console& console, std::string_view directory_part,
                       std::string_view name) {
    std::string shown{directory_part};
    shown += name;
    const std::size_t columns = console.name(shown);
    if (columns < name_column) {
        console.text(std::string(name_column - columns, ' '));
    }
    console.text(":");
}

Batch::Batch(const Settings& settings, platform::Console& console)
    : settings_(settings), console_(console) {}

Batch::~Batch() = default;

int Batch::convert(platform::Directory& directory, std::string_view directory_part,
                   std::string_view name) {
    if (!waiting_.empty() && !has_room_for(directory)) {
        const int status = finish();
        if (status != status_done) {
            return status;
        }
    }
    if (waiting_.empty()) {
        room_ = directory.batch_room();
        if (room_ <= 1) {
            return convert_alone(directory, directory_part, name);
        }
        // Whoever cannot see the status lines must not have files converted unseen.
        console_.flush();
        if (console_.failed()) {
            return status_not_writable;
        }
        file_system_ = directory.file_system();
        started_ = Clock::now();
        // Whatever a writer wanted before concerns files that are no longer held.
        static_cast<void>(platform::writer_waiting());
    }
    Prepared prepared = prepare(directory, name, settings_);
    if (prepared.ending.outcome == Outcome::Stopped) {
        return drop_for_stop(directory_part, name);
    }
    std::string shown = std::string{directory_part} + std::string{name};
    if (prepared.ending.outcome == Outcome::Converted && !waits_already(*prepared.replacement)) {
        const platform::Step sealed = prepared.replacement->seal();
        if (sealed) {
            return wait(directory, std::move(shown), name, std::move(prepared));
        }
        prepared.ending = {Outcome::NotWritten, sealed.cause()};
    }
    if (waiting_.empty()) {
        print_name_column(console_, directory_part, name);
        // A file converted that cannot wait has failed all the same.
        if (prepared.ending.outcome == Outcome::Converted) {
            prepared.ending.outcome = Outcome::NotWritten;
        }
        return report(prepared.ending, shown, name, settings_, console_);
    }
    // A file that already waits, under this name or another, would find itself replaced
    // at its own turn; so would a file that fails for want of what the waiting ones hold.
    // Either is tried again on its own once they are in place.
    prepared.replacement.reset();
    const int status = finish();
    if (status != status_done) {
        return status;
    }
    return convert_alone(directory, directory_part, name);
}

// A directory joins the files waiting when it is on their file system, which then lets
// its files wait as it lets the others'. What it holds open for the run (itself, and the
// lock that gives the run its turn there) takes no more descriptors than a waiting file, so
// it takes the room of one.
bool Batch::has_room_for(const platform::Directory& directory) {
    if (!holds(directory)) {
        if (directory.file_system() != file_system_ || room_ <= waiting_.size() + 1) {
            return false;
        }
        --room_;
    }
    return waiting_.size() < room_;
}

// Mostly the directory of the last file waiting, so the search begins there.
bool Batch::holds(const platform::Directory& directory) const {
    return std::any_of(held_.rbegin(), held_.rend(),
                       [&](const Held& held) { return held.directory == &directory; });
}

int Batch::wait(platform::Directory& directory, std::string shown, std::string_view name,
                Prepared prepared) {
    if (!holds(directory)) {
        held_.push_back({&directory, waiting_.size()});
    }
    bytes_ += prepared.bytes;
    const platform::FileId found = prepared.replacement->found_file();
    waiting_.push_back(
        {std::move(shown), std::string{name}, found, std::move(prepared.replacement)});
    // A program that wants to write a waiting file waits for it too, no longer than it must.
    if (waiting_.size() >= room_ || bytes_ >= largest_batch_bytes ||
        Clock::now() - started_ >= longest_wait || platform::writer_waiting()) {
        return finish();
    }
    return status_done;
}

int Batch::finish() {
    if (waiting_.empty()) {
        return status_done;
    }
    std::vector<Waiting> waiting = std::exchange(waiting_, {});
    const std::vector<Held> held = std::exchange(held_, {});
    bytes_ = 0;
    if (platform::stop_requested()) {
        return show_failure(waiting.front(), stopped);
    }
    // One flush of the file system serves every directory that the files wait in.
    if (const platform::Step durable = held.front().directory->make_durable(); !durable) {
        return show_failure(waiting.front(), {Outcome::NotWritten, durable.cause()});
    }
    std::size_t put = 0;
    Ending failure{Outcome::Converted};
    for (; put < waiting.size(); ++put) {
        failure = ending_of_putting_in_place(waiting[put].replacement->put_in_place());
        if (failure.outcome != Outcome::Converted) {
            break;
        }
    }
    const Durable durable = flush_directories(held, put);
    for (std::size_t shown = 0; shown < durable.files; ++shown) {
        print_name_column(console_, "", waiting[shown].shown);
        report_outcome(Outcome::Converted, waiting[shown].name, console_);
    }
    if (durable.files < put) {
        return show_failure(waiting[durable.files], {Outcome::NotWritten, durable.cause});
    }
    if (put < waiting.size()) {
        return show_failure(waiting[put], failure);
    }
    console_.flush();
    return console_.failed() ? status_not_writable : status_done;
}

// The files put in place are on the disk only once their names are: each directory that
// holds one is flushed once, in the order of their first files. When a directory cannot be
// flushed, those before its first file are durable, whose directories all came before it.
Batch::Durable Batch::flush_directories(const std::vector<Held>& held, std::size_t put) {
    for (const Held& directory : held) {
        if (directory.first >= put) {
            break;
        }
        if (const platform::Step flushed = directory.directory->flush(); !flushed) {
            return {directory.first, flushed.cause()};
        }
    }
    return {put};
}

// cppcheck-suppress constParameter ; its temporary file is made there
int Batch::convert_alone(platform::Directory& directory, std::string_view directory_part,
                         std::string_view name) {
    print_name_column(console_, directory_part, name);
    // The name is on the screen before its file is converted.
    console_.flush();
    if (console_.failed()) {
        return status_not_writable;
    }
    return convert_shown(directory, std::string{directory_part} + std::string{name}, name,
                         settings_, console_);
}

// The files that were waiting are dropped, leaving nothing, and the first of them ends the
// run as a file stopped on its own would.
int Batch::drop_for_stop(std::string_view directory_part, std::string_view name) {
    if (waiting_.empty()) {
        print_name_column(console_, directory_part, name);
        return report(stopped, std::string{directory_part} + std::string{name}, name, settings_,
                      console_);
    }
    const std::vector<Waiting> dropped = std::exchange(waiting_, {});
    held_.clear();
    return show_failure(dropped.front(), stopped);
}

int Batch::show_failure(const Waiting& file, const Ending& ending) {
    print_name_column(console_, "", file.shown);
    return report(ending, file.shown, file.name, settings_, console_);
}

bool Batch::waits_already(const platform::Replacement& replacement) const {
    const platform::FileId found = replacement.found_file();
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const Waiting& waiting) { return waiting.found == found; });
}

} // namespace fendix
