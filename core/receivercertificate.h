// A stored recipient certificate: one row of the Certificates table.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

class ReceiverCertificate
{
public:
    ReceiverCertificate() = default;

    qint32 id;
    QString name;
    qint32 type;
    QByteArray issuer;
    QByteArray serialNumber;
    QString receiverId;
    QDate date;
    QString org;
};
