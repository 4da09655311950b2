// Signed and encrypted messages read as they come: large ones in little memory, damaged ones leaving nothing, text
// saved with a byte-order mark read as it is.
#include "consoletest.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

namespace {

const QByteArray ByteOrderMark = "\xEF\xBB\xBF";

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// An openssl command writing to the file (the option goes before the certificates that end a command).
QStringList withOutput(QStringList command, const QString& out)
{
    command.insert(1, QStringLiteral("-out"));
    command.insert(2, out);
    return command;
}

// The size of a large input: more than the memory a run reading it may take.
constexpr qint64 LargeSize = qint64(160) << 20;

// Sanitizer builds hold memory of their own.
bool sanitized()
{
    return qEnvironmentVariableIsSet("LSAN_OPTIONS") || qEnvironmentVariableIsSet("TSAN_OPTIONS");
}

// The largest resident set of the children this test has waited for, in MB.
long childrenPeakMb()
{
    struct rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

class TestConsoleReading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void largeMessagesInLittleMemory();
    void largeSignatureBesideItsData();
    void shortenedWhileRead_data();
    void shortenedWhileRead();
    void largeFolderSignedInLittleMemory();
    void indefiniteLengths_data();
    void indefiniteLengths();
    void byteOrderMark_data();
    void byteOrderMark();
    void damagedEnvelopeLeavesNothing_data();
    void damagedEnvelopeLeavesNothing();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A sparse file of LargeSize bytes with the test data in its middle.
    bool makeLarge(const QString& file) const
    {
        QFile data(file);
        return data.open(QIODevice::WriteOnly) && data.resize(LargeSize) && data.seek(LargeSize / 2)
               && data.write(m_data) == m_data.size();
    }

    QTemporaryDir m_dir;
    const QByteArray m_data = QByteArray("Документ для проверки\r\n\x00\x01\x02", 40).repeated(100);
};

void TestConsoleReading::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    QVERIFY(addCert(QStringLiteral("Root"), pki(QStringLiteral("root.cer"))));
}

// Attached signatures and envelopes larger than the memory their reading may take are verified and decrypted in
// DER and in armour: no run of the program (the signing and encryption that make them included) goes past 100 MB.
void TestConsoleReading::largeMessagesInLittleMemory()
{
    if (sanitized())
        QSKIP("The programs of a sanitizer build hold memory of their own: their peak says nothing here");
    const QString input = path(QStringLiteral("большой.bin"));
    QVERIFY(makeLarge(input));
    const QByteArray expected = fileHash(input);

    for (const bool der : {false, true}) {
        const QString form = der ? QStringLiteral("der") : QStringLiteral("base64");
        const QStringList how = der ? QStringList{"-der"} : QStringList();
        const QString signature = path(QStringLiteral("большой-%1.sig").arg(form));
        QCOMPARE(console(QStringList{"-sign", "-dn", "Иванов"} + how + QStringList{input, signature}).exitCode, 1);
        const ProcessResult verified = console({"-verify", signature});
        QCOMPARE(verified.exitCode, 1);
        QVERIFY2(verified.out.contains("\nverified;1\n"), verified.out.constData());
        QFile::remove(signature);

        const QString envelope = path(QStringLiteral("большой-%1.enc").arg(form));
        const QString plain = envelope + QStringLiteral(".plain");
        QCOMPARE(console(QStringList{"-encr", "-dn", "Иванов"} + how + QStringList{input, envelope}).exitCode, 1);
        const ProcessResult decrypted = console({"-decr", envelope, plain});
        QCOMPARE(decrypted.exitCode, 1);
        QCOMPARE(fileHash(plain), expected);
        QFile::remove(envelope);
        QFile::remove(plain);
    }
    const long peak = childrenPeakMb();
    QVERIFY2(peak < 100, qPrintable(QStringLiteral("a run took %1 MB").arg(peak)));
}

