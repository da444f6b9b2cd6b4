#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <functional>
#include <utility>

#include "stripes_cli.h"
#include "photo_files.h"
#include "heif_codec.h"
#include "heif_colour_files.h"
#include "bmp_reader.h"
#include "bmp_writer.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "exif_rewrite.h"
#include "colour_scheme.h"
#include "stripe_transform.h"
#include "in_locale.h"
#include "translation.h"
#include "bmp_test_support.h"

namespace vospera::cli {
namespace {

namespace fs = std::filesystem;

const std::string kSample = VOSPERA_SAMPLE_BMP;
const fs::path kCodecData = VOSPERA_CODEC_DATA_DIR;
// What a file that is not a picture fails with, after its name.
const std::string kNotAPicture = ": not a picture; vospera-stripes reads BMP, PNG, JPEG, HEIC, AVIF and WebP.\n";

struct Result {
    int code;
    std::string out;
    std::string err;
};

Result call(const std::vector<std::string>& args, const std::string& input = "", bool terminal = false)
{
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int code = run(args, Console{in, out, err, terminal});
    return {code, out.str(), err.str()};
}

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& a : args) {
        text += "'" + a + "' ";
    }
    return text;
}

// What the window would save after the same transform on the same file.
std::string expected_output(const std::string& input, Scheme scheme, const FieldTexts& fields)
{
    Picture display = load_bmp_file(input);
    const Picture source = display;
    stripe_transform(scheme, fields, display.width(), display.height(), source, display);
    std::ostringstream out;
    write_bmp(display, out);
    return out.str();
}

// The format of written bytes, told by their first bytes as the tool tells its inputs.
std::string format_of(const std::string& bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (is_png(data, bytes.size())) {
        return "png";
    }
    if (is_jpeg(data, bytes.size())) {
        return "jpeg";
    }
    return bytes.rfind("BM", 0) == 0 ? "bmp" : "other";
}

// The pixels of a written BMP or PNG file, as 24-bit rows.
Picture picture_in(const fs::path& path)
{
    const std::string bytes = contents(path);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return format_of(bytes) == "png" ? decode_png(data, bytes.size()) : decode_bmp(data, bytes.size());
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vospera-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
    }
    void TearDown() override
    {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // A copy of a file under a new name in the test folder.
    std::string copy(const fs::path& from, const std::string& name) const
    {
        fs::copy_file(from, dir_ / name, fs::copy_options::overwrite_existing);
        return path(name);
    }
    std::string text_file(const std::string& name) const
    {
        std::ofstream(dir_ / name) << "not a picture\n";
        return path(name);
    }

    fs::path dir_;
    fs::path previous_;
};

// Every way of calling the tool that fails before any file is read, and the few that look odd but
// are right. Runs in the test folder, so that relative names are its files.
TEST_F(CliTest, OptionCasesEndWithTheirCodeAndMessage)
{
    fs::current_path(dir_);
    copy(kSample, "in.bmp");
    copy(kSample, "-dash.bmp");
    copy(kCodecData / "rgb8.png", "a.png");
    copy(kCodecData / "baseline.jpg", "a.jpg");
    fs::create_symlink("in.bmp", "link.bmp");
    fs::create_directory("sub");
    // Outputs that exist as two names of one file: hard links, and a link to the other output.
    copy(kSample, "x.bmp");
    copy(kSample, "y.bmp");
    fs::create_directory("hard");
    fs::create_directory("soft");
    copy(kSample, "hard/x.bmp");
    copy(kSample, "soft/x.bmp");
    fs::create_hard_link("hard/x.bmp", "hard/y.bmp");
    fs::create_symlink("x.bmp", "soft/y.bmp");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;  // a part of standard error ("" when it must be empty)
        std::string out;  // a part of standard output ("" when it must be empty)
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "", "Usage: vospera-stripes"},
        {{"-h"}, 0, "", "Pixels with alpha (PNG, HEIC, AVIF, WebP) are laid on the --flatten colour"},
        {{"--help"}, 0, "", "--flatten R,G,B"},
        {{"--help"}, 0, "", "Reads BMP, PNG, JPEG, HEIC, AVIF and WebP"},
        {{"--help"}, 0, "", "--name TEMPLATE"},
        {{"--help"}, 0, "", "--no-rotate"},
        {{"--help"}, 0, "", "--strict"},
        {{"--help"}, 0, "", "--dry-run"},
        {{"--help"}, 0, "", "-v, --verbose"},
        {{"--help"}, 0, "", "1-, 4- and 8-bit BMP"},
        {{"--help"}, 0, "", "the content, not the extension"},
        {{"--version"}, 0, "", "vospera-stripes 0."},
        {{}, 2, "--scheme is required", ""},
        {{"in.bmp", "out.bmp"}, 2, "--scheme is required", ""},
        {{"--scheme", "rc", "in.bmp", "out.bmp"}, 2, "unknown scheme 'rc'", ""},
        {{"--scheme", "rc-rgb", "in.bmp"}, 2, "want one INPUT and one OUTPUT", ""},
        {{"--scheme", "rc-rgb", "in.bmp", "out.bmp", "third"}, 2, "want one INPUT and one OUTPUT", ""},
        {{"--scheme", "rc-rgb", "--colour", "5", "in.bmp", "out.bmp"}, 2, "--colour", ""},
        {{"--scheme", "rc-rgb", "in.bmp", "out.bmp", "--period"}, 2, "--period", ""},
        {{"--scheme", "rc-rgb", "--background", "1,2", "in.bmp", "out.bmp"}, 2, "--background wants R,G,B", ""},
        {{"--scheme", "rc-rgb", "--background", "1,2,3,4", "in.bmp", "out.bmp"}, 2, "--background wants R,G,B", ""},
        {{"--scheme", "rc-rgb", "--jobs", "0", "-o", "d", "in.bmp"}, 2, "--jobs", ""},
        {{"--scheme", "rc-rgb", "-j", "x", "-o", "d", "in.bmp"}, 2, "--jobs", ""},
        {{"--scheme", "rc-rgb", "--format", "jpg", "in.bmp", "out.bmp"}, 2, "--format", ""},
        {{"--scheme", "rc-rgb", "a.jpg", "out.jpg"}, 2, "JPEG is read but not written", ""},
        {{"--scheme", "rc-rgb", "a.jpg", "out.HEIC"}, 2, "'out.HEIC': HEIF is read but not written", ""},
        {{"--scheme", "rc-rgb", "a.jpg", "out.avif"}, 2, "HEIF is read but not written", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--name", "%s.webp", "in.bmp"}, 2, "WebP is read but not written", ""},
        {{"--scheme", "rc-rgb", "--flatten", "1,2", "in.bmp", "out.bmp"}, 2, "--flatten wants R,G,B, three whole numbers 0 … 255 (given '1,2')", ""},
        {{"--scheme", "rc-rgb", "--flatten", "1,2,256", "in.bmp", "out.bmp"}, 2, "--flatten wants R,G,B", ""},
        {{"--scheme", "rc-rgb", "--flatten", "1,2,3,4", "in.bmp", "out.bmp"}, 2, "--flatten wants R,G,B", ""},
        {{"--scheme", "rc-rgb", "--flatten", "1, 2,3", "in.bmp", "out.bmp"}, 2, "--flatten wants R,G,B", ""},
        {{"--scheme", "rc-rgb", "--flatten", "-1,2,3", "in.bmp", "out.bmp"}, 2, "--flatten wants R,G,B", ""},
        {{"--scheme", "rc-rgb", "--flatten", "$10,2,3", "in.bmp", "out.bmp"}, 2, "--flatten wants R,G,B", ""},
        {{"--scheme", "rc-rgb", "--flatten", "", "in.bmp", "out.bmp"}, 2, "--flatten wants R,G,B", ""},
        {{"--scheme", "rc-rgb", "--flatten", "0,0,255", "in.bmp", "out.bmp"}, 0, "", ""},
        {{"--scheme", "rc-rgb", "", "out.bmp"}, 2, "an empty file name", ""},
        {{"--scheme", "rc-rgb", "in.bmp", ""}, 2, "an empty file name", ""},
        {{"--scheme", "rc-rgb", "-o", "", "in.bmp"}, 2, "--output-dir wants a folder name", ""},
        {{"--scheme", "rc-rgb", "-o", "d"}, 2, "at least one INPUT", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "-"}, 2, "standard input (-)", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "a.png", "a.jpg"}, 2, "'a.png' and 'a.jpg' would both write 'd/a.png'; choose the output names with --name", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--name", "%s.png", "a.png", "a.jpg"}, 2, "'a.png' and 'a.jpg' would both write 'd/a.png'", ""},
        {{"--scheme", "rc-rgb", "--name", "%s_x.png", "in.bmp", "out.bmp"}, 2, "--name names the outputs of --output-dir", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--name", "sub/%s.png", "in.bmp"}, 2, "a name, not a path", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--name", "%d.png", "in.bmp"}, 2, "only %s", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--name", "%s%", "in.bmp"}, 2, "only %s", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--name", "", "in.bmp"}, 2, "an empty name", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--name", "%s.jpg", "in.bmp"}, 2, "JPEG is read but not written", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--name", "x.png", "in.bmp", "a.jpg"}, 2, "would both write 'd/x.png'", ""},
        {{"--scheme", "rc-rgb", "-o", ".", "--name", "%s.%e", "a.png"}, 2, "would replace the input 'a.png'", ""},
        {{"--scheme", "rc-rgb", "-o", "d", "--dry-run", "a.png", "a.jpg"}, 2, "would both write", ""},
        {{"--scheme", "rc-rgb", "--dry-run", "--period", "x", "in.bmp", "out.bmp"}, 2, "'x' is not an integer", ""},
        {{"--scheme", "rc-rgb", "-o", ".", "a.png"}, 2, "'./a.png' would replace the input 'a.png'", ""},
        {{"--scheme", "rc-rgb", "in.bmp", "./sub/../in.bmp"}, 2, "would replace the input 'in.bmp'", ""},
        {{"--scheme", "rc-rgb", "in.bmp", "link.bmp"}, 2, "'link.bmp' would replace the input 'in.bmp'", ""},
        {{"--scheme", "rc-rgb", "-o", ".", "link.bmp"}, 2, "would replace the input 'link.bmp'", ""},
        {{"--scheme", "rc-rgb", "-o", "hard", "x.bmp", "y.bmp"}, 2,
         "'x.bmp' and 'y.bmp' would both write one file: 'hard/x.bmp' and 'hard/y.bmp' are the same file", ""},
        {{"--scheme", "rc-rgb", "-o", "soft", "x.bmp", "y.bmp"}, 2, "would both write one file", ""},
        // Field texts that can never succeed: once, before any file is read (the input is absent).
        {{"--scheme", "gm-cmy", "--period", "abc", "absent.bmp", "out.bmp"}, 2, "'abc' is not an integer.\n", ""},
        {{"--scheme", "gm-cmy", "--period", "0", "-o", "d", "absent.bmp", "in.bmp"}, 2, "division by zero.\n", ""},
        {{"--scheme", "by-rgb", "--background", "1,2 ,3", "absent.bmp", "out.bmp"}, 2, "'2 ' is not an integer.\n", ""},
        {{"--scheme", "by-rgb", "--gap", "", "absent.bmp", "out.bmp"}, 2, "'' is not an integer.\n", ""},
        // A colour width of 0 fails only on a picture with a row of cells, so only per file.
        {{"--scheme", "rc-cmy", "--colour-width", "0", "in.bmp", "out.bmp"}, 1, "in.bmp: division by zero.\n", ""},
        // Negative numbers are values; "--" ends the options; names may begin with "-".
        {{"--scheme", "rc-rgb", "--period", "-5", "--gap=-3", "in.bmp", "out.bmp"}, 0, "", ""},
        {{"--scheme=rc-rgb", "--background", "-1,2,3", "--", "-dash.bmp", "out.bmp"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = call(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << "have '" << r.err << "', want a part '" << c.err << "'";
        }
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        }
        EXPECT_FALSE(fs::exists("d")) << "the output folder is made only for a run that starts";
    }
    EXPECT_TRUE(contents("in.bmp") == contents(kSample)) << "no input was replaced";
    EXPECT_TRUE(contents("hard/x.bmp") == contents(kSample) && contents("soft/x.bmp") == contents(kSample))
        << "no output was written";
}

