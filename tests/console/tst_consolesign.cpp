// Signing, co-signing and verification from the command line, checked against openssl cms both ways.
#include "consoletest.h"
#include "dersurgery.h"

#include <QDate>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

// Qt Test case whose private slots run the console tool and openssl against each other: each test
// writes its inputs into m_dir, produces a signature or envelope with one program and checks it
// with the other. Each `_data` slot feeds its rows to the slot of the same name without the
// suffix. The console reports success with exit code 1, a failed check with 0 and a refused
// command or usage error with 255. openssl reports success with 0.
class TestConsoleSign : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every other slot: the personal certificates user and user2 and the Root
    // certificate are imported here, and all later slots depend on them being present.
    void initTestCase();
    void signInteroperates_data();
    void signInteroperates();
    void armourConvertsForOpenssl_data();
    void armourConvertsForOpenssl();
    void verifyBlockOfOneSignature();
    void verifyReadsOpensslSignatures_data();
    void verifyReadsOpensslSignatures();
    void verifyDetachedDataOfSeveralBlocks();
    void verifyAttachedAgainstNamedData_data();
    void verifyAttachedAgainstNamedData();
    void tamperedSignature();
    void addSignRewritesInPlace_data();
    void addSignRewritesInPlace();
    void verifyEdgeCases();
    void verifyNamesDataNotRead_data();
    void verifyNamesDataNotRead();
    void signingFailureWritesNothing_data();
    void signingFailureWritesNothing();
    void signWithCertificateFile_data();
    void signWithCertificateFile();
    void revokedSignerIsRefused();
    void verifyOpensslCountersignature_data();
    void verifyOpensslCountersignature();

private:
    // Absolute-looking path of `name` inside the temporary directory; nothing is created.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Signs `data` with the user's certificate; returns the signature file.
    QString signWithUser(const QString& name, const QByteArray& data, const QStringList& options);
    // A signature by the user that openssl made, whose signer carries a countersignature that openssl made too: a
    // signature by `countersigner` (with openssl's options) over the signer's signature value, put into the signer's
    // unsigned attributes. The countersigner's certificate is not in the message.
    QByteArray opensslCountersigned(const QString& countersigner, const QStringList& options);

    // Holds every file that the slots create and stays for the whole run, so a later row or slot
    // can find files made earlier (verifyNamesDataNotRead depends on this). QTemporaryDir removes
    // it when the object is destroyed.
    QTemporaryDir m_dir;
    // 39 bytes of UTF-8 repeated 50 times, so 1950 bytes. Because the text is non-ASCII and
    // multi-byte, finding these exact bytes inside a signature shows that the content itself was
    // embedded, not a re-encoded copy.
    const QByteArray m_data = QByteArray("Документ для подписи\n").repeated(50);
};

// The QVERIFYs here abort the whole run if the directory or any import fails, since no later slot
// could pass without them.
void TestConsoleSign::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    QVERIFY(testutil::importPersonal(QStringLiteral("user2")));
    QVERIFY(addCert(QStringLiteral("Root"), pki(QStringLiteral("root.cer"))));
}

// Writes `data` under `name` and signs it to `name`.sig, with `options` placed after the two
// paths. Any exit code other than 1 yields an empty string, which is why every caller checks
// isEmpty() before using the result.
QString TestConsoleSign::signWithUser(const QString& name, const QByteArray& data, const QStringList& options)
{
    const QString input = makeFile(m_dir.path(), name, data);
    const QString output = input + QStringLiteral(".sig");
    const ProcessResult r = console(QStringList{"-sign", "-dn", "Иванов", input, output} + options);
    return r.exitCode == 1 ? output : QString();
}

// The der and detached columns are the expected outcome of each option set. "--detach" and "--der"
// check that the double-dash spelling is accepted as well as the single-dash one.
void TestConsoleSign::signInteroperates_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("der");
    QTest::addColumn<bool>("detached");
    QTest::newRow("armour") << QStringList() << false << false;
    QTest::newRow("der") << QStringList{"-der"} << true << false;
    QTest::newRow("detached armour") << QStringList{"-detach"} << false << true;
    QTest::newRow("detached der") << QStringList{"--detach", "--der"} << true << true;
    QTest::newRow("comment") << QStringList{"-comment", "Согласовано, Иванов"} << false << false;
}

void TestConsoleSign::signInteroperates()
{
    QFETCH(QStringList, options);
    QFETCH(bool, der);
    QFETCH(bool, detached);
    // The data tag is part of the file name, so each row signs its own file. The names contain a
    // space and Cyrillic, which exercises path handling in both programs.
    const QString input = makeFile(m_dir.path(), QStringLiteral("данные %1.txt").arg(QTest::currentDataTag()), m_data);
    const QString output = input + QStringLiteral(".p7s");

    const ProcessResult r = console(QStringList{"-sign", "-dn", "Иванов", input, output} + options);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.isEmpty());
    // The success report has five lines: a header, the certificate line, a blank, the success
    // message, and the empty piece that follows the final newline.
    const QStringList lines = text(r.out).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QStringLiteral("Next certificate will be used:"));
    QVERIFY2(lines.at(1).contains(QStringLiteral("CN=Иванов Иван Иванович")), qPrintable(lines.at(1)));
    QCOMPARE(lines.mid(2), QStringList({"", "Data was successfully signing", ""}));

    const QByteArray written = testutil::readFile(output);
    // Armour begins with this banner and DER does not, so the der flag decides which one is
    // expected.
    QCOMPARE(written.startsWith("----- BEGIN PKCS7 SIGNED -----"), !der);
    // The DER form is what openssl reads. A first byte of 0x30 is the SEQUENCE tag that every DER
    // ContentInfo starts with.
    const QByteArray derBytes = dearmor(written);
    QCOMPARE(derBytes.at(0), '\x30');
    // An attached signature carries the content bytes and a detached one must not.
    QCOMPARE(derBytes.contains(m_data), !detached);
    // The console's signatures carry no signing time.
    QVERIFY(!derBytes.contains(QByteArray::fromHex("06092a864886f70d010905")));
    const QString derPath = output + QStringLiteral(".der");
    QVERIFY(testutil::writeFile(derPath, derBytes));

    // openssl reads what we signed.
    const QString recovered = output + QStringLiteral(".out");
    // -binary stops openssl from translating line ends, so the recovered file can be compared with
    // m_data byte for byte. root.pem gives openssl the chain anchor.
    QStringList args{"cms",     "-verify", "-inform",       "DER",  "-in",    derPath,
                     "-binary", "-CAfile", pki("root.pem"), "-out", recovered};
    // For a detached signature openssl needs the original data file to hash.
    if (detached)
        args << "-content" << input;
    const ProcessResult check = openssl(args);
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(testutil::readFile(recovered), m_data);

    // Only the comment row enters this block. The comment text must appear in the DER either as
    // UTF-8 or as big-endian UTF-16.
    const int comment = options.indexOf(QStringLiteral("-comment"));
    if (comment >= 0) {
        const QString value = options.at(comment + 1);
        QByteArray utf16;
        // Builds UTF-16BE by writing the high byte and then the low byte of each QChar. For
        // example 'С' (U+0421) becomes 0x04 0x21.
        for (QChar c : value)
            utf16 += char(c.unicode() >> 8), utf16 += char(c.unicode() & 0xFF);
        QVERIFY(derBytes.contains(value.toUtf8()) || derBytes.contains(utf16));
    }

    // And we verify it ourselves.
    const ProcessResult verify =
        console(detached ? QStringList{"-verify", output, input} : QStringList{"-verify", output});
    QCOMPARE(verify.exitCode, 1);
    // Exactly one signature block, numbered from 0, whose verified flag is 1.
    QVERIFY(text(verify.out).contains(QStringLiteral("\nsignature-0\nverified;1\n")));
}

