// The error box, laid out so that a message of any length wraps and scrolls within the screen.
#include "error_box.h"

#include <QPushButton>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

namespace vospera {

namespace {

// The text grows the box up to this width, then wraps; the box never takes more than the screen
// leaves beside it.
constexpr int kWidestText = 600;
constexpr int kScreenLeftBeside = 200;
constexpr int kNarrowestText = 120;
constexpr int kLowestText = 120;

}  // namespace

ErrorBox::ErrorBox(const QString& title, const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ErrorBox"));
    setWindowTitle(title);
    // Every other window of the program is disabled while the box shows.
    setWindowModality(Qt::ApplicationModal);

    icon_ = new QLabel(this);
    const int icon_size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(icon_size, icon_size));

    view_ = new QTextEdit(this);
    view_->setReadOnly(true);
    view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view_->setFocusPolicy(Qt::ClickFocus);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setLineWrapMode(QTextEdit::WidgetWidth);
    view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Read like a label, on the box's own background.
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    view_->setPalette(palette);
    view_->setPlainText(text);

    auto* const buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* const layout = new QGridLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(icon_, 0, 0, Qt::AlignTop);
    layout->addWidget(view_, 0, 1);
    layout->addWidget(buttons, 1, 0, 1, 2);
    fit_text(text);

    // Enter and Escape close the box, as does a click on OK.
    ok_->setDefault(true);
    ok_->setFocus(Qt::OtherFocusReason);
    // The final size before the box is placed, so that it is placed wholly on the screen.
    adjustSize();
}

QString ErrorBox::text() const { return view_->toPlainText(); }

void ErrorBox::fit_text(const QString& text)
{
    const QScreen* const screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    const QRect available = screen->availableGeometry();
    const int widest = std::clamp(available.width() - kScreenLeftBeside, kNarrowestText, kWidestText);
    const int tallest = std::max(kLowestText, available.height() / 2);

    // Measured on a document of its own: the view's lays its text out at the view's current width.
    QTextDocument measured;
    measured.setDefaultFont(view_->font());
    measured.setDefaultTextOption(view_->document()->defaultTextOption());
    measured.setDocumentMargin(view_->document()->documentMargin());
    measured.setPlainText(text);
    const int margins = static_cast<int>(std::ceil(2 * measured.documentMargin()));
    const QFontMetrics metrics(view_->font());
    int natural = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        natural = std::max(natural, metrics.horizontalAdvance(line));
    }
    // One pixel more than the text needs, so a line that just fits is not wrapped.
    int width = std::clamp(natural + margins + 1, kNarrowestText, widest);
    measured.setTextWidth(width);
    int height = static_cast<int>(std::ceil(measured.size().height()));
    if (height > tallest) {
        // The scroll bar takes its room beside the text, not from it.
        width += view_->verticalScrollBar()->sizeHint().width();
        height = tallest;
    }
    view_->setFixedSize(width, height);
}

}  // namespace vospera
