// Certificate stores: listings, attributes, look-ups, expiry warnings and end dates.
#include "cryptpluginimpl.h"

#include "certificatedecoder.h"
#include "utils.h"

#include <QFile>
#include <QObject>
#include <QtDebug>

#include <functional>
#include <vector>

namespace {

// Only the store searches below use this encoding pair.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The maker's web site named at the end of the expiry warning.
const char kMakerSite[] = "https://www.farlon.ru";

// CN, given name, surname, O, e-mail, title, INN.
const char* const kSubjectOids[] = {"2.5.4.3",  "2.5.4.42",         "2.5.4.4", "2.5.4.10", "1.2.840.113549.1.9.1",
                                    "2.5.4.12", "1.2.643.3.131.1.1"};

// A system store of the current user; a store that does not open is logged.
HCERTSTORE openUserStore(const QString& name)
{
    // A zero provider handle opens the store with the default provider, and utf16 gives the
    // null-terminated name the call needs.
    HCERTSTORE store = CertOpenSystemStoreW(0, reinterpret_cast<LPCWSTR>(name.utf16()));
    if (!store)
        qCritical("The store was not opened , LastError =  0x%X", GetLastError());
    return store;
}

void closeStore(HCERTSTORE store)
{
    if (!CertCloseStore(store, 0))
        qCritical("Failed CertCloseStore , LastError =  0x%X", GetLastError());
}

// Hands each certificate of a system store of the current user to `visit`, with the open store.
void forEachUserCert(const QString& storeName, const std::function<void(HCERTSTORE, PCCERT_CONTEXT)>& visit)
{
    HCERTSTORE store = openUserStore(storeName);
    if (!store)
        return;
    PCCERT_CONTEXT cert = nullptr;
    // Each call frees the context passed back in, so a certificate given to visit is valid only
    // during that call and a visitor that keeps one must take its own reference, as
    // getPersonalCerts does; the loop ends on nullptr, leaving nothing to free before closing.
    while ((cert = CertEnumCertificatesInStore(store, cert)))
        visit(store, cert);
    closeStore(store);
}

// One name attribute by the sizing-then-reading protocol; false when either call fails.
bool nameAttribute(PCCERT_CONTEXT cert, DWORD flags, const char* oid, QString* text, bool* sizingFailed)
{
    // For CERT_NAME_ATTR_TYPE the type parameter is the attribute's OID string; the returned
    // length counts the terminating null.
    void* para = const_cast<char*>(oid);
    const DWORD length = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, flags, para, nullptr, 0);
    *sizingFailed = length == 0;
    if (length == 0)
        return false;
    std::vector<WCHAR> buf(length);
    if (CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, flags, para, buf.data(), length) == 0)
        return false;
    *text = QString::fromUtf16(buf.data());
    return true;
}

QByteArray thumbprintBytes(const QString& thumbprint)
{
    // Two hex digits make one byte, so "0a1b" gives 0x0A 0x1B; fromHex skips characters that are
    // not hex digits.
    return QByteArray::fromHex(thumbprint.toUtf8());
}

}  // namespace

QDate CryptPluginImpl::getCertEndDate(PCCERT_CONTEXT cert)
{
    SYSTEMTIME st;
    // NotAfter is converted without any time-zone shift and only its date part is kept; a null
    // certificate or a failed conversion gives an invalid QDate.
    if (!cert || !cert->pCertInfo || !FileTimeToSystemTime(&cert->pCertInfo->NotAfter, &st))
        return QDate();
    return QDate(st.wYear, st.wMonth, st.wDay);
}

QDate CryptPluginImpl::getSignerCertEndDate()
{
    return m_signerCert ? getCertEndDate(m_signerCert) : QDate();
}

