#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "file_dialog.h"
#include "tform1.h"
#include "picture.h"

namespace vospera::testing {

// A dialog that answers from a script: each Execute takes the next answer (a path, or nothing for
// Cancel) and may first run an action, as a user would act while the dialog is open.
class ScriptedDialog final : public FileDialog {
    Q_OBJECT
public:
    struct Answer {
        bool chosen;
        QString path;
        std::function<void()> while_open;
    };

    explicit ScriptedDialog(std::vector<Answer>* answers) : answers_(answers) {}
    bool Execute(QWidget* parent) override;

private:
    std::vector<Answer>* answers_;
};

ScriptedDialog::Answer choose(const QString& path, std::function<void()> while_open = {});
ScriptedDialog::Answer cancel();

// What the error box would have shown, in order.
struct ShownError {
    QString title;
    QString text;
};
std::vector<ShownError>& shown_errors();
// Routes the application's error box into shown_errors().
void record_error_boxes();

// The sample as read straight from the source tree, independent of the embedded copy.
const Picture& sample_picture();

// "" when equal, else the first difference as "have …, want …".
QString difference(const Picture& have, const Picture& want);

// A window whose dialogs answer from the given scripts.
struct ScriptedForm {
    std::vector<ScriptedDialog::Answer> open_answers;
    std::vector<ScriptedDialog::Answer> save_answers;
    TForm1 form;
    ScriptedForm();
    void click(const char* button_name);
    void set_text(const char* edit_name, const QString& text);
};

}  // namespace vospera::testing
