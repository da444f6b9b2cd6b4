#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "file_dialog.h"
#include "tform1.h"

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
    void the_dialogs_keep_no_settings_data();
    void the_dialogs_keep_no_settings();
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

void FileDialogTest::the_dialogs_keep_no_settings_data()
{
    QTest::addColumn<bool>("earlier_settings");
    QTest::newRow("empty home") << false;
    QTest::newRow("home with the toolkit's settings of an earlier run") << true;
}

// The window with its own dialogs runs in a child process (run_dialogs_child) with a home folder
// of its own, opens the open and the save dialog in turn, moves each to another folder and
// cancels it. Nothing may be written under the home folder, and settings found there must not
// decide where a dialog opens.
void FileDialogTest::the_dialogs_keep_no_settings()
{
    QFETCH(bool, earlier_settings);
    QTemporaryDir home;
    QTemporaryDir start;
    QTemporaryDir visited;
    QTemporaryDir earlier;
    const QString settings_file = home.filePath(QStringLiteral(".config/QtProject.conf"));
    const QByteArray earlier_url = QUrl::fromLocalFile(earlier.path()).toEncoded();
    // As the toolkit writes them (it takes them back only with its version and the sidebar's width).
    const QByteArray settings = "[FileDialog]\nhistory=" + earlier_url + "\nlastVisited=" + earlier_url +
                                "\nqtVersion=" + qVersion() + "\nshortcuts=file:, " + earlier_url + "\nsidebarWidth=90\n";
    QStringList want_left;
    if (earlier_settings) {
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".config")));
        QFile file(settings_file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(settings), settings.size());
        file.close();
        want_left << home.filePath(QStringLiteral(".config")) << settings_file;
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        environment.remove(QString::fromLatin1(name));
    }
    child.setProcessEnvironment(environment);
    child.setWorkingDirectory(start.path());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("DialogsChild"), visited.path()});
    QVERIFY2(child.waitForFinished(120000), "the child did not finish");
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(errors));

    // The open dialog opened in the working folder, the save dialog where the open dialog was left
    // (the toolkit shares the last folder between its dialogs while the program runs); neither
    // offers the earlier run's folder, in its history or among its shortcuts.
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QStringList shown = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(shown.size(), 6);
    QCOMPARE(shown[0], QStringLiteral("Button5 ") + QDir(start.path()).canonicalPath());
    QCOMPARE(shown[3], QStringLiteral("Button4 ") + QDir(visited.path()).canonicalPath());
    QVERIFY2(!output.contains(QDir(earlier.path()).canonicalPath()), qPrintable(output));

    QStringList left;
    QDirIterator entries(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        left << entries.next();
    }
    left.sort();
    QCOMPARE(left, want_left);
    if (earlier_settings) {
        QFile file(settings_file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), settings);
    }
}

// app_tests DialogsChild FOLDER: the window with its own dialogs. Opens the open dialog and then the
// save dialog through their buttons; for each prints the button and the folder the dialog shows
// first, the folders in its history and its shortcuts, moves it to FOLDER (so a dialog that keeps state has some to keep) and cancels it.
int run_dialogs_child(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_tests DialogsChild FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    TForm1 form;
    form.show();
    for (const char* name : {"Button5", "Button4"}) {
        bool seen = false;
        QTimer timer;
        when_dialog_opens(timer, [&](QFileDialog& shown) {
            seen = true;
            std::printf("%s %s\n", name, qPrintable(QDir(shown.directory().absolutePath()).canonicalPath()));
            QStringList history;
            for (const QString& entry : shown.history()) {
                history << QDir(entry).canonicalPath();
            }
            std::printf("%s history %s\n", name, qPrintable(history.join(QLatin1Char(' '))));
            QStringList shortcuts;
            for (const QUrl& url : shown.sidebarUrls()) {
                shortcuts << url.toString();
            }
            std::printf("%s shortcuts %s\n", name, qPrintable(shortcuts.join(QLatin1Char(' '))));
            shown.setDirectory(folder);
            shown.reject();
        });
        QTest::mouseClick(form.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
        if (!seen) {
            std::fprintf(stderr, "%s opened no dialog\n", name);
            return 1;
        }
    }
    std::fflush(stdout);
    return 0;
}

int run_file_dialog_test(int argc, char** argv)
{
    FileDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "file_dialog_test.moc"
