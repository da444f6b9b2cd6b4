/*
 * Checks the application's error box with Qt Test: the window title taken from the executable
 * path, the standard box's icon, its single focused OK button and application modality, that long
 * messages fit the screen and scroll to their last character, that short ones need no scrolling,
 * and that after a file dialog the box is parented to and placed over the main window. Each box
 * test installs the standard box, shows a form, arms a polling timer through when_error_box_shows,
 * raises the error with a click, then stops the timer and calls record_error_boxes. Values are
 * captured inside the modal loop and checked only after the click returns.
 */
#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>

#include "application.h"
#include "application_title.h"
#include "error_box.h"
#include "tform1.h"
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
    void a_long_message_can_be_read_whole_data();
    void a_long_message_can_be_read_whole();
    void a_short_message_needs_no_scrolling_data();
    void a_short_message_needs_no_scrolling();
    void the_box_stands_over_the_main_window_after_a_file_dialog();
};

// Each row pairs a path with its expected title: the folder is dropped, the name is cut at its
// first dot, the first character keeps its case and the rest is lowered, so "STRIPES.V2.EXE" gives
// "Stripes" and ".hidden" gives an empty title.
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

namespace {

// Runs `look` on the error box once it shows, then presses its OK button. Any other modal window
// that shows first (a file dialog) goes to `other`, which must close it.
void when_error_box_shows(QTimer& timer, std::function<void(ErrorBox&)> look,
                          std::function<void(QWidget&)> other = {})
{
    // The click that raises the error blocks until the box closes, so this 10 ms timer fires
    // inside the box's own modal event loop.
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&timer, look, other] {
        QWidget* const modal = QApplication::activeModalWidget();
        // Nothing modal is up yet, so the timer keeps polling.
        if (modal == nullptr) {
            return;
        }
        auto* const box = qobject_cast<ErrorBox*>(modal);
        if (box == nullptr) {
            if (other) {
                other(*modal);
            }
            return;
        }
        // Stopped before `look` runs, so a later timeout cannot act on the same box a second time.
        timer.stop();
        look(*box);
        // Clicking OK ends the modal loop, and the click that raised the error then returns to the
        // test.
        box->ok_button()->click();
    });
    timer.start();
}

void use_the_standard_box()
{
    // Sets the application's error-box handler to show_standard_error_box, so the tests see the
    // standard box.
    qobject_cast<VosperaApplication*>(QCoreApplication::instance())
        ->set_error_box(&VosperaApplication::show_standard_error_box);
}

}  // namespace

void ErrorBoxTest::the_standard_box_is_modal_with_error_icon_and_one_ok()
{
    use_the_standard_box();
    ScriptedForm scripted;
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    // "abc" is not an integer, so clicking Button1 raises the error whose expected text quotes the
    // field between doubled single quotes.
    scripted.set_text("Edit1", QStringLiteral("abc"));

    // Filled inside the modal loop. A QVERIFY there would only return from the lambda, so the
    // checks wait until the click has returned.
    struct Seen {
        bool found = false;
        QImage icon;
        QStringList buttons;
        bool ok = false;
        QString title;
        QString text;
        Qt::WindowModality modality = Qt::NonModal;
        bool form_enabled = true;
    } seen;
    QTimer watcher;
    when_error_box_shows(watcher, [&](ErrorBox& box) {
        seen.found = true;
        seen.icon = box.icon_label()->pixmap().toImage();
        for (const QAbstractButton* button : box.findChildren<QAbstractButton*>()) {
            seen.buttons << button->text();
        }
        seen.ok = box.ok_button()->isVisible() && box.focusWidget() == box.ok_button();
        seen.title = box.windowTitle();
        seen.text = box.text();
        seen.modality = box.windowModality();
        // True only when the box itself is the active modal widget and the form does not sit
        // inside it.
        seen.form_enabled = scripted.form.isEnabled() && !QApplication::activeModalWidget()->isAncestorOf(&scripted.form)
                            && QApplication::activeModalWidget() == &box;
    });
    scripted.click("Button1");
    watcher.stop();
    // Called only once the box is closed and the watcher is stopped.
    record_error_boxes();

    QVERIFY2(seen.found, "no error box appeared");
    // The expected icon is the style's critical message icon at the message-box icon size,
    // compared pixel for pixel as images.
    const int icon_size = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    QCOMPARE(seen.icon, QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(icon_size).toImage());
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("OK")});
    QVERIFY2(seen.ok, "OK is not shown with the focus");
    QCOMPARE(seen.title, application_title(QCoreApplication::applicationFilePath()));
    QCOMPARE(seen.text, QStringLiteral("''abc'' は整数ではありません."));
    QCOMPARE(seen.modality, Qt::ApplicationModal);

    // After OK the window goes on working.
    shown_errors().clear();
    // With the valid value 10, the display must equal the sample picture run through
    // stripe_transform with rc_rgb and default field texts.
    scripted.set_text("Edit1", QStringLiteral("10"));
    scripted.click("Button1");
    QVERIFY(shown_errors().empty());
    Picture want = sample_picture();
    stripe_transform(Scheme::rc_rgb, FieldTexts{}, want.width(), want.height(), sample_picture(), want);
    QCOMPARE(difference(scripted.form.pictures().display().picture(), want), QString());
}

