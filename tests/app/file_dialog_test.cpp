#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "file_dialog.h"

using namespace vospera;

namespace {

// Runs `act` on the toolkit dialog once it is open. `act` only looks and answers; should it leave
// the dialog open (a check inside it failed and returned early), the dialog is cancelled, so a
// failure shows as a failure and never as a hang.
void when_dialog_opens(QTimer& timer, std::function<void(QFileDialog&)> act)
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&timer, act] {
        auto* const dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr) {
            timer.stop();
            act(*dialog);
            if (dialog->isVisible()) {
                dialog->reject();
            }
        }
    });
    timer.start();
}

// Chooses `name` in `folder` through the open dialog, as a user typing it would.
void choose_name(QtFileDialog& dialog, const QString& folder, const QString& name)
{
    QTimer timer;
    when_dialog_opens(timer, [&](QFileDialog& shown) {
        shown.setDirectory(folder);
        shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
        QMetaObject::invokeMethod(&shown, "accept");
    });
    QVERIFY(dialog.Execute(nullptr));
}

}  // namespace

class FileDialogTest : public QObject {
    Q_OBJECT
private slots:
    void dialogs_are_unconfigured_and_remember_the_last_path_data();
    void dialogs_are_unconfigured_and_remember_the_last_path();
    void cancel_keeps_the_last_name();
};

void FileDialogTest::dialogs_are_unconfigured_and_remember_the_last_path_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

void FileDialogTest::dialogs_are_unconfigured_and_remember_the_last_path()
{
    QFETCH(bool, save);
    QTemporaryDir dir;
    QtFileDialog dialog(save ? QtFileDialog::Mode::save : QtFileDialog::Mode::open);

    // The first time the name box is empty; a typed name of a file that does not exist is taken.
    struct Seen {
        bool confirms_overwrite = true;
        QString default_suffix = QStringLiteral("(not seen)");
        QFileDialog::FileMode file_mode = QFileDialog::Directory;
        QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
        QString name_box = QStringLiteral("(not seen)");
    } seen;
    QTimer first;
    when_dialog_opens(first, [&](QFileDialog& shown) {
        seen.confirms_overwrite = !shown.testOption(QFileDialog::DontConfirmOverwrite);
        seen.default_suffix = shown.defaultSuffix();
        seen.file_mode = shown.fileMode();
        seen.accept_mode = shown.acceptMode();
        auto* const name_box = shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        seen.name_box = name_box->text();
        shown.setDirectory(dir.path());
        name_box->setText(QStringLiteral("typed name"));
        QMetaObject::invokeMethod(&shown, "accept");
    });
    QVERIFY(dialog.Execute(nullptr));
    QVERIFY(!seen.confirms_overwrite);
    QCOMPARE(seen.default_suffix, QString());
    QCOMPARE(seen.file_mode, QFileDialog::AnyFile);
    QCOMPARE(seen.accept_mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(seen.name_box, QString());
    QCOMPARE(dialog.FileName(), dir.filePath(QStringLiteral("typed name")));

    // The next time it offers that path again.
    QString offered_folder;
    QString offered_name;
    QTimer second;
    when_dialog_opens(second, [&](QFileDialog& shown) {
        offered_folder = shown.directory().absolutePath();
        offered_name = shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
        shown.reject();
    });
    QVERIFY(!dialog.Execute(nullptr));
    QCOMPARE(offered_folder, QDir(dir.path()).absolutePath());
    QCOMPARE(offered_name, QStringLiteral("typed name"));
}

void FileDialogTest::cancel_keeps_the_last_name()
{
    QTemporaryDir dir;
    QtFileDialog dialog(QtFileDialog::Mode::open);
    choose_name(dialog, dir.path(), QStringLiteral("chosen.bmp"));
    const QString chosen = dir.filePath(QStringLiteral("chosen.bmp"));
    QCOMPARE(dialog.FileName(), chosen);

    // Cancelled after a different name was typed: the name chosen before stays.
    QTimer timer;
    when_dialog_opens(timer, [](QFileDialog& shown) {
        shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("other.bmp"));
        shown.reject();
    });
    QVERIFY(!dialog.Execute(nullptr));
    QCOMPARE(dialog.FileName(), chosen);
}

int run_file_dialog_test(int argc, char** argv)
{
    FileDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "file_dialog_test.moc"
