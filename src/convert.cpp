#include "convert.hpp"

#include "contents.hpp"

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

// What the verdict on a whole file makes of its conversion.
Outcome outcome_of(Verdict verdict) {
    switch (verdict) {
    case Verdict::Converts:
    case Verdict::ChangesNothing:
        return Outcome::Converted;
    case Verdict::ProgramFile:
        return Outcome::ProgramFile;
    case Verdict::Utf8Text:
        return Outcome::Utf8Text;
    case Verdict::HoldsTargetLetters:
        break;
    }
    return Outcome::HoldsTargetLetters;
}

// The buffer that a copy reads the found file through, buffer after buffer. Never smaller
// than the longest signature, which a file of that length or more then has whole in its
// first buffer, since a read that gives less has reached the end of the file; the bytes
// written are the same whatever the size. Left uninitialised: every byte is read into
// before it is used, and clearing it would cost more than copying a small file.
class CopyBuffer {
public:
    explicit CopyBuffer(const Settings& settings)
        : size_(std::max<std::size_t>(settings.buffer_size, longest_program_signature)),
          storage_(std::make_unique_for_overwrite<std::uint8_t[]>(size_)) {}

    std::span<std::uint8_t> whole() const { return {storage_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> storage_;
};

// The next bytes of the found file: empty at its end; or, when reading failed or a stop
// came, how the copy ends.
struct NextBytes {
    std::span<std::uint8_t> bytes;
    std::optional<Ending> ended;
};

NextBytes read_next(platform::Replacement& replacement, std::span<std::uint8_t> buffer) {
    const platform::Replacement::Count count = replacement.read(buffer);
    // A stop interrupts the read, which then fails or ends early.
    if (platform::stop_requested()) {
        return {{}, stopped};
    }
    if (!count.bytes) {
        return {{}, Ending{Outcome::ReadFailed, count.cause}};
    }
    return {buffer.first(*count.bytes), std::nullopt};
}

// Copies the whole file through one buffer. What the file holds is known only at its end,
// so the copy surveys every buffer before translating it, and a file that may not be
// converted never gets past the copy to be committed. A program is known by its first
// buffer, before anything is written.
Ending copy_translated(platform::Replacement& replacement, const Settings& settings,
                       std::uint64_t& bytes) {
    const CopyBuffer storage(settings);
    const std::span<std::uint8_t> buffer = storage.whole();
    Survey survey(Tally::Presence);
    for (;;) {
        const NextBytes next = read_next(replacement, buffer);
        if (next.ended) {
            return *next.ended;
        }
        if (next.bytes.empty()) {
            bytes = survey.contents().bytes;
            return {outcome_of(verdict_of(survey.contents(), settings.direction, settings.force))};
        }
        const auto chunk = next.bytes;
        survey.feed(chunk);
        if (survey.program()) {
            return {Outcome::ProgramFile};
        }
        // Letters of the target refuse the file for good once it can be no UTF-8 text,
        // which would be refused in other words: the rest of a long file need not be read.
        // A buffer that is not filled has mostly met the end already.
        if (chunk.size() == buffer.size() && survey.not_utf8_text() &&
            verdict_of(survey.contents(), settings.direction, settings.force) ==
                Verdict::HoldsTargetLetters) {
            return {Outcome::HoldsTargetLetters};
        }
        translate_buffer(chunk, settings.direction);
        if (const platform::Step written = replacement.write(chunk); !written) {
            return {Outcome::NotWritten, written.cause()};
        }
    }
}

Outcome outcome_of(Refusal refusal) {
    switch (refusal) {
    case Refusal::NotSevenBit:
        return Outcome::NotSevenBit;
    case Refusal::Utf8Text:
        return Outcome::Utf8Text;
    case Refusal::NotInTarget:
        return Outcome::NotInTarget;
    case Refusal::NotUtf8:
        break;
    }
    return Outcome::NotUtf8;
}

// A file whose length changes as it is converted: the Transcoder's output goes to the
// temporary file buffer after buffer, and a refusal, which may be known only at the end,
// stops the copy before anything is committed.
Ending copy_transcoded(platform::Replacement& replacement, const Settings& settings,
                       std::uint64_t& bytes) {
    const CopyBuffer storage(settings);
    const std::span<std::uint8_t> buffer = storage.whole();
    const Way way = way_of(settings.direction);
    Transcoder transcoder(way.from, way.to);
    OutputBuffer out;
    // The Transcoder tells what is not text of the source, or UTF-8 text already; beyond the
    // first buffer, which tells a program, the survey looks for letters only where the
    // verdict asks for them: into 7-bit, where { | } [ \ ] ~ in the file refuse it.
    Survey survey(Tally::Presence);
    const bool counts_letters = way.to == Encoding::SevenBit;
    const auto refused = [&] {
        const Refused refusal = *transcoder.refusal();
        return Ending{.outcome = outcome_of(refusal.reason), .place = refusal.place};
    };
    for (bool first = true;; first = false) {
        const NextBytes next = read_next(replacement, buffer);
        if (next.ended) {
            return *next.ended;
        }
        if (next.bytes.empty()) {
            transcoder.finish();
            if (transcoder.refusal()) {
                return refused();
            }
            return {outcome_of(verdict_of(survey.contents(), settings.direction, settings.force))};
        }
        const auto chunk = next.bytes;
        if (first || counts_letters) {
            survey.feed(chunk);
        }
        if (survey.program()) {
            return {Outcome::ProgramFile};
        }
        out.clear();
        transcoder.feed(chunk, out);
        if (transcoder.refused_for_good()) {
            return refused();
        }
        bytes += out.bytes().size();
        if (transcoder.refusal()) {
            continue;
        }
        if (const platform::Step written = replacement.write(out.bytes()); !written) {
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
    if (is_program_name(name)) {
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
    const Ending copied = keeps_length(settings.direction)
                              ? copy_translated(*replacement, settings, bytes)
                              : copy_transcoded(*replacement, settings, bytes);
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

// `made` learns the converted file, once it is in place.
Ending convert(platform::Directory& directory, std::string_view name, const Settings& settings,
               std::optional<platform::FileId>& made) {
    const Prepared prepared = prepare(directory, name, settings);
    if (prepared.ending.outcome != Outcome::Converted) {
        return prepared.ending;
    }
    const platform::FileId converted = prepared.replacement->made_file();
    const Ending ending = ending_of_putting_in_place(prepared.replacement->commit());
    if (ending.outcome == Outcome::Converted) {
        made = converted;
    }
    return ending;
}

// Says which letters the file holds already, in the form of the other refusals: " FENDIX
// darf nicht auf Dateien mit IBM-Umlauten (...) angewandt werden.", the seven letters as
// they are in code page 437.
std::string holds_target_letters_refusal(Direction direction) {
    const EncodingTable& target = encoding_tables[index_of(way_of(direction).to)];
    std::string line = " FENDIX darf nicht auf Dateien mit ";
    line += target.name;
    line += "-Umlauten (";
    line.append(target.letters.begin(), target.letters.end());
    line += ") angewandt werden.\nAbbruch\n";
    return line;
}

// Where a conversion through UTF-8 refused the file: " in Zeile 3, Spalte 14".
std::string place_words(const Place& place) {
    return " in Zeile " + std::to_string(place.line) + ", Spalte " + std::to_string(place.column);
}

// What a failure's line on standard error says: the system's own words for the call that
// failed, or which refusal it was.
std::string cause_of(const Ending& ending) {
    switch (ending.outcome) {
    case Outcome::ProgramFile:
        return "Programmdateien werden nie gewandelt";
    case Outcome::Utf8Text:
        // Into UTF-8 not even --force converts it a second time.
        return ending.place ? "Die Datei ist schon UTF-8-Text" + place_words(*ending.place)
                            : "UTF-8-Texte werden nur mit --force gewandelt";
    case Outcome::NotSevenBit:
        return "Ein Byte \x81"
               "ber 0x7F" +
               place_words(*ending.place);
    case Outcome::NotInTarget:
        return "Ein Zeichen, das die Zielkodierung nicht hat" + place_words(*ending.place);
    case Outcome::NotUtf8:
        return "Bytes, die kein UTF-8 sind" + place_words(*ending.place);
    case Outcome::HoldsTargetLetters:
        return "Die Datei enth\x84lt schon Umlaute der Zielkodierung und wird nur mit --force "
               "gewandelt";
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

int report_outcome(Outcome outcome, std::string_view name, Direction direction,
                   platform::Console& console);

// Finishes the status line of a file, and returns the status with which the run must end;
// with -v the cause follows on standard error.
int report(const Ending& ending, std::string_view shown, std::string_view name,
           const Settings& settings, platform::Console& console) {
    const int status = report_outcome(ending.outcome, name, settings.direction, console);
    tell_cause(ending, shown, settings, console);
    return status;
}

// convert_file() of a file shown as `shown`, its directory part as written and its name;
// `made` learns the converted file.
int convert_shown(platform::Directory& directory, std::string_view shown, std::string_view name,
                  const Settings& settings, platform::Console& console,
                  std::optional<platform::FileId>& made) {
    return report(convert(directory, name, settings, made), shown, name, settings, console);
}

int report_outcome(Outcome outcome, std::string_view name, Direction direction,
                   platform::Console& console) {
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
    case Outcome::HoldsTargetLetters:
        console.text(holds_target_letters_refusal(direction));
        return status_refused;
    case Outcome::NotSevenBit:
        console.text(" Die Datei ist kein 7Bit-Text.\nAbbruch\n");
        return status_refused;
    case Outcome::NotInTarget:
        console.text(way_of(direction).to == Encoding::SevenBit
                         ? " Die Datei enth\x84lt ein Zeichen ohne 7Bit-Entsprechung.\nAbbruch\n"
                         : " Die Datei enth\x84lt ein Zeichen ohne IBM-Entsprechung.\nAbbruch\n");
        return status_refused;
    case Outcome::NotUtf8:
        console.text(" Die Datei ist kein UTF-8-Text.\nAbbruch\n");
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
    std::optional<platform::FileId> made;
    return convert_shown(directory, name, name, settings, console, made);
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
    if (converted_already(directory, name)) {
        return status_done;
    }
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
        {&directory, std::move(shown), std::string{name}, found, std::move(prepared.replacement)});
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
        converted_.insert(waiting[put].replacement->made_file());
    }
    const Durable durable = flush_directories(held, put);
    for (std::size_t shown = 0; shown < durable.files; ++shown) {
        print_name_column(console_, "", waiting[shown].shown);
        report_outcome(Outcome::Converted, waiting[shown].name, settings_.direction, console_);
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
    std::optional<platform::FileId> made;
    const int status = convert_shown(directory, std::string{directory_part} + std::string{name},
                                     name, settings_, console_, made);
    if (made) {
        converted_.insert(*made);
    }
    return status;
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

// Converted, or waiting under this name to be: a converted file holds the target's letters,
// so its second turn would be a refusal. Another name of a waiting file still names its old
// bytes once the first name holds the converted ones, and is converted in its turn.
bool Batch::converted_already(platform::Directory& directory, std::string_view name) const {
    if (converted_.empty() && waiting_.empty()) {
        return false;
    }
    const auto file = directory.file_id(name);
    if (!file) {
        return false;
    }
    return converted_.count(*file) != 0 ||
           std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& waiting) {
               return waiting.directory == &directory && waiting.name == name &&
                      waiting.found == *file;
           });
}

bool Batch::waits_already(const platform::Replacement& replacement) const {
    const platform::FileId found = replacement.found_file();
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const Waiting& waiting) { return waiting.found == found; });
}

} // namespace fendix