// A folder's attached signature beside its original is checked against that original in little memory, in DER
// (the copy the signature holds is not read) and in armour (it is read past): a change to the original fails the
// check.
void TestConsoleReading::largeSignatureBesideItsData()
{
    if (sanitized())
        QSKIP("The programs of a sanitizer build hold memory of their own: their peak says nothing here");
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("папка")));
    const QString input = path(QStringLiteral("папка/документ.bin"));
    const QString signature = input + QStringLiteral(".sig");
    const QStringList verifyFolder{"-verifyf", "-dir", path(QStringLiteral("папка")), "-filter", "*.sig"};
    for (const bool der : {true, false}) {
        QVERIFY(makeLarge(input));
        QCOMPARE(console(QStringList{"-sign", "-dn", "Иванов", input, signature}
                         + (der ? QStringList{"-der"} : QStringList()))
                     .exitCode,
                 1);
        const ProcessResult verified = console(verifyFolder);
        QCOMPARE(verified.exitCode, 1);
        QVERIFY2(verified.out.contains("\nverified;1\n"), verified.out.constData());

        QFile data(input);
        QVERIFY(data.open(QIODevice::ReadWrite));
        QVERIFY(data.seek(LargeSize / 4));
        QCOMPARE(data.write("x", 1), qint64(1));
        data.close();
        const ProcessResult changed = console(verifyFolder);
        QCOMPARE(changed.exitCode, 0);
        QVERIFY2(!changed.out.contains("\nverified;1\n"), changed.out.constData());
        QVERIFY2(changed.err.contains("Error: Подпись некорректна."), changed.err.constData());
    }
    const long peak = childrenPeakMb();
    QVERIFY2(peak < 100, qPrintable(QStringLiteral("a run took %1 MB").arg(peak)));
}

void TestConsoleReading::shortenedWhileRead_data()
{
    QTest::addColumn<qint64>("size");       // of the sparse data signed; 0: the few KB of the test data
    QTest::addColumn<bool>("der");          // the signature in DER, else in armour
    QTest::addColumn<bool>("beside");       // the signature named after its data, else alone
    QTest::addColumn<bool>("shortenData");  // the data file is shortened, else the signature
    QTest::addColumn<qint64>("cutAt");      // the first read at or past this offset finds the file cut there
    const qint64 block = qint64(1) << 20;
    QTest::newRow("small signature beside its data") << qint64(0) << true << true << false << qint64(0);
    QTest::newRow("large signature beside its data, DER") << 8 * block << true << true << false << block;
    QTest::newRow("large signature beside its data, armour") << 8 * block << false << true << false << block;
    QTest::newRow("large signature alone") << 8 * block << true << false << false << block;
    QTest::newRow("data beside its signature") << 8 * block << true << true << true << block;
}

// A file that another program shortens while -verifyf reads it is a file that could not be read: its block says so,
// and the run goes on with the next file.
void TestConsoleReading::shortenedWhileRead()
{
    QFETCH(qint64, size);
    QFETCH(bool, der);
    QFETCH(bool, beside);
    QFETCH(bool, shortenData);
    QFETCH(qint64, cutAt);
    const QString folder = path(QStringLiteral("укороченный-%1").arg(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    const QString input = folder + QStringLiteral("/документ.bin");
    if (size > 0) {
        QFile data(input);
        QVERIFY(data.open(QIODevice::WriteOnly) && data.resize(size) && data.seek(size / 2));
        QCOMPARE(data.write(m_data), qint64(m_data.size()));
    } else {
        QVERIFY(testutil::writeFile(input, m_data));
    }
    // A signature is checked against the file its name without its last extension names, when there is one.
    const QString signature = beside ? input + QStringLiteral(".sig") : folder + QStringLiteral("/подпись.p7s");
    QCOMPARE(
        console(QStringList{"-sign", "-dn", "Иванов", input, signature} + (der ? QStringList{"-der"} : QStringList()))
            .exitCode,
        1);
    const QString other = folder + QStringLiteral("/другой.txt");
    QVERIFY(testutil::writeFile(other, m_data));
    QCOMPARE(console({"-sign", "-dn", "Иванов", "-der", other, other + QStringLiteral(".sig")}).exitCode, 1);

    const QString shortened = shortenData ? input : signature;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), qEnvironmentVariable("FAILING_IO_LIB"));
    env.insert(QStringLiteral("FAILING_IO_CALL"), QStringLiteral("shorten"));
    env.insert(QStringLiteral("FAILING_IO_PATH"), shortened);
    env.insert(QStringLiteral("FAILING_IO_AT"), QString::number(cutAt));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    const qint64 before = QFileInfo(shortened).size();
    const ProcessResult r = console({"-verifyf", "-dir", folder, "-filter", "*.sig;*.p7s"}, env);
    QVERIFY(QFileInfo(shortened).size() < before);
    QCOMPARE(r.exitCode, 0);
    const QString out = text(r.out);
    const QString failed =
        QStringLiteral("filename;%1\nНе удалось прочитать файл %2: файл стал короче, пока его читали\n")
            .arg(signature, shortened);
    QVERIFY2(out.contains(failed), r.out.constData());
    QVERIFY2(out.contains(QStringLiteral("filename;%1.sig\nsigncount;1\n\nsignature-0\nverified;1\n").arg(other)),
             r.out.constData());
    QCOMPARE(out.count(QStringLiteral("filename;")), 2);
}

