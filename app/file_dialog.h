// The open and save dialogs, behind an interface the tests can script.
#pragma once

#include <QObject>
#include <QString>

class QFileDialog;
class QWidget;

namespace vospera {

// A file dialog as the window's commands see it: Execute asks the user and tells whether a name
// was chosen; FileName is that name as a full path. The window owns one for opening and one for
// saving; tests put in their own to answer them.
class FileDialog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool Execute(QWidget* parent) = 0;
    const QString& FileName() const noexcept { return file_name_; }

protected:
    void set_file_name(const QString& name) { file_name_ = name; }

private:
    QString file_name_;
};

// The toolkit's own dialog, never configured beyond the system defaults: no filter, no default
// extension, no question before replacing a file, and a typed name of a file that does not exist
// is accepted. The dialog offers the last chosen full path again; the first time the name box is
// empty.
class QtFileDialog final : public FileDialog {
    Q_OBJECT
public:
    enum class Mode { open, save };

    explicit QtFileDialog(Mode mode, QObject* parent = nullptr);

    bool Execute(QWidget* parent) override;

private:
    Mode mode_;
};

}  // namespace vospera
