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

bool give(int to, const Attribute& attribute) {
    return sys::setxattr(to, attribute.name.c_str(), attribute.value.data(),
                         attribute.value.size()) == 0;
}

// A value that the file system will not give this user, or one removed since the list was
// read, is no part of the file to it.
bool unreadable(int error) {
    return unsupported(error) || error == EPERM || error == EACCES || error == ENODATA;
}

// An ACL as the kernel gives it: a version of four bytes, then entries of eight (a tag and
// rights of two bytes each, then an id of four), every number little-endian.
constexpr std::size_t acl_header_size = 4;
constexpr std::size_t acl_entry_size = 8;
constexpr std::size_t acl_rights_offset = 2;
constexpr unsigned acl_write = 0x02;
constexpr unsigned acl_group_object = 0x04;
constexpr unsigned acl_user_object = 0x01;

unsigned two_bytes_at(const Bytes& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8U);
}

void put_two_bytes_at(Bytes& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<char>(value & 0xFFU);
    bytes[at + 1] = static_cast<char>((value >> 8U) & 0xFFU);
}

// The owner, who made the lock file or is the directory's, may always write it.
unsigned writers_rights(unsigned tag, unsigned rights, bool group_is_directorys) {
    if (tag == acl_user_object) {
        return acl_write;
    }
    if (tag == acl_group_object && !group_is_directorys) {
        return 0;
    }
    return rights & acl_write;
}

} // namespace

bool give_lock_file_writers_acl(int lock, int directory, bool group_is_directorys) {
    std::optional<Bytes> acl = value_of(directory, access_acl);
    if (!acl) {
        return errno == ENODATA || unsupported(errno);
    }
    if (acl->size() < acl_header_size || (acl->size() - acl_header_size) % acl_entry_size != 0) {
        return false;
    }
    for (std::size_t at = acl_header_size; at < acl->size(); at += acl_entry_size) {
        const std::size_t rights_at = at + acl_rights_offset;
        put_two_bytes_at(*acl, rights_at,
                         writers_rights(two_bytes_at(*acl, at), two_bytes_at(*acl, rights_at),
                                        group_is_directorys));
    }
    return give(lock, {access_acl, std::move(*acl)});
}

std::optional<Attributes> attributes_of(int fd) {
    const auto names = attribute_names(fd);
    if (!names) {
        return unsupported(errno) ? std::optional<Attributes>{Attributes{}} : std::nullopt;
    }
    Attributes attributes;
    for (const std::string& name : *names) {
        auto value = value_of(fd, name);
        if (!value) {
            if (unreadable(errno)) {
                continue;
            }
            return std::nullopt;
        }
        attributes.all.push_back({name, std::move(*value)});
    }
    return attributes;
}

// The ACL comes last: it sets the permission bits, which could leave the run's own user
// unable to write the other attributes.
bool give_attributes(int to, const Attributes& attributes, bool privileged) {
    const Attribute* acl = nullptr;
    for (const Attribute& attribute : attributes.all) {
        if (attribute.name == access_acl) {
            acl = &attribute;
        } else if (may_write(attribute.name, privileged) && !give(to, attribute)) {
            return false;
        }
    }
    return acl != nullptr ? give(to, *acl) : remove_inherited_acl(to);
}

} // namespace fendix::platform
