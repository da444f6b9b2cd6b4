#include <QByteArray>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "application.h"

int run_form_layout_test(int argc, char** argv);
int run_commands_test(int argc, char** argv);
int run_error_box_test(int argc, char** argv);
int run_file_dialog_test(int argc, char** argv);
int run_text_ink_test(int argc, char** argv);
int run_dialogs_child(int argc, char** argv);

// app_tests CLASS [QtTest options]: runs one test class inside the program's own application
// object, so failures go through its real top-level handler.
int main(int argc, char** argv)
{
    const std::map<std::string, int (*)(int, char**)> classes = {
        {"FormLayoutTest", run_form_layout_test},
        {"CommandsTest", run_commands_test},
        {"ErrorBoxTest", run_error_box_test},
        {"FileDialogTest", run_file_dialog_test},
        {"TextInkTest", run_text_ink_test},
        // Not a test class: the child process of FileDialogTest::the_dialogs_keep_no_settings.
        {"DialogsChild", run_dialogs_child},
    };
    if (argc < 2 || classes.count(argv[1]) == 0) {
        std::fprintf(stderr, "usage: app_tests FormLayoutTest|CommandsTest|ErrorBoxTest|FileDialogTest|TextInkTest\n");
        return 2;
    }
    const auto run = classes.at(argv[1]);
    // QtTest sees the program name and the options after the class name.
    argv[1] = argv[0];
    int test_argc = argc - 1;
    vospera::VosperaApplication application(test_argc, argv + 1);
    return run(test_argc, argv + 1);
}
