// The questions the workers of the page ask before they start: the engine, the names going into one archive, the
// output folder and the extension; and the attached documents they work on.
#include "cryptoui_steps.h"

#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "fileattacheline2.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QSet>

// Builds the list from each attached row's file name, in the order the rows are kept; it is empty
// when nothing is attached.
QStringList PageSteps::attachedFiles() const
{
    QStringList paths;
    for (const FileAttacheLine2* row : m_files)
        paths << row->fileName();
    return paths;
}

// Returns true as soon as any row is attached. Otherwise it shows an information box with the
// caller's text, or with the generic "choose files first" text when that is empty, and returns
// false so the caller stops.
bool PageSteps::documentsAttached(const QString& text)
{
    if (!m_files.isEmpty())
        return true;
    DialogSeam::information(m_dialogParent, tr("Ошибка"),
                            text.isEmpty() ? tr("Сначала необходимо выбрать файлы.") : text, QMessageBox::Ok);
    return false;
}

// The attachment check comes before the engine lookup, so no engine is fetched for an operation
// that would have nothing to work on. Either failure is reported to the user here, and the null
// return only tells the caller to stop.
CryptPlugin* PageSteps::engineForOperation(bool filesRequired)
{
    if (filesRequired && !documentsAttached())
        return nullptr;
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine)
        DialogSeam::critical(m_dialogParent, tr("Ошибка"), tr("Не удалось инициализировать криптографию"),
                             QMessageBox::Ok);
    return engine;
}

// Only the last path component is compared, so documents from different folders can still clash.
// For example, "a/Report.pdf" and "b/report.PDF" both become "report.pdf": the second one triggers
// the box and the check fails. The first clash found ends the loop, and an empty list passes.
bool PageSteps::archiveNamesDistinct(const QStringList& paths)
{
    // Compared as an unpacking file system that ignores case would see them.
    QSet<QString> names;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        if (names.contains(name.toLower())) {
            DialogSeam::critical(m_dialogParent, tr("Ошибка"),
                                 tr("В один архив нельзя поместить несколько файлов с именем %1: при распаковке "
                                    "останется только один из них.")
                                     .arg(name),
                                 QMessageBox::Ok);
            return false;
        }
        names.insert(name.toLower());
    }
    return true;
}

// Opens the folder dialog at the remembered working directory. The flag only picks the title, and
// a cancelled dialog gives an empty string.
QString PageSteps::askOutputFolder(bool container)
{
    return DialogSeam::getExistingDirectory(m_dialogParent,
                                            container ? tr("Выберите директорию для сохранения контейнера")
                                                      : tr("Выберите директорию для сохранения готовых файлов"),
                                            m_workDir);
}

// When no folder is needed it returns true without asking and leaves *folder as it was, so the
// caller's empty string means beside the sources. Otherwise a cancelled dialog returns false.
bool PageSteps::askOutputFolderUnless(bool noFolder, QString* folder)
{
    if (noFolder)
        return true;
    *folder = askOutputFolder();
    return !folder->isEmpty();
}

// Fails only when the user chose to type an extension and left it empty; an untyped extension
// always passes.
bool PageSteps::extensionGiven(const QString& extension, bool typed)
{
    if (typed && extension.isEmpty()) {
        DialogSeam::information(m_dialogParent, tr("Ошибка"), tr("Необходимо указать расширение."), QMessageBox::Ok);
        return false;
    }
    return true;
}
