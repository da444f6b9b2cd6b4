// The batch tool's inputs as a user, or someone who wants to harm one, meets them: formats told by
// their extensions whatever the locale, opens that never wait on what a walk or a list found,
// walks that report what they cannot look into, file names that cannot act on the terminal, and a
// --files-from list held within the memory budget.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <streambuf>

#include "batch.h"
#include "bmp_test_support.h"
#include "in_locale.h"
#include "picture.h"
#include "plan.h"
#include "png_codec.h"
#include "stripes_cli.h"

namespace vospera::cli {
namespace {

namespace fs = std::filesystem;

const fs::path kSample = VOSPERA_SAMPLE_BMP;
const fs::path kCodecData = VOSPERA_CODEC_DATA_DIR;

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

Result call(const std::vector<std::string>& args, std::istream& in)
{
    std::ostringstream out;
    std::ostringstream err;
    const int code = run(args, Console{in, out, err, false});
    return {code, out.str(), err.str()};
}

Result call(const std::vector<std::string>& args, const std::string& input = "")
{
    std::istringstream in(input);
    return call(args, in);
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A written file's format, told apart by its first bytes without the tool's table.
std::string written_format(const fs::path& path)
{
    const std::string bytes = contents(path);
    if (is_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
        return "png";
    }
    return bytes.rfind("BM", 0) == 0 ? "bmp" : "other";
}

// Every file below `folder` with the format written in it: "day/C.png png".
std::vector<std::string> written_below(const fs::path& folder)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), folder).string() + " " + written_format(entry.path()));
        }
    }
    return {files.begin(), files.end()};
}

// Lines that hold a control byte: a name that could act on the terminal or forge a line.
std::vector<std::string> lines_with_control_bytes(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (std::any_of(line.begin(), line.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); })) {
            found.push_back(line);
        }
    }
    return found;
}

// The tool run where waiting for ever would hang the tests: in a child process that is ended after
// 30 s (exit code 128 + SIGALRM), whose output comes back through files.
Result call_in_time(const fs::path& work, const std::function<Result()>& body)
{
    const fs::path out = work / "child.out";
    const fs::path err = work / "child.err";
    Result result;
    result.code = test::exit_code_in_child([&] {
        ::alarm(30);
        const Result r = body();
        std::ofstream(out, std::ios::binary) << r.out;
        std::ofstream(err, std::ios::binary) << r.err;
        return r.code;
    });
    result.out = contents(out);
    result.err = contents(err);
    return result;
}

class InputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override { fs::current_path(previous_); }
    void copy(const fs::path& from, const std::string& name) const
    {
        fs::create_directories(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path());
        fs::copy_file(from, name, fs::copy_options::overwrite_existing);
    }

    test::TempDir dir_;
    fs::path previous_;
};

// In a Turkish locale "I" is not the capital of "i", so a locale's case fold would miss every
// extension with an I in it: the walk, the output names of -o and the two-name form's OUTPUT all
// take the extensions of the one table, compared with ASCII letters folded.
TEST_F(InputsTest, UpperCaseExtensionsNameTheirFormatsInATurkishLocale)
{
    const InLocale turkish("tr_TR.UTF-8");
    ASSERT_TRUE(turkish.ok()) << "the locale tr_TR.UTF-8 is missing: run scripts/setup.sh";
    copy(kCodecData / "turned-6.heic", "photos/A.HEIC");
    copy(kCodecData / "alpha.avif", "photos/B.AVIF");
    copy(kCodecData / "turned-7.heic", "photos/day/C.HEIF");
    copy(kCodecData / "mirrored-2.heic", "photos/D.HIF");
    copy(kCodecData / "baseline.jpg", "photos/E.JFIF");
    copy(kSample, "photos/F.DIB");
    copy(kCodecData / "lossy.webp", "photos/G.WEBP");
    copy(kCodecData / "rgb8.png", "photos/H.PNG");
    copy(kCodecData / "grey.jpg", "photos/I.JPEG");
    const Result walked = call({"--scheme", "rc-rgb", "-j", "1", "-r", "-o", "out", "photos"});
    EXPECT_EQ(walked.code, 0) << walked.err;
    EXPECT_EQ(written_below("out"), (std::vector<std::string>{"A.png png", "B.png png", "D.png png", "E.png png",
                                                              "F.DIB bmp", "G.png png", "H.PNG png", "I.png png",
                                                              "day/C.png png"}));
    const Result given = call({"--scheme", "rc-rgb", "-o", "given", "photos/A.HEIC"});
    EXPECT_EQ(given.code, 0) << given.err;
    EXPECT_EQ(written_below("given"), std::vector<std::string>{"A.png png"});

    struct Case {
        std::string input;
        std::string output;
        int code;
        std::string written;  // the format written, or the start of the refusal
    };
    const std::vector<Case> cases = {
        {"photos/H.PNG", "OUT.AVIF", 2, "vospera-stripes: 'OUT.AVIF': HEIF is read but not written; name the output "
                                        ".bmp or .png, or give --format\n"},
        {"photos/A.HEIC", "OUT.JFIF", 2, "vospera-stripes: 'OUT.JFIF': JPEG is read but not written"},
        {"photos/H.PNG", "OUT.DIB", 0, "bmp"},
        {"photos/H.PNG", "OUT.BMP", 0, "bmp"},
        {"photos/F.DIB", "OUT.PNG", 0, "png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " " + c.output);
        const Result r = call({"--scheme", "rc-rgb", c.input, c.output});
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == 0) {
            EXPECT_EQ(written_format(c.output), c.written);
        } else {
            EXPECT_TRUE(r.err.starts_with(c.written)) << r.err;
            EXPECT_FALSE(fs::exists(c.output));
        }
    }
}

