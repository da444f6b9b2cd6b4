#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/file_dialog.h"

using namespace vospera;

namespace {

// Runs `act` on the toolkit dialog once it is open.
void when_dialog_opens(QTimer& timer, std::function<void(QFileDialog&)> act)
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&timer, act] {
        auto* const dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr) {
            timer.stop();
            act(*dialog);
        }
    });
    timer.start();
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
    QString first_name_box = QStringLiteral("(not seen)");
    QTimer first;
    when_dialog_opens(first, [&](QFileDialog& shown) {
        QVERIFY(shown.testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(shown.defaultSuffix(), QString());
        QCOMPARE(shown.fileMode(), QFileDialog::AnyFile);
        QCOMPARE(shown.acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        auto* const name_box = shown.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        first_name_box = name_box->text();
        shown.setDirectory(dir.path());
        name_box->setText(QStringLiteral("typed name"));
        QMetaObject::invokeMethod(&shown, "accept");
    });
    QVERIFY(dialog.Execute(nullptr));
    QCOMPARE(first_name_box, QString());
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
    QtFileDialog dialog(QtFileDialog::Mode::open);
    QTimer timer;
    when_dialog_opens(timer, [](QFileDialog& shown) { shown.reject(); });
    QVERIFY(!dialog.Execute(nullptr));
    QCOMPARE(dialog.FileName(), QString());
}

int run_file_dialog_test(int argc, char** argv)
{
    FileDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "file_dialog_test.moc"
