/*
 * Keeps each signer's outcomes as lists under indexed keys: Verified_N holds "1" or "0" for the
 * signature, then the countersignature, and Lines_N holds their shown-line keys in the same order.
 */
#include "reportvalues.h"

namespace reportvalues {

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

QString verifiedKey(int index)
{
    return QStringLiteral("Verified_%1").arg(index);
}

QString linesKey(int index)
{
    return QStringLiteral("Lines_%1").arg(index);
}

void setSigner(VerifyReport* report, int index, bool holds, const QString& lines)
{
    // insert replaces earlier values, so setSigner must come before setCountersignature for the
    // same index.
    report->insert(verifiedKey(index), {flag(holds)});
    report->insert(linesKey(index), {lines});
}

void setCountersignature(VerifyReport* report, int index, bool holds, const QString& lines)
{
    (*report)[verifiedKey(index)] << flag(holds);
    (*report)[linesKey(index)] << lines;
}

int signerCount(const VerifyReport& report)
{
    int count = 0;
    // Counting stops at the first missing index: with signers 0, 1 and 3 it gives 2.
    while (report.contains(verifiedKey(count)))
        ++count;
    return count;
}

bool signatureHolds(const VerifyReport& report, int index)
{
    // A missing key or element reads as an empty string, so it counts as not holding.
    return report.value(verifiedKey(index)).value(0) == QLatin1String("1");
}

bool hasCountersignature(const VerifyReport& report, int index)
{
    return report.value(verifiedKey(index)).size() > 1;
}

bool countersignatureHolds(const VerifyReport& report, int index)
{
    return report.value(verifiedKey(index)).value(1) == QLatin1String("1");
}

QString signatureLinesKey(const VerifyReport& report, int index)
{
    return report.value(linesKey(index)).value(0);
}

QString countersignatureLinesKey(const VerifyReport& report, int index)
{
    return report.value(linesKey(index)).value(1);
}

ChainProblem chainProblem(const VerifyReport& report, int index, int which)
{
    return chainProblemFromName(report.value(QStringLiteral("ChainProblem_%1").arg(index)).value(which));
}

}  // namespace reportvalues
