/*
 * Checks the main window against a fixed form: each named component's kind, position, size, text,
 * font and enabled state, then the window's caption, size, icon and desktop name, keyboard focus
 * and key handling, and how the scroll area follows the loaded picture. Each test builds its own
 * ScriptedForm. File dialogs the form opens take their replies from its queued open and save
 * answers. Error boxes are recorded into shown_errors, which init empties before every test so one
 * test's errors never reach the next.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <limits>

#include "picture_view.h"
#include "app_test_support.h"
#include "bmp_writer.h"

using namespace vospera;
using namespace vospera::testing;

class FormLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void init() { shown_errors().clear(); }
    // Qt Test runs a slot whose name ends in _data first, then runs its namesake once per row,
    // reading the columns with QFETCH.
    void components_data();
    void components();
    void exactly_the_34_components();
    void window_caption_size_and_font();
    void window_icon_and_desktop_entry_name();
    void tab_order_starts_at_button1_and_skips_edit3();
    void tab_into_an_edit_field_selects_its_text();
    void enter_and_escape_click_nothing_from_an_edit_field();
    void a_long_paste_is_kept_whole_data();
    void a_long_paste_is_kept_whole();
    void enter_clicks_the_focused_button();
    void no_scroll_bars_at_start();
    void a_large_picture_brings_both_bars_and_scrolls_everything();
};

// One row per component, tagged with its object name, which the test uses for lookup. An empty
// geometry and a zero font size mean that check does not apply.
void FormLayoutTest::components_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("font_pixels");
    QTest::addColumn<bool>("enabled");

    // The enabled column defaults to true; Edit3 is the only row that passes false.
    const auto row = [](const char* name, const char* kind, QRect geometry, const char* text, int font_pixels,
                        bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(kind) << geometry << QString::fromUtf8(text) << font_pixels
                            << enabled;
    };
    row("Label2", "label", {48, 19, 32, 19}, "周期", 16);
    row("Edit1", "edit", {104, 16, 73, 27}, "10", 16);
    row("Label1", "label", {183, 19, 33, 19}, "pixel", 16);
    row("Label4", "label", {35, 59, 45, 19}, "ギャップ", 16);
    row("Edit2", "edit", {104, 56, 73, 27}, "0", 16);
    row("Label3", "label", {183, 59, 33, 19}, "pixel", 16);
    row("Label6", "label", {23, 104, 32, 19}, "信号", 16);
    row("Label5", "label", {69, 104, 58, 19}, "1 pixel /", 16);
    row("Edit3", "edit", {143, 101, 73, 27}, "32", 16, false);
    row("Label13", "label", {24, 147, 56, 19}, "色の太さ", 16);
    row("Edit7", "edit", {104, 144, 73, 27}, "5", 16);
    row("Label12", "label", {183, 147, 33, 19}, "pixel", 16);
    row("Label11", "label", {104, 190, 83, 19}, "background", 16);
    row("Label8", "label", {88, 215, 10, 19}, "R", 16);
    row("Label9", "label", {160, 215, 11, 19}, "G", 16);
    row("Label10", "label", {240, 215, 9, 19}, "B", 16);
    row("Edit4", "edit", {56, 240, 73, 27}, "255", 16);
    row("Edit5", "edit", {135, 240, 73, 27}, "255", 16);
    row("Edit6", "edit", {214, 240, 73, 27}, "255", 16);
    row("Button1", "button", {56, 296, 193, 41}, "transform to RC (RGB)", 16);
    row("Button6", "button", {56, 343, 193, 41}, "transform to RC (CMY)", 16);
    row("Button9", "button", {56, 408, 193, 41}, "transform to GM (RGB)", 16);
    row("Button10", "button", {56, 455, 193, 42}, "transform to GM (CMY)", 16);
    row("Button7", "button", {56, 528, 193, 41}, "transform to BY (RGB)", 16);
    row("Button8", "button", {56, 575, 193, 42}, "transform to BY (CMY)", 16);
    row("Button3", "button", {71, 664, 137, 41}, "元に戻す", 16);
    row("Button5", "button", {71, 736, 155, 41}, "新規ファイル読み込み", 16);
    row("Button4", "button", {71, 792, 160, 41}, "save the image", 16);
    row("Label7", "label", {113, 839, 79, 14}, "bmpファイルのみ", 12);
    row("Button2", "button", {69, 872, 137, 57}, "close", 16);
    row("Image1", "picture", {344, 48, 510, 637}, "", 0);
    row("Image2", "hidden picture", {1000, 80, 105, 105}, "", 0);
    row("OpenDialog1", "dialog", {}, "", 0);
    row("SaveDialog1", "dialog", {}, "", 0);
}

void FormLayoutTest::components()
{
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, font_pixels);
    QFETCH(bool, enabled);
    // The row tag is the name searched for, so every tag must match an objectName exactly.
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    ScriptedForm scripted;
    QObject* const object = scripted.form.findChild<QObject*>(name);
    QVERIFY2(object != nullptr, qPrintable(name));
    // Dialogs are not widgets, so only their type is checked.
    if (kind == QLatin1String("dialog")) {
        QVERIFY(qobject_cast<FileDialog*>(object) != nullptr);
        return;
    }
    auto* const widget = qobject_cast<QWidget*>(object);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->isEnabled(), enabled);
    // Every widget kind must sit exactly at the layout's top-left; only labels may differ in size.
    QCOMPARE(widget->pos(), geometry.topLeft());

    if (kind == QLatin1String("label")) {
        auto* const label = qobject_cast<QLabel*>(widget);
        QVERIFY(label != nullptr);
        QCOMPARE(label->text(), text);
        // The layout's size, grown down and to the right where the text needs more room.
        QCOMPARE(label->size(), geometry.size().expandedTo(label->sizeHint()));
    } else {
        // Edits, buttons and pictures keep the layout's size exactly, whatever their contents.
        QCOMPARE(widget->size(), geometry.size());
        if (kind == QLatin1String("edit")) {
            auto* const edit = qobject_cast<QLineEdit*>(widget);
            QVERIFY(edit != nullptr);
            QCOMPARE(edit->text(), text);
            QCOMPARE(edit->maxLength(), std::numeric_limits<int>::max());  // no limit (the default cuts at 32,767)
            // With no validator, any text, digits or not, can be typed into the field.
            QVERIFY(edit->validator() == nullptr);
        } else if (kind == QLatin1String("button")) {
            auto* const button = qobject_cast<QPushButton*>(widget);
            QVERIFY(button != nullptr);
            QCOMPARE(button->text(), text);
            // Neither a default nor an auto-default button, which fits the test where Enter from
            // an edit field clicks nothing.
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        } else {
            QVERIFY(qobject_cast<PictureView*>(widget) != nullptr);
            // Only Image2 is hidden; Image1 must be visible.
            QCOMPARE(widget->isHidden(), kind == QLatin1String("hidden picture"));
        }
    }
    // Pictures and dialogs have zero here and skip the font check; Label7 is the only component at
    // 12 pixels.
    if (font_pixels != 0) {
        QCOMPARE(widget->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(widget->font().pixelSize(), font_pixels);
    }
}

void FormLayoutTest::exactly_the_34_components()
{
    ScriptedForm scripted;
    // Only names of this shape are counted, so layouts, scroll bars and other unnamed children are
    // ignored.
    const QRegularExpression component_name(QStringLiteral("^(Label|Edit|Button|Image|OpenDialog|SaveDialog)\\d+$"));
    QStringList names;
    for (const QObject* object : scripted.form.findChildren<QObject*>()) {
        if (component_name.match(object->objectName()).hasMatch()) {
            names << object->objectName();
        }
    }
    // The first count catches extra components; the same count after removing duplicates shows
    // that no two share a name, because a lookup by name would find only one of them.
    QCOMPARE(names.size(), 34);
    names.removeDuplicates();
    QCOMPARE(names.size(), 34);
}

void FormLayoutTest::window_caption_size_and_font()
{
    ScriptedForm scripted;
    TForm1& form = scripted.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Vospera （色RC・GM・BY 埋め尽くし）"));
    // The offscreen platform draws no frame, so the client area takes the whole outer size.
    QCOMPARE(form.frameGeometry().size(), QSize(1503, 986));
    QCOMPARE(form.font().family(), QStringLiteral("Tahoma"));
    // The window's own font is 11 pixels, while every component sets 16, or 12 for Label7.
    QCOMPARE(form.font().pixelSize(), 11);
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
}

void FormLayoutTest::window_icon_and_desktop_entry_name()
{
    ScriptedForm scripted;
    const QList<QSize> want_sizes = {{48, 48}, {128, 128}, {256, 256}};
    // The sizes are compared as a list, so it must hold exactly these three, in this order.
    QCOMPARE(scripted.form.windowIcon().availableSizes(), want_sizes);
    QVERIFY(!scripted.form.windowIcon().pixmap(48).isNull());
    // The name of the installed desktop entry, without ".desktop".
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral(VOSPERA_APP_ID));
}

namespace {

QString focused_name()
{
    QWidget* const focus = QApplication::focusWidget();
    // An absent focus widget yields "(none)", so the comparisons fail with a readable name instead
    // of dereferencing null.
    return focus == nullptr ? QStringLiteral("(none)") : focus->objectName();
}

// Key clicks reach the focus widget only once the window is active, so the focus tests show the
// form this way instead of just exposing it.
void show_active(TForm1& form)
{
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
}

}  // namespace

void FormLayoutTest::tab_order_starts_at_button1_and_skips_edit3()
{
    ScriptedForm scripted;
    show_active(scripted.form);
    // Focus starts on Button1 with no key pressed.
    QCOMPARE(focused_name(), QStringLiteral("Button1"));

    // Sixteen stops: Edit3 is disabled and never takes focus, and the last Tab wraps back to
    // Button1.
    const QStringList want = {QStringLiteral("Button2"), QStringLiteral("Edit1"),   QStringLiteral("Edit2"),
                              QStringLiteral("Button3"), QStringLiteral("Button4"), QStringLiteral("Button5"),
                              QStringLiteral("Edit4"),   QStringLiteral("Edit5"),   QStringLiteral("Edit6"),
                              QStringLiteral("Edit7"),   QStringLiteral("Button6"), QStringLiteral("Button7"),
                              QStringLiteral("Button8"), QStringLiteral("Button9"), QStringLiteral("Button10"),
                              QStringLiteral("Button1")};
    QStringList have;
    for (qsizetype i = 0; i < want.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        have << focused_name();
    }
    QCOMPARE(have, want);

    // Backtab from Button1 goes to the end of the chain, Button10.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focused_name(), QStringLiteral("Button10"));
}

void FormLayoutTest::tab_into_an_edit_field_selects_its_text()
{
    ScriptedForm scripted;
    // The text is set before the window is shown, so tabbing in meets a known value.
    scripted.set_text("Edit1", QStringLiteral("12345"));
    show_active(scripted.form);
    auto* const edit1 = scripted.form.findChild<QLineEdit*>(QStringLiteral("Edit1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Button2
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // Edit1
    QCOMPARE(QApplication::focusWidget(), edit1);
    // Focus gained by Tab selects the whole text.
    QCOMPARE(edit1->selectedText(), QStringLiteral("12345"));
    // Typing replaces the whole selected text.
    QTest::keyClicks(edit1, QStringLiteral("7"));
    QCOMPARE(edit1->text(), QStringLiteral("7"));
}

void FormLayoutTest::enter_and_escape_click_nothing_from_an_edit_field()
{
    ScriptedForm scripted;  // no scripted answers: a dialog that opens would abort the test
    show_active(scripted.form);
    auto* const edit1 = scripted.form.findChild<QLineEdit*>(QStringLiteral("Edit1"));
    // Tab as the reason makes the focus behave as if the user had tabbed in.
    edit1->setFocus(Qt::TabFocusReason);
    // Key_Return is the main Enter key and Key_Enter the keypad's.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(edit1, key);
    }
    // An empty difference means the displayed picture still equals the sample, so no transform
    // button ran.
    QCOMPARE(difference(scripted.form.pictures().display().picture(), sample_picture()), QString());
    // Escape did not close the window.
    QVERIFY(scripted.form.isVisible());
    QVERIFY(shown_errors().empty());
}

void FormLayoutTest::a_long_paste_is_kept_whole_data()
{
    QTest::addColumn<QString>("edit_name");
    // Edit3 is left out because it is disabled and cannot take focus or a paste.
    for (const char* name : {"Edit1", "Edit2", "Edit4", "Edit5", "Edit6", "Edit7"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

void FormLayoutTest::a_long_paste_is_kept_whole()
{
    QFETCH(QString, edit_name);
    ScriptedForm scripted;
    show_active(scripted.form);
    auto* const edit = scripted.form.findChild<QLineEdit*>(edit_name);
    // 40,000 characters: more than the toolkit's default limit of 32,767.
    const QString pasted = QString(39'998, QLatin1Char('0')) + QStringLiteral("12");
    QGuiApplication::clipboard()->setText(pasted);
    edit->setFocus(Qt::TabFocusReason);
    // Selecting all first makes the paste replace the default text, so the result's length equals
    // the pasted length exactly.
    edit->selectAll();
    QTest::keySequence(edit, QKeySequence::Paste);
    QCOMPARE(edit->text().size(), pasted.size());
    QCOMPARE(edit->text(), pasted);
    // Typing goes on after it.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, QStringLiteral("3"));
    // One character more than the paste, so typing is not stopped at 40,000 either.
    QCOMPARE(edit->text().size(), pasted.size() + 1);
}

void FormLayoutTest::enter_clicks_the_focused_button()
{
    ScriptedForm scripted;
    // A single cancel answer is queued; opening the save dialog consumes it.
    scripted.save_answers.push_back(cancel());
    show_active(scripted.form);
    auto* const button4 = scripted.form.findChild<QPushButton*>(QStringLiteral("Button4"));
    button4->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button4, Qt::Key_Return);
    QVERIFY2(scripted.save_answers.empty(), "Enter on the focused save button did not open its dialog");
}

void FormLayoutTest::no_scroll_bars_at_start()
{
    ScriptedForm scripted;
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    // 854 is Image1's right edge (344 + 510) and 929 is Button2's bottom (872 + 57); both fit
    // inside the 1503 × 986 window, so neither bar shows.
    QCOMPARE(scripted.form.scroll_range(), QSize(854, 929));
    auto* const area = scripted.form.findChild<QScrollArea*>();
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());
}

void FormLayoutTest::a_large_picture_brings_both_bars_and_scrolls_everything()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.bmp"));
    // A 2000 × 2000 picture at 24 bits, written into a temporary folder that is removed when the
    // test ends.
    save_bmp_file(Picture(2000, 2000, 24), path.toStdString());

    ScriptedForm scripted;
    // The open dialog that Button5 brings up takes this answer and loads the large file.
    scripted.open_answers.push_back(choose(path));
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    scripted.click("Button5");
    QCOMPARE(shown_errors().size(), std::size_t{0});
    // The range becomes the picture's top-left in the form (344, 48) plus its size: 2344 × 2048,
    // far past the window in both directions.
    QCOMPARE(scripted.form.scroll_range(), QSize(344 + 2000, 48 + 2000));

    auto* const area = scripted.form.findChild<QScrollArea*>();
    QScrollBar* const horizontal = area->horizontalScrollBar();
    QScrollBar* const vertical = area->verticalScrollBar();
    // The bars appear only after layout events run, so this waits for them.
    QTRY_VERIFY(horizontal->isVisible() && vertical->isVisible());
    QCOMPARE(horizontal->singleStep(), 8);
    QCOMPARE(vertical->singleStep(), 8);
    // The maximum is the content size minus the viewport, so scrolling fully shows the far edge
    // and no more.
    QCOMPARE(horizontal->maximum(), 2344 - area->viewport()->width());
    QCOMPARE(vertical->maximum(), 2048 - area->viewport()->height());

    auto* const image1 = scripted.form.findChild<QWidget*>(QStringLiteral("Image1"));
    auto* const button1 = scripted.form.findChild<QWidget*>(QStringLiteral("Button1"));
    const QPoint image_before = image1->mapTo(area->viewport(), QPoint(0, 0));
    const QPoint button_before = button1->mapTo(area->viewport(), QPoint(0, 0));
    // One vertical step of 8 and two horizontal steps move the content by (16, 8). Image1 and
    // Button1 move alike, which shows the whole form scrolls and not just the picture.
    vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    horizontal->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(image1->mapTo(area->viewport(), QPoint(0, 0)), image_before - QPoint(16, 8));
    QCOMPARE(button1->mapTo(area->viewport(), QPoint(0, 0)), button_before - QPoint(16, 8));

    // A small picture shrinks the ranges again and the bars go.
    const QString small_path = dir.filePath(QStringLiteral("small.bmp"));
    save_bmp_file(Picture(100, 100, 24), small_path.toStdString());
    scripted.open_answers.push_back(choose(small_path));
    scripted.click("Button5");
    // The width follows the small picture (444), but the height stays at Button2's bottom, 929,
    // because 48 + 100 is below it; both fit the window, so the bars go.
    QCOMPARE(scripted.form.scroll_range(), QSize(344 + 100, 929));
    QTRY_VERIFY(!horizontal->isVisible() && !vertical->isVisible());
}

// Error boxes are recorded before any test runs, so each one shows up in shown_errors.
int run_form_layout_test(int argc, char** argv)
{
    record_error_boxes();
    FormLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "form_layout_test.moc"
