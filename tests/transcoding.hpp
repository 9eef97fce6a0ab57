// A whole text through the Transcoder, in pieces of a given size, as a file is read.
#pragma once

#include "transcode.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fendix::test {

struct Transcoded {
    std::string bytes;
    std::optional<Refused> refusal;
};

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline Transcoded transcoded(Encoding from, Encoding to, std::string_view text,
                             std::size_t piece = 32767) {
    Transcoder transcoder(from, to);
    OutputBuffer out;
    for (std::size_t at = 0; at < text.size(); at += piece) {
        transcoder.feed(bytes_of(text.substr(at, std::min(piece, text.size() - at))), out);
    }
    transcoder.finish();
    const auto written = out.bytes();
    return {transcoder.refusal()
                ? std::string{}
                : std::string(reinterpret_cast<const char*>(written.data()), written.size()),
            transcoder.refusal()};
}

} // namespace fendix::test
