// The names that appear in a directory over a while, even ones gone again by its end.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fendix::test {

// Watches the directory for names made in it or moved into it from the moment it is made.
class NamesSeen {
public:
    explicit NamesSeen(const std::filesystem::path& directory);
    NamesSeen(const NamesSeen&) = delete;
    NamesSeen& operator=(const NamesSeen&) = delete;
    ~NamesSeen();

    // Every name that has appeared so far, in the order they came, repeats included.
    std::vector<std::string> names();

private:
    int fd_;
    std::vector<std::string> seen_;
};

} // namespace fendix::test