void ErrorBoxTest::a_long_message_can_be_read_whole_data()
{
    QTest::addColumn<QString>("field");
    // One unbreakable word cannot wrap at spaces; the 2,500 short words can. Both must still fit
    // the width.
    QTest::newRow("one word of 10,000 characters") << QString(10'000, QLatin1Char('x'));
    QTest::newRow("2,500 short words") << QStringLiteral("abc ").repeated(2'500);
}

// The message of a field text that is not an integer carries the whole text. However long, the
// box stays on the screen, no line runs past the text's width, and scrolled to its end the box
// shows the message's last character.
void ErrorBoxTest::a_long_message_can_be_read_whole()
{
    QFETCH(QString, field);
    use_the_standard_box();
    ScriptedForm scripted;
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    scripted.set_text("Edit1", field);

    struct Seen {
        bool found = false;
        QString text;
        QRect frame;
        QRect screen;
        int widest_line = 0;
        int text_width = 0;
        int first_shown = -1;
        int last_shown = -1;
    } seen;
    QTimer watcher;
    when_error_box_shows(watcher, [&](ErrorBox& box) {
        seen.found = true;
        seen.text = box.text();
        seen.frame = box.geometry();  // the box's own area, its text and button
        seen.screen = box.screen()->availableGeometry();
        QTextEdit* const view = box.text_view();
        // The viewport width is the room each line has. Each line's natural width is rounded up
        // with ceil before the comparison.
        seen.text_width = view->viewport()->width();
        // The widest laid-out line of the message.
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            const QTextLayout* const layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                seen.widest_line = std::max(seen.widest_line, int(std::ceil(layout->lineAt(i).naturalTextWidth())));
            }
        }
        view->verticalScrollBar()->setValue(0);
        // Scrolled to the top, the character at the viewport's top-left corner must be the first
        // one, position 0.
        seen.first_shown = view->cursorForPosition(QPoint(0, 0)).position();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        const QRect inside = view->viewport()->rect();
        // Scrolled to the maximum, the bottom-right corner must reach the end. For 10,000 x's, the
        // expected position is want.size(): 2 quotes, plus 10,000, plus the suffix.
        seen.last_shown = view->cursorForPosition(inside.bottomRight()).position();
    });
    scripted.click("Button1");
    watcher.stop();
    record_error_boxes();

    QVERIFY2(seen.found, "no error box appeared");
    const QString want = QStringLiteral("''") + field + QStringLiteral("'' は整数ではありません.");
    QCOMPARE(seen.text, want);
    // availableGeometry leaves out the screen's reserved areas, and contains requires the whole
    // frame to lie inside them.
    QVERIFY2(seen.screen.contains(seen.frame),
             qPrintable(QStringLiteral("box %1x%2 at %5,%6 on a screen of %3x%4")
                            .arg(seen.frame.width())
                            .arg(seen.frame.height())
                            .arg(seen.screen.width())
                            .arg(seen.screen.height())
                            .arg(seen.frame.x())
                            .arg(seen.frame.y())));
    QVERIFY2(seen.widest_line <= seen.text_width,
             qPrintable(QStringLiteral("a line of %1 px in %2 px").arg(seen.widest_line).arg(seen.text_width)));
    QCOMPARE(seen.first_shown, 0);
    QCOMPARE(seen.last_shown, want.size());
}

