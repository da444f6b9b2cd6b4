// How a save follows its route at the exact moments that matter, seen by tracing the saving process:
// a signal in the middle of a copy in place, a rival writer in place, a name swapped for a pipe
// after it was opened; a rename refused with or without a group; names claimed without replacing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bmp_test_support.h"
#include "error.h"
#include "failing_syscalls.h"
#include "file_save.h"
#include "temporary_files.h"
#include "traced_child.h"

namespace vospera::test {
namespace {

namespace fs = std::filesystem;

// `size` bytes of a pattern that differs from seed to seed.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + seed + i / 65536);
    }
    return bytes;
}

const char* result_name(SaveResult result)
{
    return result == SaveResult::written ? "written" : result == SaveResult::grouped ? "grouped" : "name_taken";
}

// Gives `bytes` in pieces of 64 KiB, calling `midway` (if any) once half of them are given.
FileWriter writer_of(const std::vector<std::uint8_t>& bytes, std::function<void()> midway = {})
{
    return [&bytes, midway](const ByteSink& sink) {
        constexpr std::size_t kPiece = 65536;
        for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            if (midway && at == (bytes.size() / 2 / kPiece) * kPiece) {
                midway();
            }
            sink(bytes.data() + at, std::min(kPiece, bytes.size() - at));
        }
    };
}

// What `path` holds, by which of the candidates it is whole: "old", "new", "theirs", or "torn".
std::string which(const fs::path& path, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& candidates)
{
    const std::vector<std::uint8_t> now = read_bytes(path);
    for (const auto& [name, bytes] : candidates) {
        if (now == bytes) {
            return name;
        }
    }
    return "torn (" + std::to_string(now.size()) + " bytes)";
}

// The rules of the window's and the batch tool's saves: in place where the file cannot be replaced.
SaveRules in_place_allowed()
{
    SaveRules rules;
    rules.in_place_fallback = true;
    return rules;
}

// A 0666 file in a folder its writer may not add to (the user "nobody" in a 0555 folder): it can
// only be written in place.
struct LockedTarget {
    TempDir dir;
    fs::path folder = dir / "locked";
    fs::path file = folder / "picture.bmp";

    explicit LockedTarget(const std::vector<std::uint8_t>& old_bytes)
    {
        fs::create_directory(folder);
        write_bytes(file, old_bytes);
        ::chmod(file.c_str(), 0666);
        ::chmod(folder.c_str(), 0555);
        ::chmod(dir.path().c_str(), 0755);
    }
};

struct SignalCase {
    const char* moment;
    long call;      // the system call at whose `nth` entry the signal is sent
    int nth;
    int signal_number;
    std::size_t new_size;  // past 16 MiB the content is kept in a scratch file, not in memory
    const char* left;      // what the file holds afterwards
};

