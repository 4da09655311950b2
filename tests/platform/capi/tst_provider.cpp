// Providers, key containers, generated keys and the key link of certificates.
#include "testutil.h"
#include "wincrypt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

using namespace testutil;

namespace {

// The pointer is into the argument's UTF-16 buffer. When W wraps a temporary such as
// QStringLiteral(...), the temporary lives until the enclosing call returns, which is as long as
// the pointer is used.
LPCWSTR W(const QString& text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

// Read from the environment on every call; the machine-scope provider list and the machine
// defaults file live in this folder.
QString machineHome()
{
    return qEnvironmentVariable("CAPI_MACHINE_HOME");
}

// Creates the folder first, since the machine home may not exist yet. A failed QVERIFY here
// returns only from this helper, so the calling test goes on.
void setProvidersConf(const QByteArray& text)
{
    QDir().mkpath(machineHome());
    QVERIFY(writeFile(machineHome() + QStringLiteral("/providers.conf"), text));
}

// Enumerates by index until a call fails. ERROR_NO_MORE_ITEMS ends the list quietly, and any other
// code appends {0, "error"} so that comparisons fail visibly. Sizes are in bytes and include the
// terminator; "First" gives 12 bytes, 6 units.
QList<QPair<DWORD, QString>> providers()
{
    QList<QPair<DWORD, QString>> list;
    for (DWORD i = 0;; ++i) {
        DWORD type = 0, size = 0;
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &size)) {
            if (GetLastError() != ERROR_NO_MORE_ITEMS)
                list.append({0, QStringLiteral("error")});
            return list;
        }
        QVector<char16_t> name(static_cast<int>(size / 2));
        // Each index also checks that a buffer one UTF-16 unit short is refused with
        // ERROR_MORE_DATA. A success, or a different error, adds a marker entry.
        DWORD shortSize = size - 2;
        if (CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &shortSize) || GetLastError() != ERROR_MORE_DATA)
            list.append({0, QStringLiteral("short buffer accepted")});
        if (!CryptEnumProvidersW(i, nullptr, 0, &type, name.data(), &size))
            return list;
        list.append({type, QString::fromUtf16(reinterpret_cast<const ushort*>(name.constData()))});
    }
}

// The same size-then-fill pattern. The flags pick the user or machine answer. An empty string
// covers both "no provider of that type" and any failure.
QString defaultProvider(DWORD type, DWORD flags)
{
    DWORD size = 0;
    if (!CryptGetDefaultProviderW(type, nullptr, flags, nullptr, &size))
        return QString();
    QVector<char16_t> name(static_cast<int>(size / 2));
    if (!CryptGetDefaultProviderW(type, nullptr, flags, name.data(), &size))
        return QString();
    return QString::fromUtf16(reinterpret_cast<const ushort*>(name.constData()));
}

// Returns the whole PP_NAME buffer, terminator included, so expected values carry the trailing
// zero: "First" is 6 bytes. The 0xFF fill makes any byte the call left unwritten visible in the
// comparison.
QByteArray provName(HCRYPTPROV prov)
{
    DWORD size = 0;
    if (!CryptGetProvParam(prov, PP_NAME, nullptr, &size, 0))
        return QByteArray();
    QByteArray name(static_cast<int>(size), '\xFF');
    if (!CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(name.data()), &size, 0))
        return QByteArray();
    return name;
}

// Walks PP_ENUMCONTAINERS, starting with CRYPT_FIRST and continuing with CRYPT_NEXT. The first
// call's size is used as the buffer for every name. len is reset each round because each call
// overwrites it with the current name's length. No containers at all gives ERROR_NO_MORE_ITEMS on
// the first call and an empty list; each name is read up to its first zero.
QStringList containers(HCRYPTPROV prov)
{
    QStringList names;
    DWORD size = 0;
    if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST))
        return GetLastError() == ERROR_NO_MORE_ITEMS ? names : QStringList{QStringLiteral("error")};
    QByteArray buffer(static_cast<int>(size), '\0');
    DWORD flags = CRYPT_FIRST;
    for (;;) {
        DWORD len = size;
        if (!CryptGetProvParam(prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(buffer.data()), &len, flags)) {
            if (GetLastError() != ERROR_NO_MORE_ITEMS)
                names << QStringLiteral("error");
            return names;
        }
        names << QString::fromUtf8(buffer.constData());
        flags = CRYPT_NEXT;
    }
}

