// Recipient certificate registry: adding, mapping across processes, replacing, removing, exporting and naming.
#include "testutil.h"

#include "cryptpluginimpl.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <iostream>

namespace {

// Both encoding types are combined, as CryptoAPI calls accept; used here to make a context from
// the raw DER bytes.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Copies the encoded bytes so the result stays valid after the context is freed or advanced by an
// enumeration.
QByteArray derOf(PCCERT_CONTEXT c)
{
    return QByteArray(reinterpret_cast<const char*>(c->pbCertEncoded), int(c->cbCertEncoded));
}

// Returns the DER of every certificate in the AddressBook system store, or an empty list if the
// store cannot be opened. Tests compare this with certificate files to see exactly what the engine
// wrote.
QList<QByteArray> addressBook()
{
    QList<QByteArray> certs;
    HCERTSTORE store = CertOpenSystemStoreW(0, u"AddressBook");
    if (!store)
        return certs;
    PCCERT_CONTEXT c = nullptr;
    // CertEnumCertificatesInStore frees the context it is given and returns the next one, so the
    // loop holds one context at a time and ends on null with nothing left to free.
    while ((c = CertEnumCertificatesInStore(store, c)))
        certs << derOf(c);
    CertCloseStore(store, 0);
    return certs;
}

// Only id, type and receiver id are set. Issuer and serial stay empty until the engine fills them
// from a certificate or they are copied in by hand to map an existing store entry.
ReceiverCertificate record(int id, int type = 8, const QString& receiverId = QStringLiteral("Нимбо.Подпись"))
{
    ReceiverCertificate r;
    r.id = id;
    r.type = type;
    r.receiverId = receiverId;
    return r;
}

// Child mode: maps a record by issuer and serial number in a process of its own and prints what it finds.
int childMain(const QStringList& args)
{
    CryptPluginImpl engine;
    engine.init();
    ReceiverCertificate r = record(7);
    r.issuer = QByteArray::fromHex(args.value(0).toLatin1());
    r.serialNumber = QByteArray::fromHex(args.value(1).toLatin1());
    // Maps the record by the hex issuer and serial from the command line, with no file, as a later
    // run of the program would.
    engine.addTheirCert(&r);
    // A writable array, because getTheirCertName takes a non-const char pointer to the attribute
    // OID.
    char cn[] = "2.5.4.3";
    const QString name = engine.getTheirCertName(&r, CERT_NAME_ATTR_TYPE, 0, cn);
    const QString temp = engine.saveTheirCertToTemp(7);
    // Prints two lines, the name and then "file", "empty" or "no file" for the exported copy. The
    // parent compares this text exactly, so an unmapped record prints an empty first line.
    std::cout << name.toStdString() << "\n"
              << (temp.isEmpty()           ? "no file"
                  : QFile(temp).size() > 0 ? "file"
                                           : "empty")
              << "\n";
    QFile::remove(temp);
    return 0;
}

}  // namespace

class TestReceivers : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void inputFormsGiveTheSameCertificate_data();
    void inputFormsGiveTheSameCertificate();
    void mappedInTheNextProcess_data();
    void mappedInTheNextProcess();
    void sameFileTwice();
    void removeLeavesAddressBook();
    void replaceReadsTheNewFileFirst();
    void exportPemAndBase64();
    void namesAndMissingCertificates();
    void badInput();
    void failedAddressBookWriteIsReported();

private:
    QString base64File(const QString& name);

    QTemporaryDir m_dir;
};

void TestReceivers::init()
{
    QVERIFY(m_dir.isValid());
    HCERTSTORE store = CertOpenSystemStoreW(0, u"AddressBook");
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)))
        CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c));
    CertCloseStore(store, 0);
    QVERIFY(addressBook().isEmpty());
}

// Writes the DER of a test certificate as a single line of Base64 into this test's temporary
// folder and returns that file's path.
QString TestReceivers::base64File(const QString& name)
{
    QByteArray der = testutil::readFile(testutil::pki(name + ".cer"));
    QString path = m_dir.filePath(name + ".b64");
    testutil::writeFile(path, der.toBase64());
    return path;
}

void TestReceivers::inputFormsGiveTheSameCertificate_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("pem") << testutil::pki("user.pem");
    QTest::newRow("der") << testutil::pki("user.cer");
    // A marker rather than a path: the Base64 file is made inside the test, where the temporary
    // folder is known.
    QTest::newRow("base64") << QString("base64");
}