// A signal that comes while a file is copied in place waits for the copy to end, so the file holds
// the new picture whole; one that comes before the copy begins (while its space is reserved) leaves
// the old one whole. Either way the process ends by that signal. The copying thread is held still at
// the chosen moment for a while, so that a cleanup that did not wait would end the process first.
TEST(SaveRoute, ASignalNeverTearsAWriteInPlace)
{
    if (::geteuid() != 0 || !has_unprivileged_user()) {
        GTEST_SKIP() << "needs root and the user 'nobody': the file must be written in place by another user";
    }
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const SignalCase cases[] = {
        {"in the copy", SYS_pwrite64, 2, SIGTERM, 4 * kMiB + 1234, "new"},
        {"in the copy", SYS_pwrite64, 3, SIGINT, 4 * kMiB + 1234, "new"},
        {"in the copy", SYS_pwrite64, 2, SIGHUP, 4 * kMiB + 1234, "new"},
        {"in the copy of a content kept in a scratch file", SYS_pwrite64, 9, SIGTERM, 17 * kMiB + 1234, "new"},
        {"while the space is reserved", SYS_fallocate, 1, SIGTERM, 4 * kMiB + 1234, "old"},
    };
    const std::vector<std::uint8_t> old_bytes = pattern(5 * kMiB, 1);
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(std::string(::strsignal(c.signal_number)) + " " + c.moment);
        const std::vector<std::uint8_t> new_bytes = pattern(c.new_size, 2);
        const LockedTarget target(old_bytes);
        int seen = 0;
        const int code = run_traced(
            [&] {
                if (!become_unprivileged_user()) {
                    return 3;
                }
                install_interrupt_cleanup();
                save_file(target.file.string(), writer_of(new_bytes), in_place_allowed());
                return 0;
            },
            [&](const SyscallStop& stop) {
                if (stop.entry && stop.number == c.call && ++seen == c.nth) {
                    ::kill(stop.child, c.signal_number);
                    return 300;
                }
                return 0;
            });
        if (code == kNoTrace) {
            GTEST_SKIP() << "the process cannot be traced here";
        }
        EXPECT_EQ(code, 128 + c.signal_number) << "0: the save ended before the signal came";
        EXPECT_GE(seen, c.nth) << "the moment never came: the file was not written in place";
        EXPECT_EQ(which(target.file, {{"old", old_bytes}, {"new", new_bytes}}), c.left);
        EXPECT_EQ(names_in(target.folder), std::vector<std::string>{"picture.bmp"});
    }
}

// Two writers in place of one file, in two processes: the second waits for the first's lock, so the
// file ends whole, with the picture of the one that wrote last. The first is held still halfway
// through its copy while the second runs.
TEST(SaveRoute, TwoWritersInPlaceNeverMixTheirBytes)
{
    if (::geteuid() != 0 || !has_unprivileged_user()) {
        GTEST_SKIP() << "needs root and the user 'nobody': the file must be written in place by another user";
    }
    const std::vector<std::uint8_t> old_bytes = pattern(5 << 20, 1);
    const std::vector<std::uint8_t> first = pattern(9 << 19, 2);
    const std::vector<std::uint8_t> second = pattern(9 << 19, 3);
    const LockedTarget target(old_bytes);
    int seen = 0;
    pid_t rival = -1;
    const int code = run_traced(
        [&] {
            if (!become_unprivileged_user()) {
                return 3;
            }
            save_file(target.file.string(), writer_of(first), in_place_allowed());
            return 0;
        },
        [&](const SyscallStop& stop) {
            if (stop.entry && stop.number == SYS_pwrite64 && ++seen == 2) {
                rival = ::fork();
                if (rival == 0) {
                    ::_exit(become_unprivileged_user() && save_outcome(target.file, second).empty() ? 0 : 1);
                }
                return 500;
            }
            return 0;
        });
    if (code == kNoTrace) {
        GTEST_SKIP() << "the process cannot be traced here";
    }
    ASSERT_GT(rival, 0) << "the first writer never copied in place";
    EXPECT_EQ(wait_for(rival), 0) << "the second save failed";
    EXPECT_EQ(code, 0) << "the first save failed";
    EXPECT_EQ(which(target.file, {{"first", first}, {"second", second}}), "second");
}

