// A file larger than 2 GiB signed with the data attached and encrypted by the console, in the forms that keep it
// past what one block of memory holds, and read back by the console itself: -verify verifies the signature in DER
// and in armour, alone and beside the input (-verifyf too), -decr gives the input back byte for byte. What it writes is
// also taken apart here without reading it whole: the content it carries is compared with the input, openssl cms
// verifies the signature over the input, and openssl decrypts the envelope's head.
#include "consoletest.h"
#include "dersurgery.h"

#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

namespace {

// Past 2 GiB, so that neither the data nor any form of its message fits one QByteArray.
const qint64 kInputSize = (qint64(1) << 31) + (qint64(64) << 20);
// The largest output, its plaintext decrypted beside it, and room to spare.
const qint64 kNeededSpace = qint64(8) << 30;
const qint64 kBlock = qint64(1) << 20;

const QByteArray kSignedDataOid = QByteArray::fromHex("06092a864886f70d010702");
const QByteArray kDataOid = QByteArray::fromHex("06092a864886f70d010701");

// Marks written into the sparse input: at its start, across the 2 GiB line and at its end.
QList<qint64> markOffsets()
{
    return {0, (qint64(1) << 31) - 2048, kInputSize - 4096};
}

QByteArray mark(qint64 offset)
{
    QByteArray bytes(4096, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((offset >> 20) + i * 7);
    return bytes;
}

QByteArray readAt(const QString& path, qint64 offset, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return QByteArray();
    return file.read(size);
}

// The element at pos of a file whose first bytes are head: its tag and length octets must lie in head, its content
// within the file.
bool element(const QByteArray& head, qint64 fileSize, qint64 pos, DerElement* out)
{
    return readDerElement(reinterpret_cast<const uint8_t*>(head.constData()), size_t(fileSize), size_t(pos), out, false,
                          8)
           && qint64(out->contentStart()) <= head.size();
}

QByteArray bytesOf(const QByteArray& head, const DerElement& e)
{
    return head.mid(int(e.start), int(e.end() - e.start));
}

// Whether size bytes of a from offset equal those of b from offset 0, compared block by block.
bool sameBytes(const QString& a, qint64 offset, const QString& b, qint64 size)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || !fa.seek(offset))
        return false;
    for (qint64 done = 0; done < size;) {
        const QByteArray x = fa.read(qMin(kBlock, size - done));
        if (x.isEmpty() || x != fb.read(x.size()))
            return false;
        done += x.size();
    }
    return true;
}

// A text of Base64 lines of 64 characters, each ended by CR LF (the last one may be shorter), between the given
// first and last lines: its first lines, up to headSize bytes of DER, are decoded into *head and *derSize is the size
// of the whole decoded; the fault found, empty when the text is laid out so.
QString decodeLines(const QString& text, const QByteArray& first, const QByteArray& last, qint64 headSize,
                    QByteArray* head, qint64* derSize)
{
    QFile in(text);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot open the text");
    const qint64 bodySize = in.size() - first.size() - last.size();
    if (in.read(first.size()) != first || readAt(text, in.size() - last.size(), last.size()) != last || bodySize < 3)
        return QStringLiteral("no first or last line");
    const qint64 lineBytes = 66;
    const qint64 lastLine = (bodySize - 1) / lineBytes * lineBytes;
    qint64 chars = 0;
    QByteArray headChars;
    for (qint64 at = 0; at < bodySize;) {
        const QByteArray block = in.read(qMin(lineBytes * 16384, bodySize - at));
        for (int pos = 0; pos < block.size(); pos += int(lineBytes)) {
            const int len = int(qMin<qint64>(lineBytes, block.size() - pos));
            if ((at + pos < lastLine && len != lineBytes) || block.mid(pos + len - 2, 2) != "\r\n")
                return QStringLiteral("line at %1 is not 64 characters and CR LF").arg(at + pos);
            if (headChars.size() < headSize / 3 * 4)
                headChars.append(block.constData() + pos, len - 2);
            chars += len - 2;
        }
        at += block.size();
    }
    const QByteArray tail = readAt(text, in.size() - last.size() - 4, 2);
    *derSize = chars / 4 * 3 - tail.count('=');
    *head = QByteArray::fromBase64(headChars.left(int(headSize / 3 * 4)));
    return QString();
}

// The console run on another thread, while this one checks what can be checked beside it.
std::future<ProcessResult> consoleBeside(const QStringList& args)
{
    return std::async(std::launch::async, [args]() { return console(args); });
}

}  // namespace

class TestConsoleBigFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedAttached_data();
    void signedAttached();
    void encrypted();