void TestReceivers::inputFormsGiveTheSameCertificate()
{
    QFETCH(QString, file);
    if (file == "base64")
        file = base64File("user");
    CryptPluginImpl engine;
    QVERIFY(engine.init());
    ReceiverCertificate r = record(1);
    r.name = "keep";
    // The engine fills issuer, serial, organisation and date from the certificate but must keep
    // the name and id the caller set.
    QVERIFY(engine.addTheirCertFromFile(file, &r));
    const QByteArray der = testutil::readFile(testutil::pki("user.cer"));
    QCOMPARE(addressBook(), QList<QByteArray>{der});
    PCCERT_CONTEXT c =
        CertCreateCertificateContext(kEnc, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
    QCOMPARE(r.issuer,
             QByteArray(reinterpret_cast<char*>(c->pCertInfo->Issuer.pbData), int(c->pCertInfo->Issuer.cbData)));
    QCOMPARE(r.serialNumber, QByteArray::fromHex("0220"));
    QCOMPARE(r.org, QString("Иванов Иван Иванович"));
    QCOMPARE(r.date, engine.getCertEndDate(c));
    // The end date must also equal today's UTC date plus 730 days, so this holds only for a
    // certificate whose validity ends that many days after the day the test runs.
    QCOMPARE(r.date, QDateTime::currentDateTimeUtc().date().addDays(730));
    QCOMPARE(r.name, QString("keep"));
    QCOMPARE(r.id, 1);
    CertFreeCertificateContext(c);
}

void TestReceivers::mappedInTheNextProcess_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cn");
    QTest::addColumn<QByteArray>("serial");
    QTest::newRow("user") << "user"
                          << "Иванов Иван Иванович" << QByteArray::fromHex("0220");
    QTest::newRow("high-bit serial") << "highserial"
                                     << "High Serial" << QByteArray::fromHex("a18000");
}

void TestReceivers::mappedInTheNextProcess()
{
    QFETCH(QString, name);
    QFETCH(QString, cn);
    QFETCH(QByteArray, serial);
    // The record outlives the engine, whose scope closes before the child runs, so only the
    // AddressBook store carries the certificate across processes.
    ReceiverCertificate r = record(7);
    {
        CryptPluginImpl engine;
        QVERIFY(engine.init());
        QVERIFY(engine.addTheirCertFromFile(testutil::pki(name + ".pem"), &r));
        QCOMPARE(r.serialNumber, serial);
    }
    const QString self = QCoreApplication::applicationFilePath();
    // The test binary reruns itself in child mode, see main, with the issuer and serial in hex.
    testutil::ProcessResult p = testutil::run(
        self, {"--map-child", QString::fromLatin1(r.issuer.toHex()), QString::fromLatin1(serial.toHex())});
    QCOMPARE(p.exitCode, 0);
    QCOMPARE(QString::fromUtf8(p.out), cn + "\nfile\n");
    // The same integer without its sign byte names the same certificate.
    if (serial.endsWith('\0')) {
        p = testutil::run(self, {"--map-child", QString::fromLatin1(r.issuer.toHex()),
                                 QString::fromLatin1(serial.left(serial.size() - 1).toHex())});
        QCOMPARE(QString::fromUtf8(p.out), cn + "\nfile\n");
    }
    // Another serial maps nothing.
    p = testutil::run(self, {"--map-child", QString::fromLatin1(r.issuer.toHex()), "0999"});
    // An unknown serial yields an empty name line and no exported file.
    QCOMPARE(QString::fromUtf8(p.out), QString("\nno file\n"));
}

void TestReceivers::sameFileTwice()
{
    CryptPluginImpl engine;
    QVERIFY(engine.init());
    ReceiverCertificate a = record(1), b = record(2);
    QVERIFY(engine.addTheirCertFromFile(testutil::pki("user.pem"), &a));
    QVERIFY(engine.addTheirCertFromFile(testutil::pki("user.pem"), &a));
    QVERIFY(engine.addTheirCertFromFile(testutil::pki("user.pem"), &b));
    // Adding the same file again, to the same or another record, leaves one copy in the store.
    QCOMPARE(addressBook().size(), 1);
    // Each record has its own context: both export, both save a copy.
    const QString pa = engine.saveTheirCertToTemp(1);
    const QString pb = engine.saveTheirCertToTemp(2);
    QVERIFY(!pa.isEmpty() && !pb.isEmpty() && pa != pb);
    QCOMPARE(testutil::readFile(pa), testutil::readFile(testutil::pki("user.cer")));
    QFile::remove(pa);
    QFile::remove(pb);
}

