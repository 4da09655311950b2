// Start-up of the console program: help, version, parser errors and command dispatch.
#include "consoletest.h"
#include "nimboversion.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace consoletest;

// Each slot starts the console program through console(), sometimes with an environment, and
// checks its exit code, standard output and standard error as raw bytes.
class TestConsoleStartup : public QObject
{
    Q_OBJECT

private slots:
    void helpListsOptionsInOrder();
    void helpAndVersion_data();
    void helpAndVersion();
    void parserErrors_data();
    void parserErrors();
    void savecertHasNoEffect();
    void noProvider();
    void enumprov();
    void logFileLimit();

private:
    // An environment whose machine folder offers the providers of `providers` ("type<TAB>name" lines)
    // and whose user folder is empty.
    QProcessEnvironment providersEnvironment(const QByteArray& providers);

    // One temporary folder for the whole run: providersEnvironment makes its numbered homes in it
    // and noProvider puts its data file there.
    QTemporaryDir m_dir;
};

void TestConsoleStartup::helpListsOptionsInOrder()
{
    // Run with no arguments, the console prints its help and exits with 0; helpAndVersion and
    // savecertHasNoEffect compare their output with this text.
    const testutil::ProcessResult r = console({});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.err.isEmpty());
    const QString help = text(r.out);
    QVERIFY(help.contains(QStringLiteral("Nimbo.sign console application")));
    // Qt's own texts are Russian: the headings and the help and version options the parser adds itself.
    QVERIFY(help.startsWith(QStringLiteral("Использование: ")));
    QVERIFY(help.contains(QStringLiteral("\nПараметры:\n")));
    QVERIFY(help.contains(QRegularExpression(QStringLiteral("\n  -v, --version +Показать сведения о версии\\.\n"))));
    // Each option with its value name and description, in the order of the option table.
    const QStringList rows{
        "--dn <search_string> +RDN search string.",
        "-u <store_name> +search in CURRENT_USER scope.",
        "-m <store_name> +search in LOCAL_MACHINE scope.",
        "-f, --file <file_path> +Use certificate in file",
        "--thumbprint <thumbprint> +Certificate thumbprint.",
        "--encr +Encrypt data.",
        "--decr +Decrypt data.",
        "--sign +sign data.",
        "--addsgn +add sign to signed message.",
        "--verify +verify signed message.",
        "--savecert <path> +Save cert from sign.",
        "--detach +Create detached signature",
        "--comment <comment> +Signature comment",
        "--der +Use Der encoding instead Base-64.",
        "--dir <directory.> +directory path",
        "--filter <filter.> +files filter",
        "--signf +sign data in folder.",
        "--verifyf +verify signs in folder.",
        "--enumprov +List all of the CSPs available on a computer.",
    };
    // Search position in the help text, so each row must appear after the row before it and the
    // order of the table is checked, not only its presence.
    int from = 0;
    for (const QString& row : rows) {
        const QRegularExpression re(QStringLiteral("\n +") + QRegularExpression::escape(row).replace("\\ \\+", " +")
                                    + QStringLiteral("\n"));
        const QRegularExpressionMatch m = re.match(help, from);
        QVERIFY2(m.hasMatch(), qPrintable(row));
        // Moving one past the row's leading newline stops the same row from matching again, while
        // its trailing newline can still begin the next row's match.
        from = m.capturedStart() + 1;
    }
}

void TestConsoleStartup::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("version");
    QTest::newRow("-h") << QStringList{"-h"} << false;
    QTest::newRow("--help") << QStringList{"--help"} << false;
    QTest::newRow("-help") << QStringList{"-help"} << false;
    // When -h comes first, the help is printed and exit is 0; the -encr command with its two paths
    // is not run.
    QTest::newRow("help wins over a command") << QStringList{"-h", "-encr", "a", "b"} << false;
    QTest::newRow("-v") << QStringList{"-v"} << true;
    QTest::newRow("--version") << QStringList{"--version"} << true;
}

void TestConsoleStartup::helpAndVersion()
{
    QFETCH(QStringList, args);
    QFETCH(bool, version);
    const testutil::ProcessResult r = console(args);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.err.isEmpty());
    if (version)
        QCOMPARE(r.out, QByteArray("FarlonClient " NIMBO_VERSION_TEXT "\n"));
    else
        QCOMPARE(r.out, console({}).out);
}

// The parser's own messages are Qt's, in Russian whatever the locale.
void TestConsoleStartup::parserErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("undeclared") << QStringList{"-bogus"} << QByteArray("FarlonClient: Неизвестный параметр «bogus».\n");
    // Single letters are never grouped: -encr is one option, so -enc is unknown rather than -e -n -c.
    QTest::newRow("no grouping") << QStringList{"-enc"} << QByteArray("FarlonClient: Неизвестный параметр «enc».\n");
    QTest::newRow("missing value") << QStringList{"-sign", "a", "b", "-dn"}
                                   << QByteArray("FarlonClient: Отсутствует значение после «-dn».\n");
    QTest::newRow("-? is no help alias") << QStringList{"-?"}
                                         << QByteArray("FarlonClient: Неизвестный параметр «?».\n");
    QTest::newRow("-start is not declared")
        << QStringList{"-decr", "a", "b", "-start"} << QByteArray("FarlonClient: Неизвестный параметр «start».\n");
}

void TestConsoleStartup::parserErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    const testutil::ProcessResult r = console(args);
    // Parser errors exit with 255, write one line to standard error and nothing to standard
    // output.
    QCOMPARE(r.exitCode, 255);
    QCOMPARE(r.err, err);
    QVERIFY(r.out.isEmpty());
}

