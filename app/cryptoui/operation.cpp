// Looking up the rows of the operation table by key and by command-line switch.
#include "operation.h"

#include "cryptoui.h"

#include <algorithm>

QStringList Operation::switchList() const
{
    // Empty parts are dropped, so "" gives no switches and doubled spaces give no empty switch.
    return QString::fromLatin1(switches).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Returns a pointer into the table itself; the first row with an equal key wins.
const Operation* findOperation(const QString& key)
{
    for (const Operation& operation : CryptoUI::operationTable()) {
        if (key == QLatin1String(operation.key))
            return &operation;
    }
    return nullptr;
}

const Operation* switchOperation(const QString& text)
{
    for (const Operation& operation : CryptoUI::operationTable()) {
        // An exact, case-sensitive match against one whole switch.
        if (operation.switchList().contains(text, Qt::CaseSensitive))
            return &operation;
    }
    return nullptr;
}

const Operation* requestedOperation(const QString& request)
{
    // Substring match in table order: the first row with any switch found anywhere in the request
    // wins, so " -sign " finds "-sign".
    for (const Operation& operation : CryptoUI::operationTable()) {
        const QStringList switches = operation.switchList();
        if (std::any_of(switches.cbegin(), switches.cend(),
                        [&request](const QString& name) { return request.contains(name); }))
            return &operation;
    }
    return nullptr;
}
