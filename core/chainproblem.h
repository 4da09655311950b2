// What a certificate chain check found, as a value for the callers that act on it: the report's lines are texts
// for the user (translated, reworded at will), never something to search.
#pragma once

#include <wincrypt.h>

#include <QString>

enum class ChainProblem
{
    None,         // the chain is whole, trusted and the certificate is not revoked
    Revoked,      // a current revocation list of the issuer names the certificate
    RootMissing,  // the chain ends in a root that is not in the trusted root store
    Other,        // anything else the report names (expired, unknown revocation status, broken chain, ...)
};

// The problem the chain's CERT_TRUST_* error bits name: a revocation before an untrusted root, and either before
// the rest. Bits that add no line to the report give None.
ChainProblem chainProblemOf(DWORD trustErrors, bool selfSigned = false);

// The value as a word for a report ("none", "revoked", "rootMissing", "other"), and back (None for any other word).
QString chainProblemName(ChainProblem problem);
ChainProblem chainProblemFromName(const QString& name);
