/*
 * Implements the engine's setup and certificate state: it opens a verify-only provider and
 * recognises it by name, lists providers and sets the user default, chooses the personal and
 * signer certificates together with their private keys, and turns CryptoAPI codes into user texts.
 * The constructor opens the MY and AddressBook system stores. init must run before anything relies
 * on m_hProv, m_provType or m_cspKind. m_hProv is shared: init fills it, and setSignerCert later
 * replaces it with the signer's key provider. explained wraps an operation so that an empty result
 * leaves a reason in m_lastError.
 */
#include "cryptpluginimpl.h"

#include "capierrortext.h"
#include "cryptoproversion.h"
#include "utils.h"

#include <QObject>
#include <QtDebug>

#include <vector>

namespace {

// Pairs a text looked for inside a provider name with the kind it identifies.
struct CspName
{
    const char* text;
    CspKind kind;
};

// Tested in this order; the first text the provider name contains decides.
const CspName cspNames[] = {
    {"Infotecs Cryptographic Service Provider", CspVipNet},     {"Crypto-Pro", CspCryptoPro}, {"LISSI", CspLissi},
    {"Signal-COM CPGOST Cryptographic Provider", CspSignalCom}, {"Tumar CSP", CspTumar},
};

// Texts for the codes that acquiring a certificate's private key can fail with; any other code
// gets the generic cryptography-setup text.
QString keyErrorText(DWORD code)
{
    switch (code) {
    case DWORD(NTE_BAD_PUBLIC_KEY):
        return QObject::tr("Закрытый ключ в ключевом контейнере не соответствует выбранному сертификату");
    case DWORD(NTE_BAD_KEYSET):
        return QObject::tr("Ключевой контейнер не был открыт или не существует");
    case DWORD(NTE_KEYSET_NOT_DEF):
        return QObject::tr("Ключевой контейнер, не существует.");
    case DWORD(CRYPT_E_NO_KEY_PROPERTY):
        return QObject::tr("Не найдено закрытого ключа соответствующего выбранному сертификату");
    case DWORD(SCARD_W_CANCELLED_BY_USER):
        return QObject::tr("Действие было отменено пользователем");
    default:
        return QObject::tr("Ошибка при инициализации криптографии");
    }
}

// Reads up to the first zero. Callers size their vectors one WCHAR beyond the reported byte count
// and zero-fill them, so a terminator is always there: 20 bytes give 11 WCHARs.
QString fromWide(const std::vector<WCHAR>& text)
{
    return QString::fromUtf16(text.data());
}

}  // namespace

// Case-sensitive containment, with the first match in cspNames order winning. A name containing
// "Crypto-Pro" gives CspCryptoPro, and a name matching nothing gives CspDefault.
CspKind cspKindFromName(const QString& name)
{
    for (const CspName& entry : cspNames) {
        if (name.contains(QLatin1String(entry.text), Qt::CaseSensitive))
            return entry.kind;
    }
    return CspDefault;
}

CryptPluginImpl::CryptPluginImpl()
{
    // A store that fails to open is only logged. Its member stays null, which the destructor
    // checks before closing.
    m_myStore = CertOpenSystemStoreW(0, u"MY");
    if (!m_myStore)
        qCritical("The MY store was not opened , LastError =  0x%X", GetLastError());
    m_addressBookStore = CertOpenSystemStoreW(0, u"AddressBook");
    if (!m_addressBookStore)
        qCritical("The AddressBook store was not opened , LastError =  0x%X", GetLastError());
}

CryptPluginImpl::~CryptPluginImpl()
{
    if (m_addressBookStore)
        CertCloseStore(m_addressBookStore, 0);
    if (m_myStore)
        CertCloseStore(m_myStore, 0);
    if (m_hProv)
        CryptReleaseContext(m_hProv, 0);
    if (m_hPersonalProv)
        CryptReleaseContext(m_hPersonalProv, 0);
    // m_receivers owns one reference per mapped receiver context, released here.
    for (PCCERT_CONTEXT cert : qAsConst(m_receivers))
        CertFreeCertificateContext(cert);
    m_receivers.clear();
    if (m_personalCert)
        CertFreeCertificateContext(m_personalCert);
    if (m_signerCert)
        CertFreeCertificateContext(m_signerCert);
}

// The engine keeps its own reference: the caller's list may free its context while the engine still signs with it.
void CryptPluginImpl::holdCert(PCCERT_CONTEXT* held, PCCERT_CONTEXT cert)
{
    // The new reference is taken before the old one is freed, so passing the context already held
    // keeps it alive.
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(cert);
    if (*held)
        CertFreeCertificateContext(*held);
    *held = copy;
}

