// What the console learnt of one signature file, before anything of it is printed.
#pragma once

#include "cryptplugin.h"

#include <QString>

struct SignatureCheck
{
    bool found = false;    // the signature file exists
    QString absolutePath;  // its absolute path, when found
    QString readFailure;   // the line that says why it could not be read; empty when it was read
    QString dataFailure;   // the line that says why the data file named beside it could not be read
    VerifyReport report;   // the engine's report, when it was read
};
