#include "posix_attributes.hpp"
#include "posix_calls.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fendix::platform {

namespace {

// The ACL, raw as the kernel gives it, is one attribute among the others; setting it sets
// the file's permission bits too.
constexpr const char* access_acl = "system.posix_acl_access";
constexpr std::string_view everyones_namespace = "user.";
// Only root may read all of these and write any of them.
constexpr std::array<std::string_view, 2> privileged_namespaces = {"trusted.", "security."};

// A file system without extended attributes, or without ACLs, says so.
static_assert(ENOTSUP == EOPNOTSUPP, "one check covers both");
bool unsupported(int error) {
    return error == EOPNOTSUPP;
}

using Bytes = std::vector<char>;

// The size is asked for first; what grew in between is asked for again.
template <typename Fetch>
std::optional<Bytes> fetch_whole(const Fetch& fetch) {
    for (;;) {
        const ssize_t size = fetch(nullptr, 0);
        if (size <= 0) {
            return size == 0 ? std::optional<Bytes>{Bytes{}} : std::nullopt;
        }
        Bytes bytes(static_cast<std::size_t>(size));
        const ssize_t fetched = fetch(bytes.data(), bytes.size());
        if (fetched >= 0) {
            bytes.resize(static_cast<std::size_t>(fetched));
            return bytes;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Each name ends in a zero byte.
std::optional<std::vector<std::string>> attribute_names(int fd) {
    const auto list =
        fetch_whole([&](char* into, std::size_t size) { return sys::listxattr(fd, into, size); });
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (auto at = list->begin(); at != list->end();) {
        const auto end = std::find(at, list->end(), '\0');
        names.emplace_back(at, end);
        at = end == list->end() ? end : end + 1;
    }
    return names;
}

std::optional<Bytes> value_of(int fd, const std::string& name) {
    return fetch_whole(
        [&](char* into, std::size_t size) { return sys::getxattr(fd, name.c_str(), into, size); });
}

bool may_write(std::string_view name, bool privileged) {
    return name.starts_with(everyones_namespace) ||
           (privileged &&
            std::any_of(privileged_namespaces.begin(), privileged_namespaces.end(),
                        [&](std::string_view space) { return name.starts_with(space); }));
}

// An ACL that `to` inherited from its directory's default ACL grants nothing while its
// permission bits grant nobody but the owner anything; once they are set it would.
bool remove_inherited_acl(int to) {
    return sys::removexattr(to, access_acl) == 0 || errno == ENODATA || unsupported(errno);
}

} // namespace

// The ACL comes last: it sets the permission bits, which could leave the run's own user
// unable to write the other attributes.
bool carry_attributes(int from, int to, bool privileged) {
    const auto names = attribute_names(from);
    if (!names) {
        return unsupported(errno) && remove_inherited_acl(to);
    }
    std::optional<Bytes> acl;
    for (const std::string& name : *names) {
        const bool is_acl = name == access_acl;
        if (!is_acl && !may_write(name, privileged)) {
            continue;
        }
        auto value = value_of(from, name);
        if (!value) {
            if (unsupported(errno)) {
                continue;
            }
            return false;
        }
        if (is_acl) {
            acl = std::move(value);
        } else if (sys::setxattr(to, name.c_str(), value->data(), value->size()) != 0) {
            return false;
        }
    }
    return acl ? sys::setxattr(to, access_acl, acl->data(), acl->size()) == 0
               : remove_inherited_acl(to);
}

} // namespace fendix::platform
