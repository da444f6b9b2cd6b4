#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "application.h"
#include "application_title.h"
#include "app_test_support.h"
#include "stripe_transform.h"

using namespace vospera;
using namespace vospera::testing;

class ErrorBoxTest : public QObject {
    Q_OBJECT
private slots:
    void title_from_executable_name_data();
    void title_from_executable_name();
    void the_standard_box_is_modal_with_error_icon_and_one_ok();
};

void ErrorBoxTest::title_from_executable_name_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("cut at the first dot") << "STRIPES.V2.EXE" << "Stripes";
    QTest::newRow("folder dropped") << "/opt/Some.Dir/MyTool.exe" << "Mytool";
    QTest::newRow("first character keeps its case") << "/usr/local/bin/vospera" << "vospera";
    QTest::newRow("non-ASCII lowered") << "/tmp/ÉCRAN.BIN" << "Écran";
    QTest::newRow("nothing before the dot") << "/tmp/.hidden" << "";
}

void ErrorBoxTest::title_from_executable_name()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(application_title(path), title);
}

void ErrorBoxTest::the_standard_box_is_modal_with_error_icon_and_one_ok()
{
    auto* const application = qobject_cast<VosperaApplication*>(QCoreApplication::instance());
    application->set_error_box(&VosperaApplication::show_standard_error_box);

    ScriptedForm scripted;
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    scripted.set_text("Edit1", QStringLiteral("abc"));

    struct Seen {
        bool found = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        bool ok = false;
        QString title;
        QString text;
        Qt::WindowModality modality = Qt::NonModal;
    } seen;
    // Looks at the box while it runs its own loop, then presses its OK button.
    QTimer watcher;
    watcher.setInterval(10);
    connect(&watcher, &QTimer::timeout, [&] {
        auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        watcher.stop();
        seen.found = true;
        seen.icon = box->icon();
        seen.buttons = int(box->buttons().size());
        seen.ok = box->button(QMessageBox::Ok) != nullptr;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.modality = box->windowModality();
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start();
    scripted.click("Button1");
    watcher.stop();
    application->set_error_box([](const QString& title, const QString& text) { shown_errors().push_back({title, text}); });

    QVERIFY2(seen.found, "no error box appeared");
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, 1);
    QVERIFY(seen.ok);
    QCOMPARE(seen.title, application_title(QCoreApplication::applicationFilePath()));
    QCOMPARE(seen.text, QStringLiteral("''abc'' は整数ではありません."));
    QCOMPARE(seen.modality, Qt::ApplicationModal);

    // After OK the window goes on working.
    shown_errors().clear();
    scripted.set_text("Edit1", QStringLiteral("10"));
    scripted.click("Button1");
    QVERIFY(shown_errors().empty());
    Picture want = sample_picture();
    stripe_transform(Scheme::rc_rgb, FieldTexts{}, want.width(), want.height(), sample_picture(), want);
    QCOMPARE(difference(scripted.form.pictures().display().picture(), want), QString());
}

int run_error_box_test(int argc, char** argv)
{
    ErrorBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "error_box_test.moc"
