// Co-signing and countersigning of signed messages.
#include "armor.h"
#include "capihandles.h"
#include "cryptpluginimpl.h"
#include "signedoutput.h"

#include <QObject>
#include <QtGlobal>

#include <cstring>

namespace {

// Messages are opened and encoded with both the certificate and PKCS#7 encodings.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The signer to add: the certificate's CERT_INFO, the key's provider, AT_KEYEXCHANGE, the hash by the rule.
CMSG_SIGNER_ENCODE_INFO signerInfo(PCCERT_CONTEXT cert, HCRYPTPROV prov, const char* hashOid)
{
    // Zeroing leaves every optional field empty, so no authenticated or unauthenticated attributes
    // are added; the key spec is always AT_KEYEXCHANGE whatever spec the key has.
    CMSG_SIGNER_ENCODE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.pCertInfo = cert ? cert->pCertInfo : nullptr;
    info.hCryptProv = prov;
    info.dwKeySpec = AT_KEYEXCHANGE;
    // Only the pointer is stored, so hashOid must stay valid for every use of the returned
    // structure.
    info.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashOid);
    return info;
}

CERT_BLOB certBlob(PCCERT_CONTEXT cert)
{
    // The blob points into the certificate's own encoded bytes without copying them, so it is
    // valid only while cert is; a null certificate gives an empty blob.
    CERT_BLOB blob = {0, nullptr};
    if (cert) {
        blob.cbData = cert->cbCertEncoded;
        blob.pbData = cert->pbCertEncoded;
    }
    return blob;
}

// Adds the certificate to the message's certificates; logs a failure.
bool addCertificate(HCRYPTMSG msg, PCCERT_CONTEXT cert)
{
    CERT_BLOB blob = certBlob(cert);
    if (CryptMsgControl(msg, 0, CMSG_CTRL_ADD_CERT, &blob))
        return true;
    qCritical("CMSG_CTRL_ADD_CERT failed.");
    return false;
}

// CMSG_ENCODED_MESSAGE: a sizing call, then a call into a buffer of that size. Empty on failure, with the
// failing call (1 or 2) in *failedCall.
QByteArray encodedMessage(HCRYPTMSG msg, int* failedCall)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, nullptr, &size)) {
        *failedCall = 1;
        return QByteArray();
    }
    // The second call may report fewer bytes than the sizing call, hence the resize after it.
    QByteArray out(static_cast<int>(size), Qt::Uninitialized);
    if (!CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, out.data(), &size)) {
        *failedCall = 2;
        return QByteArray();
    }
    out.resize(static_cast<int>(size));
    return out;
}

// The encoded message written in the form the input had; empty, with the failing call logged, on failure.
QByteArray signedOutput(HCRYPTMSG msg, const QByteArray& input, MessageForm form)
{
    int failedCall = 0;
    const QByteArray encoded = encodedMessage(msg, &failedCall);
    if (failedCall == 1)
        qCritical("First call of CryptMsgGetParam failed.");
    if (failedCall == 2)
        qCritical("Second call of CryptMsgGetParam failed.");
    // Any failure yields empty output, so a message whose encoding failed is never written.
    return failedCall ? QByteArray() : writeSignedLikeInput(input, encoded, form);
}

// Adds a signer and its certificate to an attached message (cosign and cosignWithCert).
QByteArray cosignAttached(const QByteArray& signedData, PCCERT_CONTEXT cert, HCRYPTPROV prov, const char* hashOid,
                          bool errorInSignerLine)
{
    MessageForm form;
    const QByteArray der = readSignedMessage(signedData, &form);
    // Opened without CMSG_DETACHED_FLAG: the content must be inside the message, unlike in
    // cosignDetached.
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
    if (!msg) {
        qCritical("CryptMsgOpenToDecode failed.");
        return QByteArray();
    }
    // The guard closes the message on every return below.
    MsgHandle guard(msg);
    // The whole message goes in as one final update, which must come before signers or
    // certificates can be added.
    if (!CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()), TRUE)) {
        qCritical("CryptMsgUpdate failed.");
        return QByteArray();
    }
    CMSG_SIGNER_ENCODE_INFO signer = signerInfo(cert, prov, hashOid);
    // The signer is added before its certificate; errorInSignerLine changes only the logged text.
    if (!CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER, &signer)) {
        if (errorInSignerLine)
            qCritical("CMSG_CTRL_ADD_SIGNER failed. Last error = 0x%X", GetLastError());
        else
            qCritical("CMSG_CTRL_ADD_SIGNER failed.");
        return QByteArray();
    }
    if (!addCertificate(msg, cert))
        return QByteArray();
    return signedOutput(msg, signedData, form);
}

}  // namespace

