#include "contents.hpp"

#include "dos_names.hpp"
#include "vector_blocks.hpp"

#include <algorithm>
#include <string>

namespace fendix {

namespace {

using namespace vectors;

// Compared with the upper-cased extension, so that "prog.exe" is refused like "PROG.EXE".
constexpr std::array<std::string_view, 2> program_file_extensions{"COM", "EXE"};

// What the programs of Linux begin with, whatever their names: an ELF header (0x7F, then
// "ELF"), or "#!" for a script that names its interpreter. Converting either would break it.
constexpr std::array<std::string_view, 2> program_signatures{"\177ELF", "#!"};

bool begins_as_program(std::span<const std::uint8_t> first_bytes) {
    const std::string_view start(reinterpret_cast<const char*>(first_bytes.data()),
                                 first_bytes.size());
    return std::any_of(program_signatures.begin(), program_signatures.end(),
                       [&](std::string_view signature) { return start.starts_with(signature); });
}

constexpr std::size_t letters_per_table = std::tuple_size_v<Letters>;
constexpr std::size_t letter_count = encoding_count * letters_per_table;

// Every letter of every table, in the order of encoding_tables.
constexpr std::array<std::uint8_t, letter_count> all_letters() {
    std::array<std::uint8_t, letter_count> letters{};
    for (std::size_t table = 0; table < encoding_count; ++table) {
        for (std::size_t i = 0; i < letters_per_table; ++i) {
            letters[table * letters_per_table + i] = encoding_tables[table].letters[i];
        }
    }
    return letters;
}
constexpr std::array<std::uint8_t, letter_count> every_letter = all_letters();

// What each byte value counts as: one of the letters by its place in every_letter, another
// byte beyond ASCII, or an ASCII byte that is no letter, which is not counted.
constexpr std::size_t other_beyond_ascii_class = letter_count;
constexpr std::size_t plain_ascii_class = letter_count + 1;
constexpr std::size_t class_count = letter_count + 2;

using ClassMap = std::array<std::uint8_t, 256>;

constexpr ClassMap class_map() {
    ClassMap map{};
    for (std::size_t value = 0; value < map.size(); ++value) {
        map[value] = value > last_ascii ? other_beyond_ascii_class : plain_ascii_class;
    }
    for (std::size_t i = 0; i < letter_count; ++i) {
        map[every_letter[i]] = static_cast<std::uint8_t>(i);
    }
    return map;
}
constexpr ClassMap byte_classes = class_map();

// Adds the count of every letter, in the order of every_letter, and of all bytes beyond
// ASCII, letters among them.
void add_counts(const std::array<std::uint64_t, letter_count>& letters, std::uint64_t beyond_ascii,
                Contents& contents) {
    std::uint64_t letters_beyond_ascii = 0;
    for (std::size_t i = 0; i < letter_count; ++i) {
        contents.letters[i / letters_per_table] += letters[i];
        if (every_letter[i] > last_ascii) {
            letters_beyond_ascii += letters[i];
        }
    }
    contents.other_beyond_ascii += beyond_ascii - letters_beyond_ascii;
}

#if defined(FENDIX_VECTORS)

// Each lane of a block counts to 255 at most before it is added up.
constexpr std::size_t blocks_per_round = 255;

std::uint64_t sum_of_lanes(Block block) {
    std::uint8_t lanes[block_size];
    store(lanes, block);
    std::uint64_t sum = 0;
    for (const std::uint8_t lane : lanes) {
        sum += lane;
    }
    return sum;
}

// The letters within ASCII, with bit 0x20 set, lie in one run from `low` to `low + span`,
// which a block must touch to hold any: a cheap test that lets most blocks of plain text
// pass uncounted. The letters beyond ASCII are only in blocks with a byte beyond it, so a
// block is compared only with the letters that it may hold.
constexpr std::uint8_t ascii_fold = 0x20;

struct FoldedRun {
    std::uint8_t low;
    std::uint8_t span;
};

// The run of `letters` with bit 0x20 set, of those up to `highest`.
constexpr FoldedRun folded_run_of(std::span<const std::uint8_t> letters,
                                  std::uint8_t highest = 0xFF) {
    std::uint8_t low = 0xFF;
    std::uint8_t high = 0;
    for (const std::uint8_t letter : letters) {
        if (letter <= highest) {
            low = std::min<std::uint8_t>(low, letter | ascii_fold);
            high = std::max<std::uint8_t>(high, letter | ascii_fold);
        }
    }
    return {low, static_cast<std::uint8_t>(high - low)};
}
constexpr FoldedRun ascii_letters = folded_run_of(every_letter, last_ascii);

// Whether a block may hold a letter of the run: any of its bytes, with bit 0x20 set, in it.
class RunTest {
public:
    explicit RunTest(FoldedRun run)
        : fold_(splat(ascii_fold)), low_(splat(run.low)), span_(splat(run.span)) {}
    [[nodiscard]] bool touched_by(Block block) const {
        return any(at_most(minus(either(block, fold_), low_), span_));
    }

private:
    Block fold_;
    Block low_;
    Block span_;
};

// A lane that matches is all ones, -1, which counts it when taken away.
std::size_t count_whole_blocks(std::span<const std::uint8_t> bytes, Contents& contents) {
    Block letters[letter_count];
    for (std::size_t i = 0; i < letter_count; ++i) {
        letters[i] = splat(every_letter[i]);
    }
    const Block ascii = splat(last_ascii);
    const RunTest ascii_run(ascii_letters);
    const std::size_t whole_blocks = bytes.size() - bytes.size() % block_size;
    for (std::size_t at = 0; at < whole_blocks;) {
        const std::size_t round_end = std::min(whole_blocks, at + blocks_per_round * block_size);
        const std::size_t round_bytes = round_end - at;
        Block counts[letter_count];
        std::fill(std::begin(counts), std::end(counts), splat(0));
        Block ascii_counts = splat(0);
        std::uint64_t passed_ascii = 0;
        for (; at < round_end; at += block_size) {
            const Block block = load(bytes.data() + at);
            const bool beyond_ascii = any_beyond_ascii(block);
            const bool ascii_letters_here = ascii_run.touched_by(block);
            for (std::size_t i = 0; i < letter_count; ++i) {
                if (every_letter[i] > last_ascii ? beyond_ascii : ascii_letters_here) {
                    counts[i] = minus(counts[i], equal(block, letters[i]));
                }
            }
            if (beyond_ascii) {
                ascii_counts = minus(ascii_counts, at_most(block, ascii));
            } else {
                passed_ascii += block_size;
            }
        }
        std::array<std::uint64_t, letter_count> summed{};
        for (std::size_t i = 0; i < letter_count; ++i) {
            summed[i] = sum_of_lanes(counts[i]);
        }
        add_counts(summed, round_bytes - passed_ascii - sum_of_lanes(ascii_counts), contents);
    }
    return whole_blocks;
}

#endif

// Whether the bytes hold any letter of the table. Blocks that cannot, by the run of the
// letters' folded values, cost a compare or two.
bool holds_letter_by_table(std::span<const std::uint8_t> bytes, const Letters& letters) {
    return std::find_first_of(bytes.begin(), bytes.end(), letters.begin(), letters.end()) !=
           bytes.end();
}

bool holds_other_beyond_ascii_by_table(std::span<const std::uint8_t> bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) {
        return byte_classes[byte] == other_beyond_ascii_class;
    });
}

