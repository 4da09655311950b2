// Certificate search of the console commands: -dn, -thumbprint, -f, -u and -m.
#include "consoletest.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

// Each private slot is a Qt Test case run in declaration order. initTestCase fills the certificate
// stores that every later case searches, so the cases depend on it running first.
class TestConsoleCertSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void search_data();
    void search();
    void refusedCombinations_data();
    void refusedCombinations();
    void twoMatchesCannotSign();
    void cyrillicWithoutLocale();

private:
    // Builds paths inside m_dir, so outputs such as envelopes and signatures disappear with the
    // temporary directory.
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Common names of the "Next certificate will be used:" lines, in order.
    static QStringList usedNames(const QByteArray& out);

    QTemporaryDir m_dir;
    // The small input file that every search case encrypts or signs. It is created once in
    // initTestCase.
    QString m_input;
};

void TestConsoleCertSearch::initTestCase()
{
    // Every later path lives in this directory, so an invalid one would make all file checks
    // meaningless.
    QVERIFY(m_dir.isValid());
    // Personal: Иванов and Петров. Address book: Сидоров 512. Machine's My: High Serial.
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    QVERIFY(testutil::importPersonal(QStringLiteral("user2")));
    QVERIFY(addCert(QStringLiteral("AddressBook"), pki(QStringLiteral("user512.cer"))));
    QVERIFY(addCert(QStringLiteral("My"), pki(QStringLiteral("highserial.cer")), true));
    // The content is a short Cyrillic string, written once and reused as input by each case.
    m_input = makeFile(m_dir.path(), QStringLiteral("data.txt"), "данные");

    // Forms of a certificate file: PEM, bare Base64 and DER.
    QByteArray body;
    // Drops the armor lines that start with "-----" and keeps only the Base64 body with its
    // newlines. The result is written as user2.b64 for the "file Base64" row.
    for (const QByteArray& line : testutil::readFile(pki(QStringLiteral("user2.pem"))).split('\n')) {
        if (!line.startsWith("-----"))
            body += line + '\n';
    }
    QVERIFY(testutil::writeFile(path(QStringLiteral("user2.b64")), body));
}

// Walks the console output line by line. For each "Next certificate will be used:" header it takes
// the following line and keeps the text after "CN=" up to the first comma. A line without a CN is
// kept whole. For example, "CN=Иванов Иван Иванович, O=X" yields "Иванов Иван Иванович". The bound
// i + 1 < size skips a header on the last line, which has no certificate line after it.
QStringList TestConsoleCertSearch::usedNames(const QByteArray& out)
{
    QStringList names;
    const QStringList lines = text(out).split(QLatin1Char('\n'));
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i) == QLatin1String("Next certificate will be used:")) {
            const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("CN=([^,]+)")).match(lines.at(i + 1));
            names << (m.hasMatch() ? m.captured(1) : lines.at(i + 1));
        }
    }
    return names;
}

void TestConsoleCertSearch::search_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("names");
    // The thumbprint of user2 is passed as given and in upper case, which shows the match ignores
    // hex case.
    const QString fp = fingerprint(pki(QStringLiteral("user2.pem")));
    const QStringList none;
    // "Ромашка" matches one certificate in AddressBook and one in My. Without -u the expected
    // order puts AddressBook first.
    QTest::newRow("dn over AddressBook then My")
        << QStringList{"-dn", "Ромашка"} << QStringList{"Сидоров 512", "Иванов Иван Иванович"};
    QTest::newRow("--dn is -dn") << QStringList{"--dn", "Петров"} << QStringList{"Петров Пётр Петрович"};
    QTest::newRow("dn finds nothing") << QStringList{"-dn", "Нет такого"} << none;
    QTest::newRow("thumbprint lower") << QStringList{"-thumbprint", fp} << QStringList{"Петров Пётр Петрович"};
    QTest::newRow("thumbprint upper") << QStringList{"-thumbprint", fp.toUpper()}
                                      << QStringList{"Петров Пётр Петрович"};
    QTest::newRow("file PEM") << QStringList{"-f", pki("user2.pem")} << QStringList{"Петров Пётр Петрович"};
    QTest::newRow("file Base64") << QStringList{"--file", path("user2.b64")} << QStringList{"Петров Пётр Петрович"};
    QTest::newRow("file DER") << QStringList{"-f", pki("user2.cer")} << QStringList{"Петров Пётр Петрович"};
    // With -u the stores are searched in the order listed, so the two names come out reversed
    // compared with the first row.
    QTest::newRow("-u My+AddressBook keeps order")
        << QStringList{"-u", "My+AddressBook", "-dn", "Ромашка"} << QStringList{"Иванов Иван Иванович", "Сидоров 512"};
    // The trailing '+' leaves an empty store name. The search still runs over My and finds Петров.
    QTest::newRow("-u My+ (empty store name)")
        << QStringList{"-u", "My+", "-dn", "Петров"} << QStringList{"Петров Пётр Петрович"};
    // AddressBook holds only Сидоров 512, so a search limited to it finds no Петров.
    QTest::newRow("--u AddressBook") << QStringList{"--u", "AddressBook", "-dn", "Петров"} << none;
    QTest::newRow("-m My") << QStringList{"-m", "My", "-dn", "High"} << QStringList{"High Serial"};
    // High Serial sits only in the machine's My store, so the default user scope cannot see it.
    QTest::newRow("user scope misses machine") << QStringList{"-dn", "High"} << none;
}

