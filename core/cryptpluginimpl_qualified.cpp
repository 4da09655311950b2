/*
 * Checks a certificate against a fixed list of formal requirements for a qualified certificate:
 * the required extensions, a certificate policy, the issuer and subject identification attributes
 * and the version. Each unmet requirement adds one line to a report. checkQualified returns true
 * only when no line was added, and also builds the issuer label from the issuer's organisation and
 * e-mail attributes. isTheirCertQualified looks up a receiver's certificate through findTheirCert,
 * runs the same check and discards the texts. The anonymous helpers decode names and extensions
 * with CryptDecodeObject into a buffer that callers read as CryptoAPI structures.
 */
#include "cryptpluginimpl.h"

#include "capihandles.h"

#include <QObject>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// A structure decoded with CryptDecodeObject (sizing call, then decoding call); empty after logging on failure.
std::vector<quint64> decode(DWORD encoding, LPCSTR structType, const BYTE* data, DWORD size)
{
    DWORD needed = 0;
    if (!CryptDecodeObject(encoding, structType, data, size, 0, nullptr, &needed)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return {};
    }
    // Rounds the byte count up to whole quint64s so the decoded structure is 8-byte aligned; e.g.
    // 13 bytes give 2 elements. The structure's inner pointers point into this buffer, so callers
    // must keep the vector alive while they read it.
    std::vector<quint64> buffer((needed + sizeof(quint64) - 1) / sizeof(quint64));
    if (!CryptDecodeObject(encoding, structType, data, size, 0, buffer.data(), &needed)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return {};
    }
    return buffer;
}

// The first attribute of a decoded name with the OID, or null.
const CERT_RDN_ATTR* findAttr(const std::vector<quint64>& decodedName, const char* oid)
{
    // An empty vector means the decode failed, and the attribute is then treated as absent, which
    // produces the "does not contain" lines.
    if (decodedName.empty())
        return nullptr;
    const auto* name = reinterpret_cast<const CERT_NAME_INFO*>(decodedName.data());
    for (DWORD i = 0; i < name->cRDN; ++i) {
        for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
            const CERT_RDN_ATTR& attr = name->rgRDN[i].rgRDNAttr[j];
            if (attr.pszObjId && qstrcmp(attr.pszObjId, oid) == 0)
                return &attr;
        }
    }
    return nullptr;
}

// Exactly count ASCII digits.
bool digits(const QString& text, int count)
{
    // The size is checked first, and only '0' to '9' count, so digits from other scripts are
    // rejected.
    return text.size() == count && std::all_of(text.begin(), text.end(), [](QChar c) {
               return c >= QLatin1Char('0') && c <= QLatin1Char('9');
           });
}

const char kOgrn[] = "1.2.643.100.1";
const char kInn[] = "1.2.643.3.131.1.1";
const char kSnils[] = "1.2.643.100.3";

}  // namespace

bool CryptPluginImpl::isTheirCertQualified(ReceiverCertificate* receiver)
{
    const CertContextHandle cert(findTheirCert(receiver));
    // Without a certificate there is nothing to check, so the result is false; CertContextHandle
    // frees the found context on return.
    if (!cert)
        return false;
    QString label;
    QString report;
    return checkQualified(cert.get(), &label, &report);
}