void TestReceivers::removeLeavesAddressBook()
{
    CryptPluginImpl engine;
    QVERIFY(engine.init());
    ReceiverCertificate added = record(1);
    QVERIFY(engine.addTheirCertFromFile(testutil::pki("user.pem"), &added));
    // A record added in this session: its certificate leaves AddressBook.
    QVERIFY(engine.removeTheirCert(&added));
    QVERIFY(addressBook().isEmpty());
    QVERIFY(!engine.removeTheirCert(&added));
    QVERIFY(engine.saveTheirCertToTemp(1).isEmpty());

    // A record mapped at start-up from the store.
    ReceiverCertificate stored = record(2);
    QVERIFY(engine.addTheirCertFromFile(testutil::pki("user2.pem"), &stored));
    // A second engine maps record 2 from the store by issuer and serial alone and can still remove
    // it. A record that was never mapped cannot be removed.
    CryptPluginImpl next;
    QVERIFY(next.init());
    ReceiverCertificate again = record(2);
    again.issuer = stored.issuer;
    again.serialNumber = stored.serialNumber;
    next.addTheirCert(&again);
    QVERIFY(next.removeTheirCert(&again));
    QVERIFY(addressBook().isEmpty());
    ReceiverCertificate never = record(3);
    QVERIFY(!next.removeTheirCert(&never));
}

void TestReceivers::replaceReadsTheNewFileFirst()
{
    CryptPluginImpl engine;
    QVERIFY(engine.init());
    ReceiverCertificate r = record(4);
    // Replacing needs an already mapped record, so this call fails before any certificate is
    // added.
    QVERIFY(!engine.replaceTheirCert(testutil::pki("user2.pem"), &r));  // not mapped
    QVERIFY(engine.addTheirCertFromFile(testutil::pki("user.pem"), &r));
    const QByteArray oldSerial = r.serialNumber;
    const QString oldOrg = r.org;

    // A file that cannot be opened, or holds no certificate, loses nothing.
    QVERIFY(!engine.replaceTheirCert(m_dir.filePath("missing.pem"), &r));
    const QString junk = m_dir.filePath("junk.pem");
    testutil::writeFile(junk, "not a certificate");
    QVERIFY(!engine.replaceTheirCert(junk, &r));
    // Nor does one of several certificates, of which none is known to be the recipient's.
    const QString bundle = m_dir.filePath("bundle.pem");
    testutil::writeFile(bundle,
                        testutil::readFile(testutil::pki("user2.pem")) + testutil::readFile(testutil::pki("root.pem")));
    QVERIFY(!engine.replaceTheirCert(bundle, &r));
    ReceiverCertificate fromBundle = record(6);
    QVERIFY(!engine.addTheirCertFromFile(bundle, &fromBundle));
    QCOMPARE(addressBook(), QList<QByteArray>{testutil::readFile(testutil::pki("user.cer"))});
    QCOMPARE(r.serialNumber, oldSerial);
    QVERIFY(!engine.saveTheirCertToTemp(4).isEmpty());

    // A successful replace leaves only the new certificate in the store and takes its serial,
    // while the organisation and date keep the values from the first add.
    QVERIFY(engine.replaceTheirCert(testutil::pki("user2.cer"), &r));
    QCOMPARE(addressBook(), QList<QByteArray>{testutil::readFile(testutil::pki("user2.cer"))});
    QCOMPARE(r.serialNumber, QByteArray::fromHex("0320"));
    QCOMPARE(r.org, oldOrg);  // date and org stay as they were
    char cn[] = "2.5.4.3";
    QCOMPARE(engine.getTheirCertName(&r, CERT_NAME_ATTR_TYPE, 0, cn), QString("Петров Пётр Петрович"));
}

void TestReceivers::exportPemAndBase64()
{
    CryptPluginImpl engine;
    QVERIFY(engine.init());
    ReceiverCertificate r = record(5, 9, "УФССП");
    QVERIFY(engine.addTheirCertFromFile(testutil::pki("user.cer"), &r));
    const QByteArray der = testutil::readFile(testutil::pki("user.cer"));

    const QByteArray pem = engine.getTheirCertPem(9, "УФССП");
    QVERIFY(pem.startsWith("-----BEGIN CERTIFICATE-----\r\n"));
    QVERIFY(pem.endsWith("-----END CERTIFICATE-----\r\n"));
    QVERIFY(!pem.contains('\0'));
    const QByteArray b64 = engine.getTheirCertBase64(9, "УФССП");
    const QList<QByteArray> lines = b64.split('\n');
    QCOMPARE(lines.last(), QByteArray());
    for (int i = 0; i + 1 < lines.size(); ++i) {
        QVERIFY(lines[i].endsWith('\r'));
        // Each full line is 64 Base64 characters plus '\r', so 65 bytes. Only the last text line
        // may be shorter, and the split leaves an empty piece after the final '\n'.
        QVERIFY(lines[i].size() == 65 || i + 2 == lines.size());
    }
    QCOMPARE(QByteArray::fromBase64(b64), der);
    // The PEM body uses the same line layout as the Base64 export, so the Base64 export appears in
    // the PEM verbatim.
    QVERIFY(pem.contains(b64));
    // openssl reads the PEM text.
    const QString pemFile = m_dir.filePath("out.pem");
    testutil::writeFile(pemFile, pem);
    auto x = testutil::openssl({"x509", "-in", pemFile, "-outform", "DER"});
    QCOMPARE(x.out, der);

    // Lookups need both the type and the receiver id to match. Type 8 or another id finds nothing.
    QVERIFY(engine.getTheirCertPem(8, "УФССП").isEmpty());
    QVERIFY(engine.getTheirCertBase64(9, "Other").isEmpty());
}

