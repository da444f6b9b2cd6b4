// minimal_window: the smallest Qt Widgets window, one label, built with the program's own flags.
// window_timing.sh launches it in turn with the program: the yardstick for the window's start.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QLabel label(QStringLiteral("Minimal"));
    label.setWindowTitle(QStringLiteral("Minimal"));
    label.show();
    return application.exec();
}
