// Bad inputs and outputs of every console command: each gives its message and code, and nothing is half-written.
#include "consoletest.h"
#include "fiforeader.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

// Each slot runs the console program with a file that cannot serve as input or output, then checks
// its exit code, both streams and the files left behind; exit code 1 means success, 255 a refused
// command, and -verify reports its failures with 0.
class TestConsoleBadInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badInput_data();
    void badInput();
    void unwritableOutput_data();
    void unwritableOutput();
    void pipeOutput();
    void outputIsInput_data();
    void outputIsInput();
    void wrongArgumentCount_data();
    void wrongArgumentCount();

private:
    // Every file the test makes lies in here and is removed with it.
    QTemporaryDir m_dir;
    QString m_inputs;
    QString m_outputs;
};

void TestConsoleBadInput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Both personal certificates with their keys go into the user's MY store, so the rows that
    // succeed have someone to sign or encrypt for.
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    QVERIFY(testutil::importPersonal(QStringLiteral("user2")));
    m_inputs = m_dir.filePath(QStringLiteral("входные"));
    m_outputs = m_dir.filePath(QStringLiteral("выходные"));
    QDir().mkpath(m_inputs);
    QDir().mkpath(m_outputs);
    QDir().mkpath(m_inputs + QStringLiteral("/папка"));
    // The target of this link never exists, so it is not a file, and -verify reports it as
    // missing.
    QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("нигде")), m_dir.filePath(QStringLiteral("ссылка в никуда"))));
    makeFile(m_inputs, QStringLiteral("пустой"), QByteArray());
    // These are 64 KiB of pseudo-random bytes from seed 42, the same on every run, so a failing
    // row repeats.
    QByteArray garbage(1 << 16, '\0');
    QRandomGenerator rng(42);
    for (char& c : garbage)
        c = char(rng.bounded(256));
    makeFile(m_inputs, QStringLiteral("мусор"), garbage);
    // The text is 37 bytes in UTF-8, repeated 200000 times: about 7.4 MB on one line with no line
    // feed.
    makeFile(m_inputs, QStringLiteral("длинная строка"), QByteArray("Строка без перевода;").repeated(200000));
}

void TestConsoleBadInput::badInput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outEnd");
    QTest::addColumn<QString>("err");

    const QString missing = m_inputs + QStringLiteral("/нет");
    const QString empty = m_inputs + QStringLiteral("/пустой");
    const QString folder = m_inputs + QStringLiteral("/папка");
    const QString garbage = m_inputs + QStringLiteral("/мусор");
    const QString longLine = m_inputs + QStringLiteral("/длинная строка");
    const QString frame = QStringLiteral("\n===============================\n");

    struct Case
    {
        QString name;
        QString path;
        QString readError;
    };
    // These files cannot be read at all; each carries the console's own wording for its failure.
    const QList<Case> unreadable{{"missing", missing, "File " + missing + " does not exists\n"},
                                 {"empty", empty, "File " + empty + " is empty\n"},
                                 {"folder", folder, "Can't open file " + folder + "\n"}};
    for (const Case& c : unreadable) {
        // These three commands print only the read error and write nothing to stderr.
        for (const char* command : {"-encr", "-decr", "-addsgn"})
            QTest::newRow(qPrintable(QString::fromLatin1(command) + " " + c.name))
                << QString::fromLatin1(command) << c.path << 255 << c.readError << QString();
        // -sign also prints Signing failed and reports its own read failure on stderr.
        QTest::newRow(qPrintable("-sign " + c.name)) << "-sign" << c.path << 255 << c.readError + "Signing failed\n"
                                                     << "Cannot read file " + c.path + "\n";
    }
    // -verify exits 0 even when the file is missing; its report begins after the frame line.
    QTest::newRow("-verify missing") << "-verify" << missing << 0 << frame + "File " + missing + " does not exists\n"
                                     << QString();
    const QString nowhere = m_dir.filePath(QStringLiteral("ссылка в никуда"));
    QTest::newRow("-verify link to nowhere")
        << "-verify" << nowhere << 0 << frame + "File " + nowhere + " does not exists\n"
        << QString();
    // When -verify finds a file but cannot load it, it prints the filename line and the read error
    // on stdout, and a second message on stderr.
    QTest::newRow("-verify empty") << "-verify" << empty << 0
                                   << frame + "filename;" + empty + "\nFile " + empty + " is empty\n"
                                   << "Cannot read file '" + empty + "' into memory\n";
    QTest::newRow("-verify folder") << "-verify" << folder << 0
                                    << frame + "filename;" + folder + "\nCan't open file " + folder + "\n"
                                    << "Cannot read file '" + folder + "' into memory\n";

    // These files are readable but hold no message; readError stays empty because these rows spell
    // out their own text.
    for (const Case& c : QList<Case>{{"garbage", garbage, {}}, {"long line", longLine, {}}}) {
        QTest::newRow(qPrintable("-decr " + c.name))
            << "-decr" << c.path << 255
            << "\nDecryption failed\nОшибка расшифрования: данные повреждены или имеют неверный формат (код "
               "0x8009310B)\n"
            << QString();
        QTest::newRow(qPrintable("-addsgn " + c.name))
            << "-addsgn" << c.path << 255
            << "\nНе удалось добавить подпись к файлу " + c.path + "\nФайл не содержит подписей\n"
            << QString();
        // -verify still exits 0 and puts the reason on stderr.
        QTest::newRow(qPrintable("-verify " + c.name)) << "-verify" << c.path << 0 << "filename;" + c.path + "\n"
                                                       << "Error: Файл не содержит подписей\n";
        // Any bytes can be signed and encrypted.
        QTest::newRow(qPrintable("-encr " + c.name)) << "-encr" << c.path << 1 << "\nData was successfully encrypted\n"
                                                     << QString();
        QTest::newRow(qPrintable("-sign " + c.name)) << "-sign" << c.path << 1 << "\nData was successfully signing\n"
                                                     << QString();
    }
}

