// The application object: start-up settings and the one error box every failure reaches.
#include "application.h"

#include <QSettings>
#include <cstdio>
#include <exception>

#include "application_title.h"
#include "error.h"
#include "error_box.h"
#include "handler_guard.h"

namespace vospera {

namespace {

// The program keeps no settings between runs and reads no configuration. The toolkit keeps some of
// its own through QSettings (the file dialog's visited folders, last folder and column widths, in
// QtProject.conf) and reads them back at the next run. Every settings path is set, before the
// toolkit starts, beneath /dev/null, a file and never a folder: nothing can be read there, and
// nothing created.
int& without_settings_files(int& argc)
{
    const QString nowhere = QStringLiteral("/dev/null/no-settings");
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings::setPath(format, scope, nowhere);
        }
    }
    return argc;
}

}  // namespace

VosperaApplication::VosperaApplication(int& argc, char** argv)
    : QApplication(without_settings_files(argc), argv), error_box_(&VosperaApplication::show_standard_error_box)
{
    // The desktop entry's name, so task bars match the window to the installed entry.
    setDesktopFileName(QStringLiteral(VOSPERA_APP_ID));
}

bool VosperaApplication::notify(QObject* receiver, QEvent* event)
{
    // Command handlers catch their own failures (run_guarded). This is the net for the rest: an
    // event handler of the toolkit's own, or of a view, that runs out of memory.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_current_failure();
    }
    return true;
}

QString VosperaApplication::title() const
{
    return application_title(applicationFilePath());
}

void VosperaApplication::report(const std::string& message)
{
    error_box_(title(), QString::fromStdString(error_box_text(message)));
}

void report_current_failure() noexcept
{
    std::string message;
    try {
        message = failure_message(std::current_exception());
        if (auto* application = qobject_cast<VosperaApplication*>(QCoreApplication::instance())) {
            application->report(message);
            return;
        }
    } catch (...) {
        // Showing the box failed too (memory): fall through to standard error.
    }
    std::fprintf(stderr, "%s\n", message.empty() ? kMemoryMessage : message.c_str());
}

void VosperaApplication::show_standard_error_box(const QString& title, const QString& text)
{
    // Over the main window, also when a file dialog was the last active window: the box has a
    // parent even while no window of the program is active.
    auto* const application = qobject_cast<VosperaApplication*>(QCoreApplication::instance());
    vospera::ErrorBox box(title, text, application != nullptr ? application->main_window() : nullptr);
    box.exec();
}

}  // namespace vospera
