#include "savefiledialog.h"

#include "dialogseam.h"

#include <QDir>
#include <QFileInfo>

SaveFileDialog::SaveFileDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                               QFileDialog::Options options)
    : QFileDialog(parent, caption, dir, filter)
{
    // The toolkit's own question would come after ours, in its words; the native dialog would ask before ours.
    setOptions(options | QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
}

void SaveFileDialog::accept()
{
    const QFileInfo target(selectedFiles().value(0));
    // A folder is opened by the toolkit, a new name taken; a file already there is replaced only on "Да".
    if (target.exists() && !target.isDir()) {
        const QMessageBox::StandardButton answer = DialogSeam::question(
            this, tr("Предупреждение"),
            tr("Файл %1 уже существует.\nЗаменить его?").arg(QDir::toNativeSeparators(target.filePath())),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    QFileDialog::accept();
}
