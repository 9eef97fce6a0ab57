// The encoding of everything the program writes to one stream, chosen once for the run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fendix::platform {

// A name as a stream shows it, and the columns it takes there.
struct ShownName {
    std::string bytes;
    std::size_t columns;
};

// How one encoding writes the program's texts, which are code page 437, and the names,
// which are the system's bytes.
struct OutputEncoding {
    std::string (*text)(std::string_view cp437);
    ShownName (*name)(std::string_view bytes);
};

// Everything written to one stream is in one encoding, so that one decoding is right for
// all of it: code page 437 in a pipe or a file, as on DOS; UTF-8 on a terminal that speaks
// it; on any other terminal the encoding of its locale, which is what it shows.
const OutputEncoding& output_encoding(int fd);

} // namespace fendix::platform
