#include "cryptpluginimpl.h"
#include "cryptpluginimpl_msgutil.h"

#include <QtGlobal>

#include <cstring>

namespace {

// Public key algorithms of the signing certificates and the hash algorithms they sign with.
const char kKeyGost2012_256[] = "1.2.643.7.1.1.1.1";
const char kKeyGost2012_512[] = "1.2.643.7.1.1.1.2";
const char kHashGost2012_256[] = "1.2.643.7.1.1.2.2";
const char kHashGost2012_512[] = "1.2.643.7.1.1.2.3";
const char kHashGost94[] = "1.2.643.2.2.9";

const char kCommentOid[] = "1.2.643.2.45.1.1.1";

enum class SignLines
{
    Sign,      // the lines of CryptPlugin::sign
    WithCert,  // the lines of signWithCert and signDetached
};

// CryptSignMessage with one data block: a sizing call, then a call into a buffer of that size.
QByteArray signMessage(CRYPT_SIGN_MESSAGE_PARA* para, bool detached, const QByteArray& data, SignLines lines)
{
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
    blob.resize(static_cast<int>(size));
    return blob;
}

}  // namespace

const char* CryptPluginImpl::hashAlgorithm(PCCERT_CONTEXT cert)
{
    const char* keyAlgorithm = cert && cert->pCertInfo ? cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId
                                                       : nullptr;
    if (keyAlgorithm && std::strcmp(keyAlgorithm, kKeyGost2012_256) == 0)
        return kHashGost2012_256;
    if (keyAlgorithm && std::strcmp(keyAlgorithm, kKeyGost2012_512) == 0)
        return kHashGost2012_512;
    return kHashGost94;
}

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
    text.resize(static_cast<int>(chars));
    return text;
}

QByteArray CryptPluginImpl::signDetached(const QByteArray& data)
{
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
    if (!cert)
        cert = m_personalCert;
    if (!cert)
        return QByteArray();
    CRYPT_SIGN_MESSAGE_PARA para;
    fillSignPara(&para, &cert);

    // The signed attributes asked for: the comment, then the signing time.
    QByteArray comment;
    QByteArray signingTime;
    CRYPT_ATTR_BLOB blobs[2] = {};
    CRYPT_ATTRIBUTE attrs[2] = {};
    DWORD count = 0;
    if (!params.comment.isEmpty()) {
        CERT_NAME_VALUE value;
        value.dwValueType = CERT_RDN_BMP_STRING;
        value.Value.cbData = static_cast<DWORD>(params.comment.size() * 2);
        value.Value.pbData = reinterpret_cast<BYTE*>(const_cast<ushort*>(params.comment.utf16()));
        DWORD size = 0;
        if (!CryptEncodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_NAME_VALUE, &value, nullptr, &size)) {
            qCritical("First call to CryptEncodeObject failed. Last error = 0x%X", GetLastError());
            return QByteArray();
        }
        comment.resize(static_cast<int>(size));
        if (!CryptEncodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_NAME_VALUE, &value,
                               reinterpret_cast<BYTE*>(comment.data()), &size)) {
            qCritical("Second call to CryptEncodeObject failed. Last error = 0x%X", GetLastError());
            return QByteArray();
        }
        blobs[count] = {size, reinterpret_cast<BYTE*>(comment.data())};
        attrs[count] = {const_cast<LPSTR>(kCommentOid), 1, &blobs[count]};
        ++count;
    }
    if (params.addSignTime) {
        signingTime = msgutil::signingTimeNow();
        if (signingTime.isEmpty()) {
            qCritical("CryptEncodeObject of the signing time failed. Last error = 0x%X", GetLastError());
            return QByteArray();
        }
        blobs[count] = {static_cast<DWORD>(signingTime.size()), reinterpret_cast<BYTE*>(signingTime.data())};
        attrs[count] = {const_cast<LPSTR>(szOID_RSA_signingTime), 1, &blobs[count]};
        ++count;
    }
    para.cAuthAttr = count;
    para.rgAuthAttr = count ? attrs : nullptr;
    return signMessage(&para, params.detached, data, SignLines::Sign);
}
