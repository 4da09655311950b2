/*
 * Builds PKCS#7 signed messages with CryptoAPI. hashAlgorithm picks the digest from the
 * certificate's key algorithm, fillSignPara fills the parameter block every path shares, and
 * signMessage runs the two-call sizing protocol of CryptSignMessage. signWithCert keeps the
 * content in the message and can turn the result into Base64, and signDetached signs with
 * m_signerCert. sign adds signed attributes built from params and falls back to m_personalCert.
 * signStream hands the work to SignedStream with a private key taken from the certificate.
 */
#include "cryptpluginimpl.h"
#include "signedattributes.h"
#include "signedstream.h"

#include <QObject>
#include <QtGlobal>

#include <cstring>

namespace {

// Public key algorithms of the signing certificates and the hash algorithms they sign with.
const char kKeyGost2012_256[] = "1.2.643.7.1.1.1.1";
const char kKeyGost2012_512[] = "1.2.643.7.1.1.1.2";
const char kHashGost2012_256[] = "1.2.643.7.1.1.2.2";
const char kHashGost2012_512[] = "1.2.643.7.1.1.2.3";
const char kHashGost94[] = "1.2.643.2.2.9";

// Selects which of two log wordings signMessage uses; the signing itself is the same for both.
enum class SignLines
{
    Sign,      // the lines of CryptPlugin::sign
    WithCert,  // the lines of signWithCert and signDetached
};

// CryptSignMessage with one data block: a sizing call, then a call into a buffer of that size.
QByteArray signMessage(CRYPT_SIGN_MESSAGE_PARA* para, bool detached, const QByteArray& data, SignLines lines)
{
    // The one-block arrays point into data, so data must stay alive until the second call returns.
    const BYTE* blocks[] = {reinterpret_cast<const BYTE*>(data.constData())};
    DWORD sizes[] = {static_cast<DWORD>(data.size())};
    DWORD size = 0;
    if (!CryptSignMessage(para, detached, 1, blocks, sizes, nullptr, &size)) {
        if (lines == SignLines::Sign)
            qCritical("First call to CryptSignMessage failed. Last error = 0x%X", GetLastError());
        else
            qCritical("First call of CryptSignMessage failed. Error = 0x%X", GetLastError());
        return QByteArray();
    }
    QByteArray blob(static_cast<int>(size), Qt::Uninitialized);
    if (!CryptSignMessage(para, detached, 1, blocks, sizes, reinterpret_cast<BYTE*>(blob.data()), &size)) {
        if (lines == SignLines::Sign)
            qCritical("Second call to CryptSignMessage failed. Last error = 0x%X", GetLastError());
        else
            qCritical("Second call of document failed. Error = 0x%X", GetLastError());
        return QByteArray();
    }
    // The second call can report fewer bytes than the sizing estimate, so the blob is trimmed to
    // that count.
    blob.resize(static_cast<int>(size));
    return blob;
}

}  // namespace

// Maps the key algorithm to its digest: a 512-bit GOST 2012 key gives the 512-bit hash, a 256-bit
// key gives the 256-bit one, and anything else, a null certificate included, gives the GOST 94
// hash. The returned strings are static, so para can point at them.
const char* CryptPluginImpl::hashAlgorithm(PCCERT_CONTEXT cert)
{
    const char* keyAlgorithm =
        cert && cert->pCertInfo ? cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId : nullptr;
    if (keyAlgorithm && std::strcmp(keyAlgorithm, kKeyGost2012_256) == 0)
        return kHashGost2012_256;
    if (keyAlgorithm && std::strcmp(keyAlgorithm, kKeyGost2012_512) == 0)
        return kHashGost2012_512;
    return kHashGost94;
}