private:
    void checkDerMessage(const QString& message);
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_input;
};

void TestConsoleBigFiles::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const qint64 free = QStorageInfo(m_dir.path()).bytesAvailable();
    if (free < kNeededSpace)
        QSKIP(qPrintable(QStringLiteral("a file over 2 GiB needs %1 GiB free for its outputs, %2 has %3 MiB")
                             .arg(kNeededSpace >> 30)
                             .arg(m_dir.path())
                             .arg(free >> 20)));
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    QVERIFY(addCert(QStringLiteral("Root"), pki(QStringLiteral("root.cer"))));
    m_input = path(QStringLiteral("большой.bin"));
    QFile input(m_input);
    QVERIFY(input.open(QIODevice::WriteOnly));
    QVERIFY(input.resize(kInputSize));
    for (qint64 offset : markOffsets())
        QVERIFY(input.seek(offset) && input.write(mark(offset)) == 4096);
}

void TestConsoleBigFiles::signedAttached_data()
{
    QTest::addColumn<bool>("der");
    QTest::newRow("armour") << false;
    QTest::newRow("der") << true;
}

// The console verifies the message it wrote, alone and beside the input. It holds the input whole; the same message
// without it, given the input beside it, openssl verifies. The armour's lines are laid out as in any smaller one.
void TestConsoleBigFiles::signedAttached()
{
    QFETCH(bool, der);
    const QString message = der ? m_input + QStringLiteral(".sig") : path(QStringLiteral("большой.p7s"));
    const ProcessResult r =
        console(QStringList{"-sign", "-dn", "Иванов", m_input, message} + (der ? QStringList{"-der"} : QStringList()));
    QVERIFY2(r.exitCode == 1, r.out.constData());
    std::future<ProcessResult> verified = consoleBeside({"-verify", message});
    // Given beside the input, in a folder or by name, the message is checked against the input.
    std::future<ProcessResult> besideInput =
        consoleBeside(der ? QStringList{"-verifyf", "-dir", m_dir.path(), "-filter", "*.bin.sig"}
                          : QStringList{"-verify", message, m_input});
    if (!der) {
        QByteArray head;
        qint64 size = 0;
        const QString fault = decodeLines(message, "----- BEGIN PKCS7 SIGNED -----\r\n",
                                          "----- END PKCS7 SIGNED -----\r\n", 4096, &head, &size);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        DerElement ci;
        QVERIFY(element(head, size, 0, &ci) && qint64(ci.end()) == size && size > kInputSize);
        QVERIFY(head.contains(mark(0).left(64)));
    } else {
        checkDerMessage(message);
    }
    const ProcessResult v = verified.get();
    const ProcessResult b = besideInput.get();
    QFile::remove(message);
    for (const ProcessResult& run : {v, b}) {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains("\nsigncount;1\n\nsignature-0\nverified;1\n"), run.out.constData());
    }
}

// ContentInfo { signedData, [0] SignedData { version, digestAlgorithms, { data, [0] OCTET STRING }, ... } }
void TestConsoleBigFiles::checkDerMessage(const QString& message)
{
    const qint64 size = QFileInfo(message).size();
    const QByteArray head = readAt(message, 0, 4096);
    DerElement ci, type, wrapper, sd, version, digests, encap, eType, explicitContent, octets;
    QVERIFY(element(head, size, 0, &ci) && qint64(ci.end()) == size);
    QVERIFY(element(head, size, ci.contentStart(), &type) && bytesOf(head, type) == kSignedDataOid);
    QVERIFY(element(head, size, type.end(), &wrapper) && wrapper.tag == 0xA0 && qint64(wrapper.end()) == size);
    QVERIFY(element(head, size, wrapper.contentStart(), &sd) && qint64(sd.end()) == size);
    QVERIFY(element(head, size, sd.contentStart(), &version) && version.tag == 0x02);
    QVERIFY(element(head, size, version.end(), &digests) && digests.tag == 0x31);
    QVERIFY(element(head, size, digests.end(), &encap) && encap.tag == 0x30);
    QVERIFY(element(head, size, encap.contentStart(), &eType) && bytesOf(head, eType) == kDataOid);
    QVERIFY(element(head, size, eType.end(), &explicitContent) && explicitContent.tag == 0xA0);
    QVERIFY(element(head, size, explicitContent.contentStart(), &octets) && octets.tag == 0x04);
    QCOMPARE(qint64(octets.length), kInputSize);
    QCOMPARE(octets.end(), encap.end());
    QVERIFY(sameBytes(message, qint64(octets.contentStart()), m_input, kInputSize));

    // Certificates and SignerInfos follow the content: a detached message is made of them.
    const QByteArray rest = readAt(message, qint64(encap.end()), size - qint64(encap.end()));
    QVERIFY(rest.size() > 0 && rest.size() < 65536);
    const QByteArray detached = dertest::encode(
        0x30, kSignedDataOid
                  + dertest::encode(0xA0, dertest::encode(0x30, bytesOf(head, version) + bytesOf(head, digests)
                                                                    + dertest::encode(0x30, kDataOid) + rest)));
    const QString detachedPath = path(QStringLiteral("detached.p7s"));
    QVERIFY(testutil::writeFile(detachedPath, detached));
    const ProcessResult o = openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", detachedPath, "-content",
                                     m_input, "-CAfile", pki("root.pem"), "-purpose", "any", "-out", "/dev/null"});
    QVERIFY2(o.exitCode == 0, o.err.constData());
}