void TestConsoleSign::armourConvertsForOpenssl_data()
{
    // One command per row. The envelope row encrypts to user.cer, so that openssl can decrypt the
    // result with user's key.
    QTest::addColumn<QStringList>("command");
    QTest::newRow("attached signature") << QStringList{"-sign", "-dn", "Иванов"};
    QTest::newRow("detached signature") << QStringList{"-sign", "-detach", "-dn", "Иванов"};
    QTest::newRow("envelope") << QStringList{"-encr", "-f", pki("user.cer")};
}

// The one line README gives to turn the console's armour into the DER that openssl reads: openssl verifies the
// signatures and decrypts the envelope it gives, while it refuses the armour as PEM.
void TestConsoleSign::armourConvertsForOpenssl()
{
    QFETCH(QStringList, command);
    const QString input = makeFile(m_dir.path(), QStringLiteral("armour %1.txt").arg(QTest::currentDataTag()), m_data);
    const QString armoured = input + QStringLiteral(".out");
    QCOMPARE(console(command + QStringList{input, armoured}).exitCode, 1);
    // The envelope output has no BEGIN banner: it starts straight with base64 whose first
    // characters come from the SEQUENCE tag and long length. Signatures start with a banner line
    // ending in CR LF.
    const bool envelope = command.first() == QLatin1String("-encr");
    QVERIFY(testutil::readFile(armoured).startsWith(envelope ? "MI" : "----- BEGIN PKCS7 SIGNED -----\r\n"));

    const QString der = armoured + QStringLiteral(".der");
    // Every line beginning with five dashes (the banners) is dropped and the rest is
    // base64-decoded. The paths are passed as $1 and $2, with "sh" as $0, so names with spaces or
    // Cyrillic reach the shell unsplit.
    const ProcessResult converted = testutil::run(
        QStringLiteral("sh"), {"-c", "grep -v '^-----' \"$1\" | openssl base64 -d > \"$2\"", "sh", armoured, der});
    QVERIFY2(converted.exitCode == 0, converted.err.constData());
    const QString recovered = armoured + QStringLiteral(".recovered");
    // The same arguments are used for both attempts below: decryption with user's certificate and
    // key for the envelope, verification against the named data and root.pem for signatures.
    const QStringList opensslArgs =
        envelope ? QStringList{"cms", "-decrypt", "-recip", pki("user.pem"), "-inkey", pki("user.key")}
                 : QStringList{"cms", "-verify", "-binary", "-content", input, "-CAfile", pki("root.pem")};
    ProcessResult check = openssl(opensslArgs + QStringList{"-inform", "DER", "-in", der, "-out", recovered});
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(testutil::readFile(recovered), m_data);
    // The same armour given to openssl as PEM must be refused, which shows that the conversion
    // line above is what makes it readable.
    check = openssl(opensslArgs + QStringList{"-inform", "PEM", "-in", armoured, "-out", recovered});
    QVERIFY(check.exitCode != 0);
}

