// The signed data that CryptPlugin::verify hands back for attached signatures in DER and in BER, the report's
// hash line against openssl dgst, the signing time read from the signer attributes, detached data read from a
// device in blocks, and attached signatures read from a device against data read from another.
#include "cryptpluginimpl.h"
#include "messagefeed.h"
#include "tst_chain_support.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace testutil;

namespace {

// A device that gives the first bytes of its data and then fails, as a disk that goes away would.
class FailingDevice : public QIODevice
{
public:
    // Opens itself read-only at construction, since QIODevice refuses reads on a device that is
    // not open and the tests pass it straight to the engine.
    explicit FailingDevice(const QByteArray& head) : m_head(head) { open(QIODevice::ReadOnly); }

protected:
    // Hands out the head in pieces of at most maxSize, then fails on the first read after it runs
    // out. With a 1000-byte head and 4096-byte reads, the first read gives 1000 and the second
    // returns -1 with the error string "disk gone", which the tests expect in the logged message.
    // An empty head fails on the very first read.
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (m_head.isEmpty()) {
            setErrorString(QStringLiteral("disk gone"));
            return -1;
        }
        const qint64 n = qMin<qint64>(maxSize, m_head.size());
        memcpy(data, m_head.constData(), static_cast<size_t>(n));
        // Drops the bytes just given so the next read continues after them.
        m_head.remove(0, static_cast<int>(n));
        return n;
    }
    // Writing is refused; the device is opened read-only anyway.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // The bytes not yet handed out.
    QByteArray m_head;
};

// Deterministic test data of the given size. The i / 251 term shifts the i * 7 pattern by one
// every 251 bytes, so it does not repeat every 256 bytes. For example, i = 256 gives (1792 + 1) %
// 256 = 1 instead of 0. A 64-byte slice can therefore be found at one place in the data.
QByteArray patterned(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return data;
}

}  // namespace

// Each test signs data with the openssl command line and checks the report that the shared engine
// gives for it.
class TestVerifyContent : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Created and initialised once in initTestCase, shared by every test, deleted in
    // cleanupTestCase.
    CryptPluginImpl* m_engine = nullptr;

