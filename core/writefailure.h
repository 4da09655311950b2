// Why a file could not be written, in words a user can act on.
#pragma once

#include <QString>

// The reason for a system error code (errno) of a failed create, write, sync, close or rename: "Нет места на
// диске", "Нет прав на запись в папку", "Слишком длинное имя файла" and the like; an unusual code is named with the
// system's own text.
QString writeFailureReason(int systemError);

// Why an existing file may not be replaced, for the code of a failed check of its write access: "Нет прав на
// запись в файл" when it is a permission, else as writeFailureReason (a read-only disk).
QString existingFileRefusal(int systemError);

// "Не удалось записать в файл PATH" with the reason on a line of its own.
QString writeFailedText(const QString& path, const QString& reason);
