// A stored recipient certificate: one row of the Certificates table.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

class ReceiverCertificate
{
public:
    ReceiverCertificate() = default;

    qint32 id = 0;
    QString name;
    qint32 type = 0;
    QByteArray issuer;
    QByteArray serialNumber;
    QString receiverId;
    QDate date;
    QString org;
};