QByteArray CryptPluginImpl::countersign(const QByteArray& signedData, int signerIndex)
{
    return explained(QObject::tr("Ошибка добавления заверяющей подписи"), [&]() {
        MessageForm form;
        const QByteArray der = readSignedMessage(signedData, &form);
        HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
        if (!msg) {
            qCritical("CryptMsgOpenToDecode failed. Last error = 0x%X", GetLastError());
            return QByteArray();
        }
        MsgHandle guard(msg);
        if (!CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()),
                            TRUE)) {
            qCritical("CryptMsgUpdate failed. Last error = 0x%X", GetLastError());
            return QByteArray();
        }
        // The countersigner's certificate is put into the message before the countersignature is
        // made.
        if (!addCertificate(msg, m_personalCert))
            return QByteArray();
        CMSG_SIGNER_ENCODE_INFO countersigner =
            signerInfo(m_personalCert, m_hPersonalProv, hashAlgorithm(m_personalCert));
        // One countersigner is added to the signer at signerIndex; the index is cast to DWORD, so
        // it must not be negative.
        if (!CryptMsgCountersign(msg, static_cast<DWORD>(signerIndex), 1, &countersigner)) {
            qCritical("CryptMsgCountersign failed. Last error = 0x%X", GetLastError());
            return QByteArray();
        }
        return signedOutput(msg, signedData, form);
    });
}

QByteArray CryptPluginImpl::cosignWithCert(const QByteArray& signedData, PCCERT_CONTEXT cert)
{
    // The signer is selected first and then read back from m_signerCert with the key handle
    // m_hProv; this path has no explained wrapper, so no failure text is added here.
    if (!setSignerCert(cert))
        return QByteArray();
    return cosignAttached(signedData, m_signerCert, m_hProv, hashAlgorithm(m_signerCert), true);
}

QByteArray CryptPluginImpl::cosign(const QByteArray& signedData)
{
    return explained(QObject::tr("Ошибка добавления подписи"), [&]() {
        // Signs with the personal certificate and its key in m_hPersonalProv, with the failure
        // explained, unlike cosignWithCert.
        return cosignAttached(signedData, m_personalCert, m_hPersonalProv, hashAlgorithm(m_personalCert), false);
    });
}

QByteArray CryptPluginImpl::cosignDetached(const QByteArray& content, const QByteArray& signature)
{
    return explained(QObject::tr("Ошибка добавления подписи"), [&]() {
        MessageForm form;
        const QByteArray der = readSignedMessage(signature, &form);
        // CMSG_DETACHED_FLAG makes the second update below count as the signed content rather than
        // as message bytes.
        HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
        if (!msg) {
            qCritical("OpenToEncode failed. Error = 0x%X", GetLastError());
            return QByteArray();
        }
        MsgHandle guard(msg);
        // The signature bytes must go in before the content, each as a final update; the first
        // failing update stops the other.
        if (!CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()), TRUE)
            || !CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(content.constData()),
                               static_cast<DWORD>(content.size()), TRUE)) {
            qCritical("MsgUpdate failed. Error = 0x%X", GetLastError());
            return QByteArray();
        }
        CMSG_SIGNER_ENCODE_INFO signer = signerInfo(m_personalCert, m_hPersonalProv, hashAlgorithm(m_personalCert));
        if (!CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER, &signer)) {
            qCritical("CryptMsgControl failed. Error = 0x%X", GetLastError());
            return QByteArray();
        }
        // As in cosignAttached, the certificate is added after its signer.
        CERT_BLOB blob = certBlob(m_personalCert);
        if (!CryptMsgControl(msg, 0, CMSG_CTRL_ADD_CERT, &blob)) {
            qCritical("CMSG_CTRL_ADD_CERT failed. Error = 0x%X", GetLastError());
            return QByteArray();
        }
        int failedCall = 0;
        const QByteArray encoded = encodedMessage(msg, &failedCall);
        // Unlike signedOutput, both failing calls log the same line, with the thread's last error.
        if (failedCall) {
            qCritical("MsgGetParam failed. Error = 0x%X", GetLastError());
            return QByteArray();
        }
        // The output takes the form of the signature input, not of the content.
        return writeSignedLikeInput(signature, encoded, form);
    });
}
