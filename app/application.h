// The application object and its error box.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <functional>
#include <string>

namespace vospera {

// The application object and the one error box of the program. Command handlers run through
// run_guarded (handler_guard.h), which reports here; the event dispatch catches what leaves any
// other event handler (memory running out in the toolkit) the same way. After the box the event
// loop goes on.
class VosperaApplication final : public QApplication {
    Q_OBJECT
public:
    // Shows the error box. The default one is modal, with the error icon and one OK button;
    // tests replace it to see what would be shown without blocking.
    using ErrorBox = std::function<void(const QString& title, const QString& text)>;

    VosperaApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void set_error_box(ErrorBox box) { error_box_ = std::move(box); }
    // The main window, the first one created (TForm1 registers itself): the error box stands over
    // it, whichever window was active last. Null until there is one, and after it is gone.
    QWidget* main_window() const noexcept { return main_window_; }
    void set_main_window(QWidget* window) { main_window_ = window; }
    // The title of the error box, made from the executable's name.
    QString title() const;

    static void show_standard_error_box(const QString& title, const QString& text);

    // Shows `message` with the "." rule in the error box.
    void report(const std::string& message);

private:

    ErrorBox error_box_;
    QPointer<QWidget> main_window_;
};

}  // namespace vospera
