// Owner, mode, ACL, extended attributes and capabilities carried over to a file's new content.
#include "kept_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>

namespace vospera {

namespace {

// A program file's capabilities; the kernel drops them when the file is written.
constexpr const char* kCapability = "security.capability";

// The attribute names of `file`, each ending in a zero byte; nothing where it has none or the file
// system keeps none.
std::optional<std::vector<char>> attribute_names(int file)
{
    for (;;) {
        const ssize_t size = ::flistxattr(file, nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? std::optional<std::vector<char>>(std::vector<char>()) : std::nullopt;
        }
        std::vector<char> names(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(file, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// The value of the attribute `name` of `file`; nothing where it has none (errno tells why).
std::optional<std::vector<char>> attribute_value(int file, const char* name)
{
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::fgetxattr(file, name, nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(file, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
}

// Copies every extended attribute of `from` to `to`, the ACL among them (it is the attribute
// system.posix_acl_access). Returns false when one could not be carried over that the replacement
// must not lose: the ACL, a user's attribute, or a file capability. Those the system sets itself
// (other security.* ones, such as a label) or only root may see (trusted.*) are carried over where
// the process may.
bool copy_attributes(int from, int to)
{
    // A folder's default ACL gave the new file an ACL the file it replaces does not have.
    constexpr const char* kAcl = "system.posix_acl_access";
    if (::fgetxattr(from, kAcl, nullptr, 0) < 0 && errno == ENODATA && ::fremovexattr(to, kAcl) != 0 &&
        errno != ENODATA && errno != ENOTSUP) {
        return false;
    }
    const std::optional<std::vector<char>> names = attribute_names(from);
    if (!names) {
        return false;
    }
    for (std::size_t at = 0; at < names->size();) {
        const char* name = names->data() + at;
        at += std::strlen(name) + 1;
        const bool needed = (std::strncmp(name, "security.", 9) != 0 && std::strncmp(name, "trusted.", 8) != 0) ||
                            std::strcmp(name, kCapability) == 0;
        const std::optional<std::vector<char>> value = attribute_value(from, name);
        if (!value) {
            if (errno == ENODATA) {
                continue;  // removed meanwhile
            }
            if (needed) {
                return false;
            }
            continue;
        }
        if (::fsetxattr(to, name, value->data(), value->size(), 0) != 0 && needed) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The umask is read from /proc/self/status where it can be, because umask() can only be read by
// setting it, and a mask briefly 0 would loosen a file another thread's save creates meanwhile.
mode_t new_file_mode()
{
    std::ifstream status("/proc/self/status");
    std::optional<unsigned> mask = umask_from_status(status);
    if (!mask) {
        const mode_t old = ::umask(0);
        ::umask(old);
        mask = old;
    }
    return static_cast<mode_t>(0666 & ~*mask);
}

std::optional<unsigned> umask_from_status(std::istream& status)
{
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) != 0) {
            continue;
        }
        std::size_t at = 6;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        unsigned mask = 0;
        const char* end = line.data() + line.size();
        const auto [stop, error] = std::from_chars(line.data() + at, end, mask, 8);
        if (error != std::errc() || stop != end || stop == line.data() + at || mask > 0777) {
            return std::nullopt;
        }
        return mask;
    }
    return std::nullopt;
}

bool keep_owner_and_attributes(int from, const struct stat& st, int to)
{
    // Only root, or an owner keeping a group they belong to, may set these; what the file has
    // afterwards tells whether it could.
    if (::fchown(to, st.st_uid, st.st_gid) != 0 && ::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Told by the status below.
    }
    struct stat made {};
    return ::fstat(to, &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid && copy_attributes(from, to);
}

KeptAcrossWrite KeptAcrossWrite::of(int file, const struct stat& st)
{
    return KeptAcrossWrite{st.st_mode, attribute_value(file, kCapability)};
}

bool KeptAcrossWrite::restorable(const struct stat& st) const
{
    const bool root = ::geteuid() == 0;
    const bool set_id = (mode & S_ISUID) != 0 || (mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP);
    return !((set_id && !root && st.st_uid != ::geteuid()) || (capability && !root));
}

void KeptAcrossWrite::restore(int fd) const
{
    if (capability) {
        (void)::fsetxattr(fd, kCapability, capability->data(), capability->size(), 0);
    }
    (void)::fchmod(fd, mode & 07777);
}

}  // namespace vospera