// A folder's large file is signed attached, in armour as by default, as it streams into the batch's output: the
// run stays in little memory and openssl finds the signature good and the file inside it whole.
void TestConsoleReading::largeFolderSignedInLittleMemory()
{
    if (sanitized())
        QSKIP("The programs of a sanitizer build hold memory of their own: their peak says nothing here");
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("подписать")));
    const QString input = path(QStringLiteral("подписать/документ.bin"));
    QVERIFY(makeLarge(input));
    const ProcessResult signedFolder =
        console({"-signf", "-dir", path(QStringLiteral("подписать")), "-filter", "*.bin", "-dn", "Иванов"});
    QCOMPARE(signedFolder.exitCode, 1);
    const long peak = childrenPeakMb();
    QVERIFY2(peak < 100, qPrintable(QStringLiteral("a run took %1 MB").arg(peak)));

    // openssl reads our armour once it is turned into DER.
    const QString der = input + QStringLiteral(".der");
    QVERIFY(testutil::writeFile(der, dearmor(testutil::readFile(input + QStringLiteral(".sig")))));
    const QString content = input + QStringLiteral(".out");
    const ProcessResult check = openssl(
        {"cms", "-verify", "-inform", "DER", "-in", der, "-binary", "-CAfile", pki("root.pem"), "-out", content});
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(fileHash(content), fileHash(input));
}

void TestConsoleReading::indefiniteLengths_data()
{
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QString>("outform");
    const QStringList sign{"cms",     "-sign",         "-nodetach", "-binary",      "-stream",
                           "-signer", pki("user.pem"), "-inkey",    pki("user.key")};
    const QStringList encrypt{"cms", "-encrypt", "-binary", "-stream", "-gost89"};
    QTest::newRow("signature, DER") << sign << "DER";
    QTest::newRow("signature, PEM") << sign << "PEM";
    QTest::newRow("envelope, DER") << encrypt << "DER";
    QTest::newRow("envelope, PEM") << encrypt << "PEM";
}

// A message in BER, its lengths indefinite and its content in many segments across the blocks it is read in, is
// verified or decrypted as read, in DER and in armour.
void TestConsoleReading::indefiniteLengths()
{
    QFETCH(QStringList, make);
    QFETCH(QString, outform);
    const QString input = path(QStringLiteral("сегменты.bin"));
    const QByteArray data = m_data.repeated(800);
    QVERIFY(data.size() > 3 * 1024 * 1024);
    QVERIFY(testutil::writeFile(input, data));
    const QString message = path(QStringLiteral("ber-%1").arg(QTest::currentDataTag()));
    const bool envelope = make.at(1) == QLatin1String("-encrypt");
    const ProcessResult made = openssl(make + QStringList{"-outform", outform, "-in", input, "-out", message}
                                       + (envelope ? QStringList{pki("user.pem")} : QStringList()));
    QVERIFY2(made.exitCode == 0, made.err.constData());
    QVERIFY(dearmor(testutil::readFile(message)).startsWith("\x30\x80"));

    if (envelope) {
        const QString out = message + QStringLiteral(".out");
        const ProcessResult r = console({"-decr", message, out});
        QVERIFY2(r.exitCode == 1, r.out.constData());
        QVERIFY(testutil::readFile(out) == data);
    } else {
        const ProcessResult r = console({"-verify", message});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains("\nverified;1\n"), r.out.constData());
    }
}

void TestConsoleReading::byteOrderMark_data()
{
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QString>("command");
    const QString input = QStringLiteral("документ.txt");
    QTest::newRow("armoured signature") << QStringList{"-sign", "-dn", "Иванов", input} << "-verify";
    QTest::newRow("armoured detached signature")
        << QStringList{"-sign", "-detach", "-dn", "Иванов", input} << "-verify detached";
    QTest::newRow("Base64 envelope") << QStringList{"-encr", "-dn", "Иванов", input} << "-decr";
    QTest::newRow("openssl's PEM signature")
        << QStringList{"cms",    "-sign",         "-nodetach", "-binary", "-signer", pki("user.pem"),
                       "-inkey", pki("user.key"), "-outform",  "PEM",     "-in",     input}
        << "-verify";
    QTest::newRow("openssl's PEM envelope")
        << QStringList{"cms", "-encrypt", "-binary", "-gost89", "-outform", "PEM", "-in", input, pki("user.pem")}
        << "-decr";
    QTest::newRow("Base64 certificate file") << QStringList{"base64", "-in", pki("user.cer")} << "-encr -f";
}

