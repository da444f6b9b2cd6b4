/*
 * Helpers for the window tests. File dialogs answer from scripts that the tests fill before
 * clicking, and error boxes are appended to one process-wide list instead of being shown. Pictures
 * are compared against a sample read from the source tree and reported by their first difference.
 * ScriptedForm owns the two scripts and builds the window with one dialog reading each script, so
 * whatever a test pushes onto them is what the next Open or Save dialog returns.
 */
#include "app_test_support.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "application.h"
#include "bmp_reader.h"

namespace vospera::testing {

bool ScriptedDialog::Execute(QWidget*)
{
    // An exhausted script ends the run at once instead of returning a made-up answer, so a test
    // that opens one dialog more than it scripted cannot pass by accident.
    if (answers_->empty()) {
        qFatal("%s executed with no answer left", qPrintable(objectName()));
    }
    Answer answer = answers_->front();
    // The answer is removed before `while_open` runs, so a dialog opened by that action takes the
    // next answer and not this one.
    answers_->erase(answers_->begin());
    if (answer.while_open) {
        answer.while_open();
    }
    if (answer.chosen) {
        set_file_name(answer.path);
    }
    return answer.chosen;
}

ScriptedDialog::Answer choose(const QString& path, std::function<void()> while_open)
{
    return {true, path, std::move(while_open)};
}

ScriptedDialog::Answer cancel()
{
    return {false, {}, {}};
}

std::vector<ShownError>& shown_errors()
{
    // One list for the whole process; CommandsTest::init() clears it before every test function.
    static std::vector<ShownError> errors;
    return errors;
}

void record_error_boxes()
{
    // Needs the VosperaApplication that main creates before any test class runs.
    auto* application = qobject_cast<VosperaApplication*>(QCoreApplication::instance());
    application->set_error_box(
        [](const QString& title, const QString& text) { shown_errors().push_back({title, text}); });
}

const Picture& sample_picture()
{
    // Read once, on the first call, and shared by every later caller.
    static const Picture sample = load_bmp_file(VOSPERA_SAMPLE_BMP);
    return sample;
}

QString difference(const Picture& have, const Picture& want)
{
    // Sizes are compared first, so the pixel scan never reads past the smaller picture.
    if (have.width() != want.width() || have.height() != want.height()) {
        return QStringLiteral("size: have %1×%2, want %3×%4")
            .arg(have.width())
            .arg(have.height())
            .arg(want.width())
            .arg(want.height());
    }
    for (std::int32_t y = 0; y < have.height(); ++y) {
        for (std::int32_t x = 0; x < have.width(); ++x) {
            if (have.pixel(x, y) != want.pixel(x, y)) {
                return QStringLiteral("pixel (%1, %2): have %3, want %4")
                    .arg(x)
                    .arg(y)
                    .arg(have.pixel(x, y), 6, 16, QLatin1Char('0'))
                    .arg(want.pixel(x, y), 6, 16, QLatin1Char('0'));
            }
        }
    }
    return {};
}

// open_answers and save_answers are declared before `form`, so they already exist when the dialogs
// are given pointers to them.
ScriptedForm::ScriptedForm()
    : form(std::make_unique<ScriptedDialog>(&open_answers), std::make_unique<ScriptedDialog>(&save_answers))
{
}

void ScriptedForm::click(const char* button_name)
{
    auto* button = form.findChild<QPushButton*>(QString::fromLatin1(button_name));
    // QVERIFY2 records the failure and returns from this helper only; the calling test carries on.
    QVERIFY2(button != nullptr, button_name);
    // A real mouse click: the failure travels through the application's event dispatch.
    QTest::mouseClick(button, Qt::LeftButton);
}

void ScriptedForm::set_text(const char* edit_name, const QString& text)
{
    form.findChild<QLineEdit*>(QString::fromLatin1(edit_name))->setText(text);
}

}  // namespace vospera::testing
