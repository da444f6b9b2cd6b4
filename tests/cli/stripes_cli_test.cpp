#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/stripes_cli.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"
#include "transform/colour_scheme.h"
#include "transform/stripe_transform.h"

namespace vospera::cli {
namespace {

const std::string kInput = std::string(VOSPERA_BMPSUITE_DIR) + "/g/rgb24.bmp";

struct Result {
    int code;
    std::string out;
    std::string err;
};

Result call(const std::vector<std::string>& args)
{
    std::ostringstream out;
    std::ostringstream err;
    const int code = run(args, out, err);
    return {code, out.str(), err.str()};
}

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vospera-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST_F(CliTest, HelpPrintsTheUsageAndSucceeds)
{
    const Result r = call({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage_text());
    EXPECT_NE(r.out.find("rc-rgb, rc-cmy, gm-rgb, gm-cmy, by-rgb, by-cmy"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, WrongUsageExitsTwoWithTheUsage)
{
    const std::string out = path("out.bmp");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {kInput, out},
        {"--scheme", "rc", kInput, out},
        {"--scheme", "rc-rgb", kInput},
        {"--scheme", "rc-rgb", kInput, out, "third"},
        {"--scheme", "rc-rgb", "--colour", "5", kInput, out},
        {"--scheme", "rc-rgb", kInput, out, "--period"},
        {"--scheme", "rc-rgb", "--background", "1,2", kInput, out},
        {"--scheme", "rc-rgb", "--background", "1,2,3,4", kInput, out},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) {
            joined += a + " ";
        }
        SCOPED_TRACE(joined);
        const Result r = call(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: vospera-stripes"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Each scheme name and option lands in its field: the output equals the window's result for the
// same field texts.
TEST_F(CliTest, OptionsFillTheFieldsTheWindowWouldHold)
{
    FieldTexts custom;
    custom.Edit1 = "7";
    custom.Edit2 = "2";
    custom.Edit7 = "3";
    custom.Edit4 = "10";
    custom.Edit5 = "20";
    custom.Edit6 = "$1E";
    for (const SchemeInfo& info : scheme_table()) {
        SCOPED_TRACE(std::string(info.cli_name));
        const std::string out = path(std::string(info.cli_name) + ".bmp");
        Result r = call({"--scheme", std::string(info.cli_name), kInput, out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(contents(out) == expected_output(kInput, info.scheme, FieldTexts{})) << "defaults";

        r = call({"--period", "7", "--gap=2", "--scheme", std::string(info.cli_name), "--colour-width", "3",
                  "--background", "10,20,$1E", kInput, out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(contents(out) == expected_output(kInput, info.scheme, custom)) << "custom fields";
    }
}

TEST_F(CliTest, FailureShowsTheErrorBoxTextAndWritesNothing)
{
    const std::string text_file = path("notes.bmp");
    std::ofstream(text_file) << "not a picture\n";
    const std::string kept = path("kept.bmp");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        std::string output;
    };
    const std::string missing = path("missing.bmp");
    const std::string nowhere = path("no-folder/out.bmp");
    const std::vector<Case> cases = {
        {{"--scheme", "rc-rgb", missing, kept}, "ファイル " + missing + " は開けません。 No such file or directory \n", kept},
        {{"--scheme", "rc-rgb", text_file, kept}, "ビットマップ画像が無効です.\n", kept},
        {{"--scheme", "gm-cmy", "--period", "abc", kInput, kept}, "''abc'' は整数ではありません.\n", kept},
        {{"--scheme", "by-rgb", "--background", "1,2 ,3", kInput, kept}, "''2 '' は整数ではありません.\n", kept},
        {{"--scheme", "rc-cmy", "--colour-width", "0", kInput, kept}, "ゼロによる除算.\n", kept},
        {{"--scheme", "rc-rgb", kInput, nowhere}, "ファイル \"" + nowhere + "\" を作成できません。No such file or directory.\n", nowhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::ofstream(kept) << "previous";
        const Result r = call(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        if (c.output == kept) {
            EXPECT_TRUE(contents(kept) == "previous") << "the existing output is untouched";
        } else {
            EXPECT_FALSE(std::filesystem::exists(c.output));
        }
    }
}

TEST_F(CliTest, RelativeNamesAreReadAndNamedByTheirFullPath)
{
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    const Result missing = call({"--scheme", "rc-rgb", "absent.bmp", "out.bmp"});
    std::filesystem::copy_file(kInput, dir_ / "in.bmp");
    const Result done = call({"--scheme", "rc-rgb", "in.bmp", "out.bmp"});
    std::filesystem::current_path(previous);
    EXPECT_EQ(missing.err, "ファイル " + path("absent.bmp") + " は開けません。 No such file or directory \n");
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_TRUE(contents(path("out.bmp")) == expected_output(kInput, Scheme::rc_rgb, FieldTexts{}));
}

TEST_F(CliTest, EmptyInputGivesAnEmptyOutput)
{
    std::ofstream(path("empty.bmp")).flush();
    const Result r = call({"--scheme", "by-cmy", path("empty.bmp"), path("out.bmp")});
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(std::filesystem::exists(path("out.bmp")));
    EXPECT_EQ(std::filesystem::file_size(path("out.bmp")), 0u);
}

}  // namespace
}  // namespace vospera::cli
