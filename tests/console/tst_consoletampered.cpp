// Messages changed by a hostile sender: the console fails cleanly, reports no success and leaves outputs alone.
#include "consoletest.h"
#include "dersurgery.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace consoletest;
using testutil::ProcessResult;
using testutil::openssl;
using testutil::pki;

namespace {

// Paths inside openssl's EnvelopedData for one recipient: ContentInfo > [0] > EnvelopedData > ...
const QList<int> kEncryptedKey{1, 0, 1, 0, 3};
const QList<int> kContentParameters{1, 0, 2, 1, 1};

// The element at `inner` of the DER held in the OCTET STRING at `outer`, with one bit of its content's byte
// `offset` (counted from the end when negative) flipped.
QByteArray flipInside(const QByteArray& msg, const QList<int>& outer, const QList<int>& inner, int offset)
{
    const dertest::Tlv octet = dertest::elementAt(msg, outer);
    QByteArray wrapped = msg.mid(octet.start + octet.header, octet.len);
    const dertest::Tlv target = dertest::elementAt(wrapped, inner);
    if (!target.tag || !target.len)
        return QByteArray();
    const int at = target.start + target.header + (offset < 0 ? target.len + offset : offset);
    wrapped[at] = char(wrapped.at(at) ^ 0x10);
    return dertest::replaceAt(msg, outer, dertest::encode(0x04, wrapped));
}

}  // namespace

class TestConsoleTampered : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void corruptKeyTransport_data();
    void corruptKeyTransport();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Runs -decr of the envelope over an existing output file; the file must keep its content unless it succeeds.
    ProcessResult decryptOverExisting(const QByteArray& envelope, const QString& name);

    QTemporaryDir m_dir;
    QString m_input;
    QByteArray m_envelope;
    const QByteArray m_data = QByteArray("Отчёт за квартал\r\n").repeated(50);
    const QByteArray m_previous = QByteArray("прежний результат");
};

void TestConsoleTampered::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    m_input = makeFile(m_dir.path(), QStringLiteral("отчёт.txt"), m_data);
    const QString envelope = path(QStringLiteral("fresh.p7m"));
    const ProcessResult made = openssl({"cms", "-encrypt", "-in", m_input, "-binary", "-gost89", "-outform", "DER",
                                        "-out", envelope, pki("user.pem")});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    m_envelope = testutil::readFile(envelope);
}

ProcessResult TestConsoleTampered::decryptOverExisting(const QByteArray& envelope, const QString& name)
{
    const QString in = path(name + QStringLiteral(".p7m"));
    const QString out = path(name + QStringLiteral(".txt"));
    testutil::writeFile(in, envelope);
    testutil::writeFile(out, m_previous);
    return console({"-decr", in, out});
}

void TestConsoleTampered::corruptKeyTransport_data()
{
    // Inside the key transport: SEQUENCE { encrypted key { key, MAC }, [0] { parameter set, [0] ephemeral key, UKM } }.
    QTest::addColumn<QByteArray>("envelope");
    QTest::newRow("intact") << m_envelope;
    QTest::newRow("encrypted session key") << flipInside(m_envelope, kEncryptedKey, {0, 0}, 5);
    QTest::newRow("key MAC") << flipInside(m_envelope, kEncryptedKey, {0, 1}, 0);
    QTest::newRow("ephemeral public key") << flipInside(m_envelope, kEncryptedKey, {1, 1, 1}, -3);
    QTest::newRow("UKM") << flipInside(m_envelope, kEncryptedKey, {1, 2}, 0);
}

void TestConsoleTampered::corruptKeyTransport()
{
    QFETCH(QByteArray, envelope);
    QVERIFY(!envelope.isEmpty());
    const bool intact = envelope == m_envelope;
    const QString name = QStringLiteral("transport-") + QString::fromLatin1(QTest::currentDataTag());
    const ProcessResult r = decryptOverExisting(envelope, name);
    const QByteArray written = testutil::readFile(path(name + QStringLiteral(".txt")));
    if (intact) {
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(written, m_data);
        return;
    }
    // A key that does not unwrap is a failed decryption, not a success with random bytes.
    QCOMPARE(r.exitCode, 255);
    QVERIFY2(text(r.out).startsWith(QStringLiteral("\nDecryption failed\n")), r.out.constData());
    QVERIFY(!text(r.out).contains(QStringLiteral("successfully")));
    QCOMPARE(written, m_previous);
}

QTEST_MAIN(TestConsoleTampered)
#include "tst_consoletampered.moc"
