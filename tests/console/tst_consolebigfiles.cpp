// A file larger than 2 GiB signed with the data attached and encrypted by the console, in the forms that keep it
// past what one block of memory holds, and read back by the console itself: -verify verifies the signature in
// armour, and the DER under it beside the input (-verifyf), -decr gives the input back byte for byte from the
// envelope in DER. The armour is the Base64 form between its two label lines, so each form is written and read once.
// What the console writes is also taken apart here without reading it whole: the DER under the armour is laid out
// with the content it carries equal to the input, openssl cms verifies the signature over the input, and openssl
// decrypts the envelope's head. Each of these passes over the input proves something of its own; the envelope is
// made and decrypted beside the signature's checks.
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
// The armoured signature, the envelope and its plaintext side by side, and room to spare.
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
// first and last lines, decoded into the file der; the fault found, empty when the text is laid out so. Blocks of
// zeros are left as holes in der, as they are in the input: the decoded message takes no more room than the input.
QString decodeLines(const QString& text, const QByteArray& first, const QByteArray& last, const QString& der)
{
    QFile in(text);
    QFile out(der);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot open the text or the DER");
    const qint64 bodySize = in.size() - first.size() - last.size();
    if (in.read(first.size()) != first || readAt(text, in.size() - last.size(), last.size()) != last || bodySize < 3)
        return QStringLiteral("no first or last line");
    const qint64 lineBytes = 66;
    const qint64 lastLine = (bodySize - 1) / lineBytes * lineBytes;
    for (qint64 at = 0; at < bodySize;) {
        const QByteArray block = in.read(qMin(lineBytes * 16384, bodySize - at));
        QByteArray chars;
        for (int pos = 0; pos < block.size(); pos += int(lineBytes)) {
            const int len = int(qMin<qint64>(lineBytes, block.size() - pos));
            if ((at + pos < lastLine && len != lineBytes) || block.mid(pos + len - 2, 2) != "\r\n")
                return QStringLiteral("line at %1 is not 64 characters and CR LF").arg(at + pos);
            chars.append(block.constData() + pos, len - 2);
        }
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(chars, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return QStringLiteral("no Base64 in the lines from %1").arg(at);
        const bool zeros = decoded.decoded.count('\0') == decoded.decoded.size();
        if (zeros ? !out.seek(out.pos() + decoded.decoded.size())
                  : out.write(decoded.decoded) != decoded.decoded.size())
            return QStringLiteral("cannot write the DER");
        at += block.size();
    }
    return out.resize(out.pos()) ? QString() : QStringLiteral("cannot write the DER");
}

// The console run on another thread, while this one checks what can be checked beside it.
std::future<ProcessResult> consoleBeside(const QStringList& args)
{
    return std::async(std::launch::async, [args]() { return console(args); });
}

// The console's encryption of a file and its decryption of the envelope, when it was made.
struct EnvelopeRuns
{
    ProcessResult encrypted;
    ProcessResult decrypted;
};

std::future<EnvelopeRuns> encryptAndDecryptBeside(const QString& input, const QString& envelope, const QString& plain)
{
    return std::async(std::launch::async, [input, envelope, plain]() {
        EnvelopeRuns runs;
        runs.encrypted = console({"-encr", "-dn", "Иванов", input, envelope, "-der"});
        if (runs.encrypted.exitCode == 1)
            runs.decrypted = console({"-decr", envelope, plain});
        return runs;
    });
}

}  // namespace

class TestConsoleBigFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signedAttached();
    void encrypted();

private:
    void checkDerMessage(const QString& message);
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_input;
    std::future<EnvelopeRuns> m_envelope;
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
    input.close();
    m_envelope = encryptAndDecryptBeside(m_input, path(QStringLiteral("большой.p7m")),
                                         path(QStringLiteral("расшифрованный.bin")));
}

// The console verifies the armour it wrote. The lines are laid out as in any smaller one, and the DER under them
// holds the input whole; the same message without it, given the input beside it, openssl verifies. The DER, a
// signature past any size a file read whole may have, the console checks beside the input in a folder.
void TestConsoleBigFiles::signedAttached()
{
    const QString message = path(QStringLiteral("большой.p7s"));
    const ProcessResult r = console({"-sign", "-dn", "Иванов", m_input, message});
    QVERIFY2(r.exitCode == 1, r.out.constData());
    std::future<ProcessResult> verified = consoleBeside({"-verify", message});
    const QString der = m_input + QStringLiteral(".sig");
    const QString fault =
        decodeLines(message, "----- BEGIN PKCS7 SIGNED -----\r\n", "----- END PKCS7 SIGNED -----\r\n", der);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    std::future<ProcessResult> besideInput = consoleBeside({"-verifyf", "-dir", m_dir.path(), "-filter", "*.bin.sig"});
    checkDerMessage(der);
    const ProcessResult b = besideInput.get();
    QFile::remove(der);
    const ProcessResult v = verified.get();
    QFile::remove(message);
    QCOMPARE(v.exitCode, 1);
    QVERIFY2(v.out.contains("\nsigncount;1\n\nsignature-0\nverified;1\n"), v.out.constData());
    QVERIFY2(b.exitCode == 1, b.out.constData());
    QVERIFY2(b.out.contains("\nsigncount;1\n\nsignature-0\nverified;1\n"), b.out.constData());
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

// The console decrypts the envelope it wrote in DER back to the input. The envelope carries as many encrypted bytes
// as the input has; openssl decrypts the first block of them, cut out with the envelope's head, to the input's first
// block.
void TestConsoleBigFiles::encrypted()
{
    QVERIFY(m_envelope.valid());
    const EnvelopeRuns runs = m_envelope.get();
    QVERIFY2(runs.encrypted.exitCode == 1, runs.encrypted.out.constData());
    const QString output = path(QStringLiteral("большой.p7m"));
    const qint64 size = QFileInfo(output).size();
    const QByteArray head = readAt(output, 0, 65536 + kBlock);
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

    QFile::remove(output);
    const QString plain = path(QStringLiteral("расшифрованный.bin"));
    QVERIFY2(runs.decrypted.exitCode == 1, runs.decrypted.out.constData());
    QCOMPARE(QFileInfo(plain).size(), kInputSize);
    QVERIFY(sameBytes(plain, 0, m_input, kInputSize));
}

QTEST_GUILESS_MAIN(TestConsoleBigFiles)
#include "tst_consolebigfiles.moc"