bool CryptPluginImpl::checkQualified(PCCERT_CONTEXT cert, QString* issuerLabel, QString* report)
{
    // Null arguments give false without touching the report.
    if (!cert || !cert->pCertInfo || !issuerLabel || !report)
        return false;
    bool result = true;
    // The report is appended to, not cleared, so callers should pass an empty string to get only
    // this check's lines.
    auto add = [&](const QString& line) {
        report->append(line + QLatin1Char('\n'));
        result = false;
    };
    const PCERT_INFO info = cert->pCertInfo;

    QSet<QByteArray> oids;
    for (DWORD i = 0; i < info->cExtension; ++i)
        oids.insert(QByteArray(info->rgExtension[i].pszObjId));
    const struct
    {
        const char* oid;
        const char* line;
    } extensionRules[] = {
        {"1.2.643.100.111",
         QT_TRANSLATE_NOOP("QObject", "У сертификата отсутствует дополнение SubjectSignTool(1.2.643.100.111)")},
        {"1.2.643.100.112",
         QT_TRANSLATE_NOOP("QObject", "У сертификата отсутствует дополнение IssuerSignTool(1.2.643.100.112)")},
        {"2.5.29.35",
         QT_TRANSLATE_NOOP("QObject", "У сертификата отсутствует дополнение authorityKeyIdentifer(2.5.29.35)")},
        {"2.5.29.15", QT_TRANSLATE_NOOP("QObject", "У сертификата отсутствует дополнение keyUsage(2.5.29.15)")},
        {"2.5.29.35",
         QT_TRANSLATE_NOOP("QObject",
                           "У сертификата отсутствует дополнение AuthorityKeyIdentifierExtension (2.5.29.35)")},
        {"2.5.29.32",
         QT_TRANSLATE_NOOP("QObject", "У сертификата отсутствует дополнение CertificatePolicies (2.5.29.32)")},
    };
    // One line for each listed extension OID that the certificate lacks.
    for (const auto& rule : extensionRules) {
        if (!oids.contains(rule.oid))
            add(QObject::tr(rule.line));
    }

    // The policy is checked only when the extension is present, since its absence is already
    // reported by the rules above. A failed decode is only logged and adds no report line.
    if (oids.contains(szOID_CERT_POLICIES)) {
        const PCERT_EXTENSION ext = CertFindExtension(szOID_CERT_POLICIES, info->cExtension, info->rgExtension);
        const std::vector<quint64> decoded =
            decode(cert->dwCertEncodingType, ext->pszObjId, ext->Value.pbData, ext->Value.cbData);
        if (!decoded.empty()) {
            const auto* policies = reinterpret_cast<const CERT_POLICIES_INFO*>(decoded.data());
            bool found = false;
            for (DWORD i = 0; i < policies->cPolicyInfo && !found; ++i)
                found = QByteArray(policies->rgPolicyInfo[i].pszPolicyIdentifier).contains("1.2.643.100.113.1");
            if (!found)
                add(QObject::tr("У сертификата отсутствует политика \"класс средства ЭП КС1\"(1.2.643.100.113.1)"));
        }
    }

    const DWORD nameEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    const std::vector<quint64> subject = decode(nameEncoding, X509_NAME, info->Subject.pbData, info->Subject.cbData);
    const std::vector<quint64> issuer = decode(nameEncoding, X509_NAME, info->Issuer.pbData, info->Issuer.cbData);
    auto subjectText = [&](const char* oid) {
        return getCertName(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid));
    };
    // Checks the ASN.1 string type; the text format is checked separately, so one attribute can
    // produce two lines.
    auto notNumeric = [](const CERT_RDN_ATTR* attr) { return attr->dwValueType != CERT_RDN_NUMERIC_STRING; };

    // Issuer OGRN.
    if (const CERT_RDN_ATTR* ogrn = findAttr(issuer, kOgrn)) {
        if (notNumeric(ogrn))
            add(QObject::tr("В поле \"Issuer\" \"ОГРН\" не является типом NUMERIC STRING"));
        // The issuer's OGRN must be exactly 13 digits.
        if (!digits(getCertName(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, const_cast<char*>(kOgrn)), 13))
            add(QObject::tr("В поле \"Issuer\" атрибут ОГРН имеет не правильный формат"));
    } else {
        add(QObject::tr("Поле \"Issuer\" не содержит атрибут ОГРН"));
    }

    // Subject INN, and the OGRN an organisation's INN asks for.
    if (const CERT_RDN_ATTR* inn = findAttr(subject, kInn)) {
        if (notNumeric(inn))
            add(QObject::tr("Поле \"ИНН\" не является типом NUMERIC STRING"));
        const QString innText = subjectText(kInn);
        if (!digits(innText, 12)) {
            add(QObject::tr("В поле \"Subject\" атрибут ИНН имеет не правильный формат"));
        } else if (innText.startsWith(QLatin1String("00"))) {
            if (const CERT_RDN_ATTR* ogrn = findAttr(subject, kOgrn)) {
                if (notNumeric(ogrn))
                    add(QObject::tr("В поле \"Subject\" \"ОГРН\" не является типом NUMERIC STRING"));
                if (!digits(subjectText(kOgrn), 13))
                    add(QObject::tr("В поле \"Subject\" атрибут ОГРН имеет не правильный формат"));
            } else {
                add(QObject::tr("Поле \"Subject\" не содержит атрибут ОГРН"));
            }
        }
    } else if (!subjectText(kOgrn).isEmpty()) {
        add(QObject::tr("Поле \"Subject\" не содержит атрибут ИНН"));
    }

    // Subject SNILS.
    if (const CERT_RDN_ATTR* snils = findAttr(subject, kSnils)) {
        if (notNumeric(snils))
            add(QObject::tr("В поле \"Subject\" \"СНИЛС\" не является типом NUMERIC STRING"));
        if (!digits(subjectText(kSnils), 11))
            add(QObject::tr("В поле \"Subject\" атрибут СНИЛС имеет не правильный формат"));
    } else {
        add(QObject::tr("Поле \"Subject\" не содержит атрибут СНИЛС"));
    }

    // Only version 1 is rejected.
    if (info->dwVersion == CERT_V1)
        add(QObject::tr("Версия сертификата должна быть не ниже v2"));

    *issuerLabel =
        getCertName(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, const_cast<char*>("2.5.4.10")) + QLatin1Char(' ')
        + getCertName(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, const_cast<char*>("1.2.840.113549.1.9.1"));
    return result;
}