// Checks the console's entire verification report for a DER signature, line by line, against
// values computed independently with openssl.
void TestConsoleSign::verifyBlockOfOneSignature()
{
    const QString signature = signWithUser(QStringLiteral("block.txt"), m_data, {"-der"});
    QVERIFY(!signature.isEmpty());
    const ProcessResult r = console({"-verify", signature});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.isEmpty());

    // openssl prints notAfter as month, day (space-padded when it has one digit), time, year and
    // GMT. simplified() collapses the padding, so the sections are always 0 month, 1 day, 2 time,
    // 3 year. Sections 0–1 plus section 3 give "MMM d yyyy", parsed in the C locale because the
    // month names are English.
    const QString endDate = text(openssl({"x509", "-in", pki("user.pem"), "-noout", "-enddate"}).out)
                                .section(QLatin1Char('='), 1)
                                .simplified();
    const QDate notAfter = QLocale::c().toDate(
        endDate.section(QLatin1Char(' '), 0, 1) + QLatin1Char(' ') + endDate.section(QLatin1Char(' '), 3, 3),
        QStringLiteral("MMM d yyyy"));
    QVERIFY(notAfter.isValid());

    // With -r, dgst prints "hexdigest *filename", and section 0 is the digest. 64 hex characters
    // are 32 bytes, the 256-bit hash that the report prints under "hash".
    const QString digest = text(openssl({"dgst", "-md_gost12_256", "-r", m_dir.filePath("block.txt")}).out)
                               .section(QLatin1Char(' '), 0, 0);
    QCOMPARE(digest.size(), 64);

    // Each line: its exact text, or only its field name ("*") when the value is not ours to predict;
    // such a value (the chain report) may run over several lines.
    const QStringList expected{
        "",
        "===============================",
        "filename;" + QFileInfo(signature).absoluteFilePath(),
        "signcount;1",
        "",
        "signature-0",
        "verified;1",
        "Результат проверки;Подпись математически верна",
        "Алгоритм подписи;1.2.643.7.1.1.3.2",
        "фио; ",
        "Организация;ООО Ромашка",
        "Должность;Бухгалтер",
        "ИНН;",
        "действителен до;" + notAfter.toString(QStringLiteral("yyyy.MM.dd")),
        "УЦ;*",
        "Время создания;",
        "hash;" + digest,
        "email;ivanov@example.ru",
        "Revoked;*",
        "certtype;не квалифицированный",
        "УЦИНН;",
        "УЦОГРН;",
        "fingerprint;" + fingerprint(pki("user.pem")),
        "",
        "===============================",
        "",
    };
    // A line ending in "*" becomes its escaped field name followed by a lazy ".*?". With
    // DotMatchesEverythingOption that can span several lines. Every other line is escaped and must
    // match literally.
    QStringList parts;
    for (const QString& line : expected) {
        parts << (line.endsWith(QLatin1Char('*')) ? QRegularExpression::escape(line.chopped(1)) + QStringLiteral(".*?")
                                                  : QRegularExpression::escape(line));
    }
    // The pattern is anchored at both ends and joined with newlines, so any extra, missing or
    // reordered line fails the match. r.out is shown on failure.
    const QRegularExpression block(QStringLiteral("^") + parts.join(QStringLiteral("\n")) + QStringLiteral("$"),
                                   QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(block.match(text(r.out)).hasMatch(), r.out.constData());
}

void TestConsoleSign::verifyReadsOpensslSignatures_data()
{
    // Each row is signed by openssl with the given form, signer and options, then verified by the
    // console.
    QTest::addColumn<bool>("detached");
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("attached DER") << false << "DER"
                                  << "user2" << QStringList();
    QTest::newRow("attached PEM") << false << "PEM"
                                  << "user2" << QStringList();
    QTest::newRow("detached DER") << true << "DER"
                                  << "user2" << QStringList();
    // Without certificates or naming the signer by key identifier: the certificate comes from the user's stores.
    QTest::newRow("no certificates") << false << "DER"
                                     << "user2" << QStringList{"-nocerts"};
    QTest::newRow("key identifier") << true << "DER"
                                    << "user2" << QStringList{"-keyid"};
    QTest::newRow("key identifier, no certificates") << false << "PEM"
                                                     << "user" << QStringList{"-keyid", "-nocerts"};
    // A signer certificate that is nowhere: the check fails and names the certificate it looked for.
    QTest::newRow("certificate nowhere") << false << "DER"
                                         << "highserial" << QStringList{"-nocerts"};
}

void TestConsoleSign::verifyReadsOpensslSignatures()
{
    QFETCH(bool, detached);
    QFETCH(QString, form);
    QFETCH(QString, signer);
    QFETCH(QStringList, options);
    const QString input = makeFile(m_dir.path(), QStringLiteral("openssl-%1.txt").arg(QTest::currentDataTag()), m_data);
    const QString output = input + QStringLiteral(".sig");
    // -binary keeps the data untranslated, so both programs hash the same bytes. -nodetach is
    // added only for attached rows.
    QStringList args{
        "cms",      "-sign", "-in",  input, "-binary", "-signer", pki(signer + ".pem"), "-inkey", pki(signer + ".key"),
        "-outform", form,    "-out", output};
    if (!detached)
        args << "-nodetach";
    const ProcessResult made = openssl(args + options);
    QVERIFY2(made.exitCode == 0, made.err.constData());

    const ProcessResult r = console(detached ? QStringList{"-verify", output, input} : QStringList{"-verify", output});
    // The signer's certificate exists neither in the message nor in any store. The console must
    // fail with exit 0, give the issuer and the lower-cased serial of the certificate it looked
    // for, and never print a verified flag.
    if (signer == QLatin1String("highserial")) {
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(text(r.err).startsWith(QStringLiteral("Error: Сертификат подписи не найден ни в подписи, ни в "
                                                       "хранилищах сертификатов;Сертификат подписи: издатель: ")),
                 r.err.constData());
        QVERIFY(text(r.err).contains(QStringLiteral(", серийный номер: ") + serial(pki("highserial.pem")).toLower()));
        QVERIFY(!text(r.out).contains(QStringLiteral("verified;1")));
        return;
    }
    // In every other row verification succeeds whether the certificate came from the message or
    // from the user's stores. The printed fingerprint must be the signer's own.
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.exitCode, 1);
    const QString out = text(r.out);
    QVERIFY(out.contains(QStringLiteral("\nsigncount;1\n\nsignature-0\nverified;1\n")));
    QVERIFY(out.contains(QStringLiteral("\nfingerprint;") + fingerprint(pki(signer + ".pem")) + QLatin1Char('\n')));
}

void TestConsoleSign::verifyDetachedDataOfSeveralBlocks()
{
    // Data larger than a read block, so that it is hashed in several pieces; then one byte changed deep inside.
    QByteArray data(3 * 1024 * 1024 + 777, '\0');
    // Filling with i % 253 gives bytes that are not all equal, so hashing a piece twice, skipping
    // one or misplacing one would change the digest.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 253);
    const QString input = makeFile(m_dir.path(), QStringLiteral("several-blocks.bin"), data);
    const QString output = input + QStringLiteral(".sig");
    const ProcessResult made = openssl({"cms", "-sign", "-in", input, "-binary", "-signer", pki("user2.pem"), "-inkey",
                                        pki("user2.key"), "-outform", "DER", "-out", output});
    QVERIFY2(made.exitCode == 0, made.err.constData());

    ProcessResult r = console({"-verify", output, input});
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.exitCode, 1);
    QVERIFY(text(r.out).contains(QStringLiteral("\nsigncount;1\n\nsignature-0\nverified;1\n")));

    // Flips the low bit of byte 2,097,157, just past the first 2 MiB, so the changed byte lies in
    // a later piece. The console must then reject the signature with its fixed error text.
    data[2 * 1024 * 1024 + 5] = static_cast<char>(data.at(2 * 1024 * 1024 + 5) ^ 0x01);
    QVERIFY(testutil::writeFile(input, data));
    r = console({"-verify", output, input});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(text(r.err), QStringLiteral("Error: Подпись некорректна.\n"));
}