CertAttributes CryptPluginImpl::getCertAttributes(PCCERT_CONTEXT cert)
{
    // Each attribute is keyed by its OID string; a failed one is logged, sets m_lastError and is
    // left out, and the loop goes on with the rest.
    CertAttributes attrs;
    const QString failed = QObject::tr("Ошибка выполнения операции");
    bool sizingFailed = false;
    for (const char* oid : kSubjectOids) {
        QString text;
        if (nameAttribute(cert, 0, oid, &text, &sizingFailed)) {
            attrs.insert(oid, text);
            continue;
        }
        if (sizingFailed)
            qCritical("CertGetName 1 failed. Last error = 0x%X", GetLastError());
        else
            qCritical("CertGetName 2 failed. Last error = 0x%X", GetLastError());
        m_lastError = failed;
    }

    // IssuerWithoutEmail keeps the issuer organisation as plain text, while Issuer holds it
    // HTML-escaped with a mailto anchor appended when the issuer has an e-mail attribute, and just
    // the escaped organisation when it has none.
    QString issuerOrg;
    if (nameAttribute(cert, CERT_NAME_ISSUER_FLAG, szOID_ORGANIZATION_NAME, &issuerOrg, &sizingFailed)) {
        attrs.insert("IssuerWithoutEmail", issuerOrg);
    } else {
        qCritical(sizingFailed ? "CertGetName 1 failed." : "CertGetName failed.");
        m_lastError = failed;
    }
    QString issuerMail;
    QString issuer = issuerOrg.toHtmlEscaped();
    if (nameAttribute(cert, CERT_NAME_ISSUER_FLAG, szOID_RSA_emailAddr, &issuerMail, &sizingFailed)) {
        issuer += QStringLiteral(" <a title=\"mailto:%1\" href=\"mailto:%1\">%1</a>").arg(issuerMail.toHtmlEscaped());
    } else {
        qCritical(sizingFailed ? "CertGetName 1 failed." : "CertGetName failed.");
        m_lastError = failed;
    }
    attrs.insert("Issuer", issuer);

    DWORD size = 0;
    // The hash property is read with the same sizing-then-reading protocol; a failure returns the
    // attributes gathered so far without a fingerprint.
    if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, nullptr, &size)) {
        qCritical("CertGetCertificateContextProperty 1 failed.");
        m_lastError = failed;
        return attrs;
    }
    QByteArray hash(int(size), '\0');
    if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, hash.data(), &size)) {
        qCritical("CertGetCertificateContextProperty 2 failed.");
        m_lastError = failed;
        return attrs;
    }
    // Lower-case hex of the hash: 20 bytes give 40 characters; getStoreCerts uses this as its
    // entry key.
    attrs.insert("fingerprint", QString::fromLatin1(hash.left(int(size)).toHex()));
    return attrs;
}

StoreCertList CryptPluginImpl::getStoreCerts(const QString& storeName)
{
    StoreCertList list;
    const QDate today = QDate::currentDate();
    forEachUserCert(storeName, [&](HCERTSTORE, PCCERT_CONTEXT cert) {
        const QDate endDate = getCertEndDate(cert);
        // A certificate whose end date is before today is skipped, while one ending today is still
        // listed; entries are keyed by fingerprint, so the same certificate met twice yields one
        // entry.
        if (endDate < today)
            return;
        const CertAttributes attrs = getCertAttributes(cert);
        QHash<QString, QString> entry;
        entry.insert("EndDate", endDate.toString("dd.MM.yyyy"));
        entry.insert("Subject", attrs.value("2.5.4.3"));
        entry.insert("Issuer", attrs.value("IssuerWithoutEmail"));
        list.insert(attrs.value("fingerprint"), entry);
    });
    return list;
}

PersonalCertList CryptPluginImpl::getPersonalCerts()
{
    PersonalCertList list;
    const QDate today = QDate::currentDate();
    forEachUserCert(QStringLiteral("MY"), [&](HCERTSTORE store, PCCERT_CONTEXT cert) {
        const QDate endDate = getCertEndDate(cert);
        if (endDate < today)
            return;
        const CertAttributes attrs = getCertAttributes(cert);
        // The enumeration frees each context on its next step, so CERT_FIND_EXISTING takes a
        // separate reference that the list keeps and the caller owns.
        PCCERT_CONTEXT ref = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_EXISTING, cert, nullptr);
        if (!ref)
            return;
        // The number counts only listed certificates: the first one kept is labelled 1 even when
        // expired ones came before it.
        const QString label = QObject::tr("%1. ").arg(list.size() + 1) + visibleText(attrs.value("2.5.4.10")) + " "
                              + visibleText(attrs.value("2.5.4.3")) + QObject::tr(" (до ")
                              + endDate.toString("dd.MM.yyyy") + ")";
        list.append(qMakePair(ref, label));
    });
    return list;
}

