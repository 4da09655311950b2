/*
 * Writes a plain-text verification report for a signed message into a list of lines: the signer
 * count, then each signer's certificate copy, result and details, then an overall verdict. The
 * message is read with readSignedMessage and opened by messagefeed::openForVerify, with detached
 * content on an in-memory device. Each signer is checked with verifySigner against the certificate
 * found in the message's own store.
 */
#include "cryptpluginimpl.h"

#include "armor.h"
#include "capihandles.h"
#include "cryptpluginimpl_msgutil.h"
#include "messagefeed.h"

#include <QBuffer>
#include <QtDebug>

using namespace msgutil;

void CryptPluginImpl::verifyToText(const QByteArray& signature, const QByteArray& content, QStringList* lines,
                                   bool detached)
{
    MessageForm form = MessageForm::Der;
    const QByteArray der = readSignedMessage(signature, &form);
    const LONG count = CryptGetMessageSignerCount(Encoding, reinterpret_cast<const BYTE*>(der.constData()),
                                                  static_cast<DWORD>(der.size()));
    // A count of -1 means the DER is not a readable signed message, and the report ends after this
    // one line.
    if (count == -1) {
        qCritical("CryptGetMessageSignerCount failed.");
        *lines << QStringLiteral("File does not contain signatures");
        return;
    }
    *lines << QStringLiteral("Found %1 signatures").arg(count);

    QBuffer data;
    if (detached) {
        data.setData(content);
        data.open(QIODevice::ReadOnly);
    }
    messagefeed::ContentPlace place;
    MsgHandle msg(messagefeed::openForVerify(der, detached ? &data : nullptr, &place));
    // Only the content's presence matters here: its size is read, never the (possibly large) content.
    DWORD contentSize = static_cast<DWORD>(qMax(0, place.length));
    // When the content was not located in the DER, its size is asked from the message instead; a
    // failed query counts as no content.
    if (msg.get() && !detached && place.offset < 0
        && !CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, nullptr, &contentSize))
        contentSize = 0;
    bool anyBad = false;
    // Signers are numbered from 1 in the report and from 0 for CryptoAPI. The loop is skipped when
    // the message could not be opened, so only the overall verdict follows.
    for (int n = 1; msg.get() && n <= count; ++n) {
        const DWORD index = static_cast<DWORD>(n - 1);
        // An attached message without content gets a "Detached Signature" line for each signer,
        // which does not count as an error.
        if (!detached && !contentSize) {
            *lines << QStringLiteral("Detached Signature");
            continue;
        }
        QByteArray certInfo;
        // A signer whose certificate cannot be identified or found adds no lines but marks the
        // overall result bad.
        if (!readParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, index, &certInfo)) {
            anyBad = true;
            continue;
        }
        const StoreHandle store(CertOpenStore(CERT_STORE_PROV_MSG, Encoding, 0, 0, msg.get()),
                                CERT_CLOSE_STORE_FORCE_FLAG);
        // The lookup matches the issuer and serial number held in the signer's CERT_INFO.
        CertContextHandle cert(store ? CertGetSubjectCertificateFromStore(store.get(), Encoding,
                                                                          reinterpret_cast<PCERT_INFO>(certInfo.data()))
                                     : nullptr);
        if (!cert.get()) {
            anyBad = true;
            continue;
        }
        *lines << QStringLiteral("cert;") + saveCertCopy(cert.get());

        const bool good = verifySigner(msg.get(), index, cert.get());
        anyBad = anyBad || !good;
        const CERT_INFO* info = cert.get()->pCertInfo;
        *lines << QStringLiteral("\nSingature #%1. Verify result: %2")
                      .arg(n)
                      .arg(good ? QStringLiteral("Correct signature") : QStringLiteral("Incorrect signature"))
               << QStringLiteral("Signer #%1:").arg(n)
               << QStringLiteral("Cert serial number: %1").arg(serialText(info->SerialNumber))
               << QStringLiteral("Subject: %1\n").arg(nameText(info->Subject))
               << QStringLiteral("Issuer: %1\n").arg(nameText(info->Issuer))
               << QStringLiteral("Certificate valid from %1 to %2")
                      .arg(fileTimeDate(info->NotBefore).toString(QStringLiteral("yyyy.MM.dd")),
                           fileTimeDate(info->NotAfter).toString(QStringLiteral("yyyy.MM.dd")));
    }
    *lines << (anyBad ? QStringLiteral("\nOverall verify result: signature contain errors")
                      : QStringLiteral("\nOverall verify result: signature correct"));
}