void TestConsoleSign::verifyAttachedAgainstNamedData_data()
{
    // Three makers: the console's armour, openssl's DER, and openssl's streamed output, which uses
    // indefinite lengths. armoured is true only for the console row.
    QTest::addColumn<QStringList>("maker");
    QTest::addColumn<bool>("armoured");
    QTest::newRow("ours, armoured") << QStringList{"console"} << true;
    QTest::newRow("openssl, DER") << QStringList{"-outform", "DER"} << false;
    QTest::newRow("openssl, BER of indefinite lengths") << QStringList{"-outform", "DER", "-stream"} << false;
}

// A data file named beside an attached signature is what is checked, as `openssl cms -verify -content` checks it:
// the unchanged original verifies, a changed one fails although the signature's own copy is intact. The data is
// larger than a read block, so that it is hashed in several pieces.
void TestConsoleSign::verifyAttachedAgainstNamedData()
{
    QFETCH(QStringList, maker);
    QFETCH(bool, armoured);
    // 1950 × 3000 = 5,850,000 bytes, well past 2 MiB, so that the named file is hashed in several
    // pieces.
    QByteArray data = m_data.repeated(3000);
    QVERIFY(data.size() > 2 * 1024 * 1024);
    const QString input = makeFile(m_dir.path(), QStringLiteral("named %1.xml").arg(QTest::currentDataTag()), data);
    const QString signature = input + QStringLiteral(".sig");
    const ProcessResult made =
        maker.first() == QLatin1String("console")
            ? console({"-sign", "-dn", "Иванов", input, signature})
            : openssl(QStringList{"cms", "-sign", "-binary", "-nodetach", "-in", input, "-signer", pki("user2.pem"),
                                  "-inkey", pki("user2.key"), "-out", signature}
                      + maker);
    // The console succeeds with 1 and openssl with 0; only the console row is armoured, so the
    // flag selects the expected code.
    QVERIFY2(made.exitCode == (armoured ? 1 : 0), made.err.constData());
    const QString der = signature + QStringLiteral(".der");
    // openssl is always given the DER copy, whichever program produced the signature.
    QVERIFY(testutil::writeFile(der, dearmor(testutil::readFile(signature))));
    // The search is for m_data rather than the whole data, because streamed output may break the
    // embedded content into several pieces. A stretch of 1950 bytes still shows that a copy is
    // inside.
    QVERIFY(dearmor(testutil::readFile(signature)).contains(m_data));
    // -content makes openssl hash the named file instead of the embedded copy. This makes
    // openssl's exit code the reference verdict for the console's.
    const auto opensslVerdict = [&]() {
        return openssl({"cms", "-verify", "-inform", "DER", "-in", der, "-binary", "-content", input, "-CAfile",
                        pki("root.pem"), "-out", der + ".out"})
            .exitCode;
    };

    QCOMPARE(opensslVerdict(), 0);
    ProcessResult r = console({"-verify", signature, input});
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.exitCode, 1);
    QVERIFY(text(r.out).contains(QStringLiteral("\nsigncount;1\n\nsignature-0\nverified;1\n")));

    // Changes byte 2,097,161 of the named file only; the copy inside the signature stays intact.
    // Both openssl and the console must now reject the signature.
    data[2 * 1024 * 1024 + 9] = char(data.at(2 * 1024 * 1024 + 9) ^ 0x01);
    QVERIFY(testutil::writeFile(input, data));
    QVERIFY(opensslVerdict() != 0);
    r = console({"-verify", signature, input});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(text(r.err), QStringLiteral("Error: Подпись некорректна.\n"));
    QVERIFY(!text(r.out).contains(QStringLiteral("verified;1")));
    // Named alone, the signature is checked against the copy it holds.
    r = console({"-verify", signature});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(text(r.out).contains(QStringLiteral("\nverified;1\n")));
}

// Flips one bit inside the content that an attached DER signature embeds.
void TestConsoleSign::tamperedSignature()
{
    const QString signature = signWithUser(QStringLiteral("tampered.txt"), m_data, {"-der"});
    QVERIFY(!signature.isEmpty());
    QByteArray der = testutil::readFile(signature);
    const int at = der.indexOf(m_data);
    // at is above 0 because the content follows the ContentInfo and SignedData headers.
    QVERIFY(at > 0);
    der[at + 3] = char(der.at(at + 3) ^ 0x01);
    QVERIFY(testutil::writeFile(signature, der));

    const ProcessResult r = console({"-verify", signature});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(text(r.err), QStringLiteral("Error: Подпись некорректна.\n"));
    // On failure the output ends after the frame and the filename line, and nothing about the
    // signer is printed.
    QCOMPARE(text(r.out), "\n===============================\nfilename;" + QFileInfo(signature).absoluteFilePath()
                              + QLatin1Char('\n'));
}

void TestConsoleSign::addSignRewritesInPlace_data()
{
    // Who makes the signature ("console", or openssl's "cms" or "smime" command), with which options, whether its
    // lines end in CR LF (as after a trip through a Windows editor) and whether an editor put a UTF-8 byte-order mark
    // in front of it.
    QTest::addColumn<QString>("maker");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("marked");
    QTest::newRow("armour") << "console" << QStringList() << false << false;
    QTest::newRow("der") << "console" << QStringList{"-der"} << false << false;
    QTest::newRow("openssl DER") << "cms" << QStringList{"-outform", "DER"} << false << false;
    QTest::newRow("openssl CMS PEM") << "cms" << QStringList{"-outform", "PEM"} << false << false;
    QTest::newRow("openssl PKCS7 PEM") << "smime" << QStringList{"-outform", "PEM"} << false << false;
    QTest::newRow("openssl PEM, CR LF") << "cms" << QStringList{"-outform", "PEM"} << true << false;
    QTest::newRow("armour after a byte-order mark") << "console" << QStringList() << false << true;
    QTest::newRow("openssl PEM after a byte-order mark") << "cms" << QStringList{"-outform", "PEM"} << false << true;
    QTest::newRow("openssl PEM, CR LF, after a byte-order mark")
        << "cms" << QStringList{"-outform", "PEM"} << true << true;
}