// The window's save (which refuses to wait on a name) opens its target once: a regular file swapped
// for a named pipe right after that open is never opened again, so nothing waits for a reader.
// The picture goes into the file that was opened; the pipe is left as it is.
TEST(SaveRoute, ANameSwappedForAPipeAfterTheOpenIsNeverWaitedOn)
{
    TempDir dir;
    const fs::path target = dir / "picture.bmp";
    const std::vector<std::uint8_t> old_bytes = pattern(3000, 1);
    const std::vector<std::uint8_t> new_bytes = pattern(2000, 2);
    write_bytes(target, old_bytes);
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    bool swapped = false;
    const int code = run_traced(
        [&] {
            SaveRules rules = in_place_allowed();
            rules.non_regular = NonRegularFiles::refused;
            save_file(target.string(), writer_of(new_bytes), rules);
            return 0;
        },
        [&](const SyscallStop& stop) {
            if (!swapped && !stop.entry && stop.number == SYS_openat && stop.result >= 0 &&
                text_in(stop.thread, stop.args[1]) == target.string()) {
                swapped = ::rename(pipe.c_str(), target.c_str()) == 0;
            }
            return 0;
        },
        10);
    if (code == kNoTrace) {
        GTEST_SKIP() << "the process cannot be traced here";
    }
    ASSERT_TRUE(swapped) << "the target was never opened by its name";
    EXPECT_EQ(code, 0) << (code == kTimedOut ? "the save waited on the pipe" : "the save failed");
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

struct RefusedRenameCase {
    const char* what;
    bool grouped;
    bool in_place_fallback;
    const char* outcome;  // "" or the failure's kind and cause
    const char* left;
};

// A rename over the target that the system refuses although the file may be written (a security
// module, a folder changed meanwhile) is followed by the same route whether the replacement was
// alone or waited in a group: the complete new content is copied in place, and no temporary is
// left. A save that does not allow writing in place fails with the create error instead and leaves
// the file as it was.
TEST(SaveRoute, ARefusedRenameWritesInPlaceWithOrWithoutAGroup)
{
    const RefusedRenameCase cases[] = {
        {"alone", false, true, "", "new"},
        {"in a group", true, true, "", "new"},
        {"alone, writing in place not allowed", false, false, "create: Operation not permitted", "old"},
        {"in a group, writing in place not allowed", true, false, "create: Operation not permitted", "old"},
    };
    const std::vector<std::uint8_t> old_bytes = pattern(300000, 1);
    const std::vector<std::uint8_t> new_bytes = pattern(200000, 2);
    for (const RefusedRenameCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "picture.bmp";
        write_bytes(target, old_bytes);
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        int told[2] = {-1, -1};
        ASSERT_EQ(::pipe(told), 0);
        const int code = exit_code_with_failures(renames_failing(EPERM), [&] {
            SaveRules rules;
            rules.in_place_fallback = c.in_place_fallback;
            std::string outcome;
            const auto tell = [&outcome, &target](std::exception_ptr failure) {
                try {
                    if (failure) {
                        std::rethrow_exception(failure);
                    }
                } catch (const Error& e) {
                    const std::string head = create_error_message(target.string(), "");
                    const std::string text = e.what();
                    outcome = e.kind() == Error::Kind::create ? "create: " + text.substr(head.size()) : text;
                }
            };
            if (c.grouped) {
                ReplacementGroup group;
                save_file_grouped(target.string(), writer_of(new_bytes), group,
                                  [&tell](SaveResult, std::exception_ptr failure) { tell(failure); }, rules);
                group.commit();
            } else {
                try {
                    save_file(target.string(), writer_of(new_bytes), rules);
                } catch (...) {
                    tell(std::current_exception());
                }
            }
            return ::write(told[1], outcome.data(), outcome.size()) == static_cast<ssize_t>(outcome.size()) ? 0 : 3;
        });
        ::close(told[1]);
        const std::string outcome = read_to_end(told[0]);
        ::close(told[0]);
        if (code == kNoSeccomp) {
            GTEST_SKIP() << "no seccomp filter can be installed here";
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(which(target, {{"old", old_bytes}, {"new", new_bytes}}), c.left);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place, or left";
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"picture.bmp"});
    }
}

enum class Before { nothing, dangling_link, cut_file, other_file };

struct ClaimCase {
    const char* what;
    Before before;
    bool replaceable;      // the file found is the one the save may replace
    bool appears_midway;   // another file takes the name while the content is made
    SaveResult result;
};