// The console decrypts the envelope it wrote, in Base64 lines, back to the input. The envelope carries as many
// encrypted bytes as the input has; openssl decrypts the first block of them, cut out with the envelope's head, to
// the input's first block.
void TestConsoleBigFiles::encrypted()
{
    const QString output = path(QStringLiteral("большой.p7m"));
    const ProcessResult r = console({"-encr", "-dn", "Иванов", m_input, output});
    QVERIFY2(r.exitCode == 1, r.out.constData());
    const QString plain = path(QStringLiteral("расшифрованный.bin"));
    std::future<ProcessResult> decrypted = consoleBeside({"-decr", output, plain});

    QByteArray head;
    qint64 size = 0;
    const QString fault = decodeLines(output, QByteArray(), QByteArray(), 65536 + kBlock, &head, &size);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // ContentInfo { envelopedData, [0] EnvelopedData { version, recipientInfos, { data, algorithm, [0] ... } } }
    DerElement ci, type, wrapper, ed, version, recipients, eci, eType, algorithm, encrypted;
    QVERIFY(element(head, size, 0, &ci) && qint64(ci.end()) == size);
    QVERIFY(element(head, size, ci.contentStart(), &type) && type.tag == 0x06);
    QVERIFY(element(head, size, type.end(), &wrapper) && wrapper.tag == 0xA0);
    QVERIFY(element(head, size, wrapper.contentStart(), &ed) && qint64(ed.end()) == size);
    QVERIFY(element(head, size, ed.contentStart(), &version) && version.tag == 0x02);
    QVERIFY(element(head, size, version.end(), &recipients) && recipients.tag == 0x31);
    QVERIFY(element(head, size, recipients.end(), &eci) && qint64(eci.end()) == size);
    QVERIFY(element(head, size, eci.contentStart(), &eType) && bytesOf(head, eType) == kDataOid);
    QVERIFY(element(head, size, eType.end(), &algorithm) && algorithm.tag == 0x30);
    QVERIFY(element(head, size, algorithm.end(), &encrypted) && encrypted.tag == 0x80);
    QCOMPARE(qint64(encrypted.length), kInputSize);

    const QByteArray firstBlock = head.mid(int(encrypted.contentStart()), int(kBlock));
    QCOMPARE(qint64(firstBlock.size()), kBlock);
    const QByteArray cut = dertest::encode(
        0x30,
        bytesOf(head, type)
            + dertest::encode(
                0xA0, dertest::encode(0x30, bytesOf(head, version) + bytesOf(head, recipients)
                                                + dertest::encode(0x30, bytesOf(head, eType) + bytesOf(head, algorithm)
                                                                            + dertest::encode(0x80, firstBlock)))));
    const QString cutPath = path(QStringLiteral("first-block.p7m"));
    const QString firstPlain = path(QStringLiteral("first-block.bin"));
    QVERIFY(testutil::writeFile(cutPath, cut));
    const ProcessResult d = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", cutPath, "-recip",
                                     pki("user.pem"), "-inkey", pki("user.key"), "-out", firstPlain});
    QVERIFY2(d.exitCode == 0, d.err.constData());
    QCOMPARE(testutil::readFile(firstPlain), readAt(m_input, 0, kBlock));

    const ProcessResult ours = decrypted.get();
    QFile::remove(output);
    QVERIFY2(ours.exitCode == 1, ours.out.constData());
    QCOMPARE(QFileInfo(plain).size(), kInputSize);
    QVERIFY(sameBytes(plain, 0, m_input, kInputSize));
}

QTEST_GUILESS_MAIN(TestConsoleBigFiles)
#include "tst_consolebigfiles.moc"
