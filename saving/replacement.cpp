// Temporaries beside the target, given their names when complete: new names, names behind
// dangling links, and replacements, which a group may make durable together.
#include "replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "error.h"
#include "in_place_write.h"
#include "kept_attributes.h"

namespace vospera {

namespace {

// Flushes a file to the disk; a failure is the write error.
void sync_file(int fd)
{
    if (::fsync(fd) != 0) {
        throw_write_error(errno);
    }
}

// Flushes a folder's entries, so that a name just given survives a crash. A folder the process
// may not read cannot be opened to be flushed, and is left to the kernel.
void sync_folder(int folder)
{
    const FileDescriptor opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.get() >= 0 && ::fsync(opened.get()) != 0 && errno != EINVAL) {
        throw_write_error(errno);
    }
}

// Writes into the temporary file; with `flushing`, the disk is asked to start writing each 8 MiB
// as soon as it is complete, so that most of the writing overlaps with making the rest and the
// final fsync waits only for the tail. Returns the length written.
std::uint64_t write_temporary(const FileWriter& write, int fd, bool flushing)
{
    constexpr std::uint64_t kStep = std::uint64_t{8} << 20;
    std::uint64_t written = 0;
    std::uint64_t started = 0;
    write([fd, flushing, &written, &started](const std::uint8_t* data, std::size_t size) {
        write_all(fd, data, size);
        written += size;
        if (flushing && written - started >= kStep) {
            // Only a hint: where the file system cannot, the fsync does it all.
            (void)::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started),
                                    SYNC_FILE_RANGE_WRITE);
            started = written;
        }
    });
    return written;
}

// Makes the temporary file for `name` in `folder`: unnamed where the file system allows, so that
// it has no name until complete; else named beside the target. Returns false with errno set.
bool make_temporary(TemporaryFile& temp, int folder, const std::string& name, mode_t mode)
{
    if (temp.create_unnamed(folder, name, mode)) {
        return true;
    }
    if (errno != EOPNOTSUPP) {
        return false;
    }
    if (append_only(folder)) {
        errno = EPERM;  // a named temporary could never be removed there
        return false;
    }
    return temp.create(folder, name, mode);
}

// Whether `name` in `folder` is still the file `st` describes.
bool still_named(int folder, const std::string& name, const struct stat& st)
{
    struct stat now {};
    return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino;
}

// A replacement whose new file is complete, to be flushed and renamed, at once or by a group.
class Replacement final : public ReplacementGroup::Pending {
public:
    Replacement(Target target, std::unique_ptr<TemporaryFile> temp, std::uint64_t length, const SaveRules& rules)
        : target_(std::move(target)), temp_(std::move(temp)), length_(length), rules_(rules)
    {
    }
    int file() const noexcept override { return temp_->fd(); }
    void flush() const { sync_file(temp_->fd()); }

    SaveResult rename() override
    {
        temp_->close();
        const Location& at = *target_.location;
        if (rules_.keep_existing && !still_named(at.folder.get(), at.name, target_.st)) {
            temp_->discard();
            return SaveResult::name_taken;
        }
        if (const int code = temp_->rename_to(at.name, true); code != 0) {
            // The rename is refused where the file may still be written (a security module, a
            // folder changed meanwhile): the complete new content is copied in place.
            const Route route = choose_route(target_, rules_, code);
            FileDescriptor content = temp_->open_for_reading();
            if (content.get() < 0) {
                throw_write_error(errno);
            }
            write_in_place(target_, EncodedFile::of_file(std::move(content), length_), route.why);
            temp_->discard();
            return SaveResult::written;
        }
        if (rules_.sync == SyncRule::every_file) {
            sync_folder(at.folder.get());
        }
        return SaveResult::written;
    }

private:
    Target target_;                        // open until the new file has taken its name; its folder
    std::unique_ptr<TemporaryFile> temp_;  // after target_: it goes first, and needs the folder open
    std::uint64_t length_;
    SaveRules rules_;
};

}  // namespace

