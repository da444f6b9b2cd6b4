// File names shown on a terminal: plain ones as they are, others as a shell word that gives them
// back, with no byte that acts on the terminal.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shown_name.h"

namespace vospera {
namespace {

// What bash makes of `word`: the oracle for names shown quoted, since a shell word must give the
// name back byte for byte. bash gets the word in its script as it is, with no other shell between.
std::string bash_reads(const std::string& word)
{
    int out[2];
    if (::pipe(out) != 0) {
        return "(no pipe)";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = "printf %s " + word;
    const char* argv[] = {"bash", "--norc", "--noprofile", "-c", script.c_str(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, "bash", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (spawned != 0) {
        return "(no bash)";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST(ShownName, PlainNamesAsTheyAreOthersAsShellWordsThatGiveThemBack)
{
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        // Plain: whatever a terminal shows as text, blanks, quotes and shell characters too.
        {"IMG_0001.JPG", "IMG_0001.JPG"},
        {"photos/a b (1).jpg", "photos/a b (1).jpg"},
        {"it's $HOME*.jpg", "it's $HOME*.jpg"},
        {"写真/夏.heic", "写真/夏.heic"},
        {"", ""},
        // A newline would start a line of its own, an escape would act on the terminal.
        {"a\nb.jpg", "'a'$'\\n''b.jpg'"},
        {"\033[31mred.jpg", "$'\\033''[31mred.jpg'"},
        {"\033]0;title\a", "$'\\033'']0;title'$'\\a'"},
        {"tab\tand\rreturn", "'tab'$'\\t''and'$'\\r''return'"},
        {"it's\n", "'it'\\''s'$'\\n'"},
        {"del\x7f", "'del'$'\\177'"},
        // Bytes that are not UTF-8 (a stray byte, an overlong "/", a cut sequence), a C1 control
        // (the one-character CSI), and the characters that break or reorder a line.
        {"\xff.jpg", "$'\\377''.jpg'"},
        {"a\xc0\xaf", "'a'$'\\300\\257'"},
        {"cut\xe5\x86", "'cut'$'\\345\\206'"},
        {"\xc2\x9b" "31m", "$'\\302\\233''31m'"},
        {"gpj.\xe2\x80\xae" "exe", "'gpj.'$'\\342\\200\\256''exe'"},
        {"line\xe2\x80\xa8sep", "'line'$'\\342\\200\\250''sep'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string shown = shown_name(c.name);
        EXPECT_EQ(shown, c.shown);
        for (const char byte : shown) {
            EXPECT_TRUE(static_cast<unsigned char>(byte) >= 0x20 && byte != 0x7f) << "a control byte shown";
        }
        if (shown != c.name) {
            EXPECT_EQ(bash_reads(shown), c.name) << "the shell word gives the name back";
        }
    }
}

}  // namespace
}  // namespace vospera
