#include "cryptpluginimpl.h"

#include "armor.h"
#include "capihandles.h"
#include "cryptpluginimpl_msgutil.h"
#include "messagefeed.h"
#include "messagestream.h"
#include "reportvalues.h"

#include <QObject>
#include <QtDebug>

using namespace msgutil;

namespace {

const char* const kSignError = "SignError";
const char* const kPrintData = "PrintData";

QString commonError()
{
    return QObject::tr("Произошла ошибка при проверке подписи");
}

void reportNoSignatures(VerifyReport* report)
{
    const QString text = QObject::tr("Файл не содержит подписей");
    (*report)[kSignError] = QStringList(text);
    (*report)[kPrintData] << QObject::tr("SignStatus;%1").arg(text);
}

// The signed attributes of a signer of an open message as CryptMsgGetParam lays them out. A signer without signed
// attributes (as the engine's own signatures are made) gives false without a log line.
bool readAuthAttributes(HCRYPTMSG msg, int index, QByteArray* out)
{
    if (index < 0 || !readParam(msg, CMSG_SIGNER_AUTH_ATTR_PARAM, static_cast<DWORD>(index), out)) {
        if (GetLastError() != static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING))
            qCritical("CryptMsgGetParam failed with 0x%X\n", GetLastError());
        return false;
    }
    return true;
}

// The same of a signature given whole, read through CryptQueryObject.
bool readAuthAttributes(const QByteArray& der, int index, QByteArray* out)
{
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(der.size()),
                            reinterpret_cast<BYTE*>(const_cast<char*>(der.constData()))};
    HCRYPTMSG raw = nullptr;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_ALL, CERT_QUERY_FORMAT_FLAG_BINARY, 0,
                          nullptr, nullptr, nullptr, nullptr, &raw, nullptr)) {
        qCritical("CryptQueryObject failed with 0x%X\n", GetLastError());
        return false;
    }
    MsgHandle msg(raw);
    return readAuthAttributes(msg.get(), index, out);
}

// The first value of the first attribute with the OID; empty when there is none.
QByteArray firstValue(const QByteArray& attributes, const char* oid)
{
    if (attributes.isEmpty())
        return QByteArray();
    const auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(attributes.constData());
    for (DWORD a = 0; a < list->cAttr; ++a) {
        const CRYPT_ATTRIBUTE& attr = list->rgAttr[a];
        if (qstrcmp(attr.pszObjId, oid) == 0 && attr.cValue > 0)
            return QByteArray(reinterpret_cast<const char*>(attr.rgValue[0].pbData),
                              static_cast<int>(attr.rgValue[0].cbData));
    }
    return QByteArray();
}

// The signing time among a signer's signed attributes as an instant; invalid when there is none or it cannot be
// read.
QDateTime signingTimeUtc(const QByteArray& attributes)
{
    const QByteArray value = firstValue(attributes, szOID_RSA_signingTime);
    if (value.isEmpty())
        return QDateTime();
    FILETIME time = {};
    DWORD size = sizeof time;
    if (!CryptDecodeObject(Encoding, szOID_RSA_signingTime, reinterpret_cast<const BYTE*>(value.constData()),
                           static_cast<DWORD>(value.size()), 0, &time, &size)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return QDateTime();
    }
    return fileTimeUtc(time);
}

// The signer comment among a signer's signed attributes; empty when there is none or it cannot be read.
QString signComment(const QByteArray& attributes)
{
    const QByteArray value = firstValue(attributes, "1.2.643.2.45.1.1.1");
    if (value.isEmpty())
        return QString();
    DWORD size = 0;
    const BYTE* encoded = reinterpret_cast<const BYTE*>(value.constData());
    if (!CryptDecodeObject(Encoding, X509_NAME_VALUE, encoded, static_cast<DWORD>(value.size()), 0, nullptr, &size)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return QString();
    }
    QByteArray buffer(static_cast<int>(size), '\0');
    if (!CryptDecodeObject(Encoding, X509_NAME_VALUE, encoded, static_cast<DWORD>(value.size()), 0, buffer.data(),
                           &size)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return QString();
    }
    const auto* nameValue = reinterpret_cast<const CERT_NAME_VALUE*>(buffer.constData());
    if (!nameValue->Value.pbData)
        return QString();
    const auto* text = reinterpret_cast<const char16_t*>(nameValue->Value.pbData);
    const int maxChars = static_cast<int>(nameValue->Value.cbData / sizeof(char16_t));
    int length = 0;
    while (length < maxChars && text[length] != 0)
        ++length;
    return QString::fromUtf16(text, length);
}