// Each scheme name and option lands in its field: the output equals the window's result for the
// same field texts.
TEST_F(CliTest, OptionsFillTheFieldsTheWindowWouldHold)
{
    FieldTexts custom;
    custom.period = "7";
    custom.gap = "2";
    custom.colour_width = "3";
    custom.background_red = "10";
    custom.background_green = "20";
    custom.background_blue = "$1E";
    for (const SchemeInfo& info : scheme_table()) {
        SCOPED_TRACE(std::string(info.cli_name));
        const std::string out = path(std::string(info.cli_name) + ".bmp");
        Result r = call({"--scheme", std::string(info.cli_name), kSample, out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(contents(out) == expected_output(kSample, info.scheme, FieldTexts{})) << "defaults";

        r = call({"--period", "7", "--gap=2", "--scheme", std::string(info.cli_name), "--colour-width", "3",
                  "--background", "10,20,$1E", kSample, out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(contents(out) == expected_output(kSample, info.scheme, custom)) << "custom fields";
    }
}

TEST_F(CliTest, FailureNamesTheFileWithTheErrorBoxTextAndWritesNothing)
{
    const std::string text = text_file("notes.bmp");
    const std::string cut_png = path("cut.png");
    const std::string png = contents(kCodecData / "rgb8.png");
    std::ofstream(cut_png, std::ios::binary) << png.substr(0, png.size() / 2);
    const std::string bm_junk = path("junk.bmp");
    // A BMP file header, then an information header of an unknown size (5).
    std::ofstream(bm_junk, std::ios::binary) << "BM" << std::string(12, '\0') << '\5' << std::string(60, '\0');
    const std::string gif = path("anim.png");
    std::ofstream(gif, std::ios::binary) << "GIF89a" << std::string(20, '\0');
    const std::string cut_heic = path("cut.heic");
    const std::string heic = contents(kCodecData / "turned-6.heic");
    std::ofstream(cut_heic, std::ios::binary) << heic.substr(0, heic.size() / 2);
    const std::string cut_webp = path("cut.webp");
    const std::string webp = contents(kCodecData / "lossy-alpha.webp");
    std::ofstream(cut_webp, std::ios::binary) << webp.substr(0, webp.size() - 10);
    const std::string kept = path("kept.bmp");
    const std::string missing = path("missing.bmp");
    const std::string nowhere = path("no-folder/out.bmp");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string output;
    };
    // In English by default; in a Japanese locale the window's texts byte for byte, each with the
    // system's reason in Japanese.
    std::vector<Case> cases = {
        // The open error names the file already: it is not named a second time before it.
        {{missing, kept}, "cannot open '" + missing + "': No such file or directory.\n", kept},
        {{text, kept}, text + kNotAPicture, kept},
        // A file that begins as a BMP file does gets the BMP reader's message.
        {{bm_junk, kept}, bm_junk + ": unsupported or invalid picture.\n", kept},
        {{gif, kept}, gif + ": a GIF picture; vospera-stripes reads BMP, PNG, JPEG, HEIC, AVIF and WebP.\n", kept},
        {{cut_heic, kept}, cut_heic + ": invalid HEIF file: ", kept},
        {{cut_webp, kept}, cut_webp + ": invalid WebP file: ", kept},
        {{cut_png, kept}, cut_png + ": invalid PNG file: ", kept},
        {{kSample, nowhere}, kSample + ": cannot create '" + nowhere + "': No such file or directory.\n", nowhere},
        // A failed write gives the system's reason after the message.
        {{kSample, "/dev/full"}, kSample + ": write error: No space left on device.\n", "/dev/full"},
    };
    const std::size_t english = cases.size();
    {
        const InLocale japanese("ja_JP.UTF-8");
        ASSERT_TRUE(japanese.ok());
        const std::string absent = std::strerror(ENOENT);
        ASSERT_NE(absent, "No such file or directory") << "the system's reasons are in Japanese";
        cases.insert(cases.end(), {
            {{missing, kept}, "ファイル " + missing + " は開けません。 " + absent + " \n", kept},
            {{bm_junk, kept}, bm_junk + ": ビットマップ画像が無効です.\n", kept},
            {{text, kept}, text + ": 画像ではないファイルです。vospera-stripes が読み込むのは BMP、PNG、JPEG、HEIC、AVIF、WebP です.\n", kept},
            {{kSample, nowhere}, kSample + ": ファイル \"" + nowhere + "\" を作成できません。" + absent + ".\n", nowhere},
            {{kSample, "/dev/full"}, kSample + ": ストリームへの書き込みエラー: " + std::strerror(ENOSPC) + ".\n", "/dev/full"},
        });
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.err);
        std::optional<InLocale> japanese;
        if (i >= english) {
            japanese.emplace("ja_JP.UTF-8");
        }
        std::ofstream(kept) << "previous";
        std::vector<std::string> args = {"--scheme", "rc-rgb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = call(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(r.out, "");
        if (c.output == kept) {
            EXPECT_TRUE(contents(kept) == "previous") << "the existing output is untouched";
        } else if (c.output != "/dev/full") {
            EXPECT_FALSE(fs::exists(c.output));
        }
    }
}

// A folder of mixed files: each good one is written as the two-name form writes it, each bad one
// is named on standard error, and the run ends with 1.
TEST_F(CliTest, OutputDirWritesEveryGoodInputAndNamesTheBadOnes)
{
    const std::vector<std::string> inputs = {
        copy(kSample, "sample.bmp"), text_file("broken.bmp"), copy(kCodecData / "rgb8.png", "small.png"),
        copy(kCodecData / "baseline.jpg", "photo.jpg"), copy(kCodecData / "cmyk.jpg", "print.jpg"),
    };
    const std::string out_dir = path("made/on/demand");
    std::vector<std::string> args = {"--scheme", "by-cmy", "--period", "3", "-o", out_dir};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Result r = call(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, inputs[1] + kNotAPicture);

    const std::vector<std::pair<std::string, std::string>> written = {
        {"sample.bmp", "sample.bmp"}, {"small.png", "small.png"}, {"photo.jpg", "photo.png"}, {"print.jpg", "print.png"}};
    for (const auto& [input, output] : written) {
        SCOPED_TRACE(output);
        ASSERT_EQ(call({"--scheme", "by-cmy", "--period", "3", path(input), path("single-" + output)}).code, 0);
        EXPECT_TRUE(contents(fs::path(out_dir) / output) == contents(path("single-" + output)));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"photo.png", "print.png", "sample.bmp", "small.png"}));
}

// Outputs do not depend on the number of jobs; with one job the files go in the order given, which
// the order of the failure lines shows.
TEST_F(CliTest, JobsGiveTheSameBytesAndOneJobKeepsTheOrder)
{
    std::vector<std::string> inputs;
    for (const std::string name : {"b.bmp", "z-broken.bmp", "c.png", "a.bmp", "a-broken.bmp", "d.jpg"}) {
        if (name.find("broken") != std::string::npos) {
            inputs.push_back(text_file(name));
        } else {
            const fs::path from = name.ends_with(".png") ? kCodecData / "rgb16.png"
                                  : name.ends_with(".jpg") ? kCodecData / "progressive.jpg"
                                                           : fs::path(kSample);
            inputs.push_back(copy(from, name));
        }
    }
    const auto batch = [&](const std::string& jobs, const std::string& out_dir) {
        std::vector<std::string> args = {"--scheme", "gm-rgb", "--period", "4", "--colour-width", "2", "--jobs", jobs, "-o", path(out_dir)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        return call(args);
    };
    const Result one = batch("1", "one");
    EXPECT_EQ(one.code, 1);
    EXPECT_EQ(one.err, inputs[1] + kNotAPicture + inputs[4] + kNotAPicture);
    for (const std::string jobs : {"2", "3", "6", "64"}) {
        SCOPED_TRACE(jobs);
        const Result many = batch(jobs, "many" + jobs);
        EXPECT_EQ(many.code, 1);
        for (const std::string name : {"b.bmp", "c.png", "a.bmp", "d.png"}) {
            ASSERT_TRUE(fs::exists(path("one/" + name))) << name;
            EXPECT_TRUE(contents(path("one/" + name)) == contents(path("many" + jobs + "/" + name))) << name;
        }
    }
}

// A picture of several PNG segments (12 MiB of pixels) alone in a run of more jobs: the idle jobs
// help compress it, and the file is the one a single job writes, with the window's pixels.
TEST_F(CliTest, OnePictureOnMoreJobsIsTheFileOneJobWrites)
{
    const Picture sample = load_bmp_file(kSample);
    Picture big(2048, 2048, 24);
    for (std::int32_t y = 0; y < big.height(); ++y) {
        for (std::int32_t x = 0; x < big.width(); ++x) {
            std::memcpy(big.row(y) + 3 * x, sample.row(y % sample.height()) + 3 * (x % sample.width()), 3);
        }
    }
    {
        std::ofstream out(path("big.bmp"), std::ios::binary);
        write_bmp(big, out);
    }
    FieldTexts fields;
    fields.period = "12";
    const std::string want = expected_output(path("big.bmp"), Scheme::rc_rgb, fields);
    for (const std::string jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(jobs);
        const Result r = call({"--scheme", "rc-rgb", "--period", "12", "--jobs", jobs, path("big.bmp"),
                               path("out" + jobs + ".png")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(contents(path("out" + jobs + ".png")) == contents(path("out1.png")));
    }
    const auto* bmp = reinterpret_cast<const std::uint8_t*>(want.data());
    EXPECT_TRUE(picture_in(path("out2.png")).pixel_bytes() == decode_bmp(bmp, want.size()).pixel_bytes());
}

TEST_F(CliTest, ProgressAndSummaryOnlyOnATerminalAndNotWhenQuiet)
{
    const std::vector<std::string> inputs = {copy(kSample, "a.bmp"), text_file("b.bmp"), copy(kSample, "c.bmp")};
    struct Case {
        bool terminal;
        bool quiet;
        bool shown;
    };
    for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        SCOPED_TRACE(std::to_string(c.terminal) + " quiet " + std::to_string(c.quiet));
        std::vector<std::string> args = {"--scheme", "rc-rgb", "-o", path("out")};
        if (c.quiet) {
            args.push_back("--quiet");
        }
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Result r = call(args, "", c.terminal);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(inputs[1] + kNotAPicture), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("3 of 3 files done, ") != std::string::npos, c.shown) << r.err;
        EXPECT_EQ(r.err.find(" files/s") != std::string::npos, c.shown) << r.err;
        const std::string summary = "2 of 3 written, 1 failed\nfailed:\n  " + inputs[1] + "\n";
        EXPECT_EQ(r.err.size() >= summary.size() && r.err.ends_with(summary), c.shown) << r.err;
    }
}

// Two-name form: the output name's extension, else --format, else the input's format (JPEG as
// PNG). Folder form: the input's name and format, JPEG as PNG (under every JPEG extension), --format
// over both.
TEST_F(CliTest, OutputFormatFollowsTheNamesThenTheInput)
{
    const std::string bmp = copy(kSample, "pic.bmp");
    const std::string png = copy(kCodecData / "rgb8.png", "pic.png");
    const std::string jpg = copy(kCodecData / "grey.jpg", "pic.jpg");
    const std::string png_unnamed = copy(kCodecData / "rgb8.png", "scan");
    const std::string jfif = copy(kCodecData / "grey.jpg", "photo.jfif");
    const std::string jpe = copy(kCodecData / "grey.jpg", "shot.JPE");
    const std::string dib = copy(kSample, "old.dib");
    struct Case {
        std::vector<std::string> args;
        std::string output;
        std::string format;
    };
    const std::vector<Case> cases = {
        {{png, path("o1.bmp")}, "o1.bmp", "bmp"},
        {{bmp, path("o2.PNG")}, "o2.PNG", "png"},
        {{png, path("o3")}, "o3", "png"},
        {{bmp, path("o4")}, "o4", "bmp"},
        {{jpg, path("o5")}, "o5", "png"},
        {{"--format", "png", bmp, path("o7.bmp")}, "o7.bmp", "png"},
        {{"-o", path("d1"), bmp, jpg, png_unnamed}, "d1/pic.bmp", "bmp"},
        {{"-o", path("d2"), png}, "d2/pic.png", "png"},
        {{"-o", path("d3"), jpg}, "d3/pic.png", "png"},
        {{"-o", path("d4"), png_unnamed}, "d4/scan", "png"},
        {{"-o", path("d5"), "--format", "png", bmp}, "d5/pic.png", "png"},
        {{"-o", path("d6"), "--format", "bmp", png, png_unnamed}, "d6/pic.bmp", "bmp"},
        {{"-o", path("d7"), "--format", "bmp", png_unnamed}, "d7/scan", "bmp"},
        {{"-o", path("d8"), jfif}, "d8/photo.png", "png"},
        {{"-o", path("d9"), jpe}, "d9/shot.png", "png"},
        {{"-o", path("d10"), dib}, "d10/old.dib", "bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args = {"--scheme", "gm-cmy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = call(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(format_of(contents(path(c.output))), c.format);
    }
    EXPECT_EQ(format_of(contents(path("d1/pic.png"))), "png") << "the JPEG input in a folder run";
}

TEST_F(CliTest, DashReadsStandardInputAndWritesStandardOutput)
{
    const std::string bmp_bytes = contents(kSample);
    const std::string png_bytes = contents(kCodecData / "rgb8.png");
    ASSERT_EQ(call({"--scheme", "rc-cmy", kSample, path("file.bmp")}).code, 0);
    ASSERT_EQ(call({"--scheme", "rc-cmy", kCodecData / "rgb8.png", path("file.png")}).code, 0);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string expected;  // the file whose bytes standard output must hold
    };
    const std::vector<Case> cases = {
        {{"-", "-"}, bmp_bytes, "file.bmp"},
        {{"-", "-"}, png_bytes, "file.png"},
        {{kSample, "-"}, "", "file.bmp"},
        {{"-", path("from-stdin.bmp")}, bmp_bytes, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args = {"--scheme", "rc-cmy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = call(args, c.input);
        ASSERT_EQ(r.code, 0) << r.err;
        if (c.expected.empty()) {
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(contents(path("from-stdin.bmp")) == contents(path("file.bmp")));
        } else {
            EXPECT_TRUE(r.out == contents(path(c.expected)));
        }
    }
    const Result as_png = call({"--scheme", "rc-cmy", "--format", "png", "-", "-"}, bmp_bytes);
    EXPECT_EQ(format_of(as_png.out), "png");
    const Result broken = call({"--scheme", "rc-cmy", "-", "-"}, "not a picture, only a few words");
    EXPECT_EQ(broken.code, 1);
    EXPECT_EQ(broken.err, "(standard input)" + kNotAPicture);
    EXPECT_EQ(broken.out, "");
}

// Inputs that can be read only once, front to back: a FIFO, /dev/stdin fed by a pipe, a process
// substitution (/dev/fd/N). Each gives the bytes the same file gives by its name. The real tool
// runs under bash, with a time limit: a tool that opened the input twice would wait for a second
// writer for ever.
TEST_F(CliTest, PipesAndDescriptorNamesAreReadLikeFiles)
{
    const std::string exe = VOSPERA_STRIPES_EXE;
    for (const fs::path& input : {fs::path(kSample), kCodecData / "rgb8.png", kCodecData / "progressive.jpg"}) {
        SCOPED_TRACE(input.filename().string());
        const std::string tool = "timeout 20 '" + exe + "' --scheme gm-rgb --period 3 --format png ";
        ASSERT_EQ(call({"--scheme", "gm-rgb", "--period", "3", "--format", "png", input.string(), path("want.png")}).code, 0);
        const std::string in = "'" + input.string() + "'";
        const std::string out = "'" + path("have.png") + "'";
        const std::string fifo = "'" + path("fifo") + "'";
        const std::vector<std::string> commands = {
            "rm -f " + fifo + " && mkfifo " + fifo + " && { cat " + in + " > " + fifo + " & } && " + tool + fifo + " " + out,
            "cat " + in + " | " + tool + "/dev/stdin " + out,
            tool + "<(cat " + in + ") " + out,
            "cat " + in + " | " + tool + "- " + out,
        };
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            fs::remove(path("have.png"));
            const std::string script = "bash -c \"" + command + "\" 2>" + path("err.txt");
            const int status = std::system(script.c_str());
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0) << contents(path("err.txt"));
            EXPECT_TRUE(contents(path("have.png")) == contents(path("want.png")));
        }
    }
}

// The same picture from a PNG and from a 24-bit BMP: the same pixels after striping.
TEST_F(CliTest, PngAndBmpOfOnePictureStripeToTheSamePixels)
{
    const Picture sample = load_bmp_file(kSample);
    {
        std::ofstream out(path("sample.png"), std::ios::binary);
        write_png(sample, [&out](const std::uint8_t* data, std::size_t size) {
            out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        });
    }
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {(kCodecData / "rgb8.png").string(), (kCodecData / "rgb8.expected.bmp").string()},
        {(kCodecData / "palette4.png").string(), (kCodecData / "palette4.expected.bmp").string()},
        {path("sample.png"), kSample},
    };
    for (const auto& [png, bmp] : pairs) {
        SCOPED_TRACE(png);
        for (const std::string output : {"from-png.bmp", "from-bmp.bmp"}) {
            const Result r = call({"--scheme", "by-rgb", "--period", "2", "--colour-width", "1", "--gap", "1",
                                   output == "from-png.bmp" ? png : bmp, path(output)});
            ASSERT_EQ(r.code, 0) << r.err;
        }
        const Picture from_png = picture_in(path("from-png.bmp"));
        const Picture from_bmp = picture_in(path("from-bmp.bmp"));
        EXPECT_EQ(from_png.bits(), 24);
        EXPECT_TRUE(from_png.pixel_bytes() == from_bmp.pixel_bytes());
    }
}

// HEIC, AVIF and WebP inputs, and transparent ones, stripe to what their pixels stripe to: those
// libheif's and libwebp's tools write (NAME.expected.png), laid on the --flatten colour, written
// here as a BMP the tool then stripes. A HEIC turned by its own rotation (and tagged 6 in its EXIF
// as well) comes out turned once, 16 × 24. With --output-dir they are written as PNG.
TEST_F(CliTest, HeifWebpAndTransparentInputsStripeTheirPixelsOnTheFlattenColour)
{
    struct Case {
        std::string input;
        std::string expected;  // the same pixels as a PNG file with alpha
        std::string flatten;   // the option's text, "" for none
        TColor colour;
    };
    const std::vector<Case> cases = {
        {"turned-6.heic", "turned-6.expected.png", "", kDefaultFlatten},
        {"alpha.avif", "alpha.expected.png", "0,0,0", rgb(0, 0, 0)},
        {"lossless-alpha.webp", "lossless-alpha.expected.png", "10,200,30", rgb(10, 200, 30)},
        {"lossy-alpha.webp", "lossy-alpha.expected.png", "", kDefaultFlatten},
        {"rgba8.png", "rgba8.png", "0,0,0", rgb(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string expected_png = contents(kCodecData / c.expected);
        const Picture pixels = decode_png(reinterpret_cast<const std::uint8_t*>(expected_png.data()),
                                          expected_png.size(), nullptr, c.colour);
        {
            std::ofstream out(path("pixels.bmp"), std::ios::binary);
            write_bmp(pixels, out);
        }
        const auto stripe = [&](const std::string& input, const std::string& output) {
            std::vector<std::string> args = {"--scheme", "gm-cmy", "--period", "3", "--colour-width", "2"};
            if (!c.flatten.empty()) {
                args.insert(args.end(), {"--flatten", c.flatten});
            }
            args.insert(args.end(), {input, path(output)});
            return call(args).code;
        };
        ASSERT_EQ(stripe((kCodecData / c.input).string(), "from-file.bmp"), 0);
        ASSERT_EQ(stripe(path("pixels.bmp"), "from-pixels.bmp"), 0);
        const Picture from_file = picture_in(path("from-file.bmp"));
        EXPECT_EQ(from_file.width(), pixels.width());
        EXPECT_EQ(from_file.height(), pixels.height());
        EXPECT_TRUE(from_file.pixel_bytes() == picture_in(path("from-pixels.bmp")).pixel_bytes());
    }
    ASSERT_EQ(call({"--scheme", "gm-cmy", (kCodecData / "turned-6.heic").string(), path("turned.png")}).code, 0);
    EXPECT_EQ(picture_in(path("turned.png")).width(), 16);
    EXPECT_EQ(picture_in(path("turned.png")).height(), 24);

    const Result r = call({"--scheme", "gm-cmy", "-o", path("out"), (kCodecData / "turned-6.heic").string(),
                           (kCodecData / "alpha.avif").string(), (kCodecData / "lossy.webp").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const std::string name : {"turned-6.png", "alpha.png", "lossy.png"}) {
        EXPECT_EQ(format_of(contents(path("out/" + name))), "png") << name;
    }
}

// Messages name a file as it was typed, as cp does.
TEST_F(CliTest, RelativeNamesAreReadAndNamedAsGiven)
{
    fs::current_path(dir_);
    const Result missing = call({"--scheme", "rc-rgb", "absent.bmp", "out.bmp"});
    fs::copy_file(kSample, dir_ / "in.bmp");
    const Result done = call({"--scheme", "rc-rgb", "in.bmp", "out.bmp"});
    EXPECT_EQ(missing.err, "cannot open 'absent.bmp': No such file or directory.\n");
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_TRUE(contents(path("out.bmp")) == expected_output(kSample, Scheme::rc_rgb, FieldTexts{}));
}

// "link/.." is the folder the link's target sits in, as the kernel resolves it and as a shell's
// "<" and ">" would open it; never the folder the link itself is in. For the input, the output,
// the output folder and the check that an output does not replace an input.
TEST_F(CliTest, FolderLinkFollowedByDotDotIsResolvedByTheKernel)
{
    fs::current_path(dir_);
    fs::create_directories("real/deep");
    fs::create_directory_symlink("real/deep", "link");
    copy(kSample, "pic.bmp");                     // what a lexical tidying of link/../pic.bmp opens
    copy(kCodecData / "rgb8.png", "real/pic.bmp");  // what the kernel opens
    ASSERT_EQ(call({"--scheme", "rc-rgb", "real/pic.bmp", "want-real.png"}).code, 0);
    ASSERT_EQ(call({"--scheme", "rc-rgb", "pic.bmp", "want-top.bmp"}).code, 0);
    struct Case {
        std::vector<std::string> args;
        std::string written;   // the file the run must write
        std::string want;      // its expected bytes: a run on the names without links
    };
    const std::vector<Case> cases = {
        {{"link/../pic.bmp", "out.png"}, "out.png", "want-real.png"},
        {{"pic.bmp", "link/../out.bmp"}, "real/out.bmp", "want-top.bmp"},
        {{"-o", "link/..", "pic.bmp"}, "real/pic.bmp", "want-top.bmp"},
        {{"-o", "link/../made", "pic.bmp"}, "real/made/pic.bmp", "want-top.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        copy(kCodecData / "rgb8.png", "real/pic.bmp");
        std::ofstream("out.bmp") << "previous";
        std::vector<std::string> args = {"--scheme", "rc-rgb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = call(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::exists(c.written) && contents(c.written) == contents(c.want));
        // What tidying the names as text would have written instead.
        EXPECT_TRUE(contents("pic.bmp") == contents(kSample));
        EXPECT_EQ(contents("out.bmp"), "previous");
        EXPECT_FALSE(fs::exists("made"));
    }
    // The output "link/../pic.bmp" is the input "real/pic.bmp": refused before anything is read.
    const Result same = call({"--scheme", "rc-rgb", "real/pic.bmp", "link/../pic.bmp"});
    EXPECT_EQ(same.code, 2);
    EXPECT_NE(same.err.find("'link/../pic.bmp' would replace the input 'real/pic.bmp'"), std::string::npos) << same.err;
}

TEST_F(CliTest, EmptyInputGivesAnEmptyOutput)
{
    std::ofstream(path("empty.bmp")).flush();
    const Result r = call({"--scheme", "by-cmy", path("empty.bmp"), path("out.bmp")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, path("empty.bmp") + ": warning: empty input: no picture, so the output is empty\n");
    ASSERT_TRUE(fs::exists(path("out.bmp")));
    EXPECT_EQ(fs::file_size(path("out.bmp")), 0u);
}

// The real executable, started in a current folder that has been removed: relative names end in
// a message and exit 1, absolute names still work. Nothing aborts.
TEST_F(CliTest, RemovedCurrentFolderEndsInAMessageNotAnAbort)
{
    const std::string in = copy(kSample, "in.bmp");
    const fs::path gone = dir_ / "gone";
    fs::create_directory(gone);
    const auto run_in_gone = [&](const std::string& arguments) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0) {
                ::_exit(100);
            }
            const std::string command = std::string(VOSPERA_STRIPES_EXE) + " --scheme rc-rgb " + arguments + " 2>" + path("err.txt");
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(101);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        fs::create_directory(gone);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    EXPECT_EQ(run_in_gone("in.bmp out.bmp"), 1);
    EXPECT_NE(contents(path("err.txt")).find("cannot open 'in.bmp': No such file or directory."), std::string::npos)
        << contents(path("err.txt"));
    EXPECT_EQ(run_in_gone("-o out in.bmp"), 1);
    EXPECT_EQ(run_in_gone(in + " " + path("out.bmp")), 0) << contents(path("err.txt"));
    EXPECT_TRUE(contents(path("out.bmp")) == expected_output(kSample, Scheme::rc_rgb, FieldTexts{}));
    EXPECT_EQ(run_in_gone("'' out.bmp"), 2);
    EXPECT_NE(contents(path("err.txt")).find("an empty file name"), std::string::npos);
}


std::string write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

// The picture striped as the window would stripe it with these fields.
Picture striped(const Picture& source, const FieldTexts& fields)
{
    Picture display = source;
    stripe_transform(Scheme::rc_rgb, fields, display.width(), display.height(), source, display);
    return display;
}

// A photograph stored sideways is striped as seen: for each of the eight orientations the output
// holds the stripes of the stored pixels moved to where the tag says they are seen, and with
// --no-rotate the stripes of the stored pixels. A PNG's eXIf counts the same.
TEST_F(CliTest, OrientationTagTurnsThePictureUprightBeforeStriping)
{
    FieldTexts fields;
    fields.period = "3";
    fields.gap = "1";
    fields.colour_width = "2";
    const std::vector<std::string> field_args = {"--scheme", "rc-rgb", "--period", "3", "--gap", "1", "--colour-width", "2"};
    const Picture picture = test::distinct_picture(14, 9);
    for (int o = 1; o <= 8; ++o) {
        for (const bool png : {false, true}) {
            if (png && o != 6) {
                continue;
            }
            SCOPED_TRACE(std::to_string(o) + (png ? " PNG" : " JPEG"));
            const std::vector<std::uint8_t> file = png ? test::png_file(picture, test::exif_block(o, true))
                                                       : test::jpeg_file(picture, test::exif_block(o));
            const std::string input = write_file(path(png ? "photo.png" : "photo.jpg"), file);
            const Picture stored = png ? decode_png(file.data(), file.size()) : decode_jpeg(file.data(), file.size());
            for (const bool keep : {false, true}) {
                std::vector<std::string> args = field_args;
                if (keep) {
                    args.push_back("--no-rotate");
                }
                args.insert(args.end(), {input, path("out.bmp")});
                const Result r = call(args);
                ASSERT_EQ(r.code, 0) << r.err;
                const Picture expected = striped(keep ? stored : test::as_seen(stored, o), fields);
                const Picture out = picture_in(path("out.bmp"));
                ASSERT_EQ(out.width(), expected.width()) << "kept " << keep;
                ASSERT_EQ(out.height(), expected.height());
                EXPECT_TRUE(out.pixel_bytes() == expected.pixel_bytes()) << "kept " << keep;
            }
        }
    }
}

// The input's profile goes into a PNG output byte for byte (from a JPEG's APP2 segments, from a
// PNG's iCCP with its name); a BMP output is written by the window's rules, without one.
TEST_F(CliTest, ColourProfileGoesIntoPngOutputs)
{
    const Picture picture = test::distinct_picture(20, 12);
    const std::vector<std::uint8_t> profile = test::fake_profile(100000);
    const std::string jpg = write_file(path("wide.jpg"), test::jpeg_file(picture, test::exif_block(1), profile));
    const std::string png = write_file(path("wide.png"), test::png_file(picture, {}, profile, "Display P3"));
    const std::string plain = write_file(path("plain.png"), test::png_file(picture, {}));
    const Result r = call({"--scheme", "gm-rgb", "-o", path("out"), "--name", "%s_%e.png", jpg, png, plain});
    ASSERT_EQ(r.code, 0) << r.err;
    struct Case {
        std::string output;
        std::vector<std::uint8_t> profile;
        std::string name;
    };
    for (const Case& c : {Case{"out/wide_jpg.png", profile, "ICC profile"}, Case{"out/wide_png.png", profile, "Display P3"},
                          Case{"out/plain_png.png", {}, ""}}) {
        SCOPED_TRACE(c.output);
        const std::string bytes = contents(path(c.output));
        ReadReport report;
        (void)decode_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &report);
        EXPECT_TRUE(report.icc_profile == c.profile) << report.icc_profile.size();
        EXPECT_EQ(report.icc_name, c.name);
    }
    ASSERT_EQ(call({"--scheme", "gm-rgb", png, path("wide.bmp")}).code, 0);
    ASSERT_EQ(call({"--scheme", "gm-rgb", plain, path("plain.bmp")}).code, 0);
    EXPECT_TRUE(contents(path("wide.bmp")) == contents(path("plain.bmp")));
}

// A HEIF file's nclx colour reaches a PNG output as the profile the reader makes for it, written
// by the real tool: Display P3 does, sRGB adds no profile.
TEST_F(CliTest, HeifNclxColourGoesIntoPngOutputsAsAProfile)
{
    const std::string p3 = write_file(path("p3.avif"), test::heif_colour_file(heif_compression_AV1, 12, 13));
    const std::string srgb = write_file(path("srgb.avif"), test::heif_colour_file(heif_compression_AV1, 1, 13));
    const std::string command = std::string(VOSPERA_STRIPES_EXE) + " --scheme gm-rgb -o '" + path("out") +
                                "' --name %s.png '" + p3 + "' '" + srgb + "' 2>'" + path("err.txt") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents(path("err.txt"));
    const std::string input = contents(p3);
    ReadReport from_input;
    (void)decode_heif(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), &from_input);
    ASSERT_GT(from_input.icc_profile.size(), 128u);
    for (const std::string name : {"p3", "srgb"}) {
        SCOPED_TRACE(name);
        const std::string bytes = contents(path("out/" + name + ".png"));
        ReadReport report;
        (void)decode_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &report);
        if (name == "p3") {
            EXPECT_TRUE(report.icc_profile == from_input.icc_profile) << report.icc_profile.size();
            EXPECT_EQ(report.icc_name, "Display P3 (from HEIF colour information)");
        } else {
            EXPECT_TRUE(report.icc_profile.empty());
            EXPECT_EQ(report.icc_name, "");
        }
    }
}

// --name picks the names and, by its extension, the format; --dry-run lists what a run would write
// and writes nothing; --verbose lists each file as it is written; an input named twice is done
// once.
TEST_F(CliTest, NamesDryRunVerboseAndInputsNamedTwice)
{
    fs::current_path(dir_);
    copy(kSample, "a.bmp");
    copy(kCodecData / "rgb8.png", "a.png");
    copy(kCodecData / "baseline.jpg", "b.jpg");
    copy(kSample, "scan");
    const std::vector<std::string> names = {"--scheme", "rc-rgb", "-o", "d", "--name", "%s_rc-%e.png",
                                            "a.bmp", "a.png", "b.jpg", "./a.bmp", "a.bmp", "scan"};
    const std::string listing = "a.bmp -> d/a_rc-bmp.png\na.png -> d/a_rc-png.png\nb.jpg -> d/b_rc-jpg.png\n"
                                "scan -> d/scan_rc-.png\n";
    std::vector<std::string> dry = names;
    dry.push_back("--dry-run");
    const Result listed = call(dry);
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, listing);
    EXPECT_EQ(listed.err, "");
    EXPECT_FALSE(fs::exists("d")) << "a dry run writes nothing";

    std::vector<std::string> verbose = names;
    verbose.insert(verbose.begin(), {"-j", "1", "-v"});
    const Result done = call(verbose);
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.out, listing);
    for (const std::string output : {"d/a_rc-bmp.png", "d/a_rc-png.png", "d/b_rc-jpg.png", "d/scan_rc-.png"}) {
        EXPECT_EQ(format_of(contents(output)), "png") << output;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("d"), fs::directory_iterator()), 4);

    // A template without an extension leaves the format to the input, as the plain folder form does.
    const Result own = call({"--scheme", "rc-rgb", "-o", "e", "--name", "%s-x", "--verbose", "a.bmp", "b.jpg"});
    EXPECT_EQ(own.code, 0) << own.err;
    EXPECT_EQ(format_of(contents("e/a-x")), "bmp");
    EXPECT_EQ(format_of(contents("e/b-x")), "png");
    // With the picture on standard output the list goes to standard error.
    const Result piped = call({"--scheme", "rc-rgb", "-v", "a.bmp", "-"});
    EXPECT_EQ(piped.code, 0);
    EXPECT_EQ(piped.err, "a.bmp -> -\n");
    EXPECT_EQ(format_of(piped.out), "bmp");
}

// Input damaged past what a reader can fill in, and an empty input, are written with a warning that
// names the file and exit 0; with --strict each fails its file: exit 1, nothing written, an
// existing output untouched. A sound file in the same run is written either way.
TEST_F(CliTest, DamagedInputWarnsByDefaultAndFailsWithStrict)
{
    const std::string sample = contents(kSample);
    const std::string cut_bmp = path("cut.bmp");
    // The header and 100 of the 637 rows of 1532 bytes, and half of the 101st.
    std::ofstream(cut_bmp, std::ios::binary) << sample.substr(0, 54 + 1532 * 100 + 700);
    const std::string jpeg = contents(kCodecData / "baseline.jpg");
    const std::string cut_jpg = path("cut.jpg");
    std::ofstream(cut_jpg, std::ios::binary) << jpeg.substr(0, jpeg.size() * 2 / 3);
    const std::string rle = contents(kCodecData.parent_path() / "bmpsuite/g/pal8rle.bmp");
    const std::string cut_rle = path("cut-rle.bmp");
    std::ofstream(cut_rle, std::ios::binary) << rle.substr(0, rle.size() / 2);
    const std::string empty = path("empty.bmp");
    std::ofstream(empty).flush();
    const std::string good = copy(kSample, "good.bmp");
    struct Case {
        std::string input;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {cut_bmp, "the file ends before its rows do: 537 of 637 rows are missing (the top rows of the picture, left black)"},
        {cut_jpg, "damaged data decoded past: Premature end of JPEG file"},
        {cut_rle, "the compressed data ends before its rows do: "},
        {empty, "empty input: no picture, so the output is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string output = path("out/" + fs::path(c.input).stem().string() + ".bmp");
        fs::remove_all(path("out"));
        Result r = call({"--scheme", "rc-rgb", "--format", "bmp", "-o", path("out"), c.input, good});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.rfind(c.input + ": warning: " + c.warning, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_TRUE(fs::exists(output));
        EXPECT_TRUE(fs::exists(path("out/good.bmp")));

        std::ofstream(output) << "previous";
        fs::remove(path("out/good.bmp"));
        r = call({"--scheme", "rc-rgb", "--format", "bmp", "--strict", "-o", path("out"), c.input, good});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err.rfind(c.input + ": refused with --strict: " + c.warning, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_TRUE(contents(output) == "previous") << "the existing output is untouched";
        EXPECT_TRUE(fs::exists(path("out/good.bmp"))) << "the sound file is still written";
    }
    // The striped rows that were there are the window's: the cut rows are black before striping.
    ASSERT_EQ(call({"--scheme", "rc-rgb", cut_bmp, path("cut-out.bmp")}).code, 0);
    EXPECT_TRUE(contents(path("cut-out.bmp")) == expected_output(cut_bmp, Scheme::rc_rgb, FieldTexts{}));
}

// On a terminal every progress update first clears the line, so a shorter one leaves nothing of
// the longer one before it.
TEST_F(CliTest, ProgressLineIsClearedBeforeEachUpdate)
{
    std::vector<std::string> args = {"--scheme", "rc-rgb", "-j", "1", "-o", path("out")};
    for (int i = 0; i < 12; ++i) {
        args.push_back(copy(kCodecData / "rgb8.png", "p" + std::to_string(i) + ".png"));
    }
    const Result r = call(args, "", true);
    ASSERT_EQ(r.code, 0) << r.err;
    std::size_t updates = 0;
    for (std::size_t at = r.err.find(" files done"); at != std::string::npos; at = r.err.find(" files done", at + 1)) {
        ++updates;
        const std::size_t line_start = r.err.rfind('\r', at);
        ASSERT_NE(line_start, std::string::npos);
        EXPECT_EQ(r.err.compare(line_start, 4, "\r\033[K"), 0) << "update " << updates;
        EXPECT_EQ(r.err.find_first_not_of("0123456789", line_start + 4), r.err.find(' ', line_start + 4));
    }
    EXPECT_GE(updates, 1u);
}

// The memory a picture is admitted with counts turning it upright. With a budget that holds a
// sideways photograph but not the photograph and its upright copy together, the photograph fails
// alone with the memory message, and is written with --no-rotate; the file beside it is written
// either way.
TEST_F(CliTest, TurningUprightIsCountedInThePicturesMemory)
{
    const Picture picture = test::distinct_picture(800, 600);  // 1.44 MB stored, 1.44 MB upright
    const std::string sideways = write_file(path("sideways.jpg"), test::jpeg_file(picture, test::exif_block(6)));
    const std::string plain = copy(kSample, "plain.bmp");      // under 1 MB
    const std::size_t limit = picture_byte_limit();
    set_picture_byte_limit(2'000'000);
    const Result turned = call({"--scheme", "rc-rgb", "-j", "2", "-o", path("turned"), sideways, plain});
    const Result kept = call({"--scheme", "rc-rgb", "-j", "2", "--no-rotate", "-o", path("kept"), sideways, plain});
    set_picture_byte_limit(limit);
    EXPECT_EQ(turned.code, 1);
    EXPECT_EQ(turned.err, sideways + ": out of memory.\n");
    EXPECT_FALSE(fs::exists(path("turned/sideways.png")));
    EXPECT_TRUE(fs::exists(path("turned/plain.bmp")));
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_TRUE(fs::exists(path("kept/sideways.png")) && fs::exists(path("kept/plain.bmp")));
}

// A job that waits for its next input (a FIFO nobody writes yet) holds no share of the memory
// budget, which here holds one picture at a time. Three FIFOs, fed by the test one by one: the
// job that read the first goes on to the third and waits there, and the other job, given the
// second, is admitted and writes it meanwhile.
TEST_F(CliTest, AJobWaitingForAFifoHoldsNoMemory)
{
    const std::vector<std::string> fifos = {path("a.bmp"), path("b.bmp"), path("c.bmp")};
    for (const std::string& fifo : fifos) {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    const std::string picture = contents(kSample);
    // Writes the sample into a FIFO once a job has opened it; false when no job opens it or reads
    // it all within 10 s (the test goes on rather than waiting for ever).
    const auto feed = [&](const std::string& fifo) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int writer = -1;
        while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
            writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        std::size_t done = 0;
        while (writer >= 0 && done < picture.size() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t wrote = ::write(writer, picture.data() + done, picture.size() - done);
            if (wrote > 0) {
                done += static_cast<std::size_t>(wrote);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (writer >= 0) {
            ::close(writer);
        }
        return done == picture.size();
    };
    const auto written_within_10s = [&](const std::string& name) {
        for (int i = 0; i < 400 && !fs::exists(path("out/" + name)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return fs::exists(path("out/" + name));
    };
    const std::size_t limit = picture_byte_limit();
    set_picture_byte_limit(4'000'000);
    Result r{};
    std::thread batch([&] { r = call({"--scheme", "rc-rgb", "-j", "2", "-o", path("out"), fifos[0], fifos[1], fifos[2]}); });
    EXPECT_TRUE(feed(fifos[0]));
    EXPECT_TRUE(written_within_10s("a.bmp"));
    // The job that wrote a.bmp now waits for c.bmp.
    EXPECT_TRUE(feed(fifos[1]));
    EXPECT_TRUE(written_within_10s("b.bmp")) << "b.bmp waited for the share of the job waiting for c.bmp";
    EXPECT_TRUE(feed(fifos[2]));
    batch.join();
    set_picture_byte_limit(limit);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contents(path("out/c.bmp")) == contents(path("out/a.bmp")));
}


// A phone's folder tree: -r walks it and the output folder mirrors it, so two day-folders holding
// the same name do not collide; what is not a picture by its name is skipped and counted, hidden
// names are passed over, the output folder inside the tree is not read back; -n then does only
// what is left. Without -r, or without -o, a folder is wrong usage.
TEST_F(CliTest, RecursiveRunMirrorsTheTreeAndNoClobberDoesWhatIsLeft)
{
    fs::current_path(dir_);
    fs::create_directories("photos/day1");
    fs::create_directories("photos/day2/.cache");
    copy(kCodecData / "baseline.jpg", "photos/day1/IMG_0001.JPG");
    copy(kCodecData / "baseline.jpg", "photos/day2/IMG_0001.JPG");
    copy(kCodecData / "rgb8.png", "photos/top.Png");
    copy(kSample, "photos/day2/.cache/thumb.bmp");
    copy(kSample, "photos/.hidden.bmp");
    text_file("photos/day1/IMG_0001.AAE");
    text_file("photos/clip.MOV");
    const std::vector<std::string> run = {"--scheme", "rc-rgb", "-j", "1", "-r", "-o", "photos/striped", "photos"};
    const std::string listing = "photos/day1/IMG_0001.JPG -> photos/striped/day1/IMG_0001.png\n"
                                "photos/day2/IMG_0001.JPG -> photos/striped/day2/IMG_0001.png\n"
                                "photos/top.Png -> photos/striped/top.Png\n";
    std::vector<std::string> dry = run;
    dry.push_back("--dry-run");
    EXPECT_EQ(call(dry).out, listing);

    std::vector<std::string> verbose = run;
    verbose.push_back("-v");
    const Result first = call(verbose, "", true);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(first.out, listing);
    EXPECT_TRUE(first.err.ends_with("3 of 3 written; skipped: 2 not pictures\n")) << first.err;
    for (const std::string output : {"photos/striped/day1/IMG_0001.png", "photos/striped/day2/IMG_0001.png"}) {
        EXPECT_TRUE(picture_in(output).pixel_bytes() == picture_in("photos/striped/day1/IMG_0001.png").pixel_bytes());
    }
    EXPECT_EQ(format_of(contents("photos/striped/top.Png")), "png");
    std::size_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator("photos/striped")) {
        written += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(written, 3u) << "nothing hidden is striped";

    // Run again with -n after losing one output: only that one is done, and the outputs of the
    // first run inside the tree are not taken as inputs.
    fs::remove("photos/striped/day2/IMG_0001.png");
    std::vector<std::string> resume = verbose;
    resume.push_back("-n");
    const Result again = call(resume, "", true);
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out, "photos/day2/IMG_0001.JPG -> photos/striped/day2/IMG_0001.png\n");
    EXPECT_TRUE(again.err.ends_with("1 of 1 written; skipped: 2 with an existing output, 2 not pictures\n")) << again.err;
    EXPECT_TRUE(fs::exists("photos/striped/day2/IMG_0001.png"));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c : {Case{{"--scheme", "rc-rgb", "-o", "out", "photos"},
                               "vospera-stripes: 'photos' is a folder; -r (--recursive) stripes the pictures in it and in "
                               "its subfolders\n"},
                          Case{{"--scheme", "rc-rgb", "photos", "out.png"},
                               "vospera-stripes: 'photos' is a folder; -r (--recursive) stripes the pictures in it and in "
                               "its subfolders\n"},
                          Case{{"--scheme", "rc-rgb", "-r", "photos", "out.png"},
                               "vospera-stripes: 'photos' is a folder: its pictures are written into --output-dir DIR\n"},
                          // A folder as OUTPUT in the two-name form: -r would not help.
                          Case{{"--scheme", "rc-rgb", "photos/day2/IMG_0001.JPG", "photos/striped"},
                               "vospera-stripes: 'photos/striped' is a folder: name the output file, or write into the "
                               "folder with -o (--output-dir)\n"},
                          Case{{"--scheme", "rc-rgb", "-r", "photos/day2/IMG_0001.JPG", "photos/striped/"},
                               "vospera-stripes: 'photos/striped/' is a folder: name the output file, or write into the "
                               "folder with -o (--output-dir)\n"},
                          // Two folders given side by side are each mirrored into the output folder.
                          Case{{"--scheme", "rc-rgb", "-r", "-o", "out", "photos/day1", "photos/day2"},
                               "vospera-stripes: 'photos/day1/IMG_0001.JPG' and 'photos/day2/IMG_0001.JPG' would both "
                               "write 'out/IMG_0001.png'"}}) {
        SCOPED_TRACE(joined(c.args));
        const Result r = call(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
    }
}

// A link loop inside a walked tree that follows links (-L) is reported, named among the failures
// and makes the exit status 1, while every picture is still written. Without -L the link is not
// followed, only counted.
TEST_F(CliTest, LinkLoopInAWalkIsAFailureThatStopsNothing)
{
    fs::current_path(dir_);
    fs::create_directories("photos/a");
    copy(kSample, "photos/a/one.bmp");
    fs::create_directory_symlink("..", "photos/a/up");
    const Result unfollowed = call({"--scheme", "rc-rgb", "-r", "-o", "out", "photos"}, "", true);
    EXPECT_EQ(unfollowed.code, 0) << unfollowed.err;
    EXPECT_TRUE(unfollowed.err.ends_with("1 of 1 written; skipped: 1 link not followed\n")) << unfollowed.err;
    fs::remove_all("out");
    const Result r = call({"--scheme", "rc-rgb", "-r", "-L", "-o", "out", "photos"}, "", true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("photos/a/up: a link loop: this folder leads back to 'photos'; not followed\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("1 of 1 written, 1 folder not read\nfailed:\n  photos/a/up\n")) << r.err;
    EXPECT_TRUE(contents("out/a/one.bmp") == expected_output("photos/a/one.bmp", Scheme::rc_rgb, FieldTexts{}));
    const Result dry = call({"--scheme", "rc-rgb", "-r", "--follow", "-o", "out", "photos", "--dry-run"});
    EXPECT_EQ(dry.code, 1);
    EXPECT_EQ(dry.out, "photos/a/one.bmp -> out/a/one.bmp\n");
}

// The README's folder example, as it stands there, on a folder with day-folders: every photograph
// is written into the same subfolder, and run again it does nothing.
TEST_F(CliTest, TheReadmesFolderExampleRuns)
{
    std::ifstream readme(VOSPERA_README);
    std::string line;
    std::vector<std::string> args;
    while (std::getline(readme, line)) {
        if (line.starts_with("vospera-stripes ") && line.find(" -r ") != std::string::npos) {
            std::istringstream words(line.substr(std::string("vospera-stripes ").size()));
            for (std::string word; words >> word;) {
                if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
                    word = word.substr(1, word.size() - 2);
                }
                args.push_back(word);
            }
        }
    }
    ASSERT_FALSE(args.empty()) << "no folder example in the README";
    ASSERT_EQ(args.back(), "photos");
    fs::current_path(dir_);
    fs::create_directories("photos/2024-05-01");
    fs::create_directories("photos/2024-05-02");
    copy(kCodecData / "baseline.jpg", "photos/2024-05-01/IMG_0001.JPG");
    copy(kCodecData / "baseline.jpg", "photos/2024-05-02/IMG_0001.JPG");
    copy(kCodecData / "rgb8.png", "photos/cover.png");
    const Result first = call(args);
    ASSERT_EQ(first.code, 0) << joined(args) << "\n" << first.err;
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
        if (entry.is_regular_file() && !entry.path().string().starts_with((dir_ / "photos").string())) {
            written.push_back(fs::relative(entry.path(), dir_).string());
        }
    }
    std::sort(written.begin(), written.end());
    ASSERT_EQ(written.size(), 3u) << joined(written);
    EXPECT_TRUE(written[0].ends_with("2024-05-01/IMG_0001_rc.png")) << written[0];
    EXPECT_TRUE(written[1].ends_with("2024-05-02/IMG_0001_rc.png")) << written[1];
    const Result again = call(args, "", true);
    EXPECT_EQ(again.code, 0);
    EXPECT_TRUE(again.err.ends_with("0 of 0 written; skipped: 3 with an existing output\n")) << again.err;
}

// A mirrored subfolder that cannot be made (a file holds its name) fails the files that go into
// it, each named, while the others are written.
TEST_F(CliTest, ASubfolderThatCannotBeMadeFailsOnlyItsFiles)
{
    fs::current_path(dir_);
    fs::create_directories("photos/a");
    fs::create_directories("photos/b");
    copy(kSample, "photos/a/one.bmp");
    copy(kSample, "photos/b/two.bmp");
    fs::create_directories("out");
    text_file("out/a");
    const Result r = call({"--scheme", "rc-rgb", "-j", "1", "-r", "-o", "out", "photos"}, "", true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("photos/a/one.bmp: cannot create the folder 'out/a': "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("1 of 2 written, 1 failed\nfailed:\n  photos/a/one.bmp\n")) << r.err;
    EXPECT_TRUE(contents("out/b/two.bmp") == expected_output("photos/b/two.bmp", Scheme::rc_rgb, FieldTexts{}));
}

// --files-from takes the inputs one a line or, with --null, NUL-separated, from a file or from
// standard input, beside those on the command line; it wants -o, and --null wants it.
TEST_F(CliTest, FilesFromTakesTheInputsFromAList)
{
    fs::current_path(dir_);
    copy(kSample, "a b.bmp");
    copy(kSample, "line\nbreak.bmp");
    copy(kCodecData / "rgb8.png", "c.png");
    const std::string nul_list = std::string("a b.bmp\0line\nbreak.bmp\0", 24);
    const Result piped = call({"--scheme", "rc-rgb", "-j", "1", "-v", "--files-from", "-", "--null", "-o", "out", "c.png"},
                              nul_list);
    ASSERT_EQ(piped.code, 0) << piped.err;
    // A name's newline is shown as a shell writes it, so that it cannot start a line of its own.
    EXPECT_EQ(piped.out, "c.png -> out/c.png\na b.bmp -> out/a b.bmp\n'line'$'\\n''break.bmp' -> 'out/line'$'\\n''break.bmp'\n");
    EXPECT_TRUE(contents("out/a b.bmp") == expected_output("a b.bmp", Scheme::rc_rgb, FieldTexts{}));

    std::ofstream("list.txt") << "a b.bmp\r\nc.png\n";
    const Result listed = call({"--scheme", "rc-rgb", "-j", "1", "-v", "--files-from", "list.txt", "-o", "out2"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, "a b.bmp -> out2/a b.bmp\nc.png -> out2/c.png\n");

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    for (const Case& c : {Case{{"--files-from", "list.txt", "x.bmp", "y.bmp"}, 2, "vospera-stripes: --files-from wants --output-dir DIR\n"},
                          Case{{"--null", "-o", "out", "c.png"}, 2, "vospera-stripes: --null reads the names of --files-from FILE\n"},
                          Case{{"--files-from", "missing.txt", "-o", "out"}, 1, "vospera-stripes: "}}) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args = {"--scheme", "rc-rgb"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = call(args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
        if (c.code == 1) {
            EXPECT_NE(r.err.find("missing.txt"), std::string::npos) << r.err;
        }
    }
}

// -n in the two-name form: an existing output is left as it was and the run succeeds.
TEST_F(CliTest, NoClobberLeavesAnExistingOutput)
{
    const std::string input = copy(kSample, "in.bmp");
    const std::string output = text_file("out.bmp");
    const Result r = call({"--scheme", "rc-rgb", "-n", input, output}, "", true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(contents(output), "not a picture\n");
    EXPECT_TRUE(r.err.ends_with("0 of 0 written; skipped: 1 with an existing output\n")) << r.err;
    // The output checks still come first: an output that is its input is refused, not skipped.
    EXPECT_EQ(call({"--scheme", "rc-rgb", "-n", input, input}).code, 2);
}

// -n resumes a run that a power loss cut short: new outputs are not flushed one by one, so their
// names may be left empty or with their tail missing. Those are done again and counted apart; a
// whole output, and a file that is no picture of the output's format at all, are left.
TEST_F(CliTest, NoClobberRedoesOutputsCutShortAndLeavesTheRest)
{
    fs::current_path(dir_);
    for (const char* name : {"a.bmp", "b.bmp", "d.bmp", "e.bmp"}) {
        copy(kSample, name);
    }
    copy(kCodecData / "rgb8.png", "c.png");
    const std::vector<std::string> run = {"--scheme", "rc-rgb", "-j", "2", "-o", "out",
                                          "a.bmp", "b.bmp", "c.png", "d.bmp", "e.bmp"};
    ASSERT_EQ(call(run).code, 0);
    const std::string bmp = contents("out/a.bmp");
    const std::string png = contents("out/c.png");
    std::ofstream("out/a.bmp", std::ios::trunc).flush();
    std::ofstream("out/b.bmp", std::ios::binary | std::ios::trunc) << bmp.substr(0, bmp.size() / 2);
    std::ofstream("out/c.png", std::ios::binary | std::ios::trunc) << png.substr(0, png.size() - 5);
    text_file("out/e.bmp");
    struct stat whole {};
    ASSERT_EQ(::stat("out/d.bmp", &whole), 0);

    std::vector<std::string> resume = run;
    resume.push_back("-n");
    const Result r = call(resume, "", true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with("3 of 3 written; skipped: 2 with an existing output; redone: 3 incomplete\n")) << r.err;
    EXPECT_TRUE(contents("out/a.bmp") == bmp);
    EXPECT_TRUE(contents("out/b.bmp") == bmp);
    EXPECT_TRUE(contents("out/c.png") == png);
    EXPECT_EQ(contents("out/e.bmp"), "not a picture\n");
    struct stat after {};
    ASSERT_EQ(::stat("out/d.bmp", &after), 0);
    EXPECT_EQ(after.st_ino, whole.st_ino) << "the whole output was written again";
    EXPECT_EQ(after.st_mtim.tv_nsec, whole.st_mtim.tv_nsec) << "the whole output was written again";
}

// A stream buffer over `bytes` that calls `first` when it is first read from.
class HookedInput : public std::streambuf {
public:
    HookedInput(std::string bytes, std::function<void()> first) : bytes_(std::move(bytes)), first_(std::move(first)) {}

protected:
    int_type underflow() override
    {
        if (first_) {
            std::exchange(first_, nullptr)();
            setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
        }
        return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
    }

private:
    std::string bytes_;
    std::function<void()> first_;
};

// -n claims each output's name without replacing anything: a file that takes the name after the
// run began (here while the input is read) is left as it is and counted with the existing
// outputs, as `cp -n` leaves it; the run succeeds.
TEST_F(CliTest, NoClobberLeavesAFileThatTakesTheOutputNameDuringTheRun)
{
    fs::current_path(dir_);
    HookedInput buffer(contents(kSample), [] { std::ofstream("out.bmp") << "theirs\n"; });
    std::istream in(&buffer);
    std::ostringstream out;
    std::ostringstream err;
    const int code = run({"--scheme", "rc-rgb", "-n", "-", "out.bmp"}, Console{in, out, err, true});
    EXPECT_EQ(code, 0) << err.str();
    EXPECT_TRUE(contents("out.bmp") == "theirs\n") << "the file that took the name was replaced";
    EXPECT_TRUE(err.str().ends_with("0 of 0 written; skipped: 1 with an existing output\n")) << err.str();
    EXPECT_EQ(vospera::test::names_in(dir_), std::vector<std::string>{"out.bmp"});
}

// Outputs are compared where they lead: a dangling link in the output folder that leads to
// another output's name (directly, by a full path, or through a second link) would make two
// inputs write one file, and the run is refused before anything is written, as for two equal names.
TEST_F(CliTest, TwoOutputsThatMeetThroughALinkAreRefused)
{
    fs::current_path(dir_);
    copy(kSample, "a.bmp");
    copy(kSample, "b.bmp");
    for (const std::string& to : {std::string("a.bmp"), (dir_ / "out" / "a.bmp").string(), std::string("c.bmp")}) {
        SCOPED_TRACE(to);
        fs::remove_all("out");
        fs::create_directory("out");
        fs::create_symlink(to, "out/b.bmp");
        fs::create_symlink("a.bmp", "out/c.bmp");
        const Result r = call({"--scheme", "rc-rgb", "-o", "out", "a.bmp", "b.bmp"});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.starts_with("vospera-stripes: 'a.bmp' and 'b.bmp' would both write one file: 'out/a.bmp' "
                                      "and 'out/b.bmp' are the same file"))
            << r.err;
        EXPECT_FALSE(fs::exists("out/a.bmp"));
    }
}

// A 24-bit picture of `width` × `height` in a BMP file.
void write_picture(const fs::path& path, std::int32_t width, std::int32_t height)
{
    Picture picture(width, height, 24);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = picture.row(y);
        for (std::int32_t x = 0; x < width * 3; ++x) {
            row[x] = static_cast<std::uint8_t>(x * 7 + y * 3);
        }
    }
    std::ofstream out(path, std::ios::binary);
    write_bmp(picture, out);
}

// A batch never fails a file that saving it alone completes. Its replacements wait in sets before
// their old files are freed, so on a disk with room for the old files and two new ones a set runs
// out of space, and an old file's inode is freed only once its set is done: the file that fails so
// is done again alone once the others are, and only then reported. On ext4 in a small image.
TEST_F(CliTest, ABatchCompletesWhatSingleSavesComplete)
{
    struct Case {
        const char* what;
        bool inodes;  // else space
    };
    for (const Case& c : {Case{"room for the old files and two new ones", false},
                          Case{"one free inode, one replacement and one new file", true}}) {
        SCOPED_TRACE(c.what);
        vospera::test::TempDir work;
        const vospera::test::LoopFileSystem disk(work.path(), "ext4", c.inodes ? "-N 64" : "");
        if (!disk.skip_reason().empty()) {
            GTEST_SKIP() << disk.skip_reason();
        }
        const fs::path out = disk.root() / "out";
        fs::create_directory(out);
        std::vector<std::string> args = {"--scheme", "rc-rgb", "-j", c.inodes ? "1" : "2", "-o", out.string()};
        const int files = c.inodes ? 2 : 10;
        for (int i = 0; i < files; ++i) {
            const std::string name = "p" + std::to_string(i) + ".bmp";
            write_picture(dir_ / name, 200, 150);
            if (!c.inodes || i == 0) {
                fs::copy_file(dir_ / name, out / name);  // the old output, as long as the new one
            }
            args.push_back((dir_ / name).string());
        }
        const auto size = static_cast<long>(fs::file_size(dir_ / "p0.bmp"));
        if (c.inodes) {
            int made = 0;
            for (; made < 1000; ++made) {
                const int fd = ::open((disk.root() / ("i" + std::to_string(made))).c_str(), O_WRONLY | O_CREAT, 0600);
                if (fd < 0) {
                    break;
                }
                ::close(fd);
            }
            ASSERT_EQ(errno, ENOSPC);
            fs::remove(disk.root() / ("i" + std::to_string(made - 1)));
        } else {
            disk.fill_up(2 * (size + 4096) + 8192);
        }
        ::sync();
        const Result r = call(args);
        EXPECT_EQ(r.code, 0) << r.err;
        for (int i = 0; i < files; ++i) {
            const std::string name = "p" + std::to_string(i) + ".bmp";
            EXPECT_TRUE(contents(out / name) == expected_output((dir_ / name).string(), Scheme::rc_rgb, FieldTexts{}))
                << name;
        }
    }
}

// A photograph's EXIF goes into its PNG output, upright, with the output's pixel size and without
// its thumbnail; --strip leaves it out and keeps the colour profile.
TEST_F(CliTest, ExifGoesIntoPngOutputsUnlessStripped)
{
    const Picture picture = test::distinct_picture(20, 12);
    const test::CameraExif camera = test::camera_exif(6, false);
    const std::vector<std::uint8_t> profile = test::fake_profile(5000);
    const std::string jpg = write_file(path("photo.jpg"), test::jpeg_file(picture, camera.block, profile));
    const std::string png = write_file(path("photo.png"), test::png_file(picture, camera.block));
    for (const std::string& input : {jpg, png}) {
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(input + (strip ? " --strip" : ""));
            std::vector<std::string> args = {"--scheme", "rc-rgb", input, path("out.png")};
            if (strip) {
                args.push_back("--strip");
            }
            const Result r = call(args);
            ASSERT_EQ(r.code, 0) << r.err;
            const std::string bytes = contents(path("out.png"));
            ReadReport report;
            const Picture out = decode_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &report);
            EXPECT_EQ(out.width(), 12);  // turned upright
            EXPECT_TRUE(report.icc_profile == (input == jpg ? profile : std::vector<std::uint8_t>{}));
            if (strip) {
                EXPECT_TRUE(report.exif.empty());
                continue;
            }
            EXPECT_TRUE(report.exif == exif_for_output(camera.block, 12, 20)) << report.exif.size();
            EXPECT_EQ(report.orientation, 1);
            const std::string exif(report.exif.begin(), report.exif.end());
            EXPECT_NE(exif.find("2024:05:01 12:34:56"), std::string::npos);
            EXPECT_EQ(exif.find(std::string(camera.block.begin() + static_cast<std::ptrdiff_t>(camera.thumbnail_at),
                                             camera.block.begin() + static_cast<std::ptrdiff_t>(camera.thumbnail_at + 4))),
                      std::string::npos);
        }
    }
}
}  // namespace
}  // namespace vospera::cli
