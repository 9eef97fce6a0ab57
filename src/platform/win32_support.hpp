// What every part of the Windows platform shares: handles, the system's text conversions,
// and writing a whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "win32_calls.hpp"

namespace fendix::platform {

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Closes the handle held before, unchecked.
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Handle old{std::exchange(handle_, std::exchange(other.handle_, INVALID_HANDLE_VALUE))};
        }
        return *this;
    }
    // Unchecked, and so outside the calls that fail on demand: written data is closed
    // through close() first.
    ~Handle() {
        if (*this) {
            CloseHandle(handle_);
        }
    }
    [[nodiscard]] bool close() {
        return win::close_handle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0;
    }
    [[nodiscard]] HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

private:
    HANDLE handle_;
};

// Names, patterns and the command line are far below the limits of the system's calls,
// which take int and DWORD counts.
int int_size(std::size_t size);
DWORD transfer_size(std::size_t size);

std::wstring wide_of(std::string_view utf8);
std::string utf8_of(std::wstring_view wide);
// In the OEM code page; a character that it lacks shows as "?", never as a look-alike.
std::string oem_of(std::wstring_view wide);

bool write_all(HANDLE file, std::span<const std::uint8_t> bytes);

} // namespace fendix::platform
