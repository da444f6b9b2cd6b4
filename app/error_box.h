// The error box: the failure's message with the error icon and one OK button, readable whole
// however long the message, over the main window.
#pragma once

#include <QDialog>
#include <QString>

class QPushButton;
class QLabel;
class QTextEdit;

namespace vospera {

// The window's error box: modal, with the error icon, the failure's message and one OK button.
// A message can be as long as the text a user typed into a field, so the box does not grow with
// it: the text wraps at the box's width (inside a word that is wider than a line, too) and
// scrolls when it is taller than half the screen, so every character of it can be read and
// selected. The box stands over its parent, the main window.
class ErrorBox final : public QDialog {
    Q_OBJECT
public:
    ErrorBox(const QString& title, const QString& text, QWidget* parent);

    QString text() const;
    QLabel* icon_label() const noexcept { return icon_; }
    QTextEdit* text_view() const noexcept { return view_; }
    QPushButton* ok_button() const noexcept { return ok_; }

private:
    void fit_text(const QString& text);

    QLabel* icon_ = nullptr;
    QTextEdit* view_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace vospera
