// Makes the window's labels, fields and buttons at the layout's places, in the window's face.
#include "form_controls.h"

#include <QKeyEvent>
#include <limits>

#include "form_font.h"

namespace vospera {

namespace {

template <typename Control>
Control* place(QWidget* parent, std::string_view name, QRect geometry, std::string_view text, int font_pixels)
{
    auto* control = new Control(QString::fromUtf8(text.data(), qsizetype(text.size())), parent);
    control->setObjectName(QString::fromLatin1(name.data(), qsizetype(name.size())));
    control->setGeometry(geometry);
    control->setFont(form_font(font_pixels));
    return control;
}

}  // namespace

QLabel* label(QWidget* parent, const char* name, QRect geometry, const char* text, int font_pixels)
{
    auto* control = place<QLabel>(parent, name, geometry, text, font_pixels);
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Labels size themselves to their text (AutoSize) from the layout's place: a text that needs
    // more room than the layout's size, in a wider face or with a taller fallback face for the
    // Japanese glyphs, grows the label down and to the right instead of losing ink.
    control->resize(geometry.size().expandedTo(control->sizeHint()));
    return control;
}

QLineEdit* edit(QWidget* parent, const char* name, QRect geometry, std::string_view text)
{
    // Any text of any length is accepted (the toolkit's own default cuts at 32,767 characters);
    // entering with Tab selects it all (the line edit's own behaviour for Tab and Backtab focus).
    auto* const control = place<QLineEdit>(parent, name, geometry, text, kControlFontPixels);
    control->setMaxLength(std::numeric_limits<int>::max());
    return control;
}

QPushButton* button(QWidget* parent, std::string_view name, QRect geometry, std::string_view text)
{
    auto* control = place<Button>(parent, name, geometry, text, kControlFontPixels);
    // The caption shows within the button's frame of 1 pixel on either side.
    control->setFont(fitted_form_font(kControlFontPixels, control->text(), geometry.width() - 2));
    return control;
}

}  // namespace vospera
