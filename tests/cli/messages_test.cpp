// The batch tool's language: English by default, the user's locale as the environment names it,
// and in Japanese the window's own texts byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "stripes_cli.h"
#include "in_locale.h"
#include "translation.h"

namespace vospera::cli {
namespace {

namespace fs = std::filesystem;

// Every message the window shows, with arguments where it takes them.
const std::vector<Message> kWindowMessages = {
    {MessageId::not_an_integer, {"abc"}},
    {MessageId::division_by_zero},
    {MessageId::memory},
    {MessageId::invalid_bitmap},
    {MessageId::read_error},
    {MessageId::write_error},
    {MessageId::open_error, {"/tmp/a b.bmp", "reason"}},
    {MessageId::create_error, {"/tmp/a b.bmp", "reason"}},
};

// In a Japanese locale the batch tool says what the window says, byte for byte; by default it
// says it in English.
TEST(Messages, WindowMessagesAreTheWindowsTextsInJapaneseAndEnglishElsewhere)
{
    // Each message is checked in three locales in turn; every InLocale resets the process to the C
    // locale when its block closes, so the next check and the next message start from C again.
    for (const Message& message : kWindowMessages) {
        SCOPED_TRACE(english_text(message));
        EXPECT_EQ(text_of(message), english_text(message)) << "the C locale";
        // Unless the English and window texts differ, the Japanese check below could pass without
        // any translation taking place.
        EXPECT_NE(text_of(message), window_text(message)) << "English is not the window's text";
        {
            // Besides setting the locale, InLocale unsets LANGUAGE and points the catalogs at this
            // build's folder, so only the locale name picks the language.
            const InLocale japanese("ja_JP.UTF-8");
            ASSERT_TRUE(japanese.ok()) << "the locale ja_JP.UTF-8 is missing: run scripts/setup.sh";
            EXPECT_EQ(text_of(message), window_text(message));
        }
        {
            // A real English locale, not just C, must also give the English text.
            const InLocale english("en_US.UTF-8");
            ASSERT_TRUE(english.ok()) << "the locale en_US.UTF-8 is missing: run scripts/setup.sh";
            EXPECT_EQ(text_of(message), english_text(message));
        }
    }
    // The window's texts are its fixed ones whatever the locale.
    const InLocale japanese("ja_JP.UTF-8");
    // The expected strings keep the window's exact quoting and spacing, such as the doubled quotes
    // around abc and the space after r.
    EXPECT_EQ(window_text({MessageId::not_an_integer, {"abc"}}), "''abc'' は整数ではありません");
    EXPECT_EQ(window_text({MessageId::open_error, {"x.bmp", "r"}}), "ファイル x.bmp は開けません。 r ");
    EXPECT_EQ(window_text({MessageId::create_error, {"x.bmp", "r"}}), "ファイル \"x.bmp\" を作成できません。r");
}

// Templates take their arguments once, in order or by position; an argument is never read as a
// template itself.
TEST(Messages, TemplatesTakeTheirArgumentsOnce)
{
    // A template, the arguments given to it, and the text it must give.
    struct Case {
        const char* text;
        std::vector<std::string> args;
        std::string want;
    };
    // The third case's argument "%s%1$s" comes out unchanged, and "%%" becomes one "%". A missing
    // argument fills as empty, and an unknown conversion or a lone "%" stays as text.
    const std::vector<Case> cases = {
        {"%s of %s", {"1", "2"}, "1 of 2"},
        {"%2$s / %1$s", {"1", "2"}, "2 / 1"},
        {"100%% %s", {"%s%1$s"}, "100% %s%1$s"},
        {"%s and %s", {"only"}, "only and "},
        {"a %d %", {}, "a %d %"},
        {"", {"x"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fill_template(c.text, c.args), c.want) << c.text;
    }
}

// Arguments land where each language puts them, and a count picks the plural form.
TEST(Messages, TranslationsPutTheArgumentsInTheirPlaces)
{
    const Message rows{MessageId::rows_missing_top, {"537", "637"}};
    // The third member is the count that picks the plural form: 1 gives "warning", 2 gives
    // "warnings".
    const Message one_more{MessageId::jpeg_damaged_more, {"Corrupt data", "1"}, 1};
    const Message two_more{MessageId::jpeg_damaged_more, {"Corrupt data", "2"}, 2};
    EXPECT_EQ(text_of(rows), "the file ends before its rows do: 537 of 637 rows are missing (the top rows of the "
                             "picture, left black)");
    EXPECT_EQ(text_of(one_more), "damaged data decoded past: Corrupt data (and 1 more warning)");
    EXPECT_EQ(text_of(two_more), "damaged data decoded past: Corrupt data (and 2 more warnings)");
    const InLocale japanese("ja_JP.UTF-8");
    ASSERT_TRUE(japanese.ok());
    // Japanese puts 637 before 537, the reverse of English, so the arguments must go by position;
    // find allows for the rest of the sentence.
    EXPECT_NE(text_of(rows).find("全 637 行のうち 537 行が欠けています"), std::string::npos) << text_of(rows);
    EXPECT_EQ(text_of(two_more), "壊れたデータを読み飛ばしました: Corrupt data (ほかに警告 2 件)");
}

// A usage error gives its reason and where the help is, exit 2, and not the whole help.
TEST(Messages, UsageErrorsGiveTheReasonAndPointToTheHelp)
{
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{"a.bmp", "b.bmp"}, "--scheme is required"},
        {{"--scheme", "rc", "a.bmp", "b.bmp"}, "unknown scheme 'rc'"},
        {{"--scheme", "rc-rgb", "--colour", "5", "a.bmp", "b.bmp"}, "unrecognized option '--colour'"},
        {{"--scheme", "rc-rgb", "a.bmp", "b.bmp", "--period"}, "option '--period' requires an argument"},
        {{"--scheme", "rc-rgb", "-j", "0", "a.bmp", "b.bmp"}, "--jobs wants a number from 1 to 4096, not '0'"},
        {{"--scheme", "rc-rgb", "--format", "gif", "a.bmp", "b.bmp"}, "--format wants bmp or png, not 'gif'"},
        {{"--scheme", "rc-rgb", "a.bmp"}, "want one INPUT and one OUTPUT, or --output-dir DIR"},
    };
    // A local runner that hands back the exit code and fills out and err from its own streams,
    // with no terminal.
    const auto call = [](const std::vector<std::string>& args, std::string& out, std::string& err) {
        std::istringstream in;
        std::ostringstream o;
        std::ostringstream e;
        const int code = run(args, Console{in, o, e, false});
        out = o.str();
        err = e.str();
        return code;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::string out;
        std::string err;
        EXPECT_EQ(call(c.args, out, err), 2);
        // The whole of standard error: the reason, then the line pointing to the help, and nothing
        // on standard output.
        EXPECT_EQ(err, "vospera-stripes: " + c.reason + "\nTry 'vospera-stripes --help' for more information.\n");
        EXPECT_EQ(out, "");
    }
    std::string out;
    std::string err;
    {
        const InLocale japanese("ja_JP.UTF-8");
        ASSERT_TRUE(japanese.ok());
        // The reason and the help line are both translated, not only the reason.
        EXPECT_EQ(call({"--scheme", "rc", "a.bmp", "b.bmp"}, out, err), 2);
        EXPECT_EQ(err, "vospera-stripes: 不明なスキーム 'rc' です\n詳しくは 'vospera-stripes --help' を実行してください。\n");
        // The help in Japanese is as whole as the English one: every option, the same defaults.
        EXPECT_EQ(call({"--help"}, out, err), 0);
    }
    // out still holds the Japanese help from inside the block above; english is the help in the C
    // locale, and the two must differ.
    std::string english;
    EXPECT_EQ(call({"--help"}, english, err), 0);
    EXPECT_NE(out, english);
    // Collects each help line's option as the text from its first dash to the second space after
    // it, e.g. "-v, --verbose" from "  -v, --verbose ...". The option names are not translated, so
    // both helps must give the same list.
    const auto options = [](const std::string& text) {
        std::vector<std::string> found;
        for (std::size_t at = text.find("  -"); at != std::string::npos; at = text.find("\n  -", at + 1)) {
            const std::size_t start = text.find('-', at);
            found.push_back(text.substr(start, text.find(' ', text.find(' ', start) + 1) - start));
        }
        return found;
    };
    EXPECT_EQ(options(out), options(english));
    // Guards against the parse finding few or no options, which would make the equality above hold
    // trivially.
    EXPECT_GE(options(english).size(), 17u);
    EXPECT_NE(out.find("(既定値 10)"), std::string::npos) << out;
}

// The real executable takes its language from the environment as GNU programs do: LANGUAGE
// (unless the locale is C), then LC_ALL, LC_MESSAGES, LANG; the system's reasons follow it.
TEST(Messages, TheEnvironmentChoosesTheLanguage)
{
    // A folder named after the process id, so runs side by side do not share their error files.
    const fs::path dir = fs::temp_directory_path() / ("vospera-messages-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string missing = (dir / "missing.bmp").string();
    std::string japanese_reason;
    {
        const InLocale japanese("ja_JP.UTF-8");
        ASSERT_TRUE(japanese.ok());
        // The system's reason as the Japanese locale words it, taken before the block closes and
        // the locale returns to C.
        japanese_reason = std::strerror(ENOENT);
    }
    const std::string english_open = "cannot open '" + missing + "': No such file or directory.\n";
    // The window's open-error form: a space after the full stop and a space before the newline,
    // with the system's reason between them.
    const std::string japanese_open = "ファイル " + missing + " は開けません。 " + japanese_reason + " \n";
    const std::string english_field = "'abc' is not an integer.\n";
    const std::string japanese_field = "''abc'' は整数ではありません.\n";
    struct Case {
        std::vector<std::string> env;
        bool japanese;
    };
    // In order: the empty environment, LANG alone, LC_ALL over LANG, LC_ALL over LC_MESSAGES,
    // LC_MESSAGES over LANG, LANGUAGE over LANG, and LANGUAGE ignored when LANG=C.
    const std::vector<Case> cases = {
        {{}, false},
        {{"LANG=C"}, false},
        {{"LANG=en_US.UTF-8"}, false},
        {{"LANG=ja_JP.UTF-8"}, true},
        {{"LC_ALL=ja_JP.UTF-8", "LANG=C"}, true},
        {{"LC_ALL=C", "LANG=ja_JP.UTF-8"}, false},
        {{"LC_ALL=en_US.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, false},
        {{"LANG=en_US.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"}, true},
        {{"LANGUAGE=ja", "LANG=en_US.UTF-8"}, true},
        {{"LANGUAGE=ja", "LANG=C"}, false},
        {{"LANGUAGE=en", "LANG=ja_JP.UTF-8"}, false},
    };
    // Runs the real executable with exactly the variables of env, since execve passes no others.
    // It returns the exit code and standard error.
    const auto run_tool = [&](const std::vector<std::string>& env, const std::vector<std::string>& args) {
        const fs::path err = dir / "err.txt";
        std::vector<std::string> argv_text{VOSPERA_STRIPES_EXE};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        // execve wants non-const char pointers, so these point into argv_text and env_text, which
        // outlive the child's start.
        std::vector<char*> argv;
        for (std::string& a : argv_text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env_text = env;
        std::vector<char*> envp;
        for (std::string& e : env_text) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            // In the child, standard error goes to the file that the parent reads after waitpid.
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        std::ifstream in(err, std::ios::binary);
        // -1 stands for a child ended by a signal rather than by exit.
        return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    };
    for (const Case& c : cases) {
        std::string traced;
        for (const std::string& e : c.env) {
            traced += e + " ";
        }
        SCOPED_TRACE(traced);
        // An input that does not exist: exit 1 with the open error, in the chosen language.
        const auto [open_code, open_err] = run_tool(c.env, {"--scheme", "rc-rgb", missing, (dir / "out.bmp").string()});
        EXPECT_EQ(open_code, 1);
        EXPECT_EQ(open_err, c.japanese ? japanese_open : english_open);
        // A field text that can never succeed ends with exit 2 before the missing input is opened.
        const auto [field_code, field_err] = run_tool(c.env, {"--scheme", "rc-rgb", "--gap", "abc", missing, "o.bmp"});
        EXPECT_EQ(field_code, 2);
        EXPECT_EQ(field_err, c.japanese ? japanese_field : english_field);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vospera::cli
