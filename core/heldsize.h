// How large a file the program may hold in memory whole: a signed or encrypted message is read into one
// QByteArray.
#pragma once

#include <QString>
#include <QtGlobal>

namespace heldsize {

// The largest message read whole: what one QByteArray holds, less a little room.
constexpr qint64 MaxMessage = qint64(0x7FFFFFFF) - (qint64(1) << 20);

// The refusal of a file of `size` bytes where at most `limit` may be held: both in MB, the size rounded up.
inline QString tooLargeText(const QString& name, qint64 size, qint64 limit)
{
    return QStringLiteral("Файл %1 слишком велик для этой операции: %2 МБ, можно не больше %3 МБ")
        .arg(name)
        .arg((size + (1 << 20) - 1) >> 20)
        .arg(limit >> 20);
}

}  // namespace heldsize
