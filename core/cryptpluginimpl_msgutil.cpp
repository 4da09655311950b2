/*
 * Wraps the CryptoAPI message, store and chain calls used to verify and encrypt messages, and
 * turns their results into Qt values and report text. A decode handle from openToDecode is then
 * passed to readParam and verifySigner. findSignerCert and buildChain locate the signer's
 * certificate and build its chain. describeCert collects the copy path, chain report, revocation
 * details, attributes and qualification through the plugin into a CertDescription, which
 * printLines turns into field;value lines. The DER helpers at the end walk a ContentInfo by byte
 * offsets: withoutContent rebuilds it around a shortened inner element with every enclosing length
 * re-encoded by rewrap, while hasEncapsulatedContent only reads.
 */
#include "cryptpluginimpl_msgutil.h"

#include "certcopyfiles.h"
#include "cryptpluginimpl.h"
#include "derreader.h"
#include "dertlv.h"

#include <QList>
#include <QObject>
#include <QtDebug>

#include <vector>

namespace msgutil {

bool readParam(HCRYPTMSG msg, DWORD type, DWORD index, QByteArray* out, int* failedCall)
{
    DWORD size = 0;
    // With a null buffer the call only stores the needed byte count in size, which then sizes the
    // buffer for the second call.
    if (!CryptMsgGetParam(msg, type, index, nullptr, &size)) {
        if (failedCall)
            *failedCall = 1;
        return false;
    }
    QByteArray buffer(static_cast<int>(size), '\0');
    if (!CryptMsgGetParam(msg, type, index, buffer.data(), &size)) {
        if (failedCall)
            *failedCall = 2;
        return false;
    }
    // The data call may report fewer bytes than the sizing call did, so trimming keeps the
    // trailing zero fill out of *out, which is written only on success.
    buffer.resize(static_cast<int>(size));
    *out = buffer;
    return true;
}

HCRYPTMSG openToDecode(const QByteArray& der, bool detached, const QByteArray& content)
{
    // MsgHandle closes the message on each early return; release() at the end hands ownership to
    // the caller, who must close it.
    MsgHandle msg(CryptMsgOpenToDecode(Encoding, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    if (!msg) {
        qCritical("CryptMsgOpenToDecode failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    bool ok =
        CryptMsgUpdate(msg.get(), reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()), TRUE);
    // A detached signature carries no content in der, so the signed bytes must follow as a second
    // update before the signature can be checked; for a non-detached message content is not used.
    if (ok && detached)
        ok = CryptMsgUpdate(msg.get(), reinterpret_cast<const BYTE*>(content.constData()),
                            static_cast<DWORD>(content.size()), TRUE);
    if (!ok) {
        qCritical("CryptMsgUpdate failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    return msg.release();
}

bool buildChain(PCCERT_CONTEXT cert, PCCERT_CHAIN_CONTEXT* chain)
{
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    // On success the caller owns *chain and must release it with CertFreeCertificateChain.
    return CertGetCertificateChain(HCCE_CURRENT_USER, cert, nullptr, nullptr, &para,
                                   CERT_CHAIN_REVOCATION_CHECK_END_CERT, nullptr, chain);
}

PCCERT_CONTEXT findSignerCert(HCERTSTORE messageStore, PCERT_INFO signerId)
{
    // The message's own certificates are tried first, so a certificate carried in the message is
    // chosen over an installed one with the same identifier.
    if (PCCERT_CONTEXT cert = CertGetSubjectCertificateFromStore(messageStore, Encoding, signerId))
        return cert;
    for (const char16_t* name : {u"MY", u"ADDRESSBOOK", u"CA", u"ROOT"}) {
        const StoreHandle store(CertOpenSystemStoreW(0, name));
        // A system store that cannot be opened is skipped rather than ending the search.
        if (!store)
            continue;
        if (PCCERT_CONTEXT cert = CertGetSubjectCertificateFromStore(store.get(), Encoding, signerId))
            return cert;
    }
    // Set explicitly so that callers see CRYPT_E_NOT_FOUND rather than whatever error the last
    // lookup or store open left behind.
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

bool verifySigner(HCRYPTMSG msg, DWORD index, PCCERT_CONTEXT cert)
{
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para = {};
    para.cbSize = sizeof para;
    // The index is the signer's position in the message, the same index used for its
    // CMSG_SIGNER_CERT_INFO_PARAM.
    para.dwSignerIndex = index;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    // The field is declared non-const, so the cast only fits the structure.
    para.pvSigner = const_cast<CERT_CONTEXT*>(cert);
    return CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para);
}

QString saveCertCopy(PCCERT_CONTEXT cert)
{
    return certcopyfiles::save(cert->pbCertEncoded, cert->cbCertEncoded);
}

QDate fileTimeDate(const FILETIME& time)
{
    SYSTEMTIME st = {};
    // A FILETIME that SYSTEMTIME cannot hold gives an invalid QDate, which describeCert formats as
    // an empty notAfter text.
    if (!FileTimeToSystemTime(&time, &st))
        return QDate();
    return QDate(st.wYear, st.wMonth, st.wDay);
}

QDateTime fileTimeUtc(const FILETIME& time)
{
    SYSTEMTIME st = {};
    if (!FileTimeToSystemTime(&time, &st))
        return QDateTime();
    // Qt::UTC because FILETIME values here are UTC; revocationDetails converts to local time only
    // for display.
    return QDateTime(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds),
                     Qt::UTC);
}

QByteArray signingTimeNow()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    DWORD size = 0;
    // Same two-call sizing pattern as readParam: the first call fills size, the second encodes,
    // and the size it reports trims the result.
    if (!CryptEncodeObject(Encoding, szOID_RSA_signingTime, &now, nullptr, &size))
        return QByteArray();
    QByteArray value(static_cast<int>(size), '\0');
    if (!CryptEncodeObject(Encoding, szOID_RSA_signingTime, &now, reinterpret_cast<BYTE*>(value.data()), &size))
        return QByteArray();
    value.resize(static_cast<int>(size));
    return value;
}

QString nameText(const CERT_NAME_BLOB& name, int* failedCall)
{
    // CertNameToStrW takes a non-const blob pointer, so a local copy is passed instead of the
    // caller's reference.
    CERT_NAME_BLOB blob = name;
    // The returned count is in WCHARs and includes the terminating null, so even an empty name
    // gives 1 and zero means failure.
    const DWORD size = CertNameToStrW(Encoding, &blob, CERT_X500_NAME_STR, nullptr, 0);
    if (size == 0) {
        if (failedCall)
            *failedCall = 1;
        return QString();
    }
    std::vector<WCHAR> text(size);
    if (CertNameToStrW(Encoding, &blob, CERT_X500_NAME_STR, text.data(), size) == 0) {
        if (failedCall)
            *failedCall = 2;
        return QString();
    }
    // fromUtf16 stops at the terminating null that CertNameToStrW wrote.
    return QString::fromUtf16(text.data());
}

QString serialText(const CRYPT_INTEGER_BLOB& serial)
{
    QByteArray bytes;
    // Counting down from cbData avoids unsigned wrap-around, and a zero-length serial gives an
    // empty text; e.g. pbData {0x01, 0x02, 0xAB} gives "ab0201".
    for (DWORD i = serial.cbData; i > 0; --i)
        bytes.append(static_cast<char>(serial.pbData[i - 1]));
    return QString::fromLatin1(bytes.toHex());
}

QString revocationReasonText(int reason)
{
    switch (reason) {
    case CRL_REASON_UNSPECIFIED:
        return QObject::tr("не указана");
    case CRL_REASON_KEY_COMPROMISE:
        return QObject::tr("компрометация ключа");
    case CRL_REASON_CA_COMPROMISE:
        return QObject::tr("компрометация удостоверяющего центра");
    case CRL_REASON_AFFILIATION_CHANGED:
        return QObject::tr("изменились сведения о владельце");
    case CRL_REASON_SUPERSEDED:
        return QObject::tr("сертификат заменён");
    case CRL_REASON_CESSATION_OF_OPERATION:
        return QObject::tr("прекращение деятельности");
    case CRL_REASON_CERTIFICATE_HOLD:
        return QObject::tr("действие сертификата приостановлено");
    case CRL_REASON_REMOVE_FROM_CRL:
        return QObject::tr("исключён из списка отозванных");
    case CRL_REASON_PRIVILEGE_WITHDRAWN:
        return QObject::tr("полномочия отозваны");
    case CRL_REASON_AA_COMPROMISE:
        return QObject::tr("компрометация центра атрибутов");
    default:
        // A code with no case of its own, e.g. 7, is shown by number as "код 7".
        return QObject::tr("код %1").arg(reason);
    }
}

QString revocationDetails(const CryptPluginImpl::ChainFindings& chain)
{
    QString details;
    // An invalid revokedAt means the list gave no date, and a negative revocationReason means no
    // reason, so each line is added independently.
    if (chain.revokedAt.isValid()) {
        details += QObject::tr("Дата отзыва: %1")
                       .arg(chain.revokedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                   + QLatin1Char('\n');
    }
    if (chain.revocationReason >= 0)
        details +=
            QObject::tr("Причина отзыва: %1").arg(revocationReasonText(chain.revocationReason)) + QLatin1Char('\n');
    return details;
}

CertDescription describeCert(CryptPluginImpl* plugin, PCCERT_CONTEXT cert)
{
    CertDescription d;
    // The copy is made first; an empty path only drops the viewer link and does not stop the
    // description.
    d.copyPath = saveCertCopy(cert);
    d.notAfter = fileTimeDate(cert->pCertInfo->NotAfter).toString(QStringLiteral("yyyy.MM.dd"));
    CryptPluginImpl::ChainFindings chain;
    // checkCertChain writes the report and the findings; the revocation lines are appended after
    // it, so they follow its text.
    plugin->checkCertChain(cert, &d.chainReport, &chain);
    // Only this one trust-error bit marks the description as altered; other chain errors reach the
    // user through chainProblem and the report.
    d.altered = (chain.trustErrors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0;
    d.chainProblem = chain.problem;
    d.chainReport += revocationDetails(chain);
    d.attributes = plugin->getCertAttributes(cert);
    QString label, rules;
    // Only the verdict is kept; the label and the list of unmet requirements are discarded here.
    d.qualified = plugin->checkQualified(cert, &label, &rules);

    // "Issuer" carries a mail link after the issuer's O when the issuer has an e-mail attribute: build it again
    // from escaped values so that a crafted name cannot add markup of its own.
    const QString issuerO = d.attributes.value("IssuerWithoutEmail");
    d.issuerHtml = issuerO.toHtmlEscaped();
    if (d.attributes.value("Issuer") != issuerO) {
        const QString email = plugin->getCertName(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG,
                                                  const_cast<char*>(szOID_RSA_emailAddr));
        // The single %1 fills the title, href and link text at once, all with the same escaped
        // address.
        d.issuerHtml += QStringLiteral(" <a title=\"mailto:%1\" href=\"mailto:%1\">%1</a>").arg(email.toHtmlEscaped());
    }
    return d;
}

QStringList printLines(CryptPluginImpl* plugin, PCCERT_CONTEXT cert, const CertDescription& cd, bool good,
                       const QString& signingTime, const QByteArray& hash)
{
    const CertAttributes& attrs = cd.attributes;
    // A GOST R 34.10-2001 OID is shown by its standard name; any other algorithm appears as its
    // raw OID.
    const char* signatureAlgorithm = cert->pCertInfo->SignatureAlgorithm.pszObjId;
    QStringList print;
    print << QObject::tr("Результат проверки;")
                 + (good ? QObject::tr("Подпись математически верна") : QObject::tr("Подпись содержит ошибки"))
          << QObject::tr("Алгоритм подписи;%1")
                 .arg(qstrcmp(signatureAlgorithm, szOID_CP_GOST_R3411_R3410EL) == 0
                          ? QObject::tr("ГОСТ Р 34.10-2001")
                          : QString::fromLatin1(signatureAlgorithm))
          << QStringLiteral("фио;%1 %2").arg(attrs.value(szOID_SUR_NAME), attrs.value(szOID_GIVEN_NAME))
          << QObject::tr("Организация;") + attrs.value(szOID_ORGANIZATION_NAME)
          << QObject::tr("Должность;") + attrs.value(szOID_TITLE)
          << QObject::tr("ИНН;") + attrs.value("1.2.643.3.131.1.1")
          << QObject::tr("действителен до;%1").arg(cd.notAfter) << QObject::tr("УЦ;") + cd.issuerHtml
          << QObject::tr("Время создания;%1").arg(signingTime)
          << QObject::tr("hash;%1").arg(QString::fromLatin1(hash.toHex()))
          << QObject::tr("email;") + attrs.value(szOID_RSA_emailAddr)
          << QObject::tr("Revoked;%1")
                 .arg(cd.chainReport.isEmpty() ? QObject::tr("Проверка пройдена успешно") : cd.chainReport)
          << QObject::tr("certtype;%1").arg(qualifiedText(cd.qualified))
          << QObject::tr("УЦИНН;")
                 + plugin->getCertName(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG,
                                       const_cast<char*>("1.2.643.3.131.1.1"))
          << QObject::tr("УЦОГРН;")
                 + plugin->getCertName(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG,
                                       const_cast<char*>("1.2.643.100.1"))
          << QStringLiteral("fingerprint;%1").arg(attrs.value("fingerprint"));
    // The order of the lines is fixed, each in the form label;value. An empty chainReport prints
    // the success text instead of an empty revocation field.
    return print;
}

QString qualifiedText(bool qualified)
{
    return qualified ? QObject::tr("квалифицированный") : QObject::tr("не квалифицированный");
}

QString copyLink(const QString& path, const QString& text)
{
    // Only the path is escaped; text is inserted as given, so callers must pass text that is
    // already valid HTML.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(path.toHtmlEscaped(), text);
}

namespace {

// One BER element: *pos moves past it. Indefinite lengths are followed through their end-of-contents octets.
bool skipElement(const QByteArray& der, int* pos, int depth = 0);

// The header at *pos, which moves past it.
bool readHeader(const QByteArray& der, int* pos, bool* indefinite, int* length)
{
    DerElement element;
    // The negative check comes before the size_t conversion, where a negative offset would become
    // a huge one. Only the header is consumed, and *length is the content length.
    if (*pos < 0
        || !readDerElement(reinterpret_cast<const uint8_t*>(der.constData()), size_t(der.size()), size_t(*pos),
                           &element, true))
        return false;
    *pos += int(element.header);
    *indefinite = element.indefinite;
    *length = int(element.length);
    return true;
}

bool atEndOfContents(const QByteArray& der, int pos)
{
    // Two zero octets are the end-of-contents marker of an indefinite-length element; the size
    // check keeps the read inside the buffer.
    return pos + 2 <= der.size() && der[pos] == 0 && der[pos + 1] == 0;
}

bool skipElement(const QByteArray& der, int* pos, int depth)
{
    bool indefinite = false;
    int length = 0;
    // The depth limit bounds recursion through nested indefinite-length elements; definite lengths
    // are skipped without recursion.
    if (depth > 32 || !readHeader(der, pos, &indefinite, &length))
        return false;
    if (!indefinite) {
        *pos += length;
        return true;
    }
    while (!atEndOfContents(der, *pos)) {
        if (!skipElement(der, pos, depth + 1))
            return false;
    }
    *pos += 2;
    return true;
}

// Enters a constructed element with the tag; *end is its end, or -1 for an indefinite length.
bool enter(const QByteArray& der, int* pos, uchar tag, int* end)
{
    // The tag is compared as a single byte, so only single-octet tags can match. *pos stops at the
    // first child; e.g. 30 82 01 00 at 0 gives pos 4 and end 260.
    if (*pos >= der.size() || static_cast<uchar>(der[*pos]) != tag)
        return false;
    bool indefinite = false;
    int length = 0;
    if (!readHeader(der, pos, &indefinite, &length))
        return false;
    *end = indefinite ? -1 : *pos + length;
    return true;
}

QList<DerTlv> childrenOf(const QByteArray& der, const DerTlv& parent, bool* ok)
{
    QList<DerTlv> out;
    *ok = true;
    // Children are read only within the parent's content. On a malformed child the ones read so
    // far are returned with *ok false, and callers must check ok before using the list.
    for (int pos = parent.start + parent.header; pos < parent.end();) {
        DerTlv t;
        if (!readDerTlv(der, pos, parent.end(), &t)) {
            *ok = false;
            return out;
        }
        out << t;
        pos = t.end();
    }
    return out;
}

QByteArray encodeLength(int length)
{
    QByteArray out;
    // Short form for 0..127, so length 0 encodes as 00.
    if (length < 0x80) {
        out.append(static_cast<char>(length));
        return out;
    }
    QByteArray digits;
    // Long form: e.g. 300 = 0x012C gives the digits 01 2C and the first byte 0x82, so 82 01 2C.
    for (int v = length; v > 0; v >>= 8)
        digits.prepend(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(0x80 | digits.size()));
    return out + digits;
}

}  // namespace

QByteArray rewrap(uchar tag, const QByteArray& content)
{
    return QByteArray(1, static_cast<char>(tag)) + encodeLength(content.size()) + content;
}

QByteArray withoutContent(const QByteArray& der)
{
    bool ok = false;
    DerTlv info;
    // Rejects trailing bytes after the outer SEQUENCE and any input that is not a SEQUENCE.
    if (!readDerTlv(der, 0, der.size(), &info) || info.tag != 0x30 || info.end() != der.size())
        return der;
    const QList<DerTlv> top = childrenOf(der, info, &ok);
    if (!ok || top.size() != 2 || top[1].tag != 0xA0)
        return der;
    const QList<DerTlv> wrapped = childrenOf(der, top[1], &ok);
    if (!ok || wrapped.size() != 1 || wrapped[0].tag != 0x30)
        return der;
    const QList<DerTlv> fields = childrenOf(der, wrapped[0], &ok);
    if (!ok)
        return der;
    // SignedData: version, digestAlgorithms, EncapsulatedContentInfo. EnvelopedData: the first SEQUENCE after
    // the recipientInfos SET is the EncryptedContentInfo.
    int target = -1;
    // Starting at 1 lets each field be compared with the one before it. SignedData (version, SET,
    // SEQUENCE) gives target 2; EnvelopedData with originatorInfo gives target 3.
    for (int i = 1; i < fields.size() && target < 0; ++i) {
        if (fields[i].tag == 0x30 && fields[i - 1].tag == 0x31)
            target = i;
    }
    if (target < 0)
        return der;
    const QList<DerTlv> parts = childrenOf(der, fields[target], &ok);
    // When there is no eContent, e.g. a detached signature, the last part is the content-type OID
    // (tag 06), so the input comes back unchanged.
    if (!ok || parts.isEmpty() || (parts.last().tag != 0xA0 && parts.last().tag != 0x80))
        return der;
    const DerTlv& content = parts.last();
    const DerTlv& holder = fields[target];
    const QByteArray newHolder =
        rewrap(holder.tag, der.mid(holder.start + holder.header, content.start - holder.start - holder.header));
    const DerTlv& data = wrapped[0];
    const QByteArray newData =
        rewrap(data.tag, der.mid(data.start + data.header, holder.start - data.start - data.header) + newHolder
                             + der.mid(holder.end(), data.end() - holder.end()));
    const QByteArray newExplicit = rewrap(top[1].tag, newData);
    // Each enclosing level is re-encoded because its length shrank; the content-type element
    // top[0] is copied as is.
    return rewrap(info.tag, der.mid(top[0].start, top[0].end() - top[0].start) + newExplicit);
}

bool hasEncapsulatedContent(const QByteArray& der)
{
    int pos = 0, end = 0;
    // ContentInfo, its contentType, [0], SignedData, version, digestAlgorithms, then EncapsulatedContentInfo.
    if (!enter(der, &pos, 0x30, &end) || !skipElement(der, &pos) || !enter(der, &pos, 0xA0, &end)
        || !enter(der, &pos, 0x30, &end) || !skipElement(der, &pos) || !skipElement(der, &pos)
        || !enter(der, &pos, 0x30, &end) || !skipElement(der, &pos))
        return true;
    // After eContentType, anything left before the end of a definite-length element is eContent;
    // -1 means an indefinite length, which ends at its end-of-contents marker instead.
    if (end >= 0)
        return pos < end;
    return !atEndOfContents(der, pos);
}

}  // namespace msgutil
