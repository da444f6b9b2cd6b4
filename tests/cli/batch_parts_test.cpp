// The batch tool's parts that stand alone: the folder walk, the file list, the summary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bmp_test_support.h"
#include "error.h"
#include "file_list.h"
#include "folder_walk.h"
#include "picture_files.h"
#include "reporter.h"

namespace vospera::cli {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vospera-parts-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    void file(const std::string& name) const
    {
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name) << "x";
    }

private:
    fs::path path_;
};

std::vector<std::string> names_of(const FolderWalk& walk)
{
    std::vector<std::string> names;
    for (const WalkedFile& file : walk.files) {
        names.push_back(file.name + " | " + file.relative);
    }
    return names;
}

// A phone's folder: pictures in every case of their extensions, videos and sidecars skipped and
// counted, hidden files and folders passed over, subfolders walked in name order, a FIFO skipped.
// Links are counted and passed over; followed, a link to a picture is taken, and one that leads
// nowhere is taken by its name alone.
TEST(FolderWalk, TakesPicturesByNameInEveryFolderInNameOrder)
{
    TempFolder tmp;
    for (const char* name : {"IMG_0001.JPG", "IMG_0001.AAE", "IMG_0002.HEIC", "clip.MOV", "b.jpeg", "c.webp",
                             "d.Png", "e.avif", "f.bmp", "g.heif", "notes.txt", ".hidden.jpg", ".thumbs/x.jpg",
                             "day1/IMG_0001.JPG", "day2/IMG_0001.JPG", "day2/deeper/z.jpg", "day2/.cache/y.jpg"}) {
        tmp.file(name);
    }
    fs::create_symlink("IMG_0001.JPG", tmp.path() / "link.jpg");
    fs::create_symlink("gone.jpg", tmp.path() / "dangling.jpg");
    fs::create_symlink("gone.txt", tmp.path() / "dangling.txt");
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo.jpg").c_str(), 0600), 0);
    const std::string root = (tmp.path() / "").string();  // given with a trailing "/"
    std::vector<std::string> files = {
        root + "IMG_0001.JPG | IMG_0001.JPG",
        root + "IMG_0002.HEIC | IMG_0002.HEIC",
        root + "b.jpeg | b.jpeg",
        root + "c.webp | c.webp",
        root + "d.Png | d.Png",
        root + "day1/IMG_0001.JPG | day1/IMG_0001.JPG",
        root + "day2/IMG_0001.JPG | day2/IMG_0001.JPG",
        root + "day2/deeper/z.jpg | day2/deeper/z.jpg",
        root + "e.avif | e.avif",
        root + "f.bmp | f.bmp",
        root + "g.heif | g.heif",
    };
    const FolderWalk walk = walk_folder(root, is_picture_name);
    EXPECT_EQ(names_of(walk), files);
    EXPECT_EQ(walk.skipped, 4u) << "the sidecar, the video, the text and the FIFO";
    EXPECT_EQ(walk.links, 3u);
    EXPECT_TRUE(walk.problems.empty());

    const FolderWalk followed = walk_folder(root, is_picture_name, {}, true);
    files.insert(files.begin() + 5, root + "dangling.jpg | dangling.jpg");
    files.push_back(root + "link.jpg | link.jpg");
    EXPECT_EQ(names_of(followed), files);
    EXPECT_EQ(followed.skipped, 5u) << "the dangling .txt link too";
    EXPECT_EQ(followed.links, 0u);
    EXPECT_TRUE(followed.problems.empty());
}

// Links followed: those that lead back up are reported once each and not followed; a link to a
// folder of the tree is passed over, so that folder is walked in its own place; a folder outside it
// is walked where its link is, once however many links lead to it; a folder left out (the output
// folder) is not walked; a folder the user cannot read is reported and the walk goes on beside it.
// Links not followed: none of them is walked, and none is a problem.
TEST(FolderWalk, LoopsAndUnreadableFoldersAreReportedAndWalkedPast)
{
    TempFolder tmp;
    const fs::path root = tmp.path() / "photos";
    tmp.file("photos/a/one.jpg");
    tmp.file("photos/b/two.jpg");
    tmp.file("photos/out/old.png");
    tmp.file("elsewhere/three.jpg");
    fs::create_directory_symlink("..", root / "a" / "up");          // a -> photos: a loop
    fs::create_directory_symlink(root / "a", root / "a" / "self");  // a -> a: a loop
    fs::create_directory_symlink("../b", root / "a" / "to-b");      // b, walked where it is
    fs::create_directory_symlink("../elsewhere", root / "ext");     // outside: walked here, once
    fs::create_directory_symlink("../../elsewhere", root / "b" / "ext-again");
    struct stat out {};
    ASSERT_EQ(::stat((root / "out").c_str(), &out), 0);
    const FolderWalk unfollowed = walk_folder(root.string(), is_picture_name, {{out.st_dev, out.st_ino}});
    EXPECT_EQ(names_of(unfollowed), (std::vector<std::string>{
                                        root.string() + "/a/one.jpg | a/one.jpg",
                                        root.string() + "/b/two.jpg | b/two.jpg",
                                    }));
    EXPECT_EQ(unfollowed.links, 5u);
    EXPECT_TRUE(unfollowed.problems.empty());
    const FolderWalk walk = walk_folder(root.string(), is_picture_name, {{out.st_dev, out.st_ino}}, true);
    EXPECT_EQ(names_of(walk), (std::vector<std::string>{
                                  root.string() + "/a/one.jpg | a/one.jpg",
                                  root.string() + "/b/ext-again/three.jpg | b/ext-again/three.jpg",
                                  root.string() + "/b/two.jpg | b/two.jpg",
                              }));
    // The root itself is walked even when it is the folder to leave out.
    struct stat root_id {};
    ASSERT_EQ(::stat(root.c_str(), &root_id), 0);
    EXPECT_EQ(walk_folder(root.string(), is_picture_name, {{root_id.st_dev, root_id.st_ino}}, true).files.size(), 4u);
    ASSERT_EQ(walk.problems.size(), 2u);
    EXPECT_EQ(walk.problems[0].name, root.string() + "/a/self");
    EXPECT_EQ(walk.problems[0].text, "a link loop: this folder leads back to '" + root.string() + "/a'; not followed");
    EXPECT_EQ(walk.problems[1].name, root.string() + "/a/up");
    EXPECT_EQ(walk.problems[1].text, "a link loop: this folder leads back to '" + root.string() + "'; not followed");

    // An unreadable folder, walked as a user without the right to read it (root reads anything).
    tmp.file("photos/locked/secret.jpg");
    fs::permissions(root / "locked", fs::perms::none);
    fs::permissions(tmp.path(), fs::perms::all);
    const int code = test::exit_code_unprivileged([&] {
        const FolderWalk locked = walk_folder(root.string(), is_picture_name, {}, true);
        const bool reported = locked.problems.size() == 3 && locked.problems[2].name == root.string() + "/locked" &&
                              locked.problems[2].text == "cannot read the folder: Permission denied";
        const bool went_on = locked.files.size() == 4 && locked.files[3].relative == "out/old.png";
        return reported && went_on ? 0 : 1;
    });
    if (code == test::kNoUnprivilegedUser) {
        GTEST_SKIP() << "no user 'nobody' to walk the unreadable folder as";
    }
    EXPECT_EQ(code, 0);
}