// Co-signing rewrites the signature in place, in the form it came in: openssl reads what it wrote, with both
// signers.
void TestConsoleSign::addSignRewritesInPlace()
{
    // crlf is applied only to openssl's output, and only PEM rows set it.
    QFETCH(QString, maker);
    QFETCH(QStringList, options);
    QFETCH(bool, crlf);
    QFETCH(bool, marked);
    const QString name = QStringLiteral("cosign-%1.txt").arg(QTest::currentDataTag());
    QString signature;
    if (maker == QLatin1String("console")) {
        signature = signWithUser(name, m_data, options);
    } else {
        const QString input = makeFile(m_dir.path(), name, m_data);
        signature = input + QStringLiteral(".sig");
        const ProcessResult made = openssl(QStringList{maker, "-sign", "-nodetach", "-binary", "-in", input, "-signer",
                                                       pki("user.pem"), "-inkey", pki("user.key"), "-out", signature}
                                           + options);
        QVERIFY2(made.exitCode == 0, made.err.constData());
        if (crlf)
            QVERIFY(testutil::writeFile(signature, testutil::readFile(signature).replace("\n", "\r\n")));
    }
    QVERIFY(!signature.isEmpty());
    // EF BB BF is the UTF-8 byte-order mark. It is prepended to the file as it is on disk, after
    // any CR LF conversion.
    const QByteArray mark = marked ? "\xEF\xBB\xBF" : "";
    if (marked)
        QVERIFY(testutil::writeFile(signature, mark + testutil::readFile(signature)));
    // A snapshot taken before co-signing, used to check both that the file changed and that its
    // form was kept.
    const QByteArray before = testutil::readFile(signature);

    // -addsgn names no output: the file given is rewritten. The added signer turns out to be
    // user2, as the fingerprint check further down shows.
    const ProcessResult r = console({"-addsgn", "-dn", "Петров", signature});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.isEmpty());
    QVERIFY(text(r.out).startsWith(QStringLiteral("Next certificate will be used:\n")));
    QVERIFY(text(r.out).endsWith(QStringLiteral("\n\nSign was successfully added\n")));
    const QByteArray after = testutil::readFile(signature);
    QVERIFY(after != before);
    // Exactly one file starting with the signature's name must exist, so no backup or temporary
    // file is left beside it.
    QCOMPARE(QDir(m_dir.path()).entryList({QFileInfo(signature).fileName() + "*"}, QDir::Files).size(), 1);

    // The form kept: DER stays DER; armour keeps its byte-order mark, its BEGIN line, its line ends and, for
    // openssl's PEM, lines of 64 characters up to the END line of its label.
    const bool der = before.startsWith('0');
    const bool opensslPem = !der && maker != QLatin1String("console");
    QCOMPARE(after.startsWith('0'), der);
    if (!der) {
        // The console's armour uses CR LF. openssl's PEM uses LF unless the row converted it to CR
        // LF.
        const QByteArray lineEnd = crlf || !opensslPem ? "\r\n" : "\n";
        // The first line must be identical, including any byte-order mark and the BEGIN banner.
        QCOMPARE(after.left(after.indexOf(lineEnd)), before.left(before.indexOf(lineEnd)));
        // Counting LF alongside the line end proves that no bare LF slipped into CR LF output.
        QCOMPARE(after.count(lineEnd), after.count('\n'));
        QVERIFY(after.endsWith(lineEnd));
    }
    if (opensslPem) {
        // Splitting on LF leaves an empty piece after the final newline, and that piece is
        // removed.
        QList<QByteArray> lines = after.split('\n');
        lines.removeLast();
        // 11 is the length of "-----BEGIN ", so the label runs from there to the next five dashes.
        // It must reappear unchanged in the END line.
        const int labelAt = mark.size() + 11;
        const QByteArray label = before.mid(labelAt, before.indexOf("-----", labelAt) - labelAt);
        QCOMPARE(lines.last().trimmed(), "-----END " + label + "-----");
        // Index 0 is the BEGIN line and the last two are the final body line and END. Every line
        // in between must be exactly 64 characters once trimmed; trimming drops any CR.
        for (int i = 1; i + 2 < lines.size(); ++i)
            QCOMPARE(lines.at(i).trimmed().size(), 64);
        QVERIFY(lines.at(lines.size() - 2).trimmed().size() <= 64);
    }

    // Both signatures must verify, one for each certificate, and the report must show the count as
    // 2.
    const ProcessResult verify = console({"-verify", signature});
    QCOMPARE(verify.exitCode, 1);
    const QString out = text(verify.out);
    QVERIFY(out.contains(QStringLiteral("\nsigncount;2\n")));
    QCOMPARE(out.count(QStringLiteral("\nverified;1\n")), 2);
    QVERIFY(out.contains(QStringLiteral("\nfingerprint;") + fingerprint(pki("user.pem"))));
    QVERIFY(out.contains(QStringLiteral("\nfingerprint;") + fingerprint(pki("user2.pem"))));

    // openssl reads its own forms as they are; our armour it reads once it is turned into DER.
    QString opensslInput = signature;
    // Only the console's armour needs converting. The byte-order mark is stripped first so dearmor
    // sees the banner at the start.
    if (!der && !opensslPem) {
        opensslInput = signature + QStringLiteral(".der");
        QVERIFY(testutil::writeFile(opensslInput, dearmor(after.mid(mark.size()))));
    }
    const QString signers = signature + QStringLiteral(".signers");
    // -signer makes openssl write the certificates of the signers it verified. Exactly two are
    // expected, one for each signer.
    const ProcessResult check =
        openssl({"cms", "-verify", "-inform", opensslPem ? "PEM" : "DER", "-in", opensslInput, "-binary", "-CAfile",
                 pki("root.pem"), "-signer", signers, "-out", signature + ".out"});
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(testutil::readFile(signature + ".out"), m_data);
    const QByteArray signerCerts = testutil::readFile(signers);
    QCOMPARE(signerCerts.count("-----BEGIN CERTIFICATE-----"), 2);
    for (const char* cert : {"user.pem", "user2.pem"}) {
        // Searching from the BEGIN line ignores any text before it in the .pem file.
        const QByteArray pem = testutil::readFile(pki(cert));
        QVERIFY(signerCerts.contains(pem.mid(pem.indexOf("-----BEGIN CERTIFICATE-----"))));
    }
}