void TestConsoleCertSearch::search()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, names);
    // The data tag goes into the file name so each row writes its own envelope and none sees a
    // leftover from another.
    const QString envelope = path(QStringLiteral("search-%1.p7m").arg(QTest::currentDataTag()));
    const ProcessResult r = console(QStringList{"-encr", m_input, envelope} + options);
    QCOMPARE(usedNames(r.out), names);
    // When nothing is found, the output must be exactly "Certs not found", the exit code 255, and
    // no envelope may be created.
    if (names.isEmpty()) {
        QCOMPARE(r.exitCode, 255);
        QCOMPARE(r.out, QByteArray("Certs not found\n"));
        QVERIFY(!QFile::exists(envelope));
    } else {
        // On success the console tool exits with 1, not 0.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(text(r.out).endsWith(QStringLiteral("\n\nData was successfully encrypted\n")));
    }
}

void TestConsoleCertSearch::refusedCombinations_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("-u with -m") << QStringList{"-u", "My", "-m", "My"}
                                << QByteArray("ERROR: -u and -m arguments can't be used at the same time\n");
    QTest::newRow("-dn with -f") << QStringList{"-dn", "Иванов", "-f", pki("user.pem")}
                                 << QByteArray("ERROR: -dn and -f arguments can't be used at the same time\n");
    QTest::newRow("-dn with --file") << QStringList{"-dn", "Иванов", "--file", pki("user.pem")}
                                     << QByteArray("ERROR: -dn and -f arguments can't be used at the same time\n");
}

void TestConsoleCertSearch::refusedCombinations()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, error);
    // Each refused combination is tried with both commands. The output name carries the command,
    // e.g. "refused-sign", so the existence check is per command.
    for (const QString& command : {QStringLiteral("-sign"), QStringLiteral("-encr")}) {
        const QString output = path(QStringLiteral("refused%1").arg(command));
        const ProcessResult r = console(QStringList{command, m_input, output} + options);
        QCOMPARE(r.exitCode, 255);
        // The refusal line is followed by "Certs not found", so no search result is printed after
        // it.
        QCOMPARE(r.out, error + "Certs not found\n");
        QVERIFY(!QFile::exists(output));
    }
}

void TestConsoleCertSearch::twoMatchesCannotSign()
{
    const QString signature = path(QStringLiteral("two.sig"));
    // "вич" matches both personal certificates. Signing needs exactly one, so it must fail with
    // 255 after listing both.
    ProcessResult r = console({"-sign", "-dn", "вич", m_input, signature});
    QCOMPARE(r.exitCode, 255);
    QStringList names = usedNames(r.out);
    // Sorted because only the set of candidates is checked, not the order they are printed in.
    names.sort();
    QCOMPARE(names, QStringList({"Иванов Иван Иванович", "Петров Пётр Петрович"}));
    QVERIFY(text(r.out).endsWith(QStringLiteral("\nFound more than one cert\n")));
    QVERIFY(!QFile::exists(signature));

    // A placeholder signature file lets the test confirm that -addsgn with two matches leaves it
    // byte-for-byte unchanged.
    QVERIFY(testutil::writeFile(signature, QByteArray("x")));
    r = console({"-addsgn", "-dn", "вич", signature});
    QCOMPARE(r.exitCode, 255);
    QVERIFY(text(r.out).endsWith(QStringLiteral("\nFound more than one cert\n")));
    QCOMPARE(testutil::readFile(signature), QByteArray("x"));

    // Encryption takes every match.
    const QString envelope = path(QStringLiteral("two.p7m"));
    r = console({"-encr", "-dn", "вич", m_input, envelope});
    QCOMPARE(r.exitCode, 1);
    // Encryption with the same ambiguous name succeeds and lists both certificates.
    QCOMPARE(usedNames(r.out).size(), 2);
}

void TestConsoleCertSearch::cyrillicWithoutLocale()
{
    // Removes every locale variable so the child runs without a locale. Cyrillic arguments, file
    // names and output must still survive.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"})
        env.remove(QString::fromLatin1(name));
    // The Cyrillic name with spaces tests path handling under the stripped environment.
    const QString input = makeFile(m_dir.path(), QStringLiteral("файл без локали.txt"), "данные");
    const QString signature = input + QStringLiteral(".sig");
    const ProcessResult r = console({"-sign", "-dn", "Иванов", input, signature}, env);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(usedNames(r.out), QStringList{"Иванов Иван Иванович"});
    QVERIFY(QFile::exists(signature));

    // The error for a missing input must echo the Cyrillic path exactly as passed.
    const ProcessResult missing = console({"-encr", "-dn", "Иванов", path("нет файла"), path("x")}, env);
    QCOMPARE(missing.exitCode, 255);
    QCOMPARE(text(missing.out), "File " + path("нет файла") + " does not exists\n");
}

QTEST_MAIN(TestConsoleCertSearch)
#include "tst_consolecertsearch.moc"
