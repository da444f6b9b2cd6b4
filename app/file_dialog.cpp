// The open and save dialogs on the toolkit's own dialog, behind the interface the commands use.
#include "file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace vospera {

QtFileDialog::QtFileDialog(Mode mode, QObject* parent) : FileDialog(parent), mode_(mode) {}

bool QtFileDialog::Execute(QWidget* parent)
{
    QFileDialog dialog(parent);
    // The toolkit's own widget dialog: the same on every desktop and under a bare X server, and it
    // never adds an extension or asks before replacing.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(mode_ == Mode::open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (!FileName().isEmpty()) {
        const QFileInfo last(FileName());
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    set_file_name(QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath());
    return true;
}

}  // namespace vospera
