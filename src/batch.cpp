#include "batch.hpp"

#include "exit_status.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fendix {

Batch::Batch(const Settings& settings, platform::Console& console)
    : settings_(settings), console_(console) {}

Batch::~Batch() = default;

int Batch::take(platform::Directory& directory, std::string_view directory_part,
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
            return take_alone(directory, directory_part, name);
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
    Prepared prepared = copy_to_replacement(directory, name, settings_);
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
        // A file converted that cannot wait has failed all the same.
        if (prepared.ending.outcome == Outcome::Converted) {
            prepared.ending.outcome = Outcome::NotWritten;
        }
        return write_status_line(prepared.ending, shown, name, settings_, console_);
    }
    // A file that already waits, under this name or another, would find itself replaced
    // at its own turn; so would a file that fails for want of what the waiting ones hold.
    // Either is tried again on its own once they are in place.
    prepared.replacement.reset();
    const int status = finish();
    if (status != status_done) {
        return status;
    }
    return take_alone(directory, directory_part, name);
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
        return show_failure(waiting.front(), stopped_on_request);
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
        write_status_line({Outcome::Converted}, waiting[shown].shown, waiting[shown].name,
                          settings_, console_);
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
int Batch::take_alone(platform::Directory& directory, std::string_view directory_part,
                      std::string_view name) {
    print_name_column(console_, directory_part, name);
    // The name is on the screen before its file is converted.
    console_.flush();
    if (console_.failed()) {
        return status_not_writable;
    }
    std::optional<platform::FileId> made;
    const int status = finish_status_line(convert_in_place(directory, name, settings_, made),
                                          std::string{directory_part} + std::string{name}, name,
                                          settings_, console_);
    if (made) {
        converted_.insert(*made);
    }
    return status;
}

// The files that were waiting are dropped, leaving nothing, and the first of them ends the
// run as a file stopped on its own would.
int Batch::drop_for_stop(std::string_view directory_part, std::string_view name) {
    if (waiting_.empty()) {
        return write_status_line(stopped_on_request,
                                 std::string{directory_part} + std::string{name}, name, settings_,
                                 console_);
    }
    const std::vector<Waiting> dropped = std::exchange(waiting_, {});
    held_.clear();
    return show_failure(dropped.front(), stopped_on_request);
}

int Batch::show_failure(const Waiting& file, const Ending& ending) {
    return write_status_line(ending, file.shown, file.name, settings_, console_);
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
