/*
 * Turns an errno value into a translated message in the "WriteFailure" context; related codes
 * share one message. writeFailedText builds the full message that names the file.
 * existingFileRefusal words the permission codes for a file rather than a folder and leaves every
 * other code to writeFailureReason.
 */
#include "writefailure.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

QString writeFailureReason(int systemError)
{
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
        return QCoreApplication::translate("WriteFailure", "Нет места на диске");
    case EFBIG:
        return QCoreApplication::translate("WriteFailure", "Файл слишком велик для этого диска");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("WriteFailure", "Нет прав на запись в папку");
    case EROFS:
        return QCoreApplication::translate("WriteFailure", "Диск доступен только для чтения");
    case ENAMETOOLONG:
        return QCoreApplication::translate("WriteFailure", "Слишком длинное имя файла");
    case ENOENT:
    case ENOTDIR:
        return QCoreApplication::translate("WriteFailure", "Папка не найдена");
    case EISDIR:
        return QCoreApplication::translate("WriteFailure", "По этому пути находится папка");
    case EILSEQ:
    case EINVAL:
        return QCoreApplication::translate("WriteFailure", "Недопустимое имя файла");
    case EMFILE:
    case ENFILE:
        return QCoreApplication::translate("WriteFailure", "Открыто слишком много файлов");
    case EIO:
        return QCoreApplication::translate("WriteFailure", "Ошибка ввода-вывода: диск неисправен или отключён");
    default:
        return QCoreApplication::translate("WriteFailure", "Системная ошибка %1: %2")
            .arg(systemError)
            .arg(QString::fromLocal8Bit(std::strerror(systemError)));
    }
}

QString existingFileRefusal(int systemError)
{
    // EACCES gives the file message, while EROFS still gives the read-only disk message through
    // writeFailureReason.
    if (systemError == EACCES || systemError == EPERM)
        return QCoreApplication::translate("WriteFailure", "Нет прав на запись в файл");
    return writeFailureReason(systemError);
}

QString writeFailedText(const QString& path, const QString& reason)
{
    // The path fills %1 and the reason fills %2 in one arg call, so a "%2" inside the path is not
    // taken for a placeholder.
    return QCoreApplication::translate("WriteFailure", "Не удалось записать в файл %1\n%2").arg(path, reason);
}
