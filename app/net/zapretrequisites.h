// The operator's requisites for the registry service and the request document built from them.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct ZapretRequisites
{
    QString orgName;
    QString inn;
    QString ogrn;
    QString email;

    // Reads the UI state ZapretOrgName, ZapretInn, ZapretOgrn and ZapretEmail.
    static ZapretRequisites load();
    // The name is filled in, the INN has 10 digits and the OGRN 13 (the e-mail is optional).
    bool isComplete() const;
    // The request document made at the given local time, in windows-1251: the bytes to sign and send. Empty,
    // with *error set, when a value has a character that windows-1251 cannot write.
    QByteArray requestDocument(const QDateTime& now, QString* error) const;
};
