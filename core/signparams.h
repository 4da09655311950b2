// Signing options passed to CryptPlugin::sign.
#pragma once

#include <QString>

struct SignParams
{
    bool detached = false;
    bool addSignTime = false;
    QString comment;
};
