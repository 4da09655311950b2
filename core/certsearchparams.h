// Certificate search options passed to CryptPlugin::findCerts.
#pragma once

#include <QString>
#include <QStringList>

struct CertSearchParams
{
    QString dn;
    QString file;
    qint32 scope = 0;
    // Unless the caller sets it, the search covers the AddressBook and My stores; the three flags
    // all start false.
    QStringList stores = {QStringLiteral("AddressBook"), QStringLiteral("My")};
    QString thumbprint;
    bool nochain = false;
    bool norev = false;
    bool errchain = false;
};