// rgpMsgCert points at the caller's variable, not a copy, so that variable must outlive every use
// of para, which is why signDetached copies m_signerCert into a local; cMsgCert of 1 puts the
// signing certificate into the message.
void CryptPluginImpl::fillSignPara(CRYPT_SIGN_MESSAGE_PARA* para, PCCERT_CONTEXT* cert)
{
    std::memset(para, 0, sizeof *para);
    para->cbSize = sizeof *para;
    para->dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para->pSigningCert = *cert;
    para->HashAlgorithm.pszObjId = const_cast<LPSTR>(hashAlgorithm(*cert));
    para->cMsgCert = 1;
    para->rgpMsgCert = cert;
    para->dwInnerContentType = 0;
}

QByteArray CryptPluginImpl::signWithCert(const QByteArray& data, PCCERT_CONTEXT cert, bool der)
{
    CRYPT_SIGN_MESSAGE_PARA para;
    fillSignPara(&para, &cert);
    const QByteArray signature = signMessage(&para, false, data, SignLines::WithCert);
    // An empty result means signing failed; with der the binary PKCS#7 is returned, otherwise it
    // becomes Base64 without header lines.
    if (signature.isEmpty() || der)
        return signature;

    const BYTE* bytes = reinterpret_cast<const BYTE*>(signature.constData());
    DWORD chars = 0;
    if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(signature.size()), CRYPT_STRING_BASE64, nullptr, &chars)) {
        qCritical("First call of CryptBinaryToString failed. Error = 0x%X", GetLastError());
        return QByteArray();
    }
    QByteArray text(static_cast<int>(chars), '\0');
    if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(signature.size()), CRYPT_STRING_BASE64, text.data(), &chars)) {
        qCritical("Second call of CryptBinaryToString failed. Error = 0x%X", GetLastError());
        return QByteArray();
    }
    // The second call reports the length without the terminating null, which the resize drops.
    text.resize(static_cast<int>(chars));
    return text;
}

QByteArray CryptPluginImpl::signDetached(const QByteArray& data)
{
    // Both the init flag and a signer certificate are needed; if either is missing the result is
    // empty.
    if (!m_fInit || !m_signerCert) {
        qCritical("m_fInit == false");
        return QByteArray();
    }
    PCCERT_CONTEXT cert = m_signerCert;
    CRYPT_SIGN_MESSAGE_PARA para;
    fillSignPara(&para, &cert);
    return signMessage(&para, true, data, SignLines::WithCert);
}

QByteArray CryptPluginImpl::sign(const QByteArray& data, const SignParams& params, PCCERT_CONTEXT cert)
{
    // A null cert falls back to m_personalCert; the lambda captures cert by reference, so it sees
    // the fallback.
    if (!cert)
        cert = m_personalCert;
    return explained(QObject::tr("Ошибка подписи документа"), [&]() {
        if (!cert)
            return QByteArray();
        SignedAttributes attributes;
        if (!attributes.fill(params))
            return QByteArray();
        CRYPT_SIGN_MESSAGE_PARA para;
        fillSignPara(&para, &cert);
        // rgAuthAttr points into attributes, which lives until signMessage returns.
        para.cAuthAttr = attributes.count();
        para.rgAuthAttr = attributes.list();
        return signMessage(&para, params.detached, data, SignLines::Sign);
    });
}

bool CryptPluginImpl::signStream(QIODevice* data, qint64 size, QIODevice* out, const SignParams& params,
                                 PCCERT_CONTEXT cert, bool armored)
{
    if (!cert)
        cert = m_personalCert;
    if (!cert)
        return false;
    SignedAttributes attributes;
    if (!attributes.fill(params))
        return false;
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL freeProv = FALSE;
    // freeProv tells whether this code must release prov; when it is FALSE the handle stays with
    // the certificate and is not released here.
    if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &freeProv)) {
        qCritical("CryptAcquireCertificatePrivateKey failed. Last error = 0x%X", GetLastError());
        return false;
    }
    // armored passes a label for the output, and an empty string is passed otherwise; the provider
    // is released after run whether or not it succeeded.
    const bool signedAll = SignedStream(prov, cert, hashAlgorithm(cert), &attributes, params.detached)
                               .run(data, size, out, armored ? QStringLiteral("PKCS7 SIGNED") : QString());
    if (freeProv)
        CryptReleaseContext(prov, 0);
    return signedAll;
}