private slots:
    // The root certificate and CRL are put in place before the engine is created and initialised.
    // A failed QVERIFY here skips every test of the class.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        chaintest::offline();
        QVERIFY(chaintest::putAll({"ROOT=root.cer", "CA=root.crl"}));
        m_engine = new CryptPluginImpl;
        QVERIFY(m_engine->init());
    }

    void cleanupTestCase() { delete m_engine; }

    // The same data as DER and as the indefinite-length BER that openssl writes with -stream, plus
    // a one-byte edge case.
    void attachedContent_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("size");
        QTest::newRow("DER") << QStringList() << 70000;
        QTest::newRow("BER from a streaming signer") << QStringList{"-stream"} << 70000;
        QTest::newRow("DER, one byte") << QStringList() << 1;
    }

    void attachedContent()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, size);
        // A repeating 0..250 pattern, so a shifted or truncated copy is caught by the comparison
        // below.
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>(i % 251);
        writeFile(m_dir.filePath("in.bin"), data);
        // -nodetach embeds the data in the signature; the extra flags are appended to choose the
        // encoding.
        const ProcessResult signedByOpenssl =
            openssl(QStringList{"cms", "-sign", "-binary", "-nodetach", "-in", m_dir.filePath("in.bin"), "-signer",
                                pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"}
                    + extra);
        QCOMPARE(signedByOpenssl.exitCode, 0);

        // Prefilled so that the comparison proves verify replaces the buffer's contents rather
        // than leaving or appending to them.
        QByteArray content = "stale";
        const VerifyReport report = m_engine->verify(signedByOpenssl.out, content, false);
        QVERIFY2(!report.contains("SignError"), qPrintable(report.value("SignError").join('|')));
        QCOMPARE(content, data);
        // The entry that does not hand the content back reports the same.
        QCOMPARE(m_engine->verifyStream(signedByOpenssl.out, nullptr).value("PrintData_0"),
                 report.value("PrintData_0"));
        // With -r, dgst prints the hex digest first, so its first 64 characters are the 32-byte
        // hash the report must show.
        const ProcessResult dgst = openssl({"dgst", "-md_gost12_256", "-r", m_dir.filePath("in.bin")});
        const QStringList print = report.value("PrintData_0");
        QVERIFY(print.contains("hash;" + QString::fromLatin1(dgst.out.left(64))));
        // openssl adds a signing time: it is read from the signer attributes in every encoding.
        const QStringList times = print.filter(QRegularExpression(QStringLiteral("^Время создания;\\d{4}-")));
        QCOMPARE(times.size(), 1);
    }

    // Sizes around the engine's read block, messagefeed::ChunkSize: empty, one byte, a partial
    // second block and an exact two-block boundary. The tamper rows flip a byte at the start of
    // the second block and at the last index, block + 12344, of a block + 12345 byte file.
    void detachedDataInBlocks_data()
    {
        const int block = static_cast<int>(messagefeed::ChunkSize);
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("tamperAt");
        QTest::newRow("empty") << 0 << -1;
        QTest::newRow("one byte") << 1 << -1;
        QTest::newRow("a block and some") << block + 12345 << -1;
        QTest::newRow("exactly two blocks") << 2 * block << -1;
        QTest::newRow("tampered first byte of the second block") << 2 * block << block;
        QTest::newRow("tampered last byte") << block + 12345 << block + 12344;
    }

    // Detached data read from a file in blocks verifies against openssl's signature, the same as from memory.
    void detachedDataInBlocks()
    {
        QFETCH(int, size);
        QFETCH(int, tamperAt);
        const QByteArray data = patterned(size);
        // Each row writes its own file, named after its data tag.
        const QString path = m_dir.filePath(QStringLiteral("detached-%1.bin").arg(QTest::currentDataTag()));
        writeFile(path, data);
        // Without -nodetach the signature is detached and holds only the hash of the file.
        const ProcessResult made = openssl({"cms", "-sign", "-binary", "-in", path, "-signer", pki("user.pem"),
                                            "-inkey", pki("user.key"), "-outform", "DER"});
        QCOMPARE(made.exitCode, 0);
        // Digest taken before any tampering, so it is the hash of the data that was signed.
        const ProcessResult dgst = openssl({"dgst", "-md_gost12_256", "-r", path});
        QByteArray given = data;
        if (tamperAt >= 0) {
            // Flips one bit and rewrites the file, so the streamed read sees bytes that differ
            // from the signed ones.
            given[tamperAt] = static_cast<char>(given[tamperAt] ^ 0x40);
            writeFile(path, given);
        }

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Registered before the call. QtTest also fails the row if this critical message is never
        // logged.
        if (tamperAt >= 0)
            QTest::ignoreMessage(QtCriticalMsg,
                                 QRegularExpression("^CryptMsgControl CMSG_CTRL_VERIFY_SIGNATURE_EX failed"));
        // The file is handed over unread, so the engine reads it itself from the start.
        const VerifyReport streamed = m_engine->verifyStream(made.out, &file);
        if (tamperAt >= 0) {
            QCOMPARE(streamed.value("SignError"), QStringList(QStringLiteral("Подпись некорректна.")));
            return;
        }
        QVERIFY2(!streamed.contains("SignError"), qPrintable(streamed.value("SignError").join('|')));
        const QStringList print = streamed.value("PrintData_0");
        QVERIFY(print.contains("Результат проверки;Подпись математически верна"));
        QVERIFY(print.contains("hash;" + QString::fromLatin1(dgst.out.left(64))));

        // The same bytes verified from memory must yield an identical report and leave the buffer
        // unchanged.
        QByteArray inMemory = given;
        QCOMPARE(m_engine->verify(made.out, inMemory, true).value("PrintData_0"), print);
        QCOMPARE(inMemory, given);
    }

    // The device gives 1000 of the 70000 signed bytes, then fails. The report must carry the error
    // and no signer data.
    void unreadableDataIsAnError()
    {
        const QByteArray data = patterned(70000);
        const QString path = m_dir.filePath(QStringLiteral("unreadable.bin"));
        writeFile(path, data);
        const ProcessResult made = openssl({"cms", "-sign", "-binary", "-in", path, "-signer", pki("user.pem"),
                                            "-inkey", pki("user.key"), "-outform", "DER"});
        QCOMPARE(made.exitCode, 0);
        FailingDevice device(data.left(1000));
        QTest::ignoreMessage(QtCriticalMsg, "Reading the signed data failed: disk gone");
        const VerifyReport report = m_engine->verifyStream(made.out, &device);
        QCOMPARE(report.value("SignError"), QStringList(QStringLiteral("Произошла ошибка при проверке подписи")));
        QVERIFY(!report.contains("PrintData_0"));
    }

    // Each row signs with -nodetach in DER, streamed BER or PEM form, then optionally alters the
    // embedded copy or the data given beside it.
    void signatureStreamAgainstData_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("alterCopy");  // a byte of the copy of the data the signature holds changed
        QTest::addColumn<bool>("otherData");  // the data given is not what was signed
        const QStringList der{"-outform", "DER"};
        const QStringList ber{"-outform", "DER", "-stream"};
        QTest::newRow("DER") << der << false << false;
        QTest::newRow("BER from a streaming signer") << ber << false << false;
        QTest::newRow("openssl's PEM") << QStringList{"-outform", "PEM"} << false << false;
        QTest::newRow("DER, its copy altered") << der << true << false;
        QTest::newRow("BER, its copy altered") << ber << true << false;
        QTest::newRow("DER, other data") << der << false << true;
        QTest::newRow("BER, other data") << ber << false << true;
    }

    // An attached signature read from a device is checked against the data read from another: the copy of the
    // data it holds is neither what is hashed nor needed to be right, in every form.
    void signatureStreamAgainstData()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, alterCopy);
        QFETCH(bool, otherData);
        const QByteArray data = patterned(70000);
        const QString path = m_dir.filePath(QStringLiteral("beside.bin"));
        writeFile(path, data);
        const ProcessResult made = openssl(QStringList{"cms", "-sign", "-binary", "-nodetach", "-in", path, "-signer",
                                                       pki("user.pem"), "-inkey", pki("user.key")}
                                           + extra);
        QCOMPARE(made.exitCode, 0);
        // A copy, so that altering it leaves made.out intact.
        QByteArray message = made.out;
        if (alterCopy) {
            // Finds a 64-byte run from the middle of the data inside the signature's embedded
            // copy, then flips its lowest bit. at > 0 confirms the run was found and lies past the
            // start of the message.
            const int at = message.indexOf(data.mid(35000, 64));
            QVERIFY(at > 0);
            message[at] = static_cast<char>(message.at(at) ^ 1);
        }
        QBuffer signature(&message);
        QVERIFY(signature.open(QIODevice::ReadOnly));
        QByteArray given = data;
        if (otherData) {
            // Changes the data handed beside the signature. The signed hash then no longer
            // matches, and the engine logs the critical message registered next.
            given[20000] = static_cast<char>(given.at(20000) ^ 1);
            QTest::ignoreMessage(QtCriticalMsg,
                                 QRegularExpression("^CryptMsgControl CMSG_CTRL_VERIFY_SIGNATURE_EX failed"));
        }
        QBuffer content(&given);
        QVERIFY(content.open(QIODevice::ReadOnly));
        // The signature and the data come from separate devices; the expected hash is that of the
        // file as signed, not of an altered embedded copy.
        const VerifyReport report = m_engine->verifyStreamAgainst(&signature, &content);
        if (otherData) {
            QCOMPARE(report.value("SignError"), QStringList(QStringLiteral("Подпись некорректна.")));
            return;
        }
        QVERIFY2(!report.contains("SignError"), qPrintable(report.value("SignError").join('|')));
        const ProcessResult dgst = openssl({"dgst", "-md_gost12_256", "-r", path});
        const QStringList print = report.value("PrintData_0");
        QVERIFY2(print.contains("hash;" + QString::fromLatin1(dgst.out.left(64))), qPrintable(print.join('\n')));
        QVERIFY(print.contains(QStringLiteral("Результат проверки;Подпись математически верна")));
    }

    // A signature that cannot be read beside its data is an error, whichever way it is read.
    void unreadableSignatureAgainstData()
    {
        const QByteArray data = patterned(70000);
        const QString path = m_dir.filePath(QStringLiteral("unread.bin"));
        writeFile(path, data);
        const ProcessResult made = openssl({"cms", "-sign", "-binary", "-nodetach", "-in", path, "-signer",
                                            pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"});
        QCOMPARE(made.exitCode, 0);
        // Only the first 1000 bytes of the DER signature are readable, while the data device is
        // whole. The failure must come from reading the message.
        FailingDevice signature(made.out.left(1000));
        QByteArray given = data;
        QBuffer content(&given);
        QVERIFY(content.open(QIODevice::ReadOnly));
        QTest::ignoreMessage(QtCriticalMsg, "Reading the message failed: disk gone");
        const VerifyReport report = m_engine->verifyStreamAgainst(&signature, &content);
        QCOMPARE(report.value("SignError"), QStringList(QStringLiteral("Произошла ошибка при проверке подписи")));
        QVERIFY(!report.contains("PrintData_0"));
    }

    // An attached signature read from a device: a small one ends within the blocks read before a reader thread
    // would start, a large one is read on that thread; a failed read is an error wherever it happens.
    void attachedStreamRead_data()
    {
        // readable is the number of message bytes the failing device hands out; -1 selects the
        // whole message instead.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("readable");  // bytes of the message the device gives before failing; -1: all
        QTest::newRow("small, whole") << 1024 << -1;
        // A readable value of 0 gives an empty head, so the very first read fails.
        QTest::newRow("small, failing at once") << 1024 << 0;
        QTest::newRow("large, whole") << 3 * 1024 * 1024 << -1;
        // 2621440 bytes, 2.5 MiB of a message holding 3 MiB of data, so the failure comes well
        // after the first reads.
        QTest::newRow("large, failing past the first blocks") << 3 * 1024 * 1024 << 5 * 1024 * 1024 / 2;
    }

    void attachedStreamRead()
    {
        QFETCH(int, size);
        QFETCH(int, readable);
        const QByteArray data = patterned(size);
        const QString path = m_dir.filePath(QStringLiteral("attached.bin"));
        writeFile(path, data);
        const ProcessResult made = openssl({"cms", "-sign", "-binary", "-nodetach", "-in", path, "-signer",
                                            pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"});
        QCOMPARE(made.exitCode, 0);
        // A buffer over the complete message, used for the rows where readable is -1.
        QBuffer whole;
        whole.setData(made.out);
        whole.open(QIODevice::ReadOnly);
        // qMax maps -1 to an empty head. The failing device is built in every row but is passed
        // only when readable is not negative.
        FailingDevice failing(made.out.left(qMax(readable, 0)));
        if (readable >= 0)
            QTest::ignoreMessage(QtCriticalMsg, "Reading the message failed: disk gone");
        const VerifyReport report =
            m_engine->verifyAttachedStream(readable < 0 ? static_cast<QIODevice*>(&whole) : &failing);
        if (readable >= 0) {
            QCOMPARE(report.value("SignError"), QStringList(QStringLiteral("Произошла ошибка при проверке подписи")));
            QVERIFY(!report.contains("PrintData_0"));
            return;
        }
        QVERIFY2(!report.contains("SignError"), qPrintable(report.value("SignError").join('|')));
        const ProcessResult dgst = openssl({"dgst", "-md_gost12_256", "-r", path});
        const QStringList print = report.value("PrintData_0");
        QVERIFY2(print.contains("hash;" + QString::fromLatin1(dgst.out.left(64))), qPrintable(print.join('\n')));
        QVERIFY(print.contains(QStringLiteral("Результат проверки;Подпись математически верна")));
    }
};

QTEST_MAIN(TestVerifyContent)
#include "tst_verifycontent.moc"