// The report of a signer whose certificate is neither in the message nor in the user's stores.
void reportMissingSigner(VerifyReport* report, int index, const QString& signerId)
{
    const QString missing = QObject::tr("Сертификат подписи не найден ни в подписи, ни в хранилищах сертификатов");
    const QString wanted = QObject::tr("Сертификат подписи: %1").arg(signerId);
    (*report)[kSignError] << missing << wanted;
    const QString key = QObject::tr("Подпись%1: ").arg(index + 1) + QObject::tr("сертификат не найден");
    reportvalues::setSigner(report, index, false, key);
    report->insert(key, {QObject::tr("Результат проверки: %1").arg(QObject::tr("подпись содержит ошибки")), missing,
                         wanted.toHtmlEscaped()});
    report->insert(QStringLiteral("PrintData_%1").arg(index),
                   {QObject::tr("Результат проверки;") + QObject::tr("Подпись содержит ошибки"),
                    QObject::tr("Revoked;%1").arg(missing), QStringLiteral("signer;%1").arg(signerId)});
    report->insert(QStringLiteral("ChainProblem_%1").arg(index), {chainProblemName(ChainProblem::Other)});
}

QString summaryStatus(int signers, bool anyBad, bool anyUntrusted)
{
    const bool many = signers >= 2;
    QString status = anyBad ? QObject::tr("Подпис%1 не верн%2") : QObject::tr("Подпис%1 математически верн%2");
    status =
        status.arg(many ? QStringLiteral("и") : QStringLiteral("ь"), many ? QStringLiteral("ы") : QStringLiteral("а"));
    if (anyUntrusted)
        status += QObject::tr(", но нет полного доверия к одному или нескольким сертификатам подписи");
    return status;
}

// Writes the content of a message being verified to the device its stream names.
BOOL writeContent(const void* arg, BYTE* data, DWORD size, BOOL)
{
    auto* content = static_cast<QIODevice*>(const_cast<void*>(arg));
    return content->write(reinterpret_cast<const char*>(data), size) == qint64(size) ? TRUE : FALSE;
}

}  // namespace

VerifyReport CryptPluginImpl::verifyMessage(const QByteArray& signature, QIODevice* data, QByteArray* content)
{
    const bool detached = data != nullptr;
    VerifyReport report;
    report[kPrintData]
        << QObject::tr("provider;Проверка осуществлена с помощью криптопровайдера %1").arg(getProviderName());

    MessageForm form = MessageForm::Der;
    const QByteArray der = readSignedMessage(signature, &form);
    const LONG count = CryptGetMessageSignerCount(Encoding, reinterpret_cast<const BYTE*>(der.constData()),
                                                  static_cast<DWORD>(der.size()));
    if (count == -1)
        qCritical("CryptGetMessageSignerCount failed.");
    if (count <= 0) {
        // A SignedData without signers (a certificate bundle) holds no signature either.
        reportNoSignatures(&report);
        return report;
    }
    report[kPrintData] << QObject::tr("signcount;%1").arg(count);

    // The content is hashed as it is fed to the message, never copied into it; an attached content that the
    // caller wants is copied out of the DER once, when the report is complete.
    messagefeed::ContentPlace place;
    MsgHandle msg(messagefeed::openForVerify(der, data, &place));
    if (!msg.get()) {
        report[kSignError] = QStringList(commonError());
        return report;
    }
    const auto finish = [&]() {
        msg.reset(nullptr);
        if (content && place.offset >= 0)
            *content = der.mid(place.offset, place.length);
        return report;
    };
    if (!detached && place.offset < 0) {
        // Not in definite-length DER (BER from a streaming encoder), or no content at all: the message was
        // decoded whole and holds its content.
        DWORD size = 0;
        if (!CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size)) {
            qCritical("First call CryptMsgGetParam CMSG_CONTENT_PARAM failed. Last error = 0x%X", GetLastError());
            report[kSignError] = QStringList(commonError());
            return report;
        }
        if (size == 0 && !hasEncapsulatedContent(der)) {
            report[kSignError] = QStringList(QStringLiteral("DetachedSign"));
            return report;
        }
        if (content) {
            QByteArray decoded(static_cast<int>(size), '\0');
            if (!CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, decoded.data(), &size)) {
                qCritical("Second call CryptMsgGetParam CMSG_CONTENT_PARAM failed. Last error = 0x%X", GetLastError());
                report[kSignError] = QStringList(commonError());
                return report;
            }
            decoded.resize(static_cast<int>(size));
            *content = decoded;
        }
    }

    reportSigners(msg, count, report);
    return finish();
}