void TestConsoleBadInput::badInput()
{
    QFETCH(QString, command);
    QFETCH(QString, input);
    QFETCH(int, code);
    QFETCH(QString, outEnd);
    QFETCH(QString, err);
    const QByteArray before = testutil::readFile(input);
    // The output is named by the data tag, so each row writes its own file, and the check for it
    // cannot see a file left by an earlier row.
    const QString output = m_outputs + QStringLiteral("/") + QString::fromLatin1(QTest::currentDataTag());
    QStringList args{command};
    // -decr and -verify take no -dn; the other commands are told whose certificate to use.
    if (command == QLatin1String("-encr"))
        args << "-dn"
             << "Петров";
    else if (command == QLatin1String("-sign"))
        args << "-dn"
             << "Иванов";
    else if (command == QLatin1String("-addsgn"))
        args << "-dn"
             << "Петров";
    args << input;
    // -addsgn and -verify take the input alone; the rest take an input and an output.
    if (command != QLatin1String("-addsgn") && command != QLatin1String("-verify"))
        args << output;

    const ProcessResult r = console(args);
    QCOMPARE(r.exitCode, code);
    // The check uses endsWith because the console prints lines before the result; stdout becomes
    // the failure message.
    QVERIFY2(text(r.out).endsWith(outEnd), r.out.constData());
    QCOMPARE(text(r.err), err);
    QCOMPARE(QFile::exists(output), code == 1);
    // Inputs stay as they were and no temporary file is left beside an output.
    QCOMPARE(testutil::readFile(input), before);
    // The inputs folder holds only the empty, garbage and long-line files; the subfolder is not a
    // file and is not counted.
    QCOMPARE(QDir(m_inputs).entryList(QDir::Files | QDir::Hidden).size(), 3);
    // Outputs of earlier rows stay here, but their names are data tags without a dot, so a dotted
    // name is a file the console left.
    for (const QString& name : QDir(m_outputs).entryList(QDir::Files | QDir::Hidden))
        QVERIFY2(!name.contains(QLatin1Char('.')), qPrintable(name));
}

void TestConsoleBadInput::unwritableOutput_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    const QString data = makeFile(m_dir.path(), QStringLiteral("данные.txt"), "данные");
    const QString envelope = m_dir.filePath(QStringLiteral("for-user.p7m"));
    // openssl makes an envelope for the user certificate, so -decr has readable input and fails
    // only on its output.
    openssl(
        {"cms", "-encrypt", "-in", data, "-binary", "-gost89", "-outform", "DER", "-out", envelope, pki("user.pem")});
    // The parent of the output is a plain file, so no file can be made there.
    const QString out = data + QStringLiteral("/out");
    const QString noFolder = QStringLiteral("Папка не найдена");
    QTest::newRow("-encr") << QStringList{"-encr", "-dn", "Петров", data, out} << noFolder;
    QTest::newRow("-decr") << QStringList{"-decr", envelope, out} << noFolder;
    QTest::newRow("-sign") << QStringList{"-sign", "-dn", "Иванов", data, out} << noFolder;
    // An existing folder given as output is refused with a different reason than a missing one.
    QTest::newRow("-sign into a folder") << QStringList{"-sign", "-dn", "Иванов", data, m_outputs}
                                         << QStringLiteral("По этому пути находится папка");
}