bool save_new(int folder, const std::string& name, const std::string& path, const FileWriter& write, SyncRule sync)
{
    // Made with the permissions a shell's ">" gives a new file: 0666 less the umask, or as the
    // folder's default ACL says.
    TemporaryFile temp;
    if (!make_temporary(temp, folder, name, 0666)) {
        throw_save_failure(path, errno);
    }
    write_temporary(write, temp.fd(), sync == SyncRule::every_file);
    if (sync == SyncRule::every_file) {
        sync_file(temp.fd());
    }
    temp.close();
    const int code = temp.rename_to(name, false);
    if (code == EEXIST) {
        return false;
    }
    if (code != 0) {
        throw_save_failure(path, code);
    }
    if (sync == SyncRule::every_file) {
        sync_folder(folder);
    }
    return true;
}

bool save_new(const std::string& path, const FileWriter& write, SyncRule sync)
{
    const std::string name = name_of(path);
    if (name.empty()) {
        throw_create_error(path, EISDIR);
    }
    const FileDescriptor folder(::open(folder_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        throw_create_error(path, errno);
    }
    return save_new(folder.get(), name, path, write, sync);
}

ThroughLink save_through_link(Target& target, const FileWriter& write, const SaveRules& rules)
{
    const std::string path = target.path;
    FileDescriptor made;
    struct stat st {};
    std::optional<Location> location;
    {
        // The empty file exists only within this step, which the interrupt cleanup waits for.
        const InterruptCleanupHold step;
        made.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600));
        if (made.get() < 0) {
            throw_create_error(path, errno);
        }
        if (::fstat(made.get(), &st) != 0) {
            throw_create_error(path, errno);
        }
        // Empty, one name, this user's: what the open just made (an existing file would have to
        // appear there within this step to look the same).
        const bool ours = S_ISREG(st.st_mode) && st.st_size == 0 && st.st_nlink == 1 && st.st_uid == ::geteuid();
        if (!ours) {
            target = opened_target(path, std::move(made), rules.non_regular);
            return ThroughLink::found;
        }
        location = locate(path, made.get(), st);
        if (location) {
            ::unlinkat(location->folder.get(), location->name.c_str(), 0);
        }
    }
    if (!location) {
        // Nowhere known to put a temporary file beside it: the new, empty file is written, in place
        // since it cannot be named, with nothing to lose.
        SaveRules into_new = rules;
        into_new.in_place_fallback = true;
        Target empty;
        empty.path = path;
        empty.kind = Target::Kind::regular;
        empty.file = std::move(made);
        empty.st = st;
        empty.st.st_mode = S_IFREG | new_file_mode();
        write_in_place(empty, write, choose_route(empty, into_new).why);
        return ThroughLink::saved;
    }
    made.reset(-1);
    return save_new(location->folder.get(), location->name, path, write, rules.sync) ? ThroughLink::saved
                                                                                       : ThroughLink::taken;
}

SaveResult replace(Target& target, const FileWriter& write, const SaveRules& rules, ReplacementGroup* group,
                   SaveDone* done)
{
    const Location& at = *target.location;
    auto temp = std::make_unique<TemporaryFile>();
    if (!make_temporary(*temp, at.folder.get(), at.name, 0600)) {
        const int code = errno;
        write_in_place(target, write, choose_route(target, rules, code).why);
        return SaveResult::written;
    }
    if (!keep_owner_and_attributes(target.file.get(), target.st, temp->fd())) {
        // The file itself keeps them all. The temporary goes first, so that its space is free again.
        temp->discard();
        write_in_place(target, write, choose_route(target, rules, EPERM).why);
        return SaveResult::written;
    }
    const std::uint64_t length = write_temporary(write, temp->fd(), true);
    // After the last write, which clears set-id bits and drops capabilities, and after the ACL,
    // whose mask this sets back to the group bits it had.
    KeptAcrossWrite::of(target.file.get(), target.st).restore(temp->fd());
    auto replacement = std::make_unique<Replacement>(std::move(target), std::move(temp), length, rules);
    if (group != nullptr) {
        group->add(std::move(replacement), length, std::move(*done));
        return SaveResult::grouped;
    }
    replacement->flush();
    return replacement->rename();
}

}  // namespace vospera