// What a list names or a walk finds is read only while it is a regular file: a named pipe is
// refused without waiting for a writer that never comes, a device is not read, and with links not
// followed a name that became a link is not opened through it. The others are still written.
TEST_F(InputsTest, ListedAndWalkedFilesAreReadOnlyAsRegularFiles)
{
    copy(kSample, "good.bmp");
    ASSERT_EQ(::mkfifo("pipe.bmp", 0600), 0);
    const std::string not_regular = ": not a regular file; a walk or a list reads only regular files.\n";
    const Result listed = call_in_time(dir_.path(), [] {
        return call({"--scheme", "rc-rgb", "-j", "1", "--files-from", "-", "-o", "out"}, "pipe.bmp\n/dev/null\ngood.bmp\n");
    });
    EXPECT_EQ(listed.code, 1) << listed.err;
    EXPECT_EQ(listed.err, "cannot open 'pipe.bmp'" + not_regular + "cannot open '/dev/null'" + not_regular);
    EXPECT_EQ(written_below("out"), std::vector<std::string>{"good.bmp bmp"});

    // Files a walk found, replaced before they are opened: by a named pipe, and by a link to a
    // picture outside the folder.
    copy(kSample, "photos/a.bmp");
    copy(kSample, "photos/b.bmp");
    copy(kSample, "photos/c.bmp");
    copy(kCodecData / "rgb8.png", "elsewhere/secret.png");
    const Result walked = call_in_time(dir_.path(), [] {
        Options options = parse({"--scheme", "rc-rgb", "-j", "1", "-r", "-o", "walked", "photos"});
        const Plan plan = make_plan(options);
        fs::remove("photos/b.bmp");
        ::mkfifo("photos/b.bmp", 0600);
        fs::remove("photos/c.bmp");
        fs::create_symlink("../elsewhere/secret.png", "photos/c.bmp");
        fs::create_directories("walked");
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        const int code = process(plan, Console{in, out, err, false});
        return Result{code, out.str(), err.str()};
    });
    EXPECT_EQ(walked.code, 1) << walked.err;
    EXPECT_EQ(walked.err, "cannot open 'photos/b.bmp'" + not_regular + "cannot open 'photos/c.bmp'" + not_regular);
    EXPECT_EQ(written_below("walked"), std::vector<std::string>{"a.bmp bmp"});
}

