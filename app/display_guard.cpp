// Turns the toolkit's fatal "no display" into one line and exit status 1 instead of an abort.
#include "display_guard.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace vospera {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

QtMessageHandler previous_handler = nullptr;
std::vector<HeldMessage>* held_messages = nullptr;

void report_no_display_and_exit()
{
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::fprintf(stderr,
                 "vospera: no display could be opened (DISPLAY %s%s%s, platform %s): start it in an X session, "
                 "or set QT_QPA_PLATFORM=offscreen to run without a screen\n",
                 display == nullptr || *display == '\0' ? "is not set" : "is \"",
                 display == nullptr || *display == '\0' ? "" : display,
                 display == nullptr || *display == '\0' ? "" : "\"",
                 platform == nullptr || *platform == '\0' ? "xcb (the default)" : platform);
    std::fflush(stderr);
    // The toolkit is half set up and about to abort; nothing is open that an exit could lose.
    _exit(1);
}

void hold_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        report_no_display_and_exit();
    }
    held_messages->push_back({type, context.category != nullptr ? context.category : "", text});
}

}  // namespace

DisplayGuard::DisplayGuard()
{
    held_messages = new std::vector<HeldMessage>;
    previous_handler = qInstallMessageHandler(hold_message);
}

DisplayGuard::~DisplayGuard()
{
    qInstallMessageHandler(previous_handler);
    for (const HeldMessage& message : *held_messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    delete held_messages;
    held_messages = nullptr;
}

}  // namespace vospera
