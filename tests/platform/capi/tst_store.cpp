// Certificate contexts, CERT_INFO, system/memory/file stores and their properties.
#include "testutil.h"
#include "wincrypt.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace testutil;

namespace {

// Valid only while the argument lives. Temporaries passed straight into a call last until that
// call returns.
LPCWSTR W(const QString& text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

QString capiHome()
{
    return qEnvironmentVariable("CAPI_HOME");
}

// Returns null if the bytes do not parse; the caller frees the context.
PCCERT_CONTEXT loadCert(const QString& name)
{
    const QByteArray der = readFile(pki(name));
    return CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                        static_cast<DWORD>(der.size()));
}

// Opens a system store by name, in the current user's scope unless told otherwise; the machine
// scope is a separate folder.
HCERTSTORE openUserStore(const QString& name, DWORD scope = CERT_SYSTEM_STORE_CURRENT_USER)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, scope, W(name));
}

QByteArray blob(const CRYPT_INTEGER_BLOB& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.pbData), static_cast<int>(b.cbData));
}

// Lists lower-case hex SHA-1 digests of the encoded certificates, in enumeration order, which the
// QStringList comparisons depend on. Passing the previous context back makes the enumeration free
// it, and the loop ends on null, so no context is left held.
QStringList thumbprints(HCERTSTORE store)
{
    QStringList list;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        list << QString::fromLatin1(
            QCryptographicHash::hash(
                QByteArray(reinterpret_cast<const char*>(cert->pbCertEncoded), static_cast<int>(cert->cbCertEncoded)),
                QCryptographicHash::Sha1)
                .toHex());
    }
    return list;
}

QString sha1Of(const QString& derFile)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(pki(derFile)), QCryptographicHash::Sha1).toHex());
}

