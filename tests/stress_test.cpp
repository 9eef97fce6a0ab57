// Kills the program at random moments and starts several runs at once in one directory,
// then checks that every file holds exactly its old or exactly its converted bytes and
// that nothing but the files and a possible temporary file is left.
#include "files.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "program_texts.hpp"
#include "sample_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

const std::string temporary_name = "fendix.$$$";
const std::string run_lock_name = ".fendix.lock";

constexpr std::size_t large_file_size = 64 << 20;
constexpr std::size_t small_file_count = 200;
// Several buffers of 32767 bytes each.
constexpr std::size_t large_small_file_size = 100000;
constexpr int kills_wanted = 50;
// Ctrl-C, kill, a terminal that goes away, and every other signal that would end a run,
// of the real-time ones the first and the last.
const std::vector<int> stop_signals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT,   SIGABRT,
                                       SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF,
                                       SIGXCPU, SIGPWR,  SIGSTKFLT, SIGRTMIN,  SIGRTMAX};
constexpr int stops_wanted = 30;
constexpr int concurrent_runs = 8;
constexpr int concurrent_rounds = 50;

// Rich in the seven letters and free of code page 437's, so that converting it there
// and back gives exactly these bytes again.
std::string seven_bit_text(std::mt19937_64& random, std::size_t size) {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          " .,;:!?()0123456789\r\n\t\x1A{|}[\\]~{|}[\\]~";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text(size, ' ');
    for (char& c : text) {
        c = alphabet[pick(random)];
    }
    return text;
}

std::string converted_to_ibm(std::string text) {
    for (char& c : text) {
        const std::size_t letter = seven_bit_letters.find(c);
        if (letter != std::string_view::npos) {
            c = ibm_letters[letter];
        }
    }
    return text;
}

enum class Side { SevenBit, Ibm };

Side other(Side side) {
    return side == Side::SevenBit ? Side::Ibm : Side::SevenBit;
}

struct Sample {
    std::string name;
    std::string seven_bit;
    std::string ibm;

    const std::string& bytes(Side side) const { return side == Side::SevenBit ? seven_bit : ibm; }
    bool has_letters() const { return seven_bit != ibm; }
};

Sample sample(std::mt19937_64& random, std::string name, std::size_t size) {
    std::string text = seven_bit_text(random, size);
    std::string ibm = converted_to_ibm(text);
    return {std::move(name), std::move(text), std::move(ibm)};
}

// Empty files, files of a few bytes up to a few thousand, and some of several buffers.
std::vector<Sample> small_samples(std::mt19937_64& random) {
    std::uniform_int_distribution<std::size_t> few(1, 5000);
    std::uniform_int_distribution<std::size_t> many(32768, large_small_file_size);
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < small_file_count; ++i) {
        const std::size_t size = i % 10 == 0 ? 0 : i % 10 == 1 ? many(random) : few(random);
        samples.push_back(sample(random, std::to_string(1000 + i).append(".TXT"), size));
    }
    return samples;
}

// With --force, so that a run after one that was stopped, or beside others, converts the
// files already converted too, which changes nothing, instead of refusing the first of them.
std::vector<std::string> args_towards(Side side) {
    if (side == Side::Ibm) {
        return {"-f", "*.TXT"};
    }
    return {"-d", "-f", "*.TXT"};
}

const std::string& header_towards(Side side) {
    return side == Side::Ibm ? to_ibm_header : to_seven_bit_header;
}

// What a run prints when it converts the first `converted` files of `samples` and, when
// it stops with status 3, fails on the next one.
std::string output_of(const std::vector<Sample>& samples, Side towards, std::size_t converted,
                      bool stopped) {
    std::string output = header_towards(towards);
    for (std::size_t i = 0; i < converted; ++i) {
        output += status_line(samples[i].name, ok);
    }
    if (stopped) {
        output += status_line(samples[converted].name, write_error);
    }
    return output;
}

// The first file from `start` on that conversion changes.
std::size_t first_with_letters(const std::vector<Sample>& samples, std::size_t start) {
    while (start < samples.size() && !samples[start].has_letters()) {
        ++start;
    }
    return start;
}