VerifyReport CryptPluginImpl::verifyAttachedStream(QIODevice* message)
{
    return verifyAttachedStreamTo(message, nullptr);
}

VerifyReport CryptPluginImpl::unreadMessageReport()
{
    VerifyReport report;
    report[kPrintData]
        << QObject::tr("provider;Проверка осуществлена с помощью криптопровайдера %1").arg(getProviderName());
    report[kSignError] = QStringList(commonError());
    return report;
}

VerifyReport CryptPluginImpl::verifyAttachedStreamTo(QIODevice* message, QIODevice* content)
{
    return verifyMessageStream(message, nullptr, content);
}

VerifyReport CryptPluginImpl::verifyMessageStream(QIODevice* message, QIODevice* data, QIODevice* content)
{
    VerifyReport report;
    report[kPrintData]
        << QObject::tr("provider;Проверка осуществлена с помощью криптопровайдера %1").arg(getProviderName());
    // The content is hashed as it passes, never held: only the rest of the message is kept. Against data, the
    // message is decoded as detached and a content it holds passes unhashed.
    CMSG_STREAM_INFO stream = {CMSG_INDEFINITE_LENGTH, content ? &writeContent : nullptr, content};
    MsgHandle msg(CryptMsgOpenToDecode(Encoding, data ? CMSG_DETACHED_FLAG : 0, CMSG_SIGNED, 0, nullptr, &stream));
    if (!msg) {
        qCritical("CryptMsgOpenToDecode failed. Last error = 0x%X", GetLastError());
        report[kSignError] = QStringList(commonError());
        return report;
    }
    const messagestream::Fed fed = messagestream::feed(msg.get(), message);
    if (fed == messagestream::Fed::ReadFailed)
        return unreadMessageReport();
    QByteArray count;
    if (fed != messagestream::Fed::Whole || !readParam(msg.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count)
        || *reinterpret_cast<const DWORD*>(count.constData()) == 0) {
        // Not a signed message, or a SignedData without signers (a certificate bundle): no signature either.
        reportNoSignatures(&report);
        return report;
    }
    if (data) {
        if (!messagefeed::feedContent(msg.get(), data)) {
            report[kSignError] = QStringList(commonError());
            return report;
        }
    } else {
        // A content that passed is not held: asking for it says so. A message without one is a detached signature.
        DWORD size = 0;
        if (CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size)
            || GetLastError() != static_cast<DWORD>(CRYPT_E_STREAM_INSUFFICIENT_DATA)) {
            report[kSignError] = QStringList(QStringLiteral("DetachedSign"));
            return report;
        }
    }
    const LONG signers = static_cast<LONG>(*reinterpret_cast<const DWORD*>(count.constData()));
    report[kPrintData] << QObject::tr("signcount;%1").arg(signers);
    reportSigners(msg, signers, report);
    return report;
}

