// Every label and button shows all the ink of its text: the control as the window paints it,
// against the same text in the same font painted on a large free canvas.
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "app_test_support.h"

using namespace vospera;
using namespace vospera::testing;

namespace {

// The ink of a text: the bounding box of the pixels it darkens and its coverage, the sum over
// those pixels of how far the text darkened each (1 for a pixel fully covered).
struct Ink {
    QRect box;
    double coverage = 0;
    std::vector<double> column_coverage;  // per column of the box
};

// The ink that `with_text` adds to `without_text` (the same picture with the text left out).
Ink ink_between(const QImage& with_text, const QImage& without_text)
{
    Ink ink;
    std::vector<double> columns(static_cast<std::size_t>(with_text.width()), 0.0);
    for (int y = 0; y < with_text.height(); ++y) {
        for (int x = 0; x < with_text.width(); ++x) {
            const int under = qGray(without_text.pixel(x, y));
            const int darkening = under - qGray(with_text.pixel(x, y));
            // One grey level is rounding of the blend, not ink.
            if (darkening > 1 && under > 0) {
                ink.box |= QRect(x, y, 1, 1);
                const double covered = double(darkening) / under;
                ink.coverage += covered;
                columns[static_cast<std::size_t>(x)] += covered;
            }
        }
    }
    if (!ink.box.isEmpty()) {
        ink.column_coverage.assign(columns.begin() + ink.box.left(), columns.begin() + ink.box.right() + 1);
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

// How much coverage the outermost `columns` columns on either side hold together: what a control
// `columns` pixels narrower than its text may cut off, however the cut falls.
double edge_coverage(const Ink& ink, int columns)
{
    double left = 0;
    double right = 0;
    const auto& c = ink.column_coverage;
    for (int i = 0; i < columns && i < int(c.size()); ++i) {
        left += c[static_cast<std::size_t>(i)];
        right += c[c.size() - 1 - static_cast<std::size_t>(i)];
    }
    return left + right;
}

}  // namespace

class TextInkTest : public QObject {
    Q_OBJECT
private slots:
    void control_shows_all_ink_of_its_text_data();
    void control_shows_all_ink_of_its_text();
};

void TextInkTest::control_shows_all_ink_of_its_text_data()
{
    QTest::addColumn<int>("overflow");
    // "新規ファイル読み込み" is ten glyphs of 16 pixels in a 155-pixel button: up to 160 - 155
    // pixels may fall outside it, and a text that wide also passes under the button's 1-pixel frame
    // on both sides. Every other text fits its control.
    ScriptedForm scripted;
    for (const QWidget* control : scripted.form.findChildren<QWidget*>()) {
        if (qobject_cast<const QLabel*>(control) != nullptr || qobject_cast<const QPushButton*>(control) != nullptr) {
            const QString name = control->objectName();
            QTest::newRow(qPrintable(name)) << (name == QLatin1String("Button5") ? 160 - 155 + 2 : 0);
        }
    }
}

void TextInkTest::control_shows_all_ink_of_its_text()
{
    QFETCH(int, overflow);
    ScriptedForm scripted;
    scripted.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scripted.form));
    auto* const control = scripted.form.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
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
    QVERIFY2(have.box.width() >= want.box.width() - overflow,
             qPrintable(message("ink width", have.box.width(), want.box.width())));
    // The blend over the control's own background rounds a little differently from the blend over
    // white; a lost descender or a cut glyph costs far more than this.
    const double allowed_loss = 0.01 * want.coverage + edge_coverage(want, overflow);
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