// Text that an editor saved with a UTF-8 byte-order mark in front reads as the same text without it.
void TestConsoleReading::byteOrderMark()
{
    QFETCH(QStringList, make);
    QFETCH(QString, command);
    QDir::setCurrent(m_dir.path());
    QVERIFY(testutil::writeFile(path(QStringLiteral("документ.txt")), m_data));
    const QString made = path(QStringLiteral("made-%1").arg(QTest::currentDataTag()));
    if (make.first().startsWith(QLatin1Char('-'))) {
        QCOMPARE(console(make + QStringList{made}).exitCode, 1);
    } else {
        const ProcessResult r = openssl(withOutput(make, made));
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    const QString marked = made + QStringLiteral(".bom");
    QVERIFY(testutil::writeFile(marked, ByteOrderMark + testutil::readFile(made)));
    const QString out = made + QStringLiteral(".out");
    if (command == QLatin1String("-decr")) {
        const ProcessResult r = console({"-decr", marked, out});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(testutil::readFile(out), m_data);
    } else if (command == QLatin1String("-encr -f")) {
        const ProcessResult r = console({"-encr", "-der", "-f", marked, path(QStringLiteral("документ.txt")), out});
        QVERIFY2(r.exitCode == 1, r.out.constData());
        const ProcessResult back = openssl({"cms", "-decrypt", "-binary", "-in", out, "-inform", "DER", "-recip",
                                            pki("user.pem"), "-inkey", pki("user.key")});
        QCOMPARE(back.out, m_data);
    } else {
        const QStringList args = command == QLatin1String("-verify detached")
                                     ? QStringList{"-verify", marked, path(QStringLiteral("документ.txt"))}
                                     : QStringList{"-verify", marked};
        const ProcessResult r = console(args);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains("\nverified;1\n"), r.out.constData());
    }
}

void TestConsoleReading::damagedEnvelopeLeavesNothing_data()
{
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("flip");
    const QString input = QStringLiteral("документ.txt");
    const QStringList openssl{"cms", "-encrypt", "-binary",      "-kuznyechik-ctr-acpkm-omac", "-outform", "DER",
                              "-in", input,      pki("user.pem")};
    // Counted from the end: the check value is the last bytes of such an envelope.
    QTest::newRow("check value changed") << openssl << 0 << 1;
    QTest::newRow("content changed") << openssl << 0 << 100;
    QTest::newRow("DER envelope cut short") << QStringList{"-encr", "-der", "-dn", "Иванов", input} << 20 << 0;
    QTest::newRow("Base64 envelope cut short") << QStringList{"-encr", "-dn", "Иванов", input} << 1000 << 0;
}

// A damaged envelope is refused at its end, after its plaintext was written out in part: the output file as it was
// stays, and nothing else is left in its folder.
void TestConsoleReading::damagedEnvelopeLeavesNothing()
{
    QFETCH(QStringList, make);
    QFETCH(int, cut);
    QFETCH(int, flip);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QDir::setCurrent(folder.path());
    // Larger than a block, so that a part of the plaintext is written before the end is read.
    const QByteArray data = m_data.repeated(800);
    QVERIFY(testutil::writeFile(folder.filePath(QStringLiteral("документ.txt")), data));
    const QString envelope = folder.filePath(QStringLiteral("конверт.p7m"));
    if (make.first().startsWith(QLatin1Char('-'))) {
        QCOMPARE(console(make + QStringList{envelope}).exitCode, 1);
    } else {
        const ProcessResult r = openssl(withOutput(make, envelope));
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
    QByteArray bytes = testutil::readFile(envelope);
    bytes.chop(cut);
    if (flip)
        bytes[bytes.size() - flip] = static_cast<char>(bytes[bytes.size() - flip] ^ 0x01);
    QVERIFY(testutil::writeFile(envelope, bytes));
    QVERIFY(QFile::remove(folder.filePath(QStringLiteral("документ.txt"))));
    const QString target = folder.filePath(QStringLiteral("документ.txt"));
    QVERIFY(testutil::writeFile(target, "прежнее содержимое"));

    const ProcessResult r = console({"-decr", envelope, target});
    QCOMPARE(r.exitCode, 255);
    QVERIFY2(r.out.startsWith("\nDecryption failed\n"), r.out.constData());
    QCOMPARE(testutil::readFile(target), QByteArray("прежнее содержимое"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("документ.txt"), QStringLiteral("конверт.p7m")}));
}

QTEST_GUILESS_MAIN(TestConsoleReading)
#include "tst_consolereading.moc"