std::size_t count_of(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

bool matches_at(std::string_view whole, std::size_t at, std::string_view piece) {
    return at <= whole.size() && whole.substr(at, piece.size()) == piece;
}

enum class Content { Old, New, Neither };

// Compared piece by piece, so that a large file is not held in memory a third time.
Content content_of(const fs::path& path, std::string_view old_bytes, std::string_view new_bytes) {
    std::ifstream file(path, std::ios::binary);
    std::string piece(1 << 20, '\0');
    bool old_so_far = true;
    bool new_so_far = true;
    std::size_t at = 0;
    while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())), file.gcount() > 0) {
        const std::string_view got(piece.data(), static_cast<std::size_t>(file.gcount()));
        old_so_far = old_so_far && matches_at(old_bytes, at, got);
        new_so_far = new_so_far && matches_at(new_bytes, at, got);
        at += got.size();
    }
    if (!file.eof()) {
        return Content::Neither;
    }
    if (old_so_far && at == old_bytes.size()) {
        return Content::Old;
    }
    return new_so_far && at == new_bytes.size() ? Content::New : Content::Neither;
}

// FENDIX_STRESS_SEED repeats the files and kill moments of a failed run, as far as the
// timing of the machine allows.
std::uint64_t seed_for_this_run() {
    if (const char* given = std::getenv("FENDIX_STRESS_SEED")) {
        return std::stoull(given);
    }
    return std::random_device{}();
}

struct KillCounts {
    int runs = 0;
    int landed = 0;
    int none_converted = 0;
    int all_converted = 0;
    int temporary_left = 0;
    // Runs that ended before their signal came, each measuring a whole run again.
    int measured = 0;
};

class Stress : public ::testing::Test {
protected:
    Stress() { fs::create_directory(directory); }
    ~Stress() override { fs::remove_all(scratch); }

    void write_all(const std::vector<Sample>& samples, Side side) {
        for (const Sample& s : samples) {
            write_file(directory / s.name, s.bytes(side));
        }
    }
    std::vector<std::string> names() { return sorted_names(directory); }
    static std::vector<std::string> names_of(const std::vector<Sample>& samples) {
        std::vector<std::string> found;
        found.reserve(samples.size());
        for (const Sample& s : samples) {
            found.push_back(s.name);
        }
        return found;
    }