void TestReceivers::namesAndMissingCertificates()
{
    ReceiverCertificate r = record(6);
    {
        CryptPluginImpl engine;
        QVERIFY(engine.init());
        QVERIFY(engine.addTheirCertFromFile(testutil::pki("user.pem"), &r));
        char org[] = "2.5.4.10", ogrn[] = "1.2.643.100.1";
        QCOMPARE(engine.getTheirCertName(&r, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, org), QString("ООО Тест УЦ"));
        // An attribute the issuer does not carry is an empty text, not a failure.
        QCOMPARE(engine.getTheirCertName(&r, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, ogrn), QString());
    }
    // Removed outside the program: not mapped at the next start.
    HCERTSTORE store = CertOpenSystemStoreW(0, u"AddressBook");
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
    QVERIFY(c);
    QVERIFY(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c)));
    CertFreeCertificateContext(c);
    CertCloseStore(store, 0);
    CryptPluginImpl engine;
    QVERIFY(engine.init());
    // The certificate was deleted outside the engine, so this mapping finds nothing. Export, name
    // lookup and removal then all fail.
    engine.addTheirCert(&r);
    QVERIFY(engine.saveTheirCertToTemp(6).isEmpty());
    char cn[] = "2.5.4.3";
    QVERIFY(engine.getTheirCertName(&r, CERT_NAME_ATTR_TYPE, 0, cn).isEmpty());
    QVERIFY(!engine.removeTheirCert(&r));
}

void TestReceivers::badInput()
{
    CryptPluginImpl engine;
    QVERIFY(engine.init());
    ReceiverCertificate r = record(9);
    const QByteArray der = testutil::readFile(testutil::pki("user.cer"));
    // Half a DER, cut Base64 with stray characters, empty data and a missing file all fail without
    // filling issuer or serial and without writing to the store.
    QVERIFY(!engine.addTheirCertFromData(der.left(der.size() / 2), &r));
    QVERIFY(!engine.addTheirCertFromData(der.toBase64().left(100) + "!!", &r));
    QVERIFY(!engine.addTheirCertFromData(QByteArray(), &r));
    QVERIFY(!engine.addTheirCertFromFile(m_dir.filePath("none.cer"), &r));
    QVERIFY(r.issuer.isEmpty() && r.serialNumber.isEmpty());
    QVERIFY(addressBook().isEmpty());
    QVERIFY(engine.saveTheirCertToTemp(9).isEmpty());

    // The full Base64 data succeeds, but organisation stays empty, which marks it apart from the
    // file form.
    QVERIFY(engine.addTheirCertFromData(der.toBase64(), &r));
    QCOMPARE(r.serialNumber, QByteArray::fromHex("0220"));
    QVERIFY(r.org.isEmpty());  // only the file form names the organisation
}

void TestReceivers::failedAddressBookWriteIsReported()
{
    // A file where the store's folder should be makes every write into AddressBook fail.
    const QString folder = qEnvironmentVariable("CAPI_HOME") + "/stores/ADDRESSBOOK";
    QDir(folder).removeRecursively();
    QDir().mkpath(qEnvironmentVariable("CAPI_HOME") + "/stores");
    QVERIFY(testutil::writeFile(folder, "blocked"));
    {
        CryptPluginImpl engine;
        QVERIFY(engine.init());
        ReceiverCertificate r = record(10);
        QVERIFY(!engine.addTheirCertFromFile(testutil::pki("user.pem"), &r));
        QVERIFY(engine.saveTheirCertToTemp(10).isEmpty());
    }
    QVERIFY(QFile::remove(folder));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The same binary serves as the child of mappedInTheNextProcess when its first argument is
    // "--map-child". Otherwise it runs the test slots.
    if (args.value(1) == "--map-child")
        return childMain(args.mid(2));
    TestReceivers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_receivers.moc"