bool CryptPluginImpl::init()
{
    m_encryptAlgorithm = "1.2.643.2.2.21";
    bool opened = false;
    // Provider types are tried in this order, and the first that opens a verify context decides
    // m_provType.
    for (DWORD type : {DWORD(75), DWORD(2)}) {
        if (CryptAcquireContextW(&m_hProv, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT)) {
            m_provType = type;
            opened = true;
            break;
        }
    }
    if (!opened) {
        // A null handle tells the destructor there is nothing to release.
        m_hProv = 0;
        qCritical("Provider not found");
        return false;
    }

    DWORD size = 0;
    // A size query comes first. If either name query fails, m_hProv stays open and the destructor
    // releases it.
    if (!CryptGetProvParam(m_hProv, PP_NAME, nullptr, &size, 0)) {
        qCritical("CryptGetProvParam failed. Last error 0x%X", GetLastError());
        return false;
    }
    QByteArray name(int(size), '\0');
    if (!CryptGetProvParam(m_hProv, PP_NAME, reinterpret_cast<BYTE*>(name.data()), &size, 0)) {
        qCritical("CryptGetProvParam failed. Last error 0x%X", GetLastError());
        return false;
    }
    // The reported size counts the terminator, so the name is cut at the first zero before
    // decoding it from CP1251.
    const QString providerName = fromCp1251(name.left(name.indexOf('\0') < 0 ? name.size() : name.indexOf('\0')));

    // The kind chosen here also decides the texts returned by getProviderName and getProviderUrl.
    m_cspKind = cspKindFromName(providerName);
    switch (m_cspKind) {
    case CspCryptoPro:
        qDebug("Crypto-Pro %s is installed in system", qUtf8Printable(cryptoProVersion()));
        break;
    case CspLissi:
        qDebug("LISSI is installed in system");
        break;
    case CspSignalCom:
        qDebug("Signal-COM CPGOST Cryptographic Provider is installed in system");
        break;
    case CspTumar:
        qDebug("Tumar CSP is installed in system");
        break;
    case CspVipNet:
        qDebug("VipNet is installed in system");
        break;
    default:
        qDebug("Using default provider %s", qUtf8Printable(providerName));
        break;
    }
    return true;
}

// A display name for the user. An unrecognised provider gets an untranslated fixed text.
QString CryptPluginImpl::getProviderName()
{
    switch (m_cspKind) {
    case CspCryptoPro:
        return QObject::tr("Крипто-Про");
    case CspLissi:
        return QObject::tr("ЛИССИ");
    case CspSignalCom:
        return QObject::tr("Signal-COM");
    case CspTumar:
        return QObject::tr("TumarCSP");
    case CspVipNet:
        return QObject::tr("VipNet CSP");
    default:
        return QStringLiteral("default CSP");
    }
}

QString CryptPluginImpl::getProviderUrl()
{
    switch (m_cspKind) {
    case CspCryptoPro:
        return QStringLiteral("https://www.cryptopro.ru/products/csp");
    case CspLissi:
        return QStringLiteral("https://www.lissi-crypto.ru/products/csp/");
    case CspSignalCom:
        return QStringLiteral("https://www.signal-com.ru/products/cpgost/");
    case CspTumar:
        return QStringLiteral("https://www.tumar.kz/products/tumarcsp/");
    case CspVipNet:
        return QStringLiteral("https://infotecs.ru/product/vipnet-csp.html");
    default:
        // An unrecognised provider has no URL.
        return QString();
    }
}

QList<ProviderInfo> CryptPluginImpl::getProviders()
{
    QList<ProviderInfo> providers;
    // Enumerates by index until CryptEnumProvidersW fails, which ends the list. A failure in the
    // later calls is logged and returns the providers gathered so far.
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD nameSize = 0;
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &nameSize))
            break;
        std::vector<WCHAR> name(nameSize / sizeof(WCHAR) + 1, 0);
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, name.data(), &nameSize)) {
            qCritical("CryptEnumProviders failed. Last error = 0x%X", GetLastError());
            break;
        }
        DWORD defaultSize = 0;
        // The user default is looked up for each entry's own type, so "isDefault" compares names
        // within one provider type.
        if (!CryptGetDefaultProviderW(type, nullptr, CRYPT_USER_DEFAULT, nullptr, &defaultSize)) {
            qCritical("CryptGetDefaultProvider failed. Last error = 0x%X", GetLastError());
            break;
        }
        std::vector<WCHAR> defaultName(defaultSize / sizeof(WCHAR) + 1, 0);
        if (!CryptGetDefaultProviderW(type, nullptr, CRYPT_USER_DEFAULT, defaultName.data(), &defaultSize)) {
            qCritical("CryptGetDefaultProvider failed. Last error = 0x%X", GetLastError());
            break;
        }
        ProviderInfo info;
        info.insert(QStringLiteral("provName"), fromWide(name));
        info.insert(QStringLiteral("provType"), QVariant::fromValue<quint64>(type));
        info.insert(QStringLiteral("isDefault"), fromWide(name) == fromWide(defaultName));
        providers.append(info);
    }
    return providers;
}

