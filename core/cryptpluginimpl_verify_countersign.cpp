/*
 * Checks the countersignature that a signer of a CMS message may carry among its unsigned
 * attributes, and builds the lines the report shows for it. verifyCountersigns opens the message
 * and passes it to countersignLines. countersignLines reads the signer's unsigned attributes,
 * decodes the first countersignature value as a signer info, finds the countersigner's certificate
 * in the message store, and verifies the countersignature against the encoded signer. Each failure
 * to read, decode or open the store ends in unreadableCountersignature. Findings keep the error
 * reasons, the chain problem and the print lines, while the returned list is for display.
 */
#include "cryptpluginimpl.h"

#include "cryptpluginimpl_msgutil.h"

#include <QObject>
#include <QtDebug>

using namespace msgutil;

namespace {

// The first value of the countersignature attribute among the unsigned attributes. False when there is no such
// attribute; an attribute without a value gives an empty value.
bool countersignatureValue(const QByteArray& attributes, QByteArray* value)
{
    // The buffer holds a CRYPT_ATTRIBUTES structure whose attribute and value pointers point into
    // that same buffer, so it must stay alive while they are read.
    const auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(attributes.constData());
    for (DWORD a = 0; a < list->cAttr; ++a) {
        const CRYPT_ATTRIBUTE& attr = list->rgAttr[a];
        if (qstrcmp(attr.pszObjId, szOID_RSA_counterSign) != 0)
            continue;
        value->clear();
        // Only the first value is taken; any later values of the attribute are ignored.
        if (attr.cValue > 0)
            *value = QByteArray(reinterpret_cast<const char*>(attr.rgValue[0].pbData),
                                static_cast<int>(attr.rgValue[0].cbData));
        return true;
    }
    return false;
}

}  // namespace

QStringList CryptPluginImpl::unreadableCountersignature(CountersignFindings* findings)
{
    // Both reasons are appended to what the findings hold. countersignLines resets the findings
    // before any call, so these are their only entries.
    findings->reasons << QObject::tr("Ошибка при проверке заверяющей подписи!")
                      << QObject::tr("Заверяющая подпись повреждена и не может быть прочитана");
    return findings->reasons;
}

QStringList CryptPluginImpl::verifyCountersigns(const QByteArray& signature, int signerIndex, const QByteArray& content)
{
    // Detached decoding is asked for exactly when content is given, so a signature alone is read
    // as an attached message.
    MsgHandle msg(openToDecode(signature, !content.isEmpty(), content));
    // A negative index gives no lines instead of being cast to a huge DWORD.
    if (!msg.get() || signerIndex < 0)
        return QStringList();
    return countersignLines(msg.get(), static_cast<DWORD>(signerIndex));
}

