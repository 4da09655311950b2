// Real verification reports for the signature report tests: messages signed by openssl cms with the GOST engine
// and verified by the engine.
#pragma once

#include "../core/tst_chain_support.h"
#include "cryptpluginimpl.h"
#include "testutil.h"

#include <QTemporaryDir>

namespace signinfotest {

// Offline, with the test root and its CRL trusted, so that the chain check of the report passes.
inline bool prepareStores()
{
    chaintest::offline();
    return chaintest::putAll({"ROOT=root.cer", "CA=root.crl"});
}

// An attached signature of data by the named PKI signers (DER); a certificate and key given as paths may stand
// for a PKI name.
inline QByteArray opensslSign(const QTemporaryDir& dir, const QByteArray& data, const QStringList& signers)
{
    testutil::writeFile(dir.filePath("sign.in"), data);
    QStringList args = {"cms", "-sign", "-binary", "-nodetach", "-in", dir.filePath("sign.in"), "-outform", "DER"};
    for (const QString& name : signers) {
        if (name.endsWith(QLatin1String(".pem")))
            args << "-signer" << name << "-inkey" << name.left(name.size() - 4) + ".key";
        else
            args << "-signer" << testutil::pki(name + ".pem") << "-inkey" << testutil::pki(name + ".key");
    }
    const testutil::ProcessResult r = testutil::openssl(args);
    return r.exitCode == 0 ? r.out : QByteArray();
}

}  // namespace signinfotest