TEST(FolderWalk, AMissingFolderIsAProblem)
{
    const FolderWalk walk = walk_folder("/nonexistent-vospera/photos", is_picture_name);
    EXPECT_TRUE(walk.files.empty());
    ASSERT_EQ(walk.problems.size(), 1u);
    EXPECT_EQ(walk.problems[0].text, "cannot read the folder: No such file or directory");
}

std::vector<std::string> list_of(const std::string& bytes, bool null_separated)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return read_file_list(memory_input(data, bytes.size()), null_separated);
}

TEST(FileList, NamesByLineOrByNul)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool null_separated;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"lines", "a.jpg\nb c.JPG\n\nd/e.png", false, {"a.jpg", "b c.JPG", "d/e.png"}},
        {"Windows lines", "a.jpg\r\nb.jpg\r\n", false, {"a.jpg", "b.jpg"}},
        {"NULs keep newlines and carriage returns", std::string("a\nb.jpg\0c\r\0\0d.png\0", 19), true,
         {"a\nb.jpg", "c\r", "d.png"}},
        {"last NUL missing", std::string("a.jpg\0b.jpg", 11), true, {"a.jpg", "b.jpg"}},
        {"a name '-' is a file", "-\nx.jpg\n", false, {"./-", "x.jpg"}},
        {"empty", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(list_of(c.bytes, c.null_separated), c.names);
    }
    // More names than a command line holds, read in pieces larger than the input's reads.
    std::string many;
    for (int i = 0; i < 200000; ++i) {
        many += "photos/IMG_" + std::to_string(i) + ".JPG";
        many.push_back('\0');
    }
    const std::vector<std::string> names = list_of(many, true);
    ASSERT_EQ(names.size(), 200000u);
    EXPECT_EQ(names[123456], "photos/IMG_123456.JPG");
}

TEST(FileList, FromAFileOrStandardInputAndTheOpenError)
{
    TempFolder tmp;
    std::ofstream(tmp.path() / "list") << "x.jpg\ny.jpg\n";
    std::istringstream in("from-stdin.jpg\n");
    EXPECT_EQ(read_file_list((tmp.path() / "list").string(), in, false), (std::vector<std::string>{"x.jpg", "y.jpg"}));
    EXPECT_EQ(read_file_list("-", in, false), std::vector<std::string>{"from-stdin.jpg"});
    EXPECT_THROW((void)read_file_list((tmp.path() / "missing").string(), in, false), Error);
    EXPECT_THROW((void)read_file_list(tmp.path().string(), in, false), Error);
}

// The summary on a terminal: written of those to do, failures and folders not read counted, the
// skipped files counted by why, and the first failures named with the number left unnamed.
TEST(Reporter, SummaryCountsAndNamesTheFailures)
{
    std::ostringstream err;
    {
        Reporter reporter(err, nullptr, true, 14, Skipped{12, 1614});
        for (int i = 0; i < 12; ++i) {
            reporter.failed("bad" + std::to_string(i) + ".jpg", "broken", false);
        }
        reporter.not_walked("photos/locked", "cannot read the folder: Permission denied");
        reporter.written("a.jpg", "out/a.png");
        reporter.written("b.jpg", "out/b.png");
        EXPECT_EQ(reporter.failures(), 13u);
        err.str("");
        reporter.finish();
    }
    std::string want = "\r\033[K2 of 14 written, 12 failed, 1 folder not read; skipped: 1614 with an existing output, "
                       "12 not pictures\nfailed:\n";
    for (int i = 0; i < 9; ++i) {
        want += "  bad" + std::to_string(i) + ".jpg\n";
    }
    want += "  bad9.jpg\n  and 3 more\n";
    EXPECT_EQ(err.str(), want);

    // A clean run says only what it wrote; off a terminal there is no summary.
    for (const bool live : {true, false}) {
        std::ostringstream plain;
        Reporter reporter(plain, nullptr, live, 1);
        reporter.written("a.jpg", "out/a.png");
        plain.str("");
        reporter.finish();
        EXPECT_EQ(plain.str(), live ? "\r\033[K1 of 1 written\n" : "");
    }
}

}  // namespace
}  // namespace vospera::cli