#if defined(FENDIX_VECTORS)

bool holds_letter(std::span<const std::uint8_t> bytes, const Letters& letters) {
    Block splats[letters_per_table];
    for (std::size_t i = 0; i < letters_per_table; ++i) {
        splats[i] = splat(letters[i]);
    }
    const RunTest run(folded_run_of(letters));
    const std::size_t whole_blocks = bytes.size() - bytes.size() % block_size;
    for (std::size_t at = 0; at < whole_blocks; at += block_size) {
        const Block block = load(bytes.data() + at);
        if (!run.touched_by(block)) {
            continue;
        }
        Block found = splat(0);
        for (const Block letter : splats) {
            found = either(found, equal(block, letter));
        }
        if (any(found)) {
            return true;
        }
    }
    return holds_letter_by_table(bytes.subspan(whole_blocks), letters);
}

// Only blocks with a byte beyond ASCII are looked at byte by byte.
bool holds_other_beyond_ascii(std::span<const std::uint8_t> bytes) {
    const std::size_t whole_blocks = bytes.size() - bytes.size() % block_size;
    for (std::size_t at = 0; at < whole_blocks; at += block_size) {
        if (any_beyond_ascii(load(bytes.data() + at)) &&
            holds_other_beyond_ascii_by_table(bytes.subspan(at, block_size))) {
            return true;
        }
    }
    return holds_other_beyond_ascii_by_table(bytes.subspan(whole_blocks));
}

#else

bool holds_letter(std::span<const std::uint8_t> bytes, const Letters& letters) {
    return holds_letter_by_table(bytes, letters);
}

bool holds_other_beyond_ascii(std::span<const std::uint8_t> bytes) {
    return holds_other_beyond_ascii_by_table(bytes);
}

#endif

} // namespace

const std::size_t longest_program_signature =
    std::ranges::max(program_signatures, {}, &std::string_view::size).size();

// An 8.3 name has one dot, so ".COM" or ".EXE" in it is its extension. A long name may
// hold more dots, and only its last one starts the extension: "brief.an.commerzbank.txt"
// and "my.exe.txt" are texts.
bool is_program_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string extension = upper_case(name.substr(dot + 1));
    return std::find(program_file_extensions.begin(), program_file_extensions.end(), extension) !=
           program_file_extensions.end();
}