// Takes ownership of cert and returns one context for the caller: cert itself when it already has
// a key provider property, else the MY store's copy when that copy has one, freeing cert;
// otherwise the copy is freed and cert is passed to linkKeyContainer with a verify-only context of
// m_provType.
PCCERT_CONTEXT CryptPluginImpl::withKeyLink(PCCERT_CONTEXT cert)
{
    DWORD size = 0;
    if (CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        return cert;
    PCCERT_CONTEXT mine =
        m_myStore ? CertFindCertificateInStore(m_myStore, kEncoding, 0, CERT_FIND_EXISTING, cert, nullptr) : nullptr;
    if (mine && CertGetCertificateContextProperty(mine, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        CertFreeCertificateContext(cert);
        return mine;
    }
    // mine can be nullptr here, which CertFreeCertificateContext accepts.
    CertFreeCertificateContext(mine);
    HCRYPTPROV verifyProv = 0;
    if (CryptAcquireContextW(&verifyProv, nullptr, nullptr, m_provType, CRYPT_VERIFYCONTEXT)) {
        linkKeyContainer(cert, verifyProv);
        CryptReleaseContext(verifyProv, 0);
    }
    return cert;
}

void CryptPluginImpl::findCerts(const CertSearchParams& params, QList<PCCERT_CONTEXT>& certs)
{
    // A file in params takes priority over the store search; the decoded certificate is added
    // without looking at any store.
    if (!params.file.isEmpty()) {
        QFile file(params.file);
        if (!file.open(QIODevice::ReadOnly)) {
            qCritical("error open file , %s", qUtf8Printable(params.file));
            return;
        }
        CertContextHandle cert = certificatedecoder::decode(file.readAll());
        if (cert)
            certs.append(withKeyLink(cert.release()));
        else
            qCritical("error CertCreateCertificateContext  LastError  = 0x%X", GetLastError());
        return;
    }
    // A scope of 1 selects local-machine stores; any other value selects the current user's.
    const DWORD location = params.scope == 1 ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    for (const QString& name : params.stores) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name.utf16());
        if (!store) {
            qCritical("The store %s was not opened , LastError =  0x%X", qUtf8Printable(name), GetLastError());
            continue;
        }
        if (!params.dn.isEmpty()) {
            PCCERT_CONTEXT found = nullptr;
            // CERT_FIND_SUBJECT_STR_W matches the text anywhere in the subject; each match is
            // duplicated because the next search step frees the context passed back in.
            while ((found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_STR_W, params.dn.utf16(),
                                                       found))) {
                if (PCCERT_CONTEXT ref =
                        CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_EXISTING, found, nullptr))
                    certs.append(ref);
            }
        } else if (!params.thumbprint.isEmpty()) {
            // The first store holding the thumbprint ends the whole search, so later stores are
            // never opened; with neither dn nor thumbprint set, the store is just closed.
            QByteArray hash = thumbprintBytes(params.thumbprint);
            CRYPT_HASH_BLOB blob{DWORD(hash.size()), reinterpret_cast<BYTE*>(hash.data())};
            if (PCCERT_CONTEXT found =
                    CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_HASH, &blob, nullptr)) {
                certs.append(found);
                closeStore(store);
                return;
            }
        }
        closeStore(store);
    }
}

PCCERT_CONTEXT CryptPluginImpl::findAddressBookCert(const QString& thumbprint)
{
    QByteArray hash = thumbprintBytes(thumbprint);
    HCERTSTORE store = openUserStore(QStringLiteral("ADDRESSBOOK"));
    if (!store)
        return nullptr;
    CRYPT_HASH_BLOB blob{DWORD(hash.size()), reinterpret_cast<BYTE*>(hash.data())};
    // Closing with flag 0 leaves the found context valid, and the caller frees it.
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_HASH, &blob, nullptr);
    closeStore(store);
    return found;
}

QString CryptPluginImpl::getExpiryWarnings()
{
    QString warnings;
    const QDate today = QDate::currentDate();
    forEachUserCert(QStringLiteral("MY"), [&](HCERTSTORE, PCCERT_CONTEXT cert) {
        const QDate endDate = getCertEndDate(cert);
        // daysTo from the end date to today is negative while the certificate is valid: an end
        // date 30 days ahead gives -30. Only exactly 30 or 14 days ahead produce a warning, so on
        // any other day that certificate adds nothing.
        const qint64 days = endDate.daysTo(today);
        if (!endDate.isValid() || (days != -30 && days != -14))
            return;
        // The warning carries the issuer's mail link, so it is rich text: the names in it are escaped.
        const CertAttributes attrs = getCertAttributes(cert);
        // Issuer is already escaped, with its mail link, by getCertAttributes, so only the
        // organisation and common name are escaped here; warnings for several certificates are
        // appended one after another with no separator.
        warnings += QObject::tr("Срок действия сертификата %1 %2 выдан УЦ %3 истекает %4")
                        .arg(attrs.value("2.5.4.10").toHtmlEscaped(), attrs.value("2.5.4.3").toHtmlEscaped(),
                             attrs.value("Issuer"), endDate.toString("yyyy-MM-dd"))
                    + QString(17, ' ')
                    + QObject::tr("За продлением обратитесь в сервисный центр, указанный в договоре.") + " "
                    + QLatin1String(kMakerSite);
    });
    return warnings;
}