    // Each file holds exactly its `from` or its `to` bytes, and, since files are taken in
    // byte order of their names, the converted ones come first. Gives the count of
    // those before the first file that is not converted.
    std::size_t expect_old_or_converted(const std::vector<Sample>& samples, Side from, Side to) {
        std::size_t converted = 0;
        bool met_old = false;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& s = samples[i];
            const Content content = content_of(directory / s.name, s.bytes(from), s.bytes(to));
            if (content == Content::Neither) {
                ADD_FAILURE() << s.name << " holds neither its old nor its converted bytes";
            } else if (content == Content::New && met_old && s.has_letters()) {
                ADD_FAILURE() << s.name << " is converted after a file that is not";
            }
            met_old = met_old || (content == Content::Old && s.has_letters());
            if (!met_old) {
                converted = i + 1;
            }
        }
        return converted;
    }

    // The files, at most the temporary file, and the lock file of the directory, which the
    // next run takes as it stands.
    void expect_only_the_files(const std::vector<Sample>& samples) {
        const std::vector<std::string> expected = names_of(samples);
        std::vector<std::string> found = names();
        std::erase(found, temporary_name);
        std::erase(found, run_lock_name);
        EXPECT_EQ(found, expected);
    }

    // A run that nothing stops converts every file and leaves nothing else behind.
    void expect_complete_run(const std::vector<Sample>& samples, Side towards) {
        const RunResult result = run_program(FENDIX_PROGRAM, args_towards(towards), directory);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, output_of(samples, towards, samples.size(), false));
        EXPECT_EQ(expect_old_or_converted(samples, other(towards), towards), samples.size());
        EXPECT_EQ(names(), names_of(samples));
    }

    // Converts the files to code page 437 and back in turn, sending each run one of the
    // signals at a moment drawn from the time that one whole run takes, until enough have
    // landed during a run. After each, a whole run finishes the conversion. A run stopped
    // by a signal it can catch leaves no temporary file and ends its last line.
    // A run that ends before its signal measures a whole run again: the first run may be
    // slow for a reason of the machine's (another program's unwritten data, which the
    // first flush waits for), and moments drawn from it would come after later runs end.
    void signal_at_random_moments(const std::vector<Sample>& samples,
                                  const std::vector<int>& signals, int landings_wanted) {
        write_all(samples, Side::SevenBit);
        auto started = Clock::now();
        expect_complete_run(samples, Side::Ibm);
        microseconds whole_run = std::chrono::duration_cast<microseconds>(Clock::now() - started);

        KillCounts counts;
        Side side = Side::Ibm;
        const fs::path output = scratch / "output";
        while (!HasFailure() && counts.landed < landings_wanted &&
               counts.runs < 4 * landings_wanted) {
            const Side towards = other(side);
            const microseconds delay{
                std::uniform_int_distribution<microseconds::rep>(0, whole_run.count())(random)};
            const int signal = signals[static_cast<std::size_t>(counts.runs) % signals.size()];
            SCOPED_TRACE("run " + std::to_string(counts.runs) + ", signal " +
                         std::to_string(signal) + " after " + std::to_string(delay.count()) +
                         " us of " + std::to_string(whole_run.count()));
            started = Clock::now();
            StartedRun run(FENDIX_PROGRAM, args_towards(towards), directory, output);
            if (!run.signal_unless_ended(delay, signal)) {
                whole_run = std::chrono::duration_cast<microseconds>(Clock::now() - started);
                ++counts.measured;
            }
            const Ending ending = run.wait();
            ++counts.runs;
            EXPECT_TRUE(ending.signal == signal || ending.status == 0)
                << "status " << ending.status << ", signal " << ending.signal;
            if (ending.signal == signal) {
                ++counts.landed;
                const std::size_t converted = expect_old_or_converted(samples, side, towards);
                counts.none_converted += converted == first_with_letters(samples, 0) ? 1 : 0;
                counts.all_converted += converted == samples.size() ? 1 : 0;
                const bool left = fs::exists(directory / temporary_name);
                counts.temporary_left += left ? 1 : 0;
                if (signal == SIGKILL) {
                    expect_only_the_files(samples);
                } else {
                    EXPECT_EQ(names(), names_of(samples));
                    // Nothing at all when the signal came before the program could catch it.
                    const std::string lines = read_file(output);
                    EXPECT_TRUE(lines.empty() || lines.ends_with("\n"))
                        << "the last line is not ended";
                }
            }
            expect_complete_run(samples, towards);
            side = towards;
        }
        EXPECT_GE(counts.landed, landings_wanted) << "in " << counts.runs << " runs";
        std::cout << counts.landed << " signals landed in " << counts.runs << " runs, "
                  << counts.measured << " ended before theirs, the last of them in "
                  << whole_run.count() << " us; after them " << counts.none_converted
                  << " had no file converted, " << counts.all_converted << " all, and "
                  << counts.temporary_left << " left the temporary file\n";
    }

    const std::uint64_t seed = seed_for_this_run();
    const ::testing::ScopedTrace seed_trace{__FILE__, __LINE__,
                                            "FENDIX_STRESS_SEED=" + std::to_string(seed)};
    std::mt19937_64 random{seed};
    const fs::path scratch = make_scratch_directory();
    // Only the converted files live here; outputs go beside it.
    const fs::path directory = scratch / "files";
};

TEST_F(Stress, KillWhileConvertingALargeFileLeavesItOldOrConverted) {
    const std::vector<Sample> samples{sample(random, "LARGE.TXT", large_file_size)};
    signal_at_random_moments(samples, {SIGKILL}, kills_wanted);
}

TEST_F(Stress, KillAmongManySmallFilesLeavesEachOldOrConverted) {
    signal_at_random_moments(small_samples(random), {SIGKILL}, kills_wanted);
}

TEST_F(Stress, StopWhileConvertingALargeFileLeavesItOldOrConvertedAndNothingElse) {
    const std::vector<Sample> samples{sample(random, "LARGE.TXT", large_file_size)};
    signal_at_random_moments(samples, stop_signals, stops_wanted);
}

TEST_F(Stress, StopAmongManySmallFilesLeavesEachOldOrConvertedAndNothingElse) {
    signal_at_random_moments(small_samples(random), stop_signals, stops_wanted);
}

