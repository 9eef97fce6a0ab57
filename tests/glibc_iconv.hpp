// glibc's iconv, the reference that the encodings are checked against: a whole text at once.
#pragma once

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <iconv.h>

namespace fendix::test {

class GlibcIconv {
public:
    GlibcIconv(const char* from, const char* to) : handle_(::iconv_open(to, from)) {}
    GlibcIconv(const GlibcIconv&) = delete;
    GlibcIconv& operator=(const GlibcIconv&) = delete;
    ~GlibcIconv() {
        if (opened()) {
            ::iconv_close(handle_);
        }
    }

    // A static build, as the cross builds are, finds none of glibc's conversion modules.
    [[nodiscard]] bool opened() const {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's own value for a failure
        return handle_ != reinterpret_cast<iconv_t>(-1);
    }

    // Nothing when iconv refuses the text: a byte or a character that it cannot convert.
    [[nodiscard]] std::optional<std::string> convert(std::string_view text) const {
        std::string in(text);
        std::string out(4 * text.size() + 16, '\0');
        char* in_at = in.data();
        std::size_t in_left = in.size();
        char* out_at = out.data();
        std::size_t out_left = out.size();
        ::iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        if (::iconv(handle_, &in_at, &in_left, &out_at, &out_left) ==
                static_cast<std::size_t>(-1) ||
            ::iconv(handle_, nullptr, nullptr, &out_at, &out_left) ==
                static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        out.resize(out.size() - out_left);
        return out;
    }

private:
    iconv_t handle_;
};

} // namespace fendix::test
