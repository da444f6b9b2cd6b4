#include "app/application.h"

#include <QMessageBox>
#include <new>

#include "app/application_title.h"
#include "picture/error.h"

namespace vospera {

VosperaApplication::VosperaApplication(int& argc, char** argv)
    : QApplication(argc, argv), error_box_(&VosperaApplication::show_standard_error_box)
{
    // The desktop entry's name, so task bars match the window to the installed entry.
    setDesktopFileName(QStringLiteral(VOSPERA_APP_ID));
}

bool VosperaApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const Error& error) {
        report(error.what());
    } catch (const std::bad_alloc&) {
        report(kMemoryMessage);
    } catch (const std::exception& error) {
        report(error.what());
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

void VosperaApplication::show_standard_error_box(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, activeWindow());
    // Every other window of the program is disabled while the box shows.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace vospera
