// The values of a verification report that decide how it reads: how many signers it names, whether a signer's
// signature and its countersignature hold, what the chain checks found, and under which keys the lines of each are
// shown. The wording of the shown lines never decides anything.
#pragma once

#include "chainproblem.h"
#include "cryptplugin.h"

#include <QString>
#include <QStringList>

namespace reportvalues {

// Whether signer index's signature holds ("1") and, when it is countersigned, whether the countersignature does.
QString verifiedKey(int index);
// The keys of signer index's shown lines and, when it is countersigned, of its countersignature's.
QString linesKey(int index);
// Written by the engine for each signer.
void setSigner(VerifyReport* report, int index, bool holds, const QString& lines);
void setCountersignature(VerifyReport* report, int index, bool holds, const QString& lines);

// The signers named, counted from 0 while each has its values.
int signerCount(const VerifyReport& report);
bool signatureHolds(const VerifyReport& report, int index);
bool hasCountersignature(const VerifyReport& report, int index);
bool countersignatureHolds(const VerifyReport& report, int index);
// The shown lines of a signer and of its countersignature (empty when it has none).
QString signatureLinesKey(const VerifyReport& report, int index);
QString countersignatureLinesKey(const VerifyReport& report, int index);
// What the chain check of a signer's certificate (which 0) or of its countersigner's (which 1) found.
ChainProblem chainProblem(const VerifyReport& report, int index, int which);

}  // namespace reportvalues