// Sets the user's default, not the machine's. Only ERROR_CALL_NOT_IMPLEMENTED writes m_lastError;
// other failures leave it as it was.
bool CryptPluginImpl::setDefaultProvider(const QString& name, int type)
{
    if (CryptSetProviderExW(reinterpret_cast<LPCWSTR>(name.utf16()), DWORD(type), nullptr, CRYPT_USER_DEFAULT))
        return true;
    const DWORD code = GetLastError();
    qCritical("CryptSetProviderEx failed. Last error = 0x%X", code);
    if (code == ERROR_CALL_NOT_IMPLEMENTED)
        m_lastError = QObject::tr("Данная функция отстутствует в вашей системе");
    return false;
}

bool CryptPluginImpl::acquireKey(PCCERT_CONTEXT cert, HCRYPTPROV* held)
{
    // The new key is acquired first, so a failed choice keeps the previous certificate usable.
    HCRYPTPROV provider = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    // On failure *held is untouched and m_lastError takes the text for the code. On success the
    // previous handle is released and replaced.
    if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &provider, &keySpec, &callerFree)) {
        const DWORD code = GetLastError();
        m_lastError = keyErrorText(code);
        qCritical("Error in CryptAcquireCertificatePrivateKey. LastError = 0x%X", code);
        return false;
    }
    if (*held)
        CryptReleaseContext(*held, 0);
    *held = provider;
    m_fInit = true;
    return true;
}

bool CryptPluginImpl::setPersonalCert(PCCERT_CONTEXT cert)
{
    // A null certificate is refused with a text asking the user to choose one, before any key is
    // acquired.
    if (!cert) {
        m_lastError = QObject::tr("Для совершения операции выберите личный сертификат");
        return false;
    }
    if (!acquireKey(cert, &m_hPersonalProv))
        return false;
    // The certificate is held only after its key is acquired, so a refused key leaves both the
    // previous certificate and its key in place.
    holdCert(&m_personalCert, cert);
    return true;
}

bool CryptPluginImpl::setSignerCert(PCCERT_CONTEXT cert)
{
    // Replaces m_hProv, the handle init opened.
    if (!acquireKey(cert, &m_hProv))
        return false;
    holdCert(&m_signerCert, cert);
    return true;
}

PCCERT_CONTEXT CryptPluginImpl::getPersonalCert()
{
    // The engine's own reference is returned without a new one, so the caller must not free it.
    return m_personalCert;
}

PCCERT_CONTEXT CryptPluginImpl::getSignerCert()
{
    return m_signerCert;
}

QDate CryptPluginImpl::getPersonalCertEndDate()
{
    if (!m_personalCert)
        return QDate();
    SYSTEMTIME time;
    // NotAfter is a UTC FILETIME, so this is the UTC date. The result is null when there is no
    // personal certificate or the conversion fails.
    if (!FileTimeToSystemTime(&m_personalCert->pCertInfo->NotAfter, &time))
        return QDate();
    return QDate(time.wYear, time.wMonth, time.wDay);
}

QString CryptPluginImpl::getLastError()
{
    return m_lastError;
}

QByteArray CryptPluginImpl::explained(const QString& what, const std::function<QByteArray()>& operation)
{
    // Clearing the code first tells a failure that set no code apart from one that did. An empty
    // result then stores either the bare `what` or "`what`: text of the code", and a non-empty
    // result leaves m_lastError alone.
    SetLastError(ERROR_SUCCESS);
    const QByteArray result = operation();
    if (result.isEmpty()) {
        const DWORD code = GetLastError();
        m_lastError = code == ERROR_SUCCESS ? what : QObject::tr("%1: %2").arg(what, capiErrorText(code));
    }
    return result;
}