void CryptPluginImpl::reportSigners(const MsgHandle& msg, LONG count, VerifyReport& report)
{
    bool anyBad = false;
    bool anyUntrusted = false;
    for (int i = 0; i < count; ++i) {
        const DWORD index = static_cast<DWORD>(i);
        int failedCall = 0;
        QByteArray certInfo;
        if (!readParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, index, &certInfo, &failedCall)) {
            qCritical(failedCall == 1
                          ? "First call CryptMsgGetParam CMSG_SIGNER_CERT_INFO_PARAM failed. Last error = 0x%X"
                          : "Second call CryptMsgGetParam CMSG_SIGNER_CERT_INFO_PARAM failed. Last error = 0x%X",
                      GetLastError());
            report[kSignError] = QStringList(commonError());
            return;
        }
        const StoreHandle store(CertOpenStore(CERT_STORE_PROV_MSG, Encoding, 0, 0, msg.get()),
                                CERT_CLOSE_STORE_FORCE_FLAG);
        if (!store) {
            qCritical("CertOpenStore call failed. Last error = 0x%X", GetLastError());
            report[kSignError] = QStringList(commonError());
            return;
        }
        CertContextHandle cert(findSignerCert(store.get(), reinterpret_cast<PCERT_INFO>(certInfo.data())));
        if (!cert.get()) {
            // Nothing to check the signature with: the signer is named as the signature names it, and the check
            // goes on with the next one.
            qCritical("CertGetSubjectCertificateFromStore call failed. Last error = 0x%X", GetLastError());
            reportMissingSigner(&report, i, signerIdText(msg.get(), index));
            anyBad = true;
            continue;
        }

        bool good = verifySigner(msg.get(), index, cert.get());
        if (!good) {
            qCritical("CryptMsgControl CMSG_CTRL_VERIFY_SIGNATURE_EX failed. Last error = 0x%X", GetLastError());
            report[kSignError] = QStringList(QObject::tr("Подпись некорректна."));
            anyBad = true;
        }

        QByteArray hash;
        if (!readParam(msg.get(), CMSG_COMPUTED_HASH_PARAM, index, &hash, &failedCall)) {
            qCritical(failedCall == 1 ? "First call CryptMsgGetParam CMSG_CONTENT_PARAM failed. Last error = 0x%X"
                                      : "Second call CryptMsgGetParam CMSG_CONTENT_PARAM failed. Last error = 0x%X",
                      GetLastError());
            report[kSignError] = QStringList(commonError());
            return;
        }

        const CertDescription cd = describeCert(this, cert.get());
        if (!cd.chainReport.isEmpty())
            anyUntrusted = true;
        // The key of a certificate altered after its issuer signed it proves nothing about the person it names:
        // such a signature is not verified, however well its value checks out.
        if (good && cd.altered) {
            qCritical("The signer certificate does not verify against its issuer");
            report[kSignError] = QStringList(QObject::tr("Подпись некорректна."));
            anyBad = true;
            good = false;
        }
        // A revoked certificate no longer speaks for its holder: the signature does not pass either.
        if (cd.chainProblem == ChainProblem::Revoked) {
            qCritical("The signer certificate is revoked");
            const QString revoked = QObject::tr("Сертификат был отозван.");
            if (!report[kSignError].contains(revoked))
                report[kSignError] << revoked;
            anyBad = true;
            good = false;
        }

        // Both the signing time and the comment come from the signer's signed attributes, read once.
        QByteArray authAttributes;
        readAuthAttributes(msg.get(), i, &authAttributes);
        const QDateTime signedAt = signingTimeUtc(authAttributes);
        const QString signingTime =
            signedAt.isValid() ? signedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
        if (signedAt.isValid()
            && (signedAt < fileTimeUtc(cert.get()->pCertInfo->NotBefore)
                || signedAt > fileTimeUtc(cert.get()->pCertInfo->NotAfter)))
            report[kSignError] << QObject::tr(
                "Подпись создана, когда время действия сертификата не наступило или истекло");

        const QString comment = signComment(authAttributes);
        const CertAttributes& attrs = cd.attributes;
        const QString cn = attrs.value(szOID_COMMON_NAME);

        // The report dialog shows each display line as rich text: the values taken from the certificate and the
        // signature are escaped, the print lines below (also printed as plain text) only where they carry a link.
        QStringList display;
        display << QObject::tr("Результат проверки: %1")
                       .arg(good ? QObject::tr("подпись математически верна") : QObject::tr("подпись содержит ошибки"))
                << QObject::tr("Организация: %1").arg(attrs.value(szOID_ORGANIZATION_NAME).toHtmlEscaped())
                << QObject::tr("Должность: %1").arg(attrs.value(szOID_TITLE).toHtmlEscaped())
                << QObject::tr("ИНН: %1").arg(attrs.value("1.2.643.3.131.1.1").toHtmlEscaped())
                << QObject::tr("Сертификат действителен до: %1").arg(cd.notAfter)
                << QObject::tr("УЦ: %1").arg(cd.issuerHtml)
                << (signingTime.isEmpty() ? QString()
                                          : QObject::tr("Время создания электронной подписи: %1").arg(signingTime))
                << (comment.isEmpty() ? QString()
                                      : QObject::tr("Комментарий к подписи: %1").arg(comment.toHtmlEscaped()))
                << QObject::tr("Тип сертификата: %1").arg(qualifiedText(cd.qualified))
                << (cd.chainReport.isEmpty() ? QString()
                                             : QObject::tr("Сертификат содержит ошибки: %1").arg(cd.chainReport))
                << (cd.copyPath.isEmpty() ? QString() : copyLink(cd.copyPath, QObject::tr("подробнее")));
        const QString key = QObject::tr("Подпись%1: ").arg(i + 1) + cn;
        report.insert(key, display);

        const QStringList print = printLines(this, cert.get(), cd, good, signingTime, hash);
        report.insert(QStringLiteral("PrintData_%1").arg(i), print);

        QStringList problems(chainProblemName(cd.chainProblem));
        CountersignFindings countersign;
        const QStringList countersigns = countersignLines(msg.get(), index, &countersign);
        reportvalues::setSigner(&report, i, good, key);
        if (!countersigns.isEmpty()) {
            const QString countersignKey = QObject::tr("Подпись%1: countersig ").arg(i + 1) + cn;
            report.insert(countersignKey, countersigns);
            reportvalues::setCountersignature(&report, i, countersign.reasons.isEmpty(), countersignKey);
            problems << chainProblemName(countersign.problem);
            if (!countersign.print.isEmpty())
                report.insert(QStringLiteral("PrintData_%1_countersig").arg(i), countersign.print);
        }
        // A countersignature that vouches for nothing (a wrong value, a revoked or unknown countersigner) fails the
        // check of the message as the signature it countersigns would.
        if (!countersign.reasons.isEmpty()) {
            qCritical("The countersignature of signer %d does not hold", i);
            report[kSignError] << QObject::tr("Заверяющая подпись: %1").arg(countersign.reasons.first())
                               << countersign.reasons.mid(1);
            anyBad = true;
        }
        report.insert(QStringLiteral("ChainProblem_%1").arg(i), problems);
    }

    report[kPrintData] << QObject::tr("SignStatus;%1").arg(summaryStatus(count, anyBad, anyUntrusted));
}

QString CryptPluginImpl::getSigningTime(const QByteArray& signature, int signerIndex)
{
    QByteArray attributes;
    if (!readAuthAttributes(signature, signerIndex, &attributes))
        return QString();
    const QDateTime time = signingTimeUtc(attributes);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

QString CryptPluginImpl::getSignComment(const QByteArray& signature, int signerIndex)
{
    QByteArray attributes;
    return readAuthAttributes(signature, signerIndex, &attributes) ? signComment(attributes) : QString();
}