// Seconds since the Unix epoch of a FILETIME.
qint64 unixSeconds(const FILETIME& ft)
{
    // FILETIME holds 100 ns ticks from 1601 split into two 32-bit halves, joined here into one
    // count.
    const qint64 ticks = static_cast<qint64>((static_cast<quint64>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    // Moves the origin to 1970: a FILETIME of exactly 116444736000000000 ticks gives diff 0, and
    // so 0 seconds.
    const qint64 diff = ticks - 116444736000000000LL;
    // Division truncates toward zero, so a negative remainder takes one more second off to floor
    // the result. diff = -5 gives 0 - 1 = -1, the second before the epoch, while diff = -10000000
    // divides exactly to -1 with no adjustment.
    return diff / 10000000LL - (diff % 10000000LL < 0 ? 1 : 0);
}

}  // namespace

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    // Reads a certificate with a high serial and checks the decoded CERT_INFO fields, its issuer
    // against the root, its NotAfter against openssl, and extension lookup. A version-1
    // certificate must decode with CERT_V1 and no extensions.
    void certInfoFromCertificate()
    {
        PCCERT_CONTEXT cert = loadCert(QStringLiteral("highserial.cer"));
        QVERIFY(cert);
        const CERT_INFO* info = cert->pCertInfo;
        QCOMPARE(info->dwVersion, DWORD(CERT_V3));
        QCOMPARE(blob(info->SerialNumber), QByteArray("\xA1\x80\x00", 3));
        QCOMPARE(QByteArray(info->SignatureAlgorithm.pszObjId), QByteArray(szOID_CP_GOST_R3411_12_256_R3410));
        QCOMPARE(QByteArray(info->SubjectPublicKeyInfo.Algorithm.pszObjId), QByteArray(szOID_CP_GOST_R3410_12_256));
        QVERIFY(info->SubjectPublicKeyInfo.PublicKey.cbData > 64);

        // Issuer is the root's subject byte for byte; NotAfter as openssl reads it.
        PCCERT_CONTEXT root = loadCert(QStringLiteral("root.cer"));
        QVERIFY(root);
        QCOMPARE(blob(info->Issuer), blob(root->pCertInfo->Subject));
        QVERIFY(CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Issuer, &root->pCertInfo->Subject));
        QVERIFY(!CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &root->pCertInfo->Subject));
        const ProcessResult end =
            openssl({"x509", "-in", pki("highserial.pem"), "-noout", "-enddate", "-dateopt", "iso_8601"});
        QCOMPARE(end.exitCode, 0);
        // openssl prints "notAfter=<date>". Taking what follows the first '=' and trimming it
        // leaves "yyyy-MM-dd hh:mm:ss" followed by 'Z'.
        const QString iso = QString::fromLatin1(end.out).section(QLatin1Char('='), 1).trimmed();
        const QDateTime notAfter = QDateTime::fromString(iso, QStringLiteral("yyyy-MM-dd hh:mm:ss'Z'"));
        QVERIFY2(notAfter.isValid(), qPrintable(iso));
        // QDateTime::fromString yields local time, so the date and time are rebuilt as UTC to
        // match the UTC FILETIME.
        QCOMPARE(unixSeconds(info->NotAfter), QDateTime(notAfter.date(), notAfter.time(), Qt::UTC).toSecsSinceEpoch());
        // With a null time, the current time is used; 0 means it lies within NotBefore..NotAfter.
        QCOMPARE(CertVerifyTimeValidity(nullptr, cert->pCertInfo), LONG(0));

        // Extensions: the root carries basic constraints, found by OID.
        QVERIFY(root->pCertInfo->cExtension > 0);
        PCERT_EXTENSION bc =
            CertFindExtension(szOID_BASIC_CONSTRAINTS2, root->pCertInfo->cExtension, root->pCertInfo->rgExtension);
        QVERIFY(bc);
        QVERIFY(bc->Value.cbData > 0);
        // An OID the certificate lacks gives null and sets CRYPT_E_NOT_FOUND.
        QVERIFY(!CertFindExtension("1.2.3.4", root->pCertInfo->cExtension, root->pCertInfo->rgExtension));
        QCOMPARE(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
        CertFreeCertificateContext(root);
        CertFreeCertificateContext(cert);

        // A version 1 certificate: no version field, no extensions.
        PCCERT_CONTEXT v1 = loadCert(QStringLiteral("qv1.cer"));
        QVERIFY(v1);
        QCOMPARE(v1->pCertInfo->dwVersion, DWORD(CERT_V1));
        QCOMPARE(v1->pCertInfo->cExtension, DWORD(0));
        CertFreeCertificateContext(v1);
    }

    // Empty and half-length input run out of data. Plain text, or one byte changed at offset 6
    // inside the structure, meets an unexpected tag.
    void badCertificateBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("code");
        const QByteArray der = readFile(pki(QStringLiteral("user.cer")));
        QTest::newRow("empty") << QByteArray() << quint32(CRYPT_E_ASN1_EOD);
        QTest::newRow("truncated") << der.left(der.size() / 2) << quint32(CRYPT_E_ASN1_EOD);
        QTest::newRow("garbage") << QByteArray("this is no certificate at all") << quint32(CRYPT_E_ASN1_BADTAG);
        QByteArray broken = der;
        broken[6] = '\x05';
        QTest::newRow("broken inside") << broken << quint32(CRYPT_E_ASN1_BADTAG);
    }

    void badCertificateBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, code);
        // Cleared so that the comparison proves this call set the code.
        SetLastError(0);
        PCCERT_CONTEXT cert = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.constData()), static_cast<DWORD>(bytes.size()));
        QVERIFY(!cert);
        QCOMPARE(GetLastError(), DWORD(code));

        // The same bytes as a file: the store does not open (an empty file is an empty store).
        const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("bad.cer"));
        QVERIFY(writeFile(path, bytes));
        HCERTSTORE file =
            CertOpenStore(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING, 0, CERT_STORE_OPEN_EXISTING_FLAG, W(path));
        if (bytes.isEmpty()) {
            QVERIFY(file);
            QVERIFY(!CertEnumCertificatesInStore(file, nullptr));
            CertCloseStore(file, 0);
        } else {
            QVERIFY(!file);
            QVERIFY(GetLastError() != 0);
        }
    }

    // Dropping the "-----" armour lines of the PEM leaves bare Base64. All three files must yield
    // the single certificate whose SHA-1 is that of the DER file. A missing file opened with
    // OPEN_EXISTING gives ERROR_FILE_NOT_FOUND.
    void fileStoreForms()
    {
        // PEM, DER and bare Base64 give the same certificate.
        const QByteArray pem = readFile(pki(QStringLiteral("user.pem")));
        QByteArray bare;
        for (const QByteArray& line : pem.split('\n')) {
            if (!line.startsWith("-----"))
                bare += line + "\n";
        }
        const QString barePath = QDir(QDir::tempPath()).filePath(QStringLiteral("bare.b64"));
        QVERIFY(writeFile(barePath, bare));
        for (const QString& path : {pki(QStringLiteral("user.pem")), pki(QStringLiteral("user.cer")), barePath}) {
            HCERTSTORE file =
                CertOpenStore(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING, 0, CERT_STORE_OPEN_EXISTING_FLAG, W(path));
            QVERIFY2(file, qPrintable(path));
            QCOMPARE(thumbprints(file), QStringList{sha1Of(QStringLiteral("user.cer"))});
            CertCloseStore(file, 0);
        }
        QVERIFY(!CertOpenStore(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING, 0, CERT_STORE_OPEN_EXISTING_FLAG,
                               W(pki(QStringLiteral("no-such-file.cer")))));
        QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    }

    // Store names ignore case. "ADDRESSBOOK" and "AddressBook" reach the same folder, which is
    // named in upper case on disk. The machine scope has its own, still empty, folder. Unknown
    // names, "MY2", a name with a path part and the empty name are all refused with
    // ERROR_FILE_NOT_FOUND.
    void storeNames()
    {
        HCERTSTORE upper = openUserStore(QStringLiteral("ADDRESSBOOK"));
        HCERTSTORE mixed = CertOpenSystemStoreW(0, W(QStringLiteral("AddressBook")));
        QVERIFY(upper && mixed);
        PCCERT_CONTEXT cert = loadCert(QStringLiteral("user2.cer"));
        QVERIFY(CertAddCertificateContextToStore(upper, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        QCOMPARE(thumbprints(mixed), QStringList{sha1Of(QStringLiteral("user2.cer"))});
        QVERIFY(QFile::exists(capiHome() + QStringLiteral("/stores/ADDRESSBOOK/") + sha1Of(QStringLiteral("user2.cer"))
                              + QStringLiteral(".cer")));

        // Another scope is another folder.
        HCERTSTORE machine = openUserStore(QStringLiteral("addressbook"), CERT_SYSTEM_STORE_LOCAL_MACHINE);
        QVERIFY(machine);
        QVERIFY(thumbprints(machine).isEmpty());

        for (const QString& name : {QStringLiteral("Foo"), QStringLiteral("MY2"), QStringLiteral("../MY"), QString()}) {
            SetLastError(0);
            QVERIFY2(!openUserStore(name), qPrintable(name));
            QCOMPARE(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
        }
        CertFreeCertificateContext(cert);
        CertCloseStore(machine, 0);
        CertCloseStore(mixed, 0);
        CertCloseStore(upper, 0);
    }

    // The handle is opened before capitool writes, yet the next enumeration shows the new
    // certificate. capitool accepts the store name in any case.
    void storePersistsAcrossProcesses()
    {
        // Opened before another process writes: enumeration reads the folder again.
        HCERTSTORE root = openUserStore(QStringLiteral("Root"));
        QVERIFY(root);
        QVERIFY(thumbprints(root).isEmpty());
        const ProcessResult added = capitool({"add", "--store", "ROOT", pki(QStringLiteral("root.pem"))});
        QCOMPARE(added.exitCode, 0);
        QCOMPARE(thumbprints(root), QStringList{sha1Of(QStringLiteral("root.cer"))});

        // What this process writes, another process lists.
        PCCERT_CONTEXT cert = loadCert(QStringLiteral("user512.cer"));
        QVERIFY(CertAddCertificateContextToStore(root, cert, CERT_STORE_ADD_NEW, nullptr));
        const ProcessResult list = capitool({"list", "--store", "root"});
        QCOMPARE(list.exitCode, 0);
        QVERIFY(list.out.contains(sha1Of(QStringLiteral("user512.cer")).toLatin1()));
        QVERIFY(list.out.contains(sha1Of(QStringLiteral("root.cer")).toLatin1()));

        // Delete: gone for every handle.
        PCCERT_CONTEXT found = nullptr;
        // The match is by encoded length, which relies on root.cer and user512.cer differing in
        // length. The delete frees the context passed to it, so a duplicate is passed and found
        // stays valid for the next enumeration step.
        while ((found = CertEnumCertificatesInStore(root, found)) != nullptr) {
            if (found->cbCertEncoded == cert->cbCertEncoded) {
                QVERIFY(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(found)));
            }
        }
        QCOMPARE(thumbprints(root), QStringList{sha1Of(QStringLiteral("root.cer"))});
        CertFreeCertificateContext(cert);
        CertCloseStore(root, 0);
    }

    // The two identical listings after the sleep give the process a chance to reuse its listing.
    // Each later step then changes the folder and requires the change to show: a capitool add, a
    // rename and a delete through a second handle, and a capitool remove. The expected lists also
    // fix the order root, user.
    void listingKeptUntilTheFolderChanges()
    {
        // The folder is left alone long enough for its times to tell any later change apart: from then on the
        // process keeps its listing, and every change, by another process or by this one, must still show.
        const QString root = sha1Of(QStringLiteral("root.cer"));
        const QString user = sha1Of(QStringLiteral("user512.cer"));
        QCOMPARE(capitool({"add", "--store", "ROOT", pki(QStringLiteral("root.pem"))}).exitCode, 0);
        QTest::qSleep(3000);
        HCERTSTORE store = openUserStore(QStringLiteral("Root"));
        QVERIFY(store);
        QCOMPARE(thumbprints(store), QStringList{root});
        QCOMPARE(thumbprints(store), QStringList{root});

        QCOMPARE(capitool({"add", "--store", "ROOT", pki(QStringLiteral("user512.cer"))}).exitCode, 0);
        QCOMPARE(thumbprints(store), (QStringList{root, user}));

        QTest::qSleep(3000);
        QCOMPARE(thumbprints(store), (QStringList{root, user}));
        // This process names one certificate and deletes the other through a second handle.
        HCERTSTORE other = openUserStore(QStringLiteral("ROOT"));
        QVERIFY(other);
        PCCERT_CONTEXT found = nullptr;
        while ((found = CertEnumCertificatesInStore(other, found)) != nullptr) {
            const QString sha1 = QString::fromLatin1(
                QCryptographicHash::hash(
                    QByteArray(reinterpret_cast<const char*>(found->pbCertEncoded), int(found->cbCertEncoded)),
                    QCryptographicHash::Sha1)
                    .toHex());
            if (sha1 == root) {
                const QString name = QStringLiteral("Корень");
                // The byte length counts the terminating zero: 6 characters plus one, times 2
                // bytes, is 14.
                CRYPT_DATA_BLOB text = {DWORD((name.size() + 1) * 2),
                                        reinterpret_cast<BYTE*>(const_cast<ushort*>(name.utf16()))};
                QVERIFY(CertSetCertificateContextProperty(found, CERT_FRIENDLY_NAME_PROP_ID, 0, &text));
            } else {
                QVERIFY(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(found)));
            }
        }
        QCOMPARE(thumbprints(store), QStringList{root});
        // The name was set through the other handle, so reading it here shows that properties are
        // shared through the folder.
        PCCERT_CONTEXT named = CertEnumCertificatesInStore(store, nullptr);
        QVERIFY(named);
        DWORD size = 0;
        QVERIFY(CertGetCertificateContextProperty(named, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
        QByteArray value(int(size), '\0');
        QVERIFY(CertGetCertificateContextProperty(named, CERT_FRIENDLY_NAME_PROP_ID, value.data(), &size));
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const ushort*>(value.constData())), QStringLiteral("Корень"));
        CertFreeCertificateContext(named);

        QTest::qSleep(3000);
        QCOMPARE(thumbprints(store), QStringList{root});
        QCOMPARE(capitool({"remove", "--store", "root", root}).exitCode, 0);
        QVERIFY(thumbprints(store).isEmpty());
        QVERIFY(thumbprints(other).isEmpty());
        CertCloseStore(other, 0);
        CertCloseStore(store, 0);
    }

    // Each of the four workers opens its own handle and lists until done is set. Any listing other
    // than {root} or {root, user} counts as odd. The main thread adds and deletes user512 50
    // times; the delete frees added, so it is not freed separately.
    void enumerationWhileAnotherThreadWrites()
    {
        // Worker threads list the store while this thread adds and deletes one certificate: each listing is a
        // whole state of the folder, and the last one is what the folder holds.
        const QString root = sha1Of(QStringLiteral("root.cer"));
        const QString user = sha1Of(QStringLiteral("user512.cer"));
        HCERTSTORE store = openUserStore(QStringLiteral("Root"));
        PCCERT_CONTEXT rootCert = loadCert(QStringLiteral("root.cer"));
        PCCERT_CONTEXT userCert = loadCert(QStringLiteral("user512.cer"));
        QVERIFY(CertAddCertificateContextToStore(store, rootCert, CERT_STORE_ADD_NEW, nullptr));
        // Both are atomic: done is written by this thread and read by the workers, and odd is
        // incremented by four threads at once.
        std::atomic<bool> done{false};
        std::atomic<int> odd{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t) {
            workers.emplace_back([&]() {
                HCERTSTORE own = openUserStore(QStringLiteral("ROOT"));
                while (!done) {
                    const QStringList seen = thumbprints(own);
                    if (seen != QStringList{root} && seen != (QStringList{root, user}))
                        ++odd;
                }
                CertCloseStore(own, 0);
            });
        }
        for (int i = 0; i < 50; ++i) {
            PCCERT_CONTEXT added = nullptr;
            QVERIFY(CertAddCertificateContextToStore(store, userCert, CERT_STORE_ADD_NEW, &added));
            QVERIFY(CertDeleteCertificateFromStore(added));
        }
        done = true;
        for (std::thread& worker : workers)
            worker.join();
        QCOMPARE(odd.load(), 0);
        QCOMPARE(thumbprints(store), QStringList{root});
        CertFreeCertificateContext(rootCert);
        CertFreeCertificateContext(userCert);
        CertCloseStore(store, 0);
    }

    // Runs the same steps on a memory store and on the user's "trust" store. The properties set
    // before the add reach the store's context, and a USE_EXISTING add returns that context with
    // its link and name. A REPLACE_EXISTING add with a property-less context drops them.
    void dispositionsAndProperties()
    {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        HCERTSTORE trust = openUserStore(QStringLiteral("trust"));
        QVERIFY(store && trust);
        for (HCERTSTORE target : {store, trust}) {
            PCCERT_CONTEXT cert = loadCert(QStringLiteral("user.cer"));
            const QString friendly = QStringLiteral("Ключ Иванова");
            // The byte length includes the terminator: 12 characters plus one, times 2 bytes, is
            // 26.
            CRYPT_DATA_BLOB name{static_cast<DWORD>((friendly.size() + 1) * 2),
                                 reinterpret_cast<BYTE*>(const_cast<ushort*>(friendly.utf16()))};
            QVERIFY(CertSetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, 0, &name));
            PCCERT_CONTEXT added = nullptr;
            QVERIFY(CertAddCertificateContextToStore(target, cert, CERT_STORE_ADD_NEW, &added));
            QVERIFY(added && added->hCertStore == target);
            // The same certificate added again with ADD_NEW is refused with CRYPT_E_EXISTS.
            QVERIFY(!CertAddCertificateContextToStore(target, cert, CERT_STORE_ADD_NEW, nullptr));
            QCOMPARE(GetLastError(), DWORD(CRYPT_E_EXISTS));

            // Key link set on the store's context; USE_EXISTING keeps it, REPLACE_EXISTING drops it.
            const QString container = QStringLiteral("контейнер-1");
            const QString provider = QStringLiteral("GOST R 34.10-2012 Software Provider");
            CRYPT_KEY_PROV_INFO link{};
            link.pwszContainerName = const_cast<LPWSTR>(W(container));
            link.pwszProvName = const_cast<LPWSTR>(W(provider));
            link.dwProvType = PROV_GOST_2012_256;
            link.dwFlags = CRYPT_MACHINE_KEYSET;
            link.dwKeySpec = AT_KEYEXCHANGE;
            QVERIFY(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &link));
            PCCERT_CONTEXT fresh = loadCert(QStringLiteral("user.cer"));
            PCCERT_CONTEXT existing = nullptr;
            QVERIFY(CertAddCertificateContextToStore(target, fresh, CERT_STORE_ADD_USE_EXISTING, &existing));

            // Sizing protocol and the flat layout.
            DWORD size = 0;
            QVERIFY(CertGetCertificateContextProperty(existing, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
            // The property comes back as one block, the struct followed by the strings it points
            // to, so it is larger than the struct alone.
            QVERIFY(size > sizeof(CRYPT_KEY_PROV_INFO));
            QByteArray buffer(static_cast<int>(size), '\0');
            DWORD shortSize = size - 1;
            QVERIFY(
                !CertGetCertificateContextProperty(existing, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &shortSize));
            QCOMPARE(GetLastError(), DWORD(ERROR_MORE_DATA));
            QCOMPARE(shortSize, size);
            QVERIFY(CertGetCertificateContextProperty(existing, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
            const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.constData());
            QCOMPARE(QString::fromUtf16(reinterpret_cast<const ushort*>(info->pwszContainerName)), container);
            QCOMPARE(QString::fromUtf16(reinterpret_cast<const ushort*>(info->pwszProvName)), provider);
            QCOMPARE(info->dwProvType, DWORD(PROV_GOST_2012_256));
            QCOMPARE(info->dwFlags, DWORD(CRYPT_MACHINE_KEYSET));
            QCOMPARE(info->dwKeySpec, DWORD(AT_KEYEXCHANGE));
            // The provider-name pointer lies below the end of the returned block, as the strings
            // of a block-copied struct must.
            QVERIFY(reinterpret_cast<const char*>(info->pwszProvName) < buffer.constData() + buffer.size());

            size = 0;
            QVERIFY(CertGetCertificateContextProperty(existing, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
            QByteArray nameBytes(static_cast<int>(size), '\0');
            QVERIFY(CertGetCertificateContextProperty(existing, CERT_FRIENDLY_NAME_PROP_ID, nameBytes.data(), &size));
            QCOMPARE(QString::fromUtf16(reinterpret_cast<const ushort*>(nameBytes.constData())), friendly);

            BYTE hash[20];
            size = sizeof hash;
            // The hash property is the 20-byte SHA-1, the same digest as the file's thumbprint.
            QVERIFY(CertGetCertificateContextProperty(existing, CERT_HASH_PROP_ID, hash, &size));
            QCOMPARE(QString::fromLatin1(QByteArray(reinterpret_cast<char*>(hash), 20).toHex()),
                     sha1Of(QStringLiteral("user.cer")));

            QVERIFY(CertAddCertificateContextToStore(target, fresh, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
            // With only this certificate in the store, the first context enumerated is the
            // replacement.
            PCCERT_CONTEXT replaced = CertEnumCertificatesInStore(target, nullptr);
            QVERIFY(replaced);
            size = 0;
            QVERIFY(!CertGetCertificateContextProperty(replaced, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
            QCOMPARE(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
            CertFreeCertificateContext(replaced);
            CertFreeCertificateContext(existing);
            CertFreeCertificateContext(fresh);
            CertFreeCertificateContext(added);
            CertFreeCertificateContext(cert);
        }
        CertCloseStore(trust, 0);
        CertCloseStore(store, 0);
    }

    // A key link whose container name holds a backslash, a newline and '=' and which has no
    // provider name is saved. It is then read back through a new handle opened with a different
    // name case. The name must round-trip unchanged, and the missing provider must read back as no
    // text. Removing the property must show in a fresh enumeration.
    void propertiesPersist()
    {
        HCERTSTORE store = openUserStore(QStringLiteral("TrustedPeople"));
        PCCERT_CONTEXT cert = loadCert(QStringLiteral("user2001.cer"));
        PCCERT_CONTEXT added = nullptr;
        QVERIFY(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_ALWAYS, &added));
        CRYPT_KEY_PROV_INFO link{};
        const QString container = QStringLiteral("c\\with\nnewline=");
        link.pwszContainerName = const_cast<LPWSTR>(W(container));
        link.dwProvType = PROV_GOST_2001_DH;
        link.dwKeySpec = AT_SIGNATURE;
        QVERIFY(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &link));
        CertFreeCertificateContext(added);
        CertCloseStore(store, 0);

        HCERTSTORE again = openUserStore(QStringLiteral("TRUSTEDPEOPLE"));
        PCCERT_CONTEXT read = CertEnumCertificatesInStore(again, nullptr);
        QVERIFY(read);
        DWORD size = 0;
        QVERIFY(CertGetCertificateContextProperty(read, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
        QByteArray buffer(static_cast<int>(size), '\0');
        QVERIFY(CertGetCertificateContextProperty(read, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size));
        const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.constData());
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const ushort*>(info->pwszContainerName)), container);
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const ushort*>(info->pwszProvName)), QString());
        QCOMPARE(info->dwKeySpec, DWORD(AT_SIGNATURE));

        // Removing the property removes it from the file too.
        QVERIFY(CertSetCertificateContextProperty(read, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
        PCCERT_CONTEXT reread = CertEnumCertificatesInStore(again, nullptr);
        QVERIFY(!CertGetCertificateContextProperty(reread, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
        CertFreeCertificateContext(reread);
        CertFreeCertificateContext(read);
        CertFreeCertificateContext(cert);
        CertCloseStore(again, 0);
    }

    // Adding copies the certificate into the store, so the loaded context can be freed at once.
    // Duplicating returns the same pointer with one more reference, and that reference keeps the
    // context readable after the store closes. Freeing null succeeds.
    void contextsOutliveTheirStore()
    {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        PCCERT_CONTEXT cert = loadCert(QStringLiteral("user.cer"));
        QVERIFY(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, nullptr));
        CertFreeCertificateContext(cert);
        PCCERT_CONTEXT inStore = CertEnumCertificatesInStore(store, nullptr);
        QVERIFY(inStore);
        PCCERT_CONTEXT copy = CertDuplicateCertificateContext(inStore);
        QCOMPARE(copy, inStore);
        QVERIFY(CertCloseStore(store, 0));
        QVERIFY(CertFreeCertificateContext(inStore));
        QCOMPARE(blob(copy->pCertInfo->SerialNumber), QByteArray("\x02\x20", 2));
        DWORD size = 0;
        QVERIFY(CertGetCertificateContextProperty(copy, CERT_HASH_PROP_ID, nullptr, &size));
        QCOMPARE(size, DWORD(20));
        QVERIFY(CertFreeCertificateContext(copy));
        QVERIFY(CertFreeCertificateContext(nullptr));
    }

    // The lookup uses the issuer and serial number from the CERT_INFO passed in. Each readFile
    // temporary lives until the add call returns, so its data pointer stays valid while being
    // read.
    void subjectByIssuerAndSerial()
    {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        for (const QString& name : {QStringLiteral("user.cer"), QStringLiteral("highserial.cer")})
            QVERIFY(CertAddEncodedCertificateToStore(
                store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(readFile(pki(name)).constData()),
                static_cast<DWORD>(readFile(pki(name)).size()), CERT_STORE_ADD_NEW, nullptr));
        PCCERT_CONTEXT wanted = loadCert(QStringLiteral("highserial.cer"));
        PCCERT_CONTEXT found = CertGetSubjectCertificateFromStore(store, X509_ASN_ENCODING, wanted->pCertInfo);
        QVERIFY(found);
        QCOMPARE(found->cbCertEncoded, wanted->cbCertEncoded);
        PCCERT_CONTEXT other = loadCert(QStringLiteral("user2.cer"));
        QVERIFY(!CertGetSubjectCertificateFromStore(store, X509_ASN_ENCODING, other->pCertInfo));
        QCOMPARE(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
        CertFreeCertificateContext(other);
        CertFreeCertificateContext(found);
        CertFreeCertificateContext(wanted);
        CertCloseStore(store, 0);
    }

    // A closed handle is refused with ERROR_INVALID_HANDLE, and closing it again fails.
    void staleHandles()
    {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        QVERIFY(CertCloseStore(store, 0));
        QVERIFY(!CertEnumCertificatesInStore(store, nullptr));
        QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        QVERIFY(!CertCloseStore(store, 0));
    }

    // dayOfWeek is the SYSTEMTIME number with Sunday as 0: 1601-01-01 is a Monday (1), 1970-01-01
    // a Thursday (4), 2024-02-29 a Thursday (4), 2100-12-31 a Friday (5).
    void fileTimes_data()
    {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("dayOfWeek");
        QTest::newRow("first day") << 1601 << 1 << 1 << 0 << 1;
        QTest::newRow("unix epoch") << 1970 << 1 << 1 << 12 << 4;
        QTest::newRow("leap day") << 2024 << 2 << 29 << 23 << 4;
        QTest::newRow("far") << 2100 << 12 << 31 << 5 << 5;
    }

    void fileTimes()
    {
        QFETCH(int, year);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(int, hour);
        QFETCH(int, dayOfWeek);
        // Fields are year, month, day of week, day, hour, minute, second and milliseconds. The day
        // of week is given as 0 and is worked out on the way back.
        SYSTEMTIME st{WORD(year), WORD(month), 0, WORD(day), WORD(hour), 59, 58, 999};
        FILETIME ft;
        QVERIFY(SystemTimeToFileTime(&st, &ft));
        SYSTEMTIME back{};
        QVERIFY(FileTimeToSystemTime(&ft, &back));
        QCOMPARE(int(back.wYear), year);
        QCOMPARE(int(back.wMonth), month);
        QCOMPARE(int(back.wDay), day);
        QCOMPARE(int(back.wHour), hour);
        QCOMPARE(int(back.wMinute), 59);
        QCOMPARE(int(back.wSecond), 58);
        QCOMPARE(int(back.wMilliseconds), 999);
        QCOMPARE(int(back.wDayOfWeek), dayOfWeek);
        const QDateTime expected(QDate(year, month, day), QTime(hour, 59, 58), Qt::UTC);
        // unixSeconds drops the 999 ms by flooring. For the 1601 row diff is negative, so plain
        // truncation would round up a second and the comparison relies on the floor.
        QCOMPARE(unixSeconds(ft), expected.toSecsSinceEpoch());
    }

    void invalidSystemTimes()
    {
        // Each entry is invalid in one field: 29 February in the non-leap year 2023, month 13, a
        // year before 1601, and hour 24.
        const SYSTEMTIME bad[] = {{2023, 2, 0, 29, 0, 0, 0, 0},
                                  {2024, 13, 0, 1, 0, 0, 0, 0},
                                  {1600, 12, 0, 31, 0, 0, 0, 0},
                                  {2024, 1, 0, 1, 24, 0, 0, 0}};
        for (const SYSTEMTIME& st : bad) {
            FILETIME ft;
            SetLastError(0);
            QVERIFY(!SystemTimeToFileTime(&st, &ft));
            QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        }
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // The system clock read as a FILETIME must agree with Qt's clock to within 5 seconds.
        QVERIFY(qAbs(unixSeconds(now) - QDateTime::currentSecsSinceEpoch()) < 5);
    }
};

// QTEST_MAIN builds main(); the .moc include serves the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(TestStore)
#include "tst_store.moc"