// A folder that can be listed but not entered, and a name longer than the system takes, are each
// an error naming the path: counted among the failures, exit 1, as find reports them. The pictures
// beside them are still done.
TEST_F(InputsTest, WalksReportWhatTheyCannotLookInto)
{
    copy(kSample, "photos/a.bmp");
    copy(kSample, "photos/locked/hidden.bmp");
    fs::permissions("photos/locked", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_.path(), fs::perms::all);
    const int code = test::exit_code_unprivileged([] {
        const Result r = call({"--scheme", "rc-rgb", "-r", "-o", "out", "photos", "--dry-run"});
        return r.code == 1 && r.out == "photos/a.bmp -> out/a.bmp\n" &&
                       r.err == "photos/locked: cannot enter the folder: Permission denied\n"
                   ? 0
                   : 10 + r.code;
    });
    fs::permissions("photos/locked", fs::perms::owner_all);
    if (code == test::kNoUnprivilegedUser) {
        GTEST_SKIP() << "no user 'nobody' to walk the folder as";
    }
    EXPECT_EQ(code, 0) << "10 + the exit code, when the output was not as wanted";

    // Folders nested deeper than a path may be long, made one below the other by descriptor.
    const std::string level(200, 'd');
    int folder = ::open("photos", O_RDONLY | O_DIRECTORY);
    std::string deepest = "photos";
    for (int i = 0; i < 25 && folder >= 0; ++i) {
        ASSERT_EQ(::mkdirat(folder, level.c_str(), 0755), 0);
        const int next = ::openat(folder, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = next;
        deepest += "/" + level;
    }
    ASSERT_GE(folder, 0);
    ::close(::openat(folder, "deep.bmp", O_WRONLY | O_CREAT, 0644));
    ::close(folder);
    ASSERT_GT(deepest.size(), std::size_t{PATH_MAX});
    const Result r = call({"--scheme", "rc-rgb", "-r", "-o", "out", "photos"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(": File name too long\n"), std::string::npos) << r.err;
    EXPECT_EQ(written_below("out"), (std::vector<std::string>{"a.bmp bmp", "locked/hidden.bmp bmp"}));
    // rm takes a tree of any depth; std::filesystem stops at the path's length.
    EXPECT_EQ(std::system(("rm -rf '" + dir_.path().string() + "/photos'").c_str()), 0);
}

// Names with a newline, terminal escapes and a byte that is not UTF-8: every line the tool writes
// (the verbose list, the --dry-run list, a failure, a warning) shows them quoted, one line each,
// with no control byte left.
TEST_F(InputsTest, NamesCannotActOnTheTerminalOrForgeLines)
{
    const std::string newline = "two\nlines.bmp";
    const std::string escape = "\033[2J\033]0;title\a.bmp";
    const std::string latin1 = "caf\xe9.bmp";
    copy(kSample, newline);
    copy(kSample, escape);
    std::ofstream("\033[31mnotes.png") << "not a picture\n";
    const std::string sample = contents(kSample);
    std::ofstream("cut\nshort.bmp", std::ios::binary) << sample.substr(0, sample.size() - 100);
    const std::vector<std::string> args = {"--scheme", "rc-rgb", "-j", "1", "-v", "-o", "out", newline, escape, latin1,
                                           "\033[31mnotes.png", "cut\nshort.bmp"};
    std::vector<std::string> dry = args;
    dry.push_back("--dry-run");
    for (const Result& r : {call(args), call(dry)}) {
        EXPECT_EQ(lines_with_control_bytes(r.out), std::vector<std::string>{});
        EXPECT_EQ(lines_with_control_bytes(r.err), std::vector<std::string>{});
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), r.err.empty() ? 5 : 3) << r.out;
        EXPECT_NE(r.out.find("'two'$'\\n''lines.bmp' -> 'out/two'$'\\n''lines.bmp'\n"), std::string::npos) << r.out;
    }
    const Result r = call(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "cannot open ''caf'$'\\351''.bmp'': No such file or directory.\n"
                     "$'\\033''[31mnotes.png': not a picture; vospera-stripes reads BMP, PNG, JPEG, HEIC, AVIF and WebP.\n"
                     "'cut'$'\\n''short.bmp': warning: the file ends before its rows do: 1 of 637 rows are missing (the "
                     "top rows of the picture, left black)\n")
        << r.err;
}

// A stream without end, `pattern` over and over.
class Endless : public std::streambuf {
public:
    explicit Endless(const std::string& pattern)
    {
        for (std::size_t i = 0; i < sizeof chunk_; ++i) {
            chunk_[i] = pattern[i % pattern.size()];
        }
    }

protected:
    int_type underflow() override
    {
        setg(chunk_, chunk_, chunk_ + sizeof chunk_);
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    char chunk_[4096] = {};
};

// An endless --files-from list (`yes |`), or one endless name, fails with the memory error once
// its names pass the run's budget, instead of taking memory without end; nothing is written.
TEST_F(InputsTest, AnEndlessListFailsWithTheMemoryError)
{
    for (const std::string pattern : {"y\n", "y"}) {
        SCOPED_TRACE(pattern);
        const Result r = call_in_time(dir_.path(), [&] {
            set_picture_byte_limit(std::size_t{1} << 20);  // a budget of 65 MiB in all
            Endless names(pattern);
            std::istream in(&names);
            return call({"--scheme", "rc-rgb", "--files-from", "-", "-o", "out"}, in);
        });
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "vospera-stripes: out of memory.\n");
        EXPECT_FALSE(fs::exists("out"));
    }
}

}  // namespace
}  // namespace vospera::cli
