/*
 * Maps a chain's CERT_TRUST_* error bits to a ChainProblem, and converts a ChainProblem to and
 * from its report word.
 */
#include "chainproblem.h"

namespace {

// The error bits the chain report turns into lines.
constexpr DWORD kReported = CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_REVOKED
                            | CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_NOT_VALID_FOR_USAGE
                            | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN;

// Indexed by the enum's value, so the order must stay None, Revoked, RootMissing, Other.
const char* const kNames[] = {"none", "revoked", "rootMissing", "other"};

}  // namespace

ChainProblem chainProblemOf(DWORD trustErrors, bool selfSigned)
{
    if (trustErrors & CERT_TRUST_IS_REVOKED)
        return ChainProblem::Revoked;
    if (trustErrors & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return ChainProblem::RootMissing;
    // A self-signed certificate counts as Other even with no reported bit. Bits outside kReported
    // give None on their own.
    return (trustErrors & kReported) || selfSigned ? ChainProblem::Other : ChainProblem::None;
}

QString chainProblemName(ChainProblem problem)
{
    return QString::fromLatin1(kNames[static_cast<int>(problem)]);
}

ChainProblem chainProblemFromName(const QString& name)
{
    // 4 is the length of kNames; a word not among them falls through to None.
    for (int i = 0; i < 4; ++i) {
        if (name == QLatin1String(kNames[i]))
            return static_cast<ChainProblem>(i);
    }
    return ChainProblem::None;
}
