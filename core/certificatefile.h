// Certificates given as files: the checks a certificate from a file passes before anything is signed with it or
// encrypted for it.
#pragma once

#include <wincrypt.h>

#include <QByteArray>
#include <QString>

namespace certificatefile {

// Why the certificate decoded from a file's bytes is not to be used, as a Russian text that follows "Сертификат из
// файла … не принят: "; empty when nothing speaks against it. It must be the whole of what the file holds, in strict
// DER with the same signature algorithm inside and outside its signed part; its public key must be a valid key of
// its parameter set; and its signature must verify against its issuer wherever one is at hand: a certificate of the
// user's or the machine's stores (Root, CA, My, AddressBook) that bears its issuer's name or the key identifier it
// names, or itself when it names itself as its issuer.
QString fault(const QByteArray& data, PCCERT_CONTEXT cert);

}  // namespace certificatefile