void TestConsoleSign::verifyEdgeCases()
{
    // Three positional arguments: the usage on standard error.
    ProcessResult r = console({"-verify", "a", "b", "c"});
    // Exit 255 with nothing on standard output marks a usage error, as opposed to a failed check.
    QCOMPARE(r.exitCode, 255);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err, QByteArray("Invalid command. Usage: \nNimboConsoleTool.exe <signed_file>\n"
                               "NimboConsoleTool.exe <detached_signature> <original_file> (verifies detached "
                               "signature)\n"));

    // A detached signature without its data is reported as such.
    const QString detached = signWithUser(QStringLiteral("detached.txt"), m_data, {"-detach"});
    QVERIFY(!detached.isEmpty());
    r = console({"-verify", detached});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray("Error: DetachedSign\n"));

    // An empty data file: the signature is verified as attached.
    const QString attached = signWithUser(QStringLiteral("attached.txt"), m_data, {});
    QVERIFY(!attached.isEmpty());
    const QString empty = makeFile(m_dir.path(), QStringLiteral("empty.txt"), QByteArray());
    // The attached signature still verifies against its own copy when the named file is empty. The
    // detached one still reports DetachedSign, because an empty file is not taken as its data.
    r = console({"-verify", attached, empty});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(text(r.out).contains(QStringLiteral("\nverified;1\n")));
    r = console({"-verify", detached, empty});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray("Error: DetachedSign\n"));

    // A certificate bundle (SignedData without signers) is not a verified signature.
    const QString bundle = path(QStringLiteral("bundle.p7b"));
    // crl2pkcs7 -nocrl produces a SignedData that holds only user's certificate and has no signer
    // infos.
    QCOMPARE(openssl({"crl2pkcs7", "-nocrl", "-certfile", pki("user.pem"), "-outform", "DER", "-out", bundle}).exitCode,
             0);
    r = console({"-verify", bundle});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(text(r.err), QStringLiteral("Error: Файл не содержит подписей\n"));
}

void TestConsoleSign::verifyNamesDataNotRead_data()
{
    // The signature, the data file named beside it, what is printed after the opening frame ("%abs" and "%data" stand
    // for the signature's absolute path and the data file as named), the error stream and the exit code.
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
    // The attached and detached signatures are created on first use inside the test slot, not
    // here.
    const QString attached = QStringLiteral("attached-why.txt.sig");
    // %reason is the line that names the unreadable data file. It appears between the filename
    // line and the signature count.
    const QString verified = QStringLiteral("filename;%abs\n%reason\nsigncount;1\n\nsignature-0\nverified;1\n");
    QTest::newRow("missing, attached signature")
        << attached << "нет данных.txt" << QString(verified).replace("%reason", "File %data does not exists")
        << QString() << 1;
    QTest::newRow("a folder, attached signature")
        << attached << "папка" << QString(verified).replace("%reason", "Can't open file %data") << QString() << 1;
    QTest::newRow("missing, detached signature") << "detached-why.txt.sig"
                                                 << "нет данных.txt"
                                                 << "filename;%abs\nFile %data does not exists\n"
                                                 << "Error: DetachedSign\n"
                                                 << 0;
}

// A data file named beside a signature that cannot be read is named with the reason, as -decr names its input; a
// signature that holds its data is then checked on its own, one that does not is reported as detached.
void TestConsoleSign::verifyNamesDataNotRead()
{
    QFETCH(QString, signature);
    QFETCH(QString, data);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    // Only the first row finds these files absent. They stay in m_dir, so later rows reuse them
    // along with the folder.
    if (!QFileInfo::exists(path(QStringLiteral("attached-why.txt.sig")))) {
        QVERIFY(!signWithUser(QStringLiteral("attached-why.txt"), m_data, {}).isEmpty());
        QVERIFY(!signWithUser(QStringLiteral("detached-why.txt"), m_data, {"-detach"}).isEmpty());
        QVERIFY(QDir().mkpath(path(QStringLiteral("папка"))));
    }
    // Relative names are resolved against the temporary directory, and the data file is reported
    // as it was named. This working directory stays in effect for later slots.
    QDir::setCurrent(m_dir.path());
    const ProcessResult r = console({"-verify", signature, data});
    // The expected text is the opening frame followed by the row's text, with the placeholders
    // replaced by the absolute path and by the data name as given.
    const QString expected = QStringLiteral("\n===============================\n")
                             + QString(out).replace("%abs", path(signature)).replace("%data", data);
    // Successful rows go on to print the full report, so only their beginning is compared. Failed
    // rows must match exactly.
    QVERIFY2(text(r.out).startsWith(expected), r.out.constData());
    if (exitCode == 0)
        QCOMPARE(text(r.out), expected);
    QCOMPARE(text(r.err), err);
    QCOMPARE(r.exitCode, exitCode);
}

void TestConsoleSign::signingFailureWritesNothing_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("armour") << QStringList();
    QTest::newRow("der") << QStringList{"-der"};
}

void TestConsoleSign::signingFailureWritesNothing()
{
    QFETCH(QStringList, options);
    // A certificate from a file without a key on this machine cannot sign.
    const QString input = makeFile(m_dir.path(), QStringLiteral("nokey.txt"), m_data);
    // One output name per row, so a file left by one row cannot hide another row's result.
    const QString output = path(QStringLiteral("nokey-%1.sig").arg(QTest::currentDataTag()));
    // -f takes the certificate from a file, and no key for user512 is imported, so signing must
    // fail.
    const ProcessResult r = console(QStringList{"-sign", "-f", pki("user512.pem"), input, output} + options);
    QCOMPARE(r.exitCode, 255);
    QVERIFY(text(r.out).endsWith(QStringLiteral("\nSigning failed\n")));
    // Neither the armour path nor the DER path may leave a partial or empty output file after the
    // failure.
    QVERIFY(!QFile::exists(output));
}