void count_letters_by_table(std::span<const std::uint8_t> bytes, Contents& contents) {
    // Four sets of counters, taken in turn, so that an increment seldom waits for the one
    // before it to the same counter, as it would on a run of plain ASCII.
    constexpr std::size_t sets = 4;
    std::array<std::array<std::uint64_t, class_count>, sets> counted{};
    const std::size_t whole = bytes.size() - bytes.size() % sets;
    for (std::size_t at = 0; at < whole; at += sets) {
        for (std::size_t set = 0; set < sets; ++set) {
            ++counted[set][byte_classes[bytes[at + set]]];
        }
    }
    for (std::size_t at = whole; at < bytes.size(); ++at) {
        ++counted[0][byte_classes[bytes[at]]];
    }
    std::array<std::uint64_t, class_count> classes{};
    for (const auto& set : counted) {
        for (std::size_t i = 0; i < class_count; ++i) {
            classes[i] += set[i];
        }
    }
    std::array<std::uint64_t, letter_count> letters{};
    std::uint64_t beyond_ascii = classes[other_beyond_ascii_class];
    for (std::size_t i = 0; i < letter_count; ++i) {
        letters[i] = classes[i];
        if (every_letter[i] > last_ascii) {
            beyond_ascii += classes[i];
        }
    }
    add_counts(letters, beyond_ascii, contents);
}

void count_letters(std::span<const std::uint8_t> bytes, Contents& contents) {
#if defined(FENDIX_VECTORS)
    const std::size_t counted = count_whole_blocks(bytes, contents);
    count_letters_by_table(bytes.subspan(counted), contents);
#else
    count_letters_by_table(bytes, contents);
#endif
}

void note_letters(std::span<const std::uint8_t> bytes, Contents& contents) {
    std::uint64_t& seven_bit = contents.letters[index_of(Encoding::SevenBit)];
    if (seven_bit == 0 && holds_letter(bytes, seven_bit_letters)) {
        seven_bit = 1;
    }
    // The rest is all beyond ASCII, so looked for only in stretches that hold such a byte.
    std::uint64_t& ibm = contents.letters[index_of(Encoding::Ibm)];
    std::uint64_t& other = contents.other_beyond_ascii;
    const auto note_beyond_ascii = [&](std::span<const std::uint8_t> stretch) {
        if (ibm == 0 && holds_letter(stretch, ibm_letters)) {
            ibm = 1;
        }
        if (other == 0 && holds_other_beyond_ascii(stretch)) {
            other = 1;
        }
    };
    std::size_t at = 0;
#if defined(FENDIX_VECTORS)
    // Four blocks joined are tested at once: most stretches of a text are plain ASCII.
    constexpr std::size_t stretch = 4 * block_size;
    for (; at + stretch <= bytes.size() && (ibm == 0 || other == 0); at += stretch) {
        const std::uint8_t* const start = bytes.data() + at;
        const Block joined =
            either(either(load(start), load(start + block_size)),
                   either(load(start + 2 * block_size), load(start + 3 * block_size)));
        if (any_beyond_ascii(joined)) {
            note_beyond_ascii(bytes.subspan(at, stretch));
        }
    }
#endif
    if (ibm == 0 || other == 0) {
        note_beyond_ascii(bytes.subspan(at));
    }
}

void Survey::feed(std::span<const std::uint8_t> bytes) {
    if (counted_.bytes == 0 && begins_as_program(bytes)) {
        counted_.program = true;
    }
    counted_.bytes += bytes.size();
    if (tally_ == Tally::Counts) {
        count_letters(bytes, counted_);
    } else {
        note_letters(bytes, counted_);
    }
    utf8_.feed(bytes);
}

Contents Survey::contents() const {
    Contents contents = counted_;
    contents.utf8_text = utf8_.is_utf8_text();
    return contents;
}

namespace {

// The letters that a source may hold as bytes of its own: those of 7-bit German are ASCII,
// which UTF-8 holds as well; those of code page 437 would not be UTF-8.
bool may_hold_target_letters(Way way) {
    return way.to == Encoding::SevenBit || (way.to == Encoding::Ibm && way.from != Encoding::Utf8);
}

bool changes_nothing(const Contents& contents, Way way) {
    if (way.from == Encoding::Utf8 || (way.from == Encoding::Ibm && way.to == Encoding::Utf8)) {
        return contents.other_beyond_ascii + contents.letters[index_of(Encoding::Ibm)] == 0;
    }
    return contents.letters[index_of(way.from)] == 0;
}

} // namespace

// A file that holds letters of the target encoding already could not be brought back: the
// other direction would turn them too. So without --force a run converts only what the
// other direction undoes byte for byte. A UTF-8 text is UTF-8 already, and is never encoded
// into it a second time.
Verdict verdict_of(const Contents& contents, Direction direction, Force force) {
    if (contents.program) {
        return Verdict::ProgramFile;
    }
    const Way way = way_of(direction);
    if (contents.utf8_text && way.to == Encoding::Utf8) {
        return Verdict::Utf8Text;
    }
    if (force == Force::No) {
        if (contents.utf8_text && way.from != Encoding::Utf8) {
            return Verdict::Utf8Text;
        }
        if (may_hold_target_letters(way) && contents.letters[index_of(way.to)] != 0) {
            return Verdict::HoldsTargetLetters;
        }
    }
    return changes_nothing(contents, way) ? Verdict::ChangesNothing : Verdict::Converts;
}

} // namespace fendix
