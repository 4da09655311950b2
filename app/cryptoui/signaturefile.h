// A signature file being co-signed or countersigned: its message, the report of its first verification and, for a
// detached signature, the data it signs.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

struct SignatureFile
{
    QString path;
    QByteArray signature;
    QHash<QString, QStringList> report;
    bool detached = false;
    QByteArray data;
};