// Exports the AT_KEYEXCHANGE public key info. The OID goes out through oid, which must not be
// null, and only the key bits are returned. The OID string and the key bits lie inside buffer, so
// both are copied into QByteArrays before it goes away.
QByteArray exportedKey(HCRYPTPROV prov, QByteArray* oid)
{
    DWORD size = 0;
    if (!CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size))
        return QByteArray();
    QByteArray buffer(static_cast<int>(size), '\0');
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
    if (!CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, info, &size))
        return QByteArray();
    *oid = info->Algorithm.pszObjId;
    return QByteArray(reinterpret_cast<const char*>(info->PublicKey.pbData), static_cast<int>(info->PublicKey.cbData));
}

// Closing MY right after taking the first context relies on the context staying usable without its
// store; tst_store's contextsOutliveTheirStore checks this. The result is null for an empty store,
// and the caller frees it.
PCCERT_CONTEXT firstMyCert()
{
    HCERTSTORE my = CertOpenSystemStoreW(0, W(QStringLiteral("MY")));
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(my, nullptr);
    CertCloseStore(my, 0);
    return cert;
}

}  // namespace

class TestProvider : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs cleanup after every test function. Removing the provider list and both defaults
    // files returns each test to the built-in providers with no chosen defaults.
    void cleanup()
    {
        QFile::remove(machineHome() + QStringLiteral("/providers.conf"));
        QFile::remove(machineHome() + QStringLiteral("/provider-defaults.conf"));
        QFile::remove(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/provider-defaults.conf"));
    }

    // With no providers.conf, exactly three providers are listed, in this order. Index 3, one past
    // the last, fails with the end-of-list code.
    void builtInProviders()
    {
        const QList<QPair<DWORD, QString>> expected = {
            {75, QStringLiteral("GOST R 34.10-2001 Software Provider")},
            {80, QStringLiteral("GOST R 34.10-2012 Software Provider")},
            {81, QStringLiteral("GOST R 34.10-2012 Strong Software Provider")}};
        QCOMPARE(providers(), expected);
        DWORD type = 0, size = 0;
        QVERIFY(!CryptEnumProvidersW(3, nullptr, 0, &type, nullptr, &size));
        QCOMPARE(GetLastError(), DWORD(259));

        HCRYPTPROV prov = 0;
        QVERIFY(CryptAcquireContextW(&prov, nullptr, nullptr, PROV_GOST_2001_DH, CRYPT_VERIFYCONTEXT));
        // The name has 35 characters; PP_NAME adds the zero, giving 36 bytes.
        QCOMPARE(provName(prov), QByteArray("GOST R 34.10-2001 Software Provider", 36));
        DWORD provType = 0;
        size = sizeof provType;
        QVERIFY(CryptGetProvParam(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&provType), &size, 0));
        QCOMPARE(provType, DWORD(75));
        // The extra reference makes two releases succeed. The third finds the handle gone and
        // fails with ERROR_INVALID_HANDLE.
        QVERIFY(CryptContextAddRef(prov, nullptr, 0));
        QVERIFY(CryptReleaseContext(prov, 0));
        QVERIFY(CryptReleaseContext(prov, 0));
        QVERIFY(!CryptReleaseContext(prov, 0));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

        // A type that no provider has and an unknown name under a known type fail with different
        // codes.
        QVERIFY(!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        QCOMPARE(GetLastError(), DWORD(NTE_PROV_TYPE_NOT_DEF));
        QVERIFY(!CryptAcquireContextW(&prov, nullptr, W(QStringLiteral("No Such Provider")), 75, CRYPT_VERIFYCONTEXT));
        QCOMPARE(GetLastError(), DWORD(NTE_KEYSET_NOT_DEF));
    }

    // Lines are "type<TAB>name". The '#' line and the line without a tab are skipped, leaving two
    // providers. The file replaces the built-in list rather than extending it.
    void providersConf()
    {
        // Names in windows-1251 for PP_NAME; the file's order is the enumeration's.
        setProvidersConf(
            "# installed providers\n"
            "75\tCrypto-Pro GOST R 34.10-2001 Cryptographic Service Provider\n"
            "80\tКрипто 2012\n"
            "not a line\n");
        QCOMPARE(providers().size(), 2);
        QCOMPARE(providers().at(1).second, QStringLiteral("Крипто 2012"));
        HCRYPTPROV prov = 0;
        QVERIFY(CryptAcquireContextW(&prov, nullptr, nullptr, 75, CRYPT_VERIFYCONTEXT));
        // The trailing '\0' is appended because provName returns the terminator as well.
        QCOMPARE(provName(prov), QByteArray("Crypto-Pro GOST R 34.10-2001 Cryptographic Service Provider") + '\0');
        QVERIFY(CryptReleaseContext(prov, 0));
        QVERIFY(CryptAcquireContextW(&prov, nullptr, nullptr, 80, CRYPT_VERIFYCONTEXT));
        QCOMPARE(provName(prov), QByteArray("\xCA\xF0\xE8\xEF\xF2\xEE 2012\0", 12));
        QVERIFY(CryptReleaseContext(prov, 0));

        // An empty list offers no provider at all.
        setProvidersConf(QByteArray());
        QVERIFY(providers().isEmpty());
        QVERIFY(!CryptAcquireContextW(&prov, nullptr, nullptr, 75, CRYPT_VERIFYCONTEXT));
        QCOMPARE(GetLastError(), DWORD(NTE_PROV_TYPE_NOT_DEF));
        QVERIFY(defaultProvider(75, CRYPT_USER_DEFAULT).isEmpty());
    }

    // Type 75 has two providers. With no choice made, the first one listed answers for the user as
    // well. A machine default then also becomes the user's answer until the user sets one.
    // Deleting the user's default falls back to the machine's.
    void defaults()
    {
        setProvidersConf("75\tFirst\n75\tSecond\n80\tOther\n");
        // Nobody chose: the machine's answer (the first of the type) for the user too.
        QCOMPARE(defaultProvider(75, CRYPT_USER_DEFAULT), QStringLiteral("First"));
        QVERIFY(CryptSetProviderExW(W(QStringLiteral("Second")), 75, nullptr, CRYPT_MACHINE_DEFAULT));
        QCOMPARE(defaultProvider(75, CRYPT_USER_DEFAULT), QStringLiteral("Second"));
        QVERIFY(CryptSetProviderExW(W(QStringLiteral("First")), 75, nullptr, CRYPT_USER_DEFAULT));
        QCOMPARE(defaultProvider(75, CRYPT_USER_DEFAULT), QStringLiteral("First"));
        QCOMPARE(defaultProvider(75, CRYPT_MACHINE_DEFAULT), QStringLiteral("Second"));
        QCOMPARE(defaultProvider(80, CRYPT_USER_DEFAULT), QStringLiteral("Other"));

        // The user's default opens when no name is given.
        HCRYPTPROV prov = 0;
        QVERIFY(CryptAcquireContextW(&prov, nullptr, nullptr, 75, CRYPT_VERIFYCONTEXT));
        // "First" plus its terminator is 6 bytes.
        QCOMPARE(provName(prov), QByteArray("First", 6));
        QVERIFY(CryptReleaseContext(prov, 0));

        // "Other" is listed only under type 80, so it cannot become the type-75 default. Flags
        // naming neither user nor machine give NTE_BAD_FLAGS.
        QVERIFY(!CryptSetProviderExW(W(QStringLiteral("Other")), 75, nullptr, CRYPT_USER_DEFAULT));
        QVERIFY(!CryptSetProviderExW(W(QStringLiteral("First")), 75, nullptr, 0));
        QCOMPARE(GetLastError(), DWORD(NTE_BAD_FLAGS));
        QVERIFY(CryptSetProviderExW(nullptr, 75, nullptr, CRYPT_USER_DEFAULT | CRYPT_DELETE_DEFAULT));
        QCOMPARE(defaultProvider(75, CRYPT_USER_DEFAULT), QStringLiteral("Second"));

        // A user's choice that is no longer installed falls back to the machine's.
        QVERIFY(CryptSetProviderExW(W(QStringLiteral("First")), 75, nullptr, CRYPT_USER_DEFAULT));
        // The rewritten list drops "First", so the user's stored choice is ignored and the
        // machine's "Second" answers.
        setProvidersConf("75\tSecond\n");
        QCOMPARE(defaultProvider(75, CRYPT_USER_DEFAULT), QStringLiteral("Second"));
    }

    // One row per provider type, with the OID its exported key must carry. Only the type-81 row
    // uses the machine keyset, so both scopes are covered.
    void keyContainers_data()
    {
        QTest::addColumn<DWORD>("type");
        QTest::addColumn<QByteArray>("oid");
        QTest::addColumn<DWORD>("flags");
        QTest::newRow("2001") << DWORD(75) << QByteArray(szOID_CP_GOST_R3410EL) << DWORD(0);
        QTest::newRow("2012-256") << DWORD(80) << QByteArray(szOID_CP_GOST_R3410_12_256) << DWORD(0);
        QTest::newRow("2012-512 machine")
            << DWORD(81) << QByteArray(szOID_CP_GOST_R3410_12_512) << DWORD(CRYPT_MACHINE_KEYSET);
    }

    // Walks a container's whole life. It is first absent, then created empty; the key generated
    // there must survive release and reopen, and the container is listed only in its own scope.
    // Deleting removes the key file, and a second delete fails.
    void keyContainers()
    {
        QFETCH(DWORD, type);
        QFETCH(QByteArray, oid);
        QFETCH(DWORD, flags);
        // The type is part of the name, so the rows never share a container.
        const QString name = QStringLiteral("test-%1").arg(type);
        HCRYPTPROV prov = 0;
        QVERIFY(!CryptAcquireContextW(&prov, W(name), nullptr, type, flags | CRYPT_SILENT));
        QCOMPARE(GetLastError(), DWORD(NTE_BAD_KEYSET));
        QVERIFY(CryptAcquireContextW(&prov, W(name), nullptr, type, flags | CRYPT_NEWKEYSET));
        HCRYPTKEY key = 0;
        QVERIFY(!CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
        QCOMPARE(GetLastError(), DWORD(NTE_NO_KEY));
        QVERIFY(CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &key));
        // Destroying the handle leaves the key in the container, which exportedKey then reads.
        QVERIFY(CryptDestroyKey(key));
        QByteArray exportedOid;
        const QByteArray publicKey = exportedKey(prov, &exportedOid);
        QVERIFY(!publicKey.isEmpty());
        QCOMPARE(exportedOid, oid);
        DWORD size = 0;
        QVERIFY(CryptGetProvParam(prov, PP_CONTAINER, nullptr, &size, 0));
        // The size counts the name plus its terminator: "test-75" has 7 characters, so 8.
        QCOMPARE(size, DWORD(name.size() + 1));
        QVERIFY(CryptReleaseContext(prov, 0));

        // The key file: PKCS#8 that openssl reads, 0600 in a 0700 folder.
        const QString home = qEnvironmentVariable(flags ? "CAPI_MACHINE_HOME" : "CAPI_HOME");
        const QString file = home + QStringLiteral("/keys/") + name + QStringLiteral(".key");
        // 0x7777 keeps all of Qt's owner, user, group and other bits. Only owner and user read and
        // write may remain, so execute rights and group or other access fail the check. On the
        // folder, 0x0077 masks the group and other bits, which must all be clear.
        QCOMPARE(QFileInfo(file).permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(QFileInfo(home + QStringLiteral("/keys")).permissions() & 0x0077, QFile::Permissions());
        const ProcessResult pub = openssl({"pkey", "-in", file, "-pubout", "-outform", "DER"});
        QCOMPARE(pub.exitCode, 0);
        // The DER public key openssl derives from the key file ends with the key bits exported
        // through CAPI, so a suffix match works without parsing its header.
        QVERIFY(pub.out.endsWith(publicKey));

        // Opened again: the same key; a second NEWKEYSET fails; listed by PP_ENUMCONTAINERS of its scope.
        QVERIFY(CryptAcquireContextW(&prov, W(name), nullptr, type, flags));
        QVERIFY(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
        QVERIFY(CryptDestroyKey(key));
        QCOMPARE(exportedKey(prov, &exportedOid), publicKey);
        QVERIFY(containers(prov).contains(name));
        QVERIFY(CryptReleaseContext(prov, 0));
        QVERIFY(!CryptAcquireContextW(&prov, W(name), nullptr, type, flags | CRYPT_NEWKEYSET));
        QCOMPARE(GetLastError(), DWORD(NTE_EXISTS));
        // XOR with CRYPT_MACHINE_KEYSET switches to the other scope: 0 becomes machine and machine
        // becomes user. The container must be listed only in its own scope.
        QVERIFY(CryptAcquireContextW(&prov, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT | flags));
        QVERIFY(containers(prov).contains(name));
        QVERIFY(CryptReleaseContext(prov, 0));
        QVERIFY(
            CryptAcquireContextW(&prov, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT | (flags ^ CRYPT_MACHINE_KEYSET)));
        QVERIFY(!containers(prov).contains(name));
        QVERIFY(CryptReleaseContext(prov, 0));

        QVERIFY(CryptAcquireContextW(&prov, W(name), nullptr, type, flags | CRYPT_DELETEKEYSET));
        QVERIFY(!QFile::exists(file));
        QVERIFY(!CryptAcquireContextW(&prov, W(name), nullptr, type, flags | CRYPT_DELETEKEYSET));
        QCOMPARE(GetLastError(), DWORD(NTE_BAD_KEYSET));
    }

    // Container names with a parent step, a slash or a leading dot are refused with
    // NTE_BAD_KEYSET_PARAM. A verify context cannot create a keyset, and the flag value 0x4000 is
    // refused as well.
    void containerNamesStayInTheirFolder()
    {
        HCRYPTPROV prov = 0;
        for (const QString& name : {QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral(".hidden")}) {
            QVERIFY(!CryptAcquireContextW(&prov, W(name), nullptr, 80, CRYPT_NEWKEYSET));
            QCOMPARE(GetLastError(), DWORD(NTE_BAD_KEYSET_PARAM));
        }
        QVERIFY(!CryptAcquireContextW(&prov, nullptr, nullptr, 80, CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET));
        QCOMPARE(GetLastError(), DWORD(NTE_BAD_FLAGS));
        QVERIFY(!CryptAcquireContextW(&prov, nullptr, nullptr, 80, 0x4000));
        QCOMPARE(GetLastError(), DWORD(NTE_BAD_FLAGS));
    }

    // importPersonal puts the user certificate into MY with a key link. The acquired key must be
    // the key-exchange key, must be released by the caller (callerFree) and must have the
    // certificate's public key.
    void certificatePrivateKey()
    {
        // A key linked by capitool opens in this process and matches the certificate.
        QVERIFY(importPersonal(QStringLiteral("user")));
        PCCERT_CONTEXT cert = firstMyCert();
        QVERIFY(cert);
        HCRYPTPROV prov = 0;
        DWORD spec = 0;
        BOOL callerFree = FALSE;
        QVERIFY(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFree));
        QCOMPARE(spec, DWORD(AT_KEYEXCHANGE));
        QVERIFY(callerFree);
        DWORD size = 0;
        QVERIFY(CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, nullptr, &size));
        QByteArray buffer(static_cast<int>(size), '\0');
        auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
        QVERIFY(CryptExportPublicKeyInfo(prov, AT_KEYEXCHANGE, X509_ASN_ENCODING, info, &size));
        QVERIFY(CertComparePublicKeyInfo(X509_ASN_ENCODING, info, &cert->pCertInfo->SubjectPublicKeyInfo));
        QVERIFY(CryptReleaseContext(prov, 0));

        DWORD linkSize = 0;
        // The string pointers in CRYPT_KEY_PROV_INFO point inside link, so the container name is
        // copied into a QString at once.
        QVERIFY(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &linkSize));
        QByteArray link(static_cast<int>(linkSize), '\0');
        QVERIFY(CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, link.data(), &linkSize));
        const auto* keyInfo = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(link.constData());
        const QString container = QString::fromUtf16(reinterpret_cast<const ushort*>(keyInfo->pwszContainerName));
        const QString keyFile =
            qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/keys/") + container + QStringLiteral(".key");

        // The container holds another certificate's key: NTE_BAD_PUBLIC_KEY, so nothing is signed in this
        // certificate's name with a key that is not its own.
        const QByteArray ownKey = readFile(keyFile);
        QVERIFY(writeFile(keyFile, readFile(pki(QStringLiteral("user2.key")))));
        QVERIFY(!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFree));
        QCOMPARE(GetLastError(), DWORD(0x80090015));
        QVERIFY(writeFile(keyFile, ownKey));
        QVERIFY(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFree));
        QVERIFY(CryptReleaseContext(prov, 0));

        // The container is gone: NTE_BAD_KEYSET.
        QVERIFY(QFile::rename(keyFile, QDir::temp().filePath(QStringLiteral("moved.key"))));
        QVERIFY(!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFree));
        QCOMPARE(GetLastError(), DWORD(0x80090016));

        // No link at all: CRYPT_E_NO_KEY_PROPERTY.
        QVERIFY(CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
        QVERIFY(!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFree));
        QCOMPARE(GetLastError(), DWORD(0x8009200B));
        CertFreeCertificateContext(cert);
        PCCERT_CONTEXT reread = firstMyCert();
        QVERIFY(!CryptAcquireCertificatePrivateKey(reread, 0, nullptr, &prov, &spec, &callerFree));
        QCOMPARE(GetLastError(), DWORD(0x8009200B));
        CertFreeCertificateContext(reread);
    }
};

// QTEST_MAIN builds main(); the .moc include serves the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(TestProvider)
#include "tst_provider.moc"