void TestConsoleStartup::savecertHasNoEffect()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("cert.cer"));
    // -savecert alone is no command: the help is printed, the exit is 0 and no file is made at the
    // target.
    const testutil::ProcessResult r = console({"-savecert", target});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, console({}).out);
    QVERIFY(!QFile::exists(target));
}

QProcessEnvironment TestConsoleStartup::providersEnvironment(const QByteArray& providers)
{
    // The counter gives each call its own numbered folder under m_dir, so one test's
    // providers.conf and key containers never reach another test.
    static int count = 0;
    const QString home = m_dir.filePath(QString::number(++count));
    QDir().mkpath(home + "/machine");
    QDir().mkpath(home + "/user");
    testutil::writeFile(home + "/machine/providers.conf", providers);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The machine and user folders of this call are set here; every other variable comes from the
    // test's own environment.
    env.insert(QStringLiteral("CAPI_MACHINE_HOME"), home + "/machine");
    env.insert(QStringLiteral("CAPI_HOME"), home + "/user");
    return env;
}

void TestConsoleStartup::noProvider()
{
    // An empty providers file installs no provider at all.
    const QProcessEnvironment env = providersEnvironment(QByteArray());
    const QString data = makeFile(m_dir.path(), QStringLiteral("data.txt"), "data");
    const QList<QStringList> commands{
        {"-encr", "-dn", "x", data, data + ".p7m"},
        {"-decr", data, data + ".out"},
        {"-sign", "-dn", "x", data, data + ".sig"},
        {"-addsgn", "-dn", "x", data},
        {"-verify", data},
        {"-signf", "-dir", m_dir.path()},
        {"-verifyf", "-dir", m_dir.path()},
        {"-encr"},
    };
    // Every command fails the same way with 255, even "-encr" with no paths, so the provider check
    // comes before the argument checks and the report goes to standard output, not standard error.
    for (const QStringList& args : commands) {
        const testutil::ProcessResult r = console(args, env);
        QCOMPARE(r.exitCode, 255);
        QCOMPARE(r.out, QByteArray("ERROR: CryptProvider not install\n"));
        QVERIFY(r.err.isEmpty());
    }
    // The failed commands must leave the input file as it was.
    QCOMPARE(testutil::readFile(data), QByteArray("data"));

    // The container listing does not need the engine; it reports the missing provider.
    const testutil::ProcessResult r = console({"-enumprov"}, env);
    // Unlike the other commands, -enumprov exits with 0 even when the provider is missing.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("CryptAcquireContext failed 2148073497\n"));
}

void TestConsoleStartup::enumprov()
{
    // The provider is installed but holds no container: the end of the list is the only line.
    QProcessEnvironment env = providersEnvironment("75\tGOST R 34.10-2001 Software Provider\n80\tRutoken ECP\n");
    testutil::ProcessResult r = console({"-enumprov"}, env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("CryptGetProvParam failed 259\n"));

    // With two key containers each name is one line.
    QProcess capitool;
    capitool.setProcessEnvironment(env);
    for (const QString& name : {QStringLiteral("user"), QStringLiteral("user2")}) {
        // The CAPITOOL variable names the import tool; each import of a certificate with its key
        // leaves one *.key file in the user folder's keys directory.
        capitool.start(qEnvironmentVariable("CAPITOOL"),
                       {"import", "--cert", testutil::pki(name + ".pem"), "--key", testutil::pki(name + ".key")});
        QVERIFY(capitool.waitForFinished());
        QCOMPARE(capitool.exitCode(), 0);
    }
    QStringList containers = QDir(env.value("CAPI_HOME") + "/keys").entryList({"*.key"}, QDir::Files);
    QCOMPARE(containers.size(), 2);
    // chop(4) removes ".key", leaving the container names the listing is expected to print.
    for (QString& name : containers)
        name.chop(4);
    r = console({"-enumprov"}, env);
    QCOMPARE(r.exitCode, 0);
    QStringList lines = text(r.out).split(QLatin1Char('\n'));
    // The output ends with a newline, so split() gives an empty last item; the item before it is
    // the line that ends the listing.
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.takeLast(), QStringLiteral("CryptGetProvParam failed 259"));
    // Both lists are sorted because the test expects the same names, not the same order.
    lines.sort();
    containers.sort();
    QCOMPARE(lines, containers);

    // -enumprov runs after the other command options only.
    r = console({"-enumprov", "-signf"}, env);
    // With -signf present, its missing -dir is reported and the listing is not printed.
    QCOMPARE(r.out, QByteArray("Error: -dir value not specified\n"));
}

void TestConsoleStartup::logFileLimit()
{
    // The console's log beside the INI settings is started anew once it has grown beyond 2,048 bytes.
    const QString log = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/FarlonTechnology/log.log");
    QDir().mkpath(QFileInfo(log).absolutePath());
    // 1500 bytes stays under the limit and keeps the old content; 2049 is over it, so the file
    // must be started anew.
    for (const int size : {1500, 2049}) {
        QVERIFY(testutil::writeFile(log, QByteArray(size, 'x')));
        QCOMPARE(console({"-enumprov"}).exitCode, 0);
        const QByteArray written = testutil::readFile(log);
        // The old bytes must still begin the file only when the size is under 2048: true for 1500,
        // false for 2049.
        QCOMPARE(written.startsWith(QByteArray(size, 'x')), size < 2048);
        // Each -enumprov run writes at least the line that names the provider in use, so the log
        // is never left empty.
        QVERIFY(written.contains("]INFO: Using Cryproprovider is: "));
    }
}

QTEST_MAIN(TestConsoleStartup)
#include "tst_consolestartup.moc"
