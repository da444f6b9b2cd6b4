// The window's controls as the layout places them: a named label, field or button at its
// geometry, in the window's face, and a push button that behaves as the window's buttons do.
#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <string_view>

namespace vospera {

constexpr int kFormFontPixels = 11;
constexpr int kControlFontPixels = 16;
constexpr int kHintFontPixels = 12;

// A push button as the window's buttons behave: Enter clicks the focused button, and no button is
// a default one, so Enter or Escape elsewhere in the window clicks nothing.
class Button final : public QPushButton {
public:
    Button(const QString& text, QWidget* parent) : QPushButton(text, parent)
    {
        setAutoDefault(false);
        setDefault(false);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

QLabel* label(QWidget* parent, const char* name, QRect geometry, const char* text,
              int font_pixels = kControlFontPixels);
QLineEdit* edit(QWidget* parent, const char* name, QRect geometry, std::string_view text);
QPushButton* button(QWidget* parent, std::string_view name, QRect geometry, std::string_view text);

}  // namespace vospera
