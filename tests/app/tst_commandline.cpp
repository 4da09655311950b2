// The request a start carries: the command line in Windows form built from argv, its split into switch and files,
// and which requests keep the window open.
#include "commandline.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void splitsTheWindowsForm_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("request");
        QTest::newRow("quoted program, switch, quoted files")
            << R"("C:\Program Files\client.exe" -sign "C:\a.txt;C:\b.txt")"
            << QStringList{" -sign ", "C:\\a.txt", "C:\\b.txt"};
        QTest::newRow("blank after the closing quote") << R"("C:\client.exe" -sign "C:\a.txt;C:\b.txt" )"
                                                       << QStringList();
        QTest::newRow("program path not quoted") << R"(C:\client.exe -sign "C:\a.txt")" << QStringList();
        QTest::newRow("empty element kept") << R"("C:\client.exe" -sign "C:\a.txt;;C:\b.txt")"
                                            << QStringList{" -sign ", "C:\\a.txt", "", "C:\\b.txt"};
        QTest::newRow("trailing separator") << R"("C:\client.exe" -crypt "C:\a.txt;")"
                                            << QStringList{" -crypt ", "C:\\a.txt", ""};
        QTest::newRow("no request") << R"("C:\client.exe")" << QStringList();
        QTest::newRow("switch without blank before the list") << R"("C:\client.exe" -sign"C:\a.txt")"
                                                               << QStringList{" -sign", "C:\\a.txt"};
    }

    void splitsTheWindowsForm()
    {
        QFETCH(QString, commandLine);
        QFETCH(QStringList, request);
        QCOMPARE(requestFromCommandLine(commandLine), request);
    }

    void argvBecomesTheWindowsForm_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QStringList>("request");
        QTest::newRow("switch and files") << QStringList{"/usr/bin/client", "-sign", "/a.txt;/b c.txt"}
                                          << R"("/usr/bin/client" -sign "/a.txt;/b c.txt")"
                                          << QStringList{" -sign ", "/a.txt", "/b c.txt"};
        QTest::newRow("program only") << QStringList{"/usr/bin/client"} << R"("/usr/bin/client")" << QStringList();
        QTest::newRow("-s with a further argument") << QStringList{"client", "-s", "x"} << R"("client" -s "x")"
                                                    << QStringList{" -s ", "x"};
        QTest::newRow("two file arguments") << QStringList{"client", "-sign", "/a", "/b"}
                                            << R"("client" -sign "/a""/b")" << QStringList();
    }

    void argvBecomesTheWindowsForm()
    {
        QFETCH(QStringList, argv);
        QFETCH(QString, commandLine);
        QFETCH(QStringList, request);
        QCOMPARE(windowsCommandLine(argv), commandLine);
        QCOMPARE(requestFromCommandLine(commandLine), request);
    }

    void keepOpenSwitches_data()
    {
        QTest::addColumn<QStringList>("request");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("no request") << QStringList() << true;
        for (const char* keepOpen : {" -sign ", " -crypt ", " -ised ", " -ufssp ", " -RosAlc "})
            QTest::newRow(keepOpen) << QStringList{keepOpen, "/a.txt"} << true;
        QTest::newRow("decrypt runs and ends") << QStringList{" -decrypt ", "/a.txt"} << false;
        QTest::newRow("without the trailing blank") << QStringList{" -sign", "/a.txt"} << false;
        QTest::newRow("other case") << QStringList{" -Sign ", "/a.txt"} << false;
    }

    void keepOpenSwitches()
    {
        QFETCH(QStringList, request);
        QFETCH(bool, keeps);
        QCOMPARE(requestKeepsWindow(request), keeps);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
