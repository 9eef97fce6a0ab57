// Bytes per second of the buffer translation, by table and vectorised, in both directions,
// of the UTF-8 check that the copy runs on every buffer before translating it, of the
// count of the letters, and of the conversion between every pair of the three encodings,
// over buffers of the size the copy reads.
#include "contents.hpp"
#include "letters.hpp"
#include "transcode.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace fendix {
namespace {

constexpr std::size_t buffer_size = 32767;

using Bytes = std::vector<std::uint8_t>;

Bytes repeated_to_buffer_size(const Bytes& piece) {
    Bytes buffer;
    while (buffer.size() < buffer_size) {
        buffer.insert(buffer.end(), piece.begin(), piece.end());
    }
    buffer.resize(buffer_size);
    return buffer;
}

// German prose, 7-bit or translated to code page 437, about 2 % of it letters.
Bytes prose_in(Direction direction) {
    std::ifstream file(FENDIX_PROSE, std::ios::binary);
    Bytes prose{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (direction == Direction::IbmToSevenBit) {
        translate_buffer_by_table(prose, Direction::SevenBitToIbm);
    }
    return repeated_to_buffer_size(prose);
}

// Nothing but source letters: no block can be skipped.
Bytes letters_only_in(Direction direction) {
    const Letters& letters = tables_of(direction).source;
    return repeated_to_buffer_size(Bytes(letters.begin(), letters.end()));
}

struct Translation {
    const char* name;
    void (*translate)(std::span<std::uint8_t>, Direction);
};

struct Input {
    const char* name;
    Bytes (*bytes_in)(Direction);
};

struct Way {
    const char* name;
    Direction direction;
};

constexpr std::array translations{Translation{"table", translate_buffer_by_table},
                                  Translation{"vectorised", translate_buffer_vectorised}};
constexpr std::array inputs{Input{"prose", prose_in}, Input{"letters_only", letters_only_in}};
constexpr std::array ways{Way{"to_ibm", Direction::SevenBitToIbm},
                          Way{"to_7bit", Direction::IbmToSevenBit}};

// A translated buffer holds no source letter any more, so every pass starts again from
// the untranslated bytes; only the translation itself is timed.
void translate(benchmark::State& state, Translation translation, Input input, Way way) {
    const Bytes original = input.bytes_in(way.direction);
    Bytes buffer = original;
    for (auto _ : state) {
        std::copy(original.begin(), original.end(), buffer.begin());
        const auto start = std::chrono::steady_clock::now();
        translation.translate(buffer, way.direction);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
    if (translation.translate == translate_buffer_vectorised) {
        state.SetLabel(std::string(vector_instructions()));
    }
}

// A fresh check for every buffer, as for every file.
void feed_fresh_checks(benchmark::State& state, const Bytes& buffer) {
    for (auto _ : state) {
        Utf8Check check;
        check.feed(buffer);
        benchmark::DoNotOptimize(check);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// On 7-bit text the check reads the whole buffer, on code page 437 it stops at the first
// letter.
void check_utf8(benchmark::State& state, Input input, Way way) {
    feed_fresh_checks(state, input.bytes_in(way.direction));
}

// What every conversion and -i count in every buffer: the letters of both tables and the
// other bytes beyond ASCII, by the vector way or by the table.
void count(benchmark::State& state, Input input, Way way, bool by_table) {
    const Bytes buffer = input.bytes_in(way.direction);
    for (auto _ : state) {
        Contents contents;
        if (by_table) {
            count_letters_by_table(buffer, contents);
        } else {
            count_letters(buffer, contents);
        }
        benchmark::DoNotOptimize(contents);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// German prose in each encoding, read from the source in pieces of the buffer's size into
// one output that is written out, as the conversion of a file does. Bytes are the source's.
struct Pair {
    const char* name;
    Encoding from;
    Encoding to;
};

constexpr std::array pairs{
    Pair{"7bit_to_utf8", Encoding::SevenBit, Encoding::Utf8},
    Pair{"437_to_utf8", Encoding::Ibm, Encoding::Utf8},
    Pair{"utf8_to_437", Encoding::Utf8, Encoding::Ibm},
    Pair{"utf8_to_7bit", Encoding::Utf8, Encoding::SevenBit},
    Pair{"7bit_to_437", Encoding::SevenBit, Encoding::Ibm},
};

Bytes prose_encoded(Encoding encoding) {
    const Bytes seven_bit = prose_in(Direction::SevenBitToIbm);
    if (encoding == Encoding::SevenBit) {
        return seven_bit;
    }
    Transcoder transcoder(Encoding::SevenBit, encoding);
    OutputBuffer out;
    transcoder.feed(seven_bit, out);
    transcoder.finish();
    Bytes encoded(out.bytes().begin(), out.bytes().end());
    // Whole characters only, so that every buffer is a file of its own.
    encoded.resize(buffer_size);
    while (encoding == Encoding::Utf8 && (encoded.back() & 0xC0) == 0x80) {
        encoded.pop_back();
    }
    if (encoding == Encoding::Utf8 && encoded.back() >= 0xC0) {
        encoded.pop_back();
    }
    return encoded;
}

void transcode(benchmark::State& state, Pair pair) {
    const Bytes source = prose_encoded(pair.from);
    OutputBuffer out;
    for (auto _ : state) {
        Transcoder transcoder(pair.from, pair.to);
        out.clear();
        transcoder.feed(source, out);
        transcoder.finish();
        if (transcoder.refusal()) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(out.bytes().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void register_every_translation() {
    for (const Pair& pair : pairs) {
        benchmark::RegisterBenchmark((std::string("prose/") + pair.name + "/transcode").c_str(),
                                     transcode, pair);
    }
    // UTF-8 text, which the check follows to its end, every sequence through its map.
    benchmark::RegisterBenchmark("prose/utf8/utf8_check", [](benchmark::State& state) {
        feed_fresh_checks(state, prose_encoded(Encoding::Utf8));
    });
    for (const Input& input : inputs) {
        for (const Way& way : ways) {
            const std::string prefix = std::string(input.name) + "/" + way.name + "/";
            for (const Translation& translation : translations) {
                benchmark::RegisterBenchmark((prefix + translation.name).c_str(), translate,
                                             translation, input, way)
                    ->UseManualTime();
            }
            benchmark::RegisterBenchmark((prefix + "utf8_check").c_str(), check_utf8, input, way);
            benchmark::RegisterBenchmark((prefix + "count/table").c_str(), count, input, way, true);
            benchmark::RegisterBenchmark((prefix + "count/vectorised").c_str(), count, input, way,
                                         false);
        }
    }
}

} // namespace
} // namespace fendix

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    fendix::register_every_translation();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
