// The Windows calls that fendix_faulty.exe fails on demand, and their names in the setting
// through which the tests under Wine, another process, arm a fault:
//
//   FENDIX_FAULT="CALL TARGET PASSES ERROR"
//
// fails the call after PASSES calls of the kind CALL on the file named TARGET (the last
// component of the path opened, or of the file that the handle refers to, a folder's without
// its trailing separator), with the Windows error code ERROR; 0 lets it go through. With
// FENDIX_FAULT_PAUSE set to a path, the program makes a file there just before that call
// and waits until it is gone, so that a test can change the world under the call. With
// FENDIX_FAULT_STOP set, the call goes through, but a Ctrl-C comes just before it, as the
// console would send it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace fendix::test::win32 {

enum class Call {
    create,
    read,
    write,
    flush,
    rename,
    // Marking for deletion.
    remove,
    close,
    get_security,
    set_security,
    // Setting any other information of a file, such as its attributes.
    set_information,
    set_time,
};

struct CallName {
    Call call;
    std::string_view name;
};

inline constexpr std::array<CallName, 11> call_names{{
    {Call::create, "create"},
    {Call::read, "read"},
    {Call::write, "write"},
    {Call::flush, "flush"},
    {Call::rename, "rename"},
    {Call::remove, "delete"},
    {Call::close, "close"},
    {Call::get_security, "getsecurity"},
    {Call::set_security, "setsecurity"},
    {Call::set_information, "set"},
    {Call::set_time, "settime"},
}};

constexpr std::string_view name_of(Call call) {
    for (const CallName& named : call_names) {
        if (named.call == call) {
            return named.name;
        }
    }
    return {};
}

constexpr std::optional<Call> call_named(std::string_view name) {
    for (const CallName& named : call_names) {
        if (named.name == name) {
            return named.call;
        }
    }
    return std::nullopt;
}

// A fault as a test arms it, and the setting that arms it.
struct Fault {
    Call call;
    const char* target;
    int passes;
    unsigned error;
};

inline std::string setting_of(const Fault& fault) {
    return "FENDIX_FAULT=" + std::string(name_of(fault.call)) + " " + fault.target + " " +
           std::to_string(fault.passes) + " " + std::to_string(fault.error);
}

} // namespace fendix::test::win32