void ErrorBoxTest::a_short_message_needs_no_scrolling_data()
{
    QTest::addColumn<QString>("period");
    QTest::newRow("one line") << QStringLiteral("0");
    // About 400 characters is expected to wrap to a few lines without needing a scroll bar.
    QTest::newRow("a few lines") << QString(400, QLatin1Char('x'));
}

void ErrorBoxTest::a_short_message_needs_no_scrolling()
{
    QFETCH(QString, period);
    use_the_standard_box();
    ScriptedForm scripted;
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    scripted.set_text("Edit1", period);
    bool scrolls = true;
    int text_height = 0;
    int view_height = 0;
    QTimer watcher;
    when_error_box_shows(watcher, [&](ErrorBox& box) {
        QTextEdit* const view = box.text_view();
        // A scroll bar maximum of 0 means the whole document already fits.
        scrolls = view->verticalScrollBar()->maximum() > 0;
        text_height = int(std::ceil(view->document()->size().height()));
        view_height = view->viewport()->height();
    });
    scripted.click("Button1");
    watcher.stop();
    record_error_boxes();
    QVERIFY(!scrolls);
    // The text takes the room it needs, no more.
    QVERIFY2(view_height <= text_height + 1,
             qPrintable(QStringLiteral("text %1 px high in %2 px").arg(text_height).arg(view_height)));
}

// A failed load after the toolkit's own open dialog: the box stands over the main window, which
// is no longer the active window when the dialog has just closed.
void ErrorBoxTest::the_box_stands_over_the_main_window_after_a_file_dialog()
{
    use_the_standard_box();
    QTemporaryDir dir;
    // TForm1 opens its files through the toolkit's QFileDialog, which shows as a modal widget
    // before the box does.
    TForm1 form;  // the toolkit's own dialogs
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget* parent = nullptr;
    QPoint box_centre;
    QString text;
    QTimer watcher;
    when_error_box_shows(
        watcher,
        [&](ErrorBox& box) {
            parent = box.parentWidget();
            box_centre = box.frameGeometry().center();
            text = box.text();
        },
        [&](QWidget& other) {
            auto* const dialog = qobject_cast<QFileDialog*>(&other);
            // The active modal widget may be some other window, or a dialog that is not yet
            // visible. In either case, the next timeout tries again.
            if (dialog == nullptr || !dialog->isVisible()) {
                return;
            }
            // The directory is empty, so loading missing.bmp fails and raises the error box.
            dialog->setDirectory(dir.path());
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("missing.bmp"));
            // Queued, so accept runs from the event loop after this timer callback has returned.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
    // Blocks until both the dialog and then the error box have closed.
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button5")), Qt::LeftButton);
    watcher.stop();
    record_error_boxes();

    QVERIFY2(text.contains(QStringLiteral("missing.bmp")), qPrintable(text));
    // The box must take the form as its parent even though, with the dialog just closed, the form
    // is not the active window.
    QCOMPARE(parent, &form);
    QVERIFY2(form.frameGeometry().contains(box_centre), "the box is not over the main window");
}

// Runs every slot of ErrorBoxTest with the given arguments. The result is zero only when all the
// checks pass.
int run_error_box_test(int argc, char** argv)
{
    ErrorBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "error_box_test.moc"
