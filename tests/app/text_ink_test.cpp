// Every label and button shows all the ink of its text: the control as the window paints it,
// against the same text in the same font painted on a large free canvas. ctest runs this once per
// set of Japanese faces a Debian desktop may have (a fontconfig configuration that hides the
// others), naming the face the window must choose from that set.
#include <QFontDatabase>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include "app_test_support.h"
#include "form_font.h"

using namespace vospera;
using namespace vospera::testing;

namespace {

// The ink of a text: the bounding box of the pixels it darkens and its coverage, the sum over
// those pixels of how far the text darkened each (1 for a pixel fully covered).
struct Ink {
    QRect box;
    double coverage = 0;
};

// The ink that `with_text` adds to `without_text` (the same picture with the text left out).
Ink ink_between(const QImage& with_text, const QImage& without_text)
{
    Ink ink;
    for (int y = 0; y < with_text.height(); ++y) {
        for (int x = 0; x < with_text.width(); ++x) {
            const int under = qGray(without_text.pixel(x, y));
            const int darkening = under - qGray(with_text.pixel(x, y));
            // One grey level is rounding of the blend, not ink.
            if (darkening > 1 && under > 0) {
                ink.box |= QRect(x, y, 1, 1);
                const double covered = double(darkening) / under;
                ink.coverage += covered;
            }
        }
    }
    return ink;
}

QImage blank_canvas(QSize size)
{
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    return canvas;
}

// The text with nothing around it to cut it: black on a white canvas far larger than the text.
Ink unclipped_ink(const QString& text, const QFont& font)
{
    const QSize canvas_size(600, 200);
    QImage with_text = blank_canvas(canvas_size);
    QPainter painter(&with_text);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(100, 50), canvas_size), Qt::AlignLeft | Qt::AlignTop, text);
    painter.end();
    return ink_between(with_text, blank_canvas(canvas_size));
}

// The control as the window paints it, once with its text and once with the text transparent.
Ink shown_ink(QWidget& control, QPalette::ColorRole text_role)
{
    const QPalette original = control.palette();
    const QImage with_text = control.grab().toImage();
    QPalette no_text = original;
    no_text.setColor(text_role, Qt::transparent);
    control.setPalette(no_text);
    const QImage without_text = control.grab().toImage();
    control.setPalette(original);
    return ink_between(with_text, without_text);
}

}  // namespace

class TextInkTest : public QObject {
    Q_OBJECT
private slots:
    void window_chooses_the_japanese_face_that_fits();
    void japanese_glyphs_come_from_the_chosen_face();
    void control_shows_all_ink_of_its_text_data();
    void control_shows_all_ink_of_its_text();
};

// VOSPERA_WANT_JAPANESE_FACE names the face the window must choose from those installed.
void TextInkTest::window_chooses_the_japanese_face_that_fits()
{
    const QString want = qEnvironmentVariable("VOSPERA_WANT_JAPANESE_FACE");
    if (want.isEmpty()) {
        QSKIP("no face named in VOSPERA_WANT_JAPANESE_FACE");
    }
    if (!QFontDatabase::hasFamily(want)) {
        QSKIP(qPrintable(want + QStringLiteral(" is not installed (scripts/setup.sh installs it)")));
    }
    QCOMPARE(japanese_face(), want);
}

// The font's second family is only a request: Qt may draw glyphs Tahoma lacks in whatever face
// fontconfig offers first.
void TextInkTest::japanese_glyphs_come_from_the_chosen_face()
{
    if (japanese_face().isEmpty()) {
        QSKIP("none of the known Japanese faces is installed");
    }
    ScriptedForm scripted;
    auto* const button = scripted.form.findChild<QPushButton*>(QStringLiteral("Button5"));
    QVERIFY(button != nullptr);
    QTextLayout layout(button->text(), button->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun& run : runs) {
        QCOMPARE(run.rawFont().familyName(), japanese_face());
    }
}

void TextInkTest::control_shows_all_ink_of_its_text_data()
{
    QTest::addColumn<QString>("name");
    ScriptedForm scripted;
    for (const QWidget* control : scripted.form.findChildren<QWidget*>()) {
        if (qobject_cast<const QLabel*>(control) != nullptr || qobject_cast<const QPushButton*>(control) != nullptr) {
            QTest::newRow(qPrintable(control->objectName())) << control->objectName();
        }
    }
}

// Whatever face was chosen, no control cuts its text: a caption wider than its button in that
// face is set closer until it fits.
void TextInkTest::control_shows_all_ink_of_its_text()
{
    ScriptedForm scripted;
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    QFETCH(QString, name);
    auto* const control = scripted.form.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);

    QString text;
    QPalette::ColorRole text_role = QPalette::WindowText;
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        text = label->text();
    } else {
        text = qobject_cast<const QPushButton*>(control)->text();
        text_role = QPalette::ButtonText;
    }
    const Ink want = unclipped_ink(text, control->font());
    const Ink have = shown_ink(*control, text_role);
    QVERIFY2(want.coverage > 10, "the text leaves ink on a free canvas");

    const auto message = [&](const char* what, auto have_value, auto want_value) {
        return QStringLiteral("%1 of \"%2\": have %3, want %4").arg(QLatin1String(what), text).arg(have_value).arg(want_value);
    };
    QVERIFY2(have.box.height() == want.box.height(), qPrintable(message("ink height", have.box.height(), want.box.height())));
    // A caption centred at a fraction of a pixel may spread its faintest outer column below the
    // ink threshold: one column less is that, not a cut.
    QVERIFY2(have.box.width() >= want.box.width() - 1,
             qPrintable(message("ink width", have.box.width(), want.box.width())));
    // The blend over the control's own background rounds a little differently from the blend over
    // white; a lost descender or a cut glyph costs far more than this.
    const double allowed_loss = 0.01 * want.coverage;
    QVERIFY2(have.coverage >= want.coverage - allowed_loss,
             qPrintable(message("ink coverage", have.coverage, want.coverage)));
}

int run_text_ink_test(int argc, char** argv)
{
    record_error_boxes();
    TextInkTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "text_ink_test.moc"