void TestConsoleSign::signWithCertificateFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("certificate in My") << "user";
    QTest::newRow("key container only") << "exp30";
}

// A certificate given as a file signs with the key imported for it: through the same certificate in My, or
// through the container whose key matches when My no longer holds the certificate.
void TestConsoleSign::signWithCertificateFile()
{
    QFETCH(QString, name);
    // For exp30 the certificate is imported and then removed from My by fingerprint. The key
    // container stays, so the key can only be found by matching it against the certificate file.
    if (name == QLatin1String("exp30")) {
        QVERIFY(testutil::importPersonal(name));
        QCOMPARE(testutil::capitool({"remove", "--store", "My", fingerprint(pki(name + ".pem"))}).exitCode, 0);
    }
    const QString input = makeFile(m_dir.path(), QStringLiteral("из файла.txt"), m_data);
    const QString output = path(QStringLiteral("из файла-%1.p7s").arg(name));
    // The same -f form is used for both rows; only the way the key is reached differs.
    const ProcessResult r = console({"-sign", "-der", "-f", pki(name + ".pem"), input, output});
    QCOMPARE(r.exitCode, 1);
    const ProcessResult check = openssl({"cms", "-verify", "-inform", "DER", "-in", output, "-binary", "-CAfile",
                                         pki("root.pem"), "-out", output + ".out"});
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(testutil::readFile(output + ".out"), m_data);
    // openssl prints this message on standard error when verification succeeds.
    QVERIFY(QString::fromLatin1(check.err).contains(QStringLiteral("Verification successful")));
}

// A personal certificate that its issuer has revoked signs nothing: -sign, -addsgn and -signf refuse with its name
// and leave every file as it was.
void TestConsoleSign::revokedSignerIsRefused()
{
    // The intermediate certificate and its CRL go into the CA store so that the revocation of
    // qrevoked can be found.
    QVERIFY(testutil::importPersonal(QStringLiteral("qrevoked")));
    QVERIFY(addCert(QStringLiteral("CA"), pki(QStringLiteral("inter.cer"))));
    QVERIFY(addCert(QStringLiteral("CA"), pki(QStringLiteral("inter.crl"))));
    const QString folder = path(QStringLiteral("отозванный"));
    QVERIFY(QDir().mkpath(folder));
    const QString input = makeFile(folder, QStringLiteral("отчёт.txt"), m_data);
    // A signature made by user, so that -addsgn has an existing file to refuse to change.
    const QString signedFile = signWithUser(QStringLiteral("для подписи.txt"), m_data, {});
    QVERIFY(!signedFile.isEmpty());
    const QByteArray signedBefore = testutil::readFile(signedFile);
    const QString refusal =
        QStringLiteral("Подписание этим сертификатом невозможно, сертификат был отозван: CN=Отозванный Тест");
    // One command of each kind. -signf signs the files of a folder, which here holds only the
    // report.
    const QList<QStringList> commands{
        {"-sign", input, input + ".sig"}, {"-addsgn", signedFile}, {"-signf", "-dir", folder}};
    for (const QStringList& command : commands) {
        // -u My and -dn pick the revoked certificate from the personal store.
        const ProcessResult r = console(command + QStringList{"-u", "My", "-dn", "Отозванный"});
        QCOMPARE(r.exitCode, 255);
        QVERIFY2(text(r.out).contains("\n" + refusal), r.out.constData());
        QVERIFY(!text(r.out).contains(QStringLiteral("successfully")));
    }
    // No signature file may appear in the folder, and the earlier signed file must keep its exact
    // bytes.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"отчёт.txt"});
    QCOMPARE(testutil::readFile(signedFile), signedBefore);
}

QTEST_MAIN(TestConsoleSign)
#include "tst_consolesign.moc"

QByteArray TestConsoleSign::opensslCountersigned(const QString& countersigner, const QStringList& options)
{
    // Every row reuses the same file names, so each call overwrites the previous row's files.
    const QString input = makeFile(m_dir.path(), QStringLiteral("countersigned.txt"), m_data);
    const QString parentPath = input + QStringLiteral(".p7s");
    // user's attached DER signature is the parent message whose signer will receive the
    // countersignature.
    const ProcessResult parent =
        openssl({"cms", "-sign", "-nodetach", "-binary", "-in", input, "-signer", pki("user.pem"), "-inkey",
                 pki("user.key"), "-outform", "DER", "-out", parentPath});
    // An empty result makes the caller's isEmpty check fail instead of building on a broken
    // parent.
    if (parent.exitCode != 0)
        return QByteArray();
    const QByteArray message = testutil::readFile(parentPath);
    // value(0) gives an empty array when there is no signer info. The rest of the function then
    // finds no signature value and returns empty.
    const QByteArray signer = dertest::signerInfos(message).value(0);
    QByteArray signatureValue;
    // Among the direct fields of a SignerInfo, only the signature value is an OCTET STRING (tag
    // 0x04). Its contents, without tag and length, are what the countersignature signs.
    for (const dertest::Tlv& field : dertest::children(signer, dertest::elementAt(signer, {}))) {
        if (field.tag == 0x04)
            signatureValue = signer.mid(field.start + field.header, field.len);
    }
    const QString valuePath = makeFile(m_dir.path(), QStringLiteral("signature value"), signatureValue);
    const QString counterPath = valuePath + QStringLiteral(".p7s");
    // The countersignature is detached, because no -nodetach is given, and -nocerts keeps the
    // countersigner's certificate out of it. Only its SignerInfo is kept.
    const ProcessResult counter = openssl(
        QStringList{"cms", "-sign", "-binary", "-nocerts", "-in", valuePath, "-signer", pki(countersigner + ".pem"),
                    "-inkey", pki(countersigner + ".key"), "-outform", "DER", "-out", counterPath}
        + options);
    const QByteArray countersignature = dertest::signerInfos(testutil::readFile(counterPath)).value(0);
    // Any step that failed yields an empty message, checked by the caller.
    if (counter.exitCode != 0 || signatureValue.isEmpty() || countersignature.isEmpty())
        return QByteArray();
    // The attribute is SEQUENCE { attribute type, SET { the countersigner's SignerInfo } }.
    const QByteArray attribute = dertest::encode(0x30, dertest::encode(0x06, QByteArray::fromHex("2a864886f70d010906"))
                                                           + dertest::encode(0x31, countersignature));
    const dertest::Tlv top = dertest::elementAt(signer, {});
    // Rebuilds the parent SignerInfo from its original contents followed by a [1] constructed
    // field (0xA1). That is the unsigned-attributes position, the last one in a SignerInfo, and
    // encode supplies fresh lengths.
    const QByteArray countersigned =
        dertest::encode(0x30, signer.mid(top.start + top.header, top.len) + dertest::encode(0xA1, attribute));
    // ContentInfo [0], SignedData, its SignerInfos (the last field), the first SignerInfo.
    const int signerInfosIndex = dertest::children(message, dertest::elementAt(message, {1, 0})).size() - 1;
    // Replaces the first SignerInfo at path ContentInfo [0] → SignedData → its last field →
    // element 0.
    return dertest::replaceAt(message, {1, 0, signerInfosIndex, 0}, countersigned);
}

