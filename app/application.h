#pragma once

#include <QApplication>
#include <QString>
#include <functional>
#include <string>

namespace vospera {

// The application object. Its event dispatch is the one top-level handler of the program: a
// failure that leaves any handler (a vospera::Error, or memory running out anywhere) ends that
// handler where it stands and is reported here in the error box; then the event loop goes on.
class VosperaApplication final : public QApplication {
    Q_OBJECT
public:
    // Shows the error box. The default one is modal, with the error icon and one OK button;
    // tests replace it to see what would be shown without blocking.
    using ErrorBox = std::function<void(const QString& title, const QString& text)>;

    VosperaApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void set_error_box(ErrorBox box) { error_box_ = std::move(box); }
    // The title of the error box, made from the executable's name.
    QString title() const;

    static void show_standard_error_box(const QString& title, const QString& text);

private:
    void report(const std::string& message);

    ErrorBox error_box_;
};

}  // namespace vospera