QStringList CryptPluginImpl::countersignLines(HCRYPTMSG msg, DWORD index, CountersignFindings* findings)
{
    // Callers that pass no findings still have them filled, into this local, which is then
    // discarded.
    CountersignFindings unused;
    if (!findings)
        findings = &unused;
    *findings = CountersignFindings();
    QStringList lines;
    QByteArray unauth;
    if (!readParam(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, index, &unauth)) {
        // A signer without unsigned attributes has no countersignature: the list is empty and the
        // findings stay reset.
        if (GetLastError() == static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING))
            return lines;
        // Unsigned attributes that cannot be read may hide a countersignature: it is not taken for absent.
        qCritical("CryptMsgGetParam failed. Last error = 0x%X", GetLastError());
        return unreadableCountersignature(findings);
    }
    QByteArray countersignature;
    if (!countersignatureValue(unauth, &countersignature))
        return lines;
    QByteArray encodedSigner;
    if (!readParam(msg, CMSG_ENCODED_SIGNER, index, &encodedSigner)) {
        qCritical("CryptMsgGetParam failed. Last error = 0x%X", GetLastError());
        return unreadableCountersignature(findings);
    }

    const BYTE* encoded = reinterpret_cast<const BYTE*>(countersignature.constData());
    const DWORD encodedSize = static_cast<DWORD>(countersignature.size());
    DWORD size = 0;
    // The first call, with a null buffer, only asks for the decoded size; the second fills a
    // buffer of that size.
    if (!CryptDecodeObject(Encoding, PKCS7_SIGNER_INFO, encoded, encodedSize, 0, nullptr, &size)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return unreadableCountersignature(findings);
    }
    QByteArray decoded(static_cast<int>(size), '\0');
    if (!CryptDecodeObject(Encoding, PKCS7_SIGNER_INFO, encoded, encodedSize, 0, decoded.data(), &size)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return unreadableCountersignature(findings);
    }
    // The Issuer and SerialNumber blobs point into decoded, which lives until the method returns.
    const auto* countersigner = reinterpret_cast<const CMSG_SIGNER_INFO*>(decoded.constData());

    // The countersigner's certificate is looked for where a signer's is: in the message, then in the stores.
    const StoreHandle store(CertOpenStore(CERT_STORE_PROV_MSG, Encoding, 0, 0, msg), CERT_CLOSE_STORE_FORCE_FLAG);
    if (!store) {
        qCritical("CertOpenStore call failed. Last error = 0x%X", GetLastError());
        return unreadableCountersignature(findings);
    }
    // Only the countersigner's issuer and serial number are filled in for the lookup.
    CERT_INFO wanted = {};
    wanted.Issuer = countersigner->Issuer;
    wanted.SerialNumber = countersigner->SerialNumber;
    CertContextHandle cert(findSignerCert(store.get(), &wanted));
    if (!cert.get()) {
        const QString named = QObject::tr("Сертификат заверяющей подписи: %1").arg(signerIdText(wanted));
        findings->reasons << QObject::tr("Ошибка при проверке заверяющей подписи!")
                          << QObject::tr("Не найден сертификат, соответствующий заверяющей подписи") << named;
        // The reasons keep the name as plain text, while the returned lines get the first two
        // reasons and an escaped copy of the name for rich text.
        lines << findings->reasons.mid(0, 2) << named.toHtmlEscaped();
        return lines;
    }

    // The countersignature is checked over the encoded signer it countersigns, with the found
    // certificate's public key.
    if (!CryptMsgVerifyCountersignatureEncoded(0, Encoding, reinterpret_cast<const BYTE*>(encodedSigner.constData()),
                                               static_cast<DWORD>(encodedSigner.size()), encoded, encodedSize,
                                               cert.get()->pCertInfo)) {
        const DWORD error = GetLastError();
        // Any other error is shown with its code in decimal.
        if (error == static_cast<DWORD>(NTE_BAD_SIGNATURE))
            lines << QObject::tr("Ошибка. Подпись математически не верна");
        else
            lines << QObject::tr("Ошибка при проверке заверяющей подписи %1").arg(error);
    }

    // A countersigner certificate that does not verify against its issuer, or that is revoked, vouches for nothing.
    const CertDescription cd = describeCert(this, cert.get());
    // Certificate problems are added only when the signature itself verified, so at most one error
    // line comes before the details.
    if (lines.isEmpty() && cd.altered)
        lines << QObject::tr("Ошибка. Подпись одного из сертификатов в цепочке сертификатов не верна.");
    else if (lines.isEmpty() && cd.chainProblem == ChainProblem::Revoked)
        lines << QObject::tr("Ошибка. Сертификат был отозван.");
    // The reasons take only the error lines, before the certificate details are appended. An empty
    // list means the countersignature passed, which printLines is told through lines.isEmpty().
    findings->reasons = lines;
    findings->problem = cd.chainProblem;
    findings->print = printLines(this, cert.get(), cd, lines.isEmpty(), QString(), QByteArray());
    const CertAttributes& attrs = cd.attributes;
    // The report dialog shows the first line as the plain text of the countersignature's entry and every other
    // line as rich text: values from the certificate are escaped wherever they land in rich text.
    const QString cn = attrs.value(szOID_COMMON_NAME);
    // The empty-string entries for a missing chain report or copy path are still added, so the
    // detail lines always take the same places.
    lines << (lines.isEmpty() ? cn : cn.toHtmlEscaped())
          << QObject::tr("Организация: %1").arg(attrs.value(szOID_ORGANIZATION_NAME).toHtmlEscaped())
          << QObject::tr("Должность: %1").arg(attrs.value(szOID_TITLE).toHtmlEscaped())
          << QObject::tr("ИНН: %1").arg(attrs.value("1.2.643.3.131.1.1").toHtmlEscaped())
          << QObject::tr("Сертификат действителен до: %1").arg(cd.notAfter) << QObject::tr("УЦ: %1").arg(cd.issuerHtml)
          << QObject::tr("Тип сертификата: %1").arg(qualifiedText(cd.qualified))
          << (cd.chainReport.isEmpty() ? QString() : QObject::tr("Сертификат содержит ошибки: %1").arg(cd.chainReport))
          << (cd.copyPath.isEmpty() ? QString() : copyLink(cd.copyPath, QObject::tr("подробнее")));
    return lines;
}