void TestConsoleSign::verifyOpensslCountersignature_data()
{
    // The countersigner, where its certificate is (a store, or nowhere), openssl's signing options, and whether the
    // countersignature's version is spoilt (its INTEGER tag made an OCTET STRING, the lengths as they were).
    QTest::addColumn<QString>("countersigner");
    QTest::addColumn<QString>("store");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("spoilt");
    QTest::newRow("in My") << "user2"
                           << "My" << QStringList() << false;
    QTest::newRow("in My, no signed attributes") << "user2"
                                                 << "My" << QStringList{"-noattr"} << false;
    QTest::newRow("in My, key identifier") << "user2"
                                           << "My" << QStringList{"-keyid"} << false;
    QTest::newRow("in AddressBook") << "exp14"
                                    << "AddressBook" << QStringList() << false;
    QTest::newRow("nowhere") << "exp29" << QString() << QStringList() << false;
    QTest::newRow("nowhere, key identifier") << "exp29" << QString() << QStringList{"-keyid"} << false;
    QTest::newRow("in My, unreadable") << "user2"
                                       << "My" << QStringList() << true;
}

// A countersignature that other software made without its certificate in the message: the certificate is looked
// for in the stores, as a signer's is; when it is nowhere, the check fails and names the certificate it needs. One
// that cannot be read fails as well, and says so.
void TestConsoleSign::verifyOpensslCountersignature()
{
    QFETCH(QString, countersigner);
    QFETCH(QString, store);
    QFETCH(QStringList, options);
    QFETCH(bool, spoilt);
    // The AddressBook row stores the countersigner's certificate before verification. The My rows
    // rely on user2 imported in initTestCase, and the nowhere rows add nothing.
    if (store == QLatin1String("AddressBook"))
        QVERIFY(addCert(store, pki(countersigner + ".cer")));
    QByteArray message = opensslCountersigned(countersigner, options);
    QVERIFY(!message.isEmpty());
    if (spoilt) {
        // The first field of the first countersignature must be its version, an INTEGER (tag
        // 0x02), before the tag is changed.
        const dertest::Tlv version = dertest::children(message, dertest::firstCountersignature(message)).value(0);
        QCOMPARE(version.tag, 0x02);
        message = dertest::withTagChanged(message, version.start);
    }
    const QString signature = makeFile(m_dir.path(), QStringLiteral("countersigned.sig"), message);

    const ProcessResult r = console({"-verify", signature});
    // An unreadable countersignature fails the whole check with exit 0 and this exact error, and
    // no verified flag is printed.
    if (spoilt) {
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(text(r.err), QStringLiteral("Error: Заверяющая подпись: Ошибка при проверке заверяющей подписи!;"
                                             "Заверяющая подпись повреждена и не может быть прочитана\n"));
        QVERIFY2(!text(r.out).contains(QStringLiteral("verified;1")), r.out.constData());
        return;
    }
    if (store.isEmpty()) {
        QCOMPARE(r.exitCode, 0);
        // With -keyid the countersignature names its certificate by key identifier. openssl prints
        // a header line and then the value with colons, so the second line, stripped of colons and
        // lower-cased, is what the console must show. Otherwise it is named by issuer and serial.
        const QString wanted =
            options.contains(QStringLiteral("-keyid"))
                ? QStringLiteral("идентификатор ключа: ")
                      + text(openssl(
                                 {"x509", "-in", pki(countersigner + ".pem"), "-noout", "-ext", "subjectKeyIdentifier"})
                                 .out)
                            .section(QLatin1Char('\n'), 1)
                            .trimmed()
                            .remove(QLatin1Char(':'))
                            .toLower()
                : QStringLiteral(
                      "издатель: CN=Тестовый корневой УЦ, O=ООО Тест УЦ, C=RU, E=ca@example.ru, серийный "
                      "номер: ")
                      + serial(pki(countersigner + ".pem"));
        // The error combines a general message, the reason and the identification of the
        // certificate that is needed.
        QCOMPARE(text(r.err), QStringLiteral("Error: Заверяющая подпись: Ошибка при проверке заверяющей подписи!;Не "
                                             "найден сертификат, соответствующий заверяющей подписи;Сертификат "
                                             "заверяющей подписи: ")
                                  + wanted + QLatin1Char('\n'));
        return;
    }
    // With the certificate found in a store, the countersignature is verified in a block of its
    // own, and its fingerprint must belong to the countersigner.
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    QCOMPARE(r.exitCode, 1);
    const QString out = text(r.out);
    QVERIFY(out.contains(QStringLiteral("\ncountersignature-0\nverified;1\n")));
    QVERIFY(out.contains(QStringLiteral("\nfingerprint;") + fingerprint(pki(countersigner + ".pem"))));
}