TEST_F(Stress, RunsAtOnceInOneDirectoryNeverShareTheTemporaryFile) {
    const std::vector<Sample> samples = small_samples(random);
    int stopped_runs = 0;
    for (int round = 0; round < concurrent_rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        write_all(samples, Side::SevenBit);
        std::vector<StartedRun> runs;
        runs.reserve(concurrent_runs);
        for (int i = 0; i < concurrent_runs; ++i) {
            runs.emplace_back(FENDIX_PROGRAM, args_towards(Side::Ibm), directory,
                              scratch / ("output" + std::to_string(i)));
        }
        std::vector<Ending> endings;
        endings.reserve(runs.size());
        for (StartedRun& run : runs) {
            endings.push_back(run.wait());
        }
        // The files a run reports converted it has converted, and it changes no other.
        std::size_t most_converted = 0;
        for (int i = 0; i < concurrent_runs; ++i) {
            const Ending& ending = endings[static_cast<std::size_t>(i)];
            const std::string output = read_file(scratch / ("output" + std::to_string(i)));
            const std::size_t converted = count_of(output, ok);
            const bool ended_early = ending.status != 0 && converted < samples.size();
            // Each waits for the directory while another run has it, and then converts
            // every file as if it had been alone.
            EXPECT_TRUE(ending.status == 0 && converted == samples.size())
                << "run " << i << ": status " << ending.status << " after " << converted
                << " files";
            EXPECT_EQ(output, output_of(samples, Side::Ibm, converted, ended_early)) << "run " << i;
            stopped_runs += ended_early ? 1 : 0;
            most_converted = std::max(most_converted, converted);
        }
        // The last run to take the temporary file is never stopped by another.
        EXPECT_TRUE(std::any_of(endings.begin(), endings.end(), [](const Ending& ending) {
            return ending.status == 0;
        })) << "no run converted every file";
        EXPECT_EQ(expect_old_or_converted(samples, Side::SevenBit, Side::Ibm),
                  first_with_letters(samples, most_converted))
            << "the files converted are not those the runs reported";
        EXPECT_EQ(names(), names_of(samples));
    }
    std::cout << stopped_runs << " of " << concurrent_runs * concurrent_rounds
              << " runs stopped short\n";
}

// Another program saves a new version over the file (writes it beside and renames it over
// the name, as editors do) or appends a line to it, at a random moment of a run: neither
// the version nor the line may ever be lost. On tmpfs, where a run is quickest and the
// moments between its checks narrowest.
TEST(StressAmongOthers, SavedVersionsAndAppendedLinesAreNeverLost) {
    constexpr int changes = 1000;
    constexpr std::size_t size = 1 << 20;
    const fs::path scratch = make_scratch_directory_preferring("/dev/shm");
    const fs::path file = scratch / "A.TXT";
    std::mt19937_64 random{seed_for_this_run()};
    const Sample old = sample(random, "A.TXT", size);
    const Sample saved = sample(random, "A.TXT", size);
    const std::string line = "Noch eine Zeile }ber Gr|~e.\n";

    write_file(file, old.seven_bit);
    auto started = Clock::now();
    StartedRun(FENDIX_PROGRAM, {"A.TXT"}, scratch).wait();
    // Measured again by each run that ends before its moment, since the first may be slow
    // for a reason of the machine's.
    auto whole_run = std::chrono::duration_cast<microseconds>(Clock::now() - started);

    int refused = 0;
    for (int i = 0; i < changes && !::testing::Test::HasFailure(); ++i) {
        const bool saving = i % 2 == 0;
        const microseconds delay{
            std::uniform_int_distribution<microseconds::rep>(0, 2 * whole_run.count())(random)};
        SCOPED_TRACE((saving ? "saved after " : "appended after ") + std::to_string(delay.count()) +
                     " us");
        write_file(file, old.seven_bit);
        started = Clock::now();
        StartedRun run(FENDIX_PROGRAM, {"A.TXT"}, scratch);
        if (run.ended_within(delay)) {
            whole_run = std::chrono::duration_cast<microseconds>(Clock::now() - started);
        }
        if (saving) {
            write_file(scratch / "NEW.TXT", saved.seven_bit);
            fs::rename(scratch / "NEW.TXT", file);
        } else {
            std::ofstream(file, std::ios::binary | std::ios::app) << line;
        }
        const Ending ending = run.wait();
        EXPECT_TRUE(ending.status == 0 || ending.status == 3) << "status " << ending.status;
        refused += ending.status == 3 ? 1 : 0;
        const std::string now = read_file(file);
        if (saving) {
            EXPECT_TRUE(now == saved.seven_bit || now == saved.ibm) << "the saved version is lost";
        } else {
            EXPECT_TRUE(now == old.seven_bit + line || now == old.ibm + line ||
                        now == converted_to_ibm(old.seven_bit + line))
                << "the appended line is lost";
        }
        EXPECT_EQ(sorted_names(scratch), std::vector<std::string>{"A.TXT"});
    }
    std::cout << refused << " of " << changes << " runs left the file to the other program\n";
    fs::remove_all(scratch);
}

} // namespace
} // namespace fendix::test