void TestConsoleBadInput::unwritableOutput()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const ProcessResult r = console(args);
    QCOMPARE(r.exitCode, 255);
    // args.last() is the output in every row, so the message names the path as it was given.
    QVERIFY2(text(r.out).endsWith("Can't open file " + args.last() + "\n" + reason + "\n"), r.out.constData());
    // No success line may appear, even after the failure message.
    QVERIFY(!text(r.out).contains(QStringLiteral("successfully")));
}

// A pipe given as output (here through a link, as /dev/stdout is) receives the signature and stays a pipe.
void TestConsoleBadInput::pipeOutput()
{
    const QString data = makeFile(m_dir.path(), QStringLiteral("в трубу.txt"), "данные для трубы");
    const QString fifo = m_dir.filePath(QStringLiteral("труба"));
    const QString link = m_dir.filePath(QStringLiteral("ссылка на трубу"));
    testutil::FifoReader reader(fifo);
    QVERIFY(reader.made());
    QVERIFY(QFile::link(fifo, link));

    // -der makes the pipe carry raw DER, which openssl reads back below with -inform DER.
    const ProcessResult r = console({"-sign", "-der", "-dn", "Иванов", data, link});
    QCOMPARE(r.exitCode, 1);
    const QByteArray signature = reader.result();
    QVERIFY(reader.stillFifo());
    // The console wrote through the link and left it a link.
    QVERIFY(QFileInfo(link).isSymLink());

    const QString derPath = m_dir.filePath(QStringLiteral("из трубы.p7s"));
    QVERIFY(testutil::writeFile(derPath, signature));
    // openssl checks the chain to root.pem and writes out the signed content, which must match the
    // original text.
    const ProcessResult check = openssl({"cms", "-verify", "-inform", "DER", "-in", derPath, "-binary", "-CAfile",
                                         pki("root.pem"), "-out", derPath + ".out"});
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(testutil::readFile(derPath + ".out"), QByteArray("данные для трубы"));
}

void TestConsoleBadInput::outputIsInput_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("-sign") << QStringList{"-sign", "-dn", "Иванов"} << false;
    QTest::newRow("-sign -detach") << QStringList{"-sign", "-detach", "-dn", "Иванов"} << false;
    QTest::newRow("-sign -detach through a link") << QStringList{"-sign", "-detach", "-dn", "Иванов"} << true;
    QTest::newRow("-encr") << QStringList{"-encr", "-dn", "Петров"} << false;
    QTest::newRow("-decr") << QStringList{"-decr"} << true;
}

// An output naming the input itself is refused before anything is read: the document is never replaced by its
// own signature or envelope.
void TestConsoleBadInput::outputIsInput()
{
    QFETCH(QStringList, command);
    QFETCH(bool, throughLink);
    const QByteArray content("годовой отчёт");
    const QString data = makeFile(m_dir.path(), QStringLiteral("сам в себя.txt"), content);
    // The rows share these file names; makeFile truncates the data back to content each time.
    QString output = data;
    if (throughLink) {
        output = m_dir.filePath(QStringLiteral("ссылка на себя.txt"));
        // QFile::link does not replace an existing file, so the link from an earlier row is
        // removed first.
        QFile::remove(output);
        QVERIFY(QFile::link(data, output));
    }
    const ProcessResult r = console(command + QStringList{data, output});
    QCOMPARE(r.exitCode, 255);
    // The message names the output as it was given, which is the link's path in the link rows.
    QCOMPARE(text(r.out), QStringLiteral("Ошибка: выходной файл совпадает с входным: ") + output + "\n");
    QCOMPARE(testutil::readFile(data), content);
}

void TestConsoleBadInput::wrongArgumentCount_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("-encr one") << QStringList{"-encr", "a"};
    QTest::newRow("-decr three") << QStringList{"-decr", "a", "b", "c"};
    QTest::newRow("-sign none") << QStringList{"-sign"};
    QTest::newRow("-addsgn two") << QStringList{"-addsgn", "a", "b"};
}

void TestConsoleBadInput::wrongArgumentCount()
{
    QFETCH(QStringList, args);
    // Every row gets the same -dn pair, so only the count of file arguments is wrong.
    const ProcessResult r = console(args + QStringList{"-dn", "Иванов"});
    QCOMPARE(r.exitCode, 255);
    // stdout must hold exactly this line, with nothing before it.
    QCOMPARE(r.out, QByteArray("Invalid command\n"));
    QVERIFY(r.err.isEmpty());
}

QTEST_MAIN(TestConsoleBadInput)
#include "tst_consolebadinput.moc"