// Under keep_existing a save claims its name without replacing anything but the one file it may
// replace: a file found there, or one that takes the name (or the end of a dangling link) while the
// new content is made, is left as it is and the save tells name_taken; the new content goes nowhere.
TEST(SaveRoute, AClaimedNameIsNeverTakenFromAnotherFile)
{
    const ClaimCase cases[] = {
        {"a new name", Before::nothing, false, false, SaveResult::written},
        {"a new name taken meanwhile", Before::nothing, false, true, SaveResult::name_taken},
        {"a dangling link", Before::dangling_link, false, false, SaveResult::written},
        {"a dangling link whose end is taken meanwhile", Before::dangling_link, false, true, SaveResult::name_taken},
        {"the cut file it may replace", Before::cut_file, true, false, SaveResult::written},
        {"the cut file, replaced by another meanwhile", Before::cut_file, true, true, SaveResult::name_taken},
        {"another file", Before::other_file, false, false, SaveResult::name_taken},
    };
    const std::vector<std::uint8_t> theirs = pattern(1000, 7);
    const std::vector<std::uint8_t> found = pattern(500, 8);
    const std::vector<std::uint8_t> ours = pattern(300000, 9);
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path name = dir / "out.bmp";
        const fs::path end = c.before == Before::dangling_link ? dir / "end.bmp" : name;
        if (c.before == Before::dangling_link) {
            fs::create_symlink("end.bmp", name);
        }
        SaveRules rules;
        rules.keep_existing = true;
        if (c.before == Before::cut_file || c.before == Before::other_file) {
            write_bytes(name, found);
            struct stat st {};
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            if (c.replaceable) {
                rules.replaceable = FileId{st.st_dev, st.st_ino};
            }
        }
        // Another file takes the name: written beside it and renamed there, as another program would.
        const auto take = [&] {
            write_bytes(dir / "theirs.tmp", theirs);
            fs::rename(dir / "theirs.tmp", end);
        };
        const SaveResult result =
            save_file(name.string(), writer_of(ours, c.appears_midway ? std::function<void()>(take) : nullptr), rules);
        EXPECT_STREQ(result_name(result), result_name(c.result));
        const std::string want = c.result == SaveResult::written ? "ours"
                                 : c.appears_midway             ? "theirs"
                                                                : "found";
        EXPECT_EQ(which(end, {{"ours", ours}, {"theirs", theirs}, {"found", found}}), want);
    }
}

// With fs.protected_regular set, the kernel refuses a shell's ">" (an open that may create) on
// another user's file in a sticky, world-writable folder, for root as for anyone. The save opens
// its name without creating, so it applies the same rule: it fails as the shell does and leaves
// the file as it was.
TEST(SaveRoute, AnotherUsersFileInAStickyFolderIsRefusedAsAShellRefusesIt)
{
    std::ifstream setting("/proc/sys/fs/protected_regular");
    int protected_regular = 0;
    if (!(setting >> protected_regular) || protected_regular == 0 || ::geteuid() != 0) {
        GTEST_SKIP() << "needs root and fs.protected_regular set (have " << protected_regular
                     << "); the kernel's rule is what is compared with";
    }
    TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path theirs = shared / "theirs.bmp";
    const std::vector<std::uint8_t> old_bytes = pattern(3000, 1);
    write_bytes(theirs, old_bytes);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    ::chmod(theirs.c_str(), 0666);
    const int shell = std::system(("sh -c ': > \"" + theirs.string() + "\"' 2>/dev/null").c_str());
    ASSERT_NE(shell, 0) << "the shell's \">\" was let through: the kernel's rule does not apply here";
    EXPECT_EQ(save_outcome(theirs, pattern(2000, 2)), "create: Permission denied");
    EXPECT_TRUE(read_bytes(theirs) == old_bytes) << "the file was written";
    EXPECT_EQ(names_in(shared), std::vector<std::string>{"theirs.bmp"});
}

}  // namespace
}  // namespace vospera::test
