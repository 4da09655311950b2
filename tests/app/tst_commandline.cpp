// The request a start carries: its arguments split into switch and documents made absolute, which requests keep the
// window open, and the message that carries a request to the running instance.
#include "commandline.h"
#include "cryptoui.h"
#include "operation.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <vector>

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The fixture files must exist before any row runs, because whether an argument names a
        // real file decides whether it is split at ';'.
        QVERIFY(m_dir.isValid());
        // The names hold a quote, Cyrillic letters and a ';'. "c;d.txt" is a real file, so it must
        // stay one document and never be split at its ';'.
        for (const char* name : {"a.txt", "b \"кавычки\".txt", "c;d.txt", "sub/e.txt"}) {
            // mkpath runs on every pass and does nothing after the first. It has to come before
            // writing "sub/e.txt".
            QDir(m_dir.path()).mkpath(QStringLiteral("sub"));
            QVERIFY(testutil::writeFile(m_dir.filePath(QString::fromUtf8(name)), "document"));
        }
    }

    void requestFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("request");
        // d is the folder with a trailing slash, so each expected path reads d + name. For example
        // "a.txt" becomes m_dir.path() + "/a.txt".
        const QString d = m_dir.path() + QLatin1Char('/');
        // The request's first element is the switch with one blank on each side. Each document
        // follows as an absolute path, and no ';' split happens because each argument names a real
        // file.
        QTest::newRow("one argument per file, as a shell and a file manager give them")
            << QStringList{"client", "-RosReg", "a.txt", "b \"кавычки\".txt", "c;d.txt"}
            << QStringList{" -RosReg ", d + "a.txt", d + "b \"кавычки\".txt", d + "c;d.txt"};
        // The argument names no file, so it is cut at each ';'. The empty piece between ";;" stays
        // as an empty element, and "/abs/x.txt", already absolute, stays as written.
        QTest::newRow("a list that names no file is split at ;")
            << QStringList{"client", "-sign", "a.txt;sub/e.txt;;/abs/x.txt"}
            << QStringList{" -sign ", d + "a.txt", d + "sub/e.txt", "", "/abs/x.txt"};
        // A name that does not exist is still made absolute, not dropped.
        QTest::newRow("missing file kept, absolute")
            << QStringList{"client", "-checksign", "missing.sig"} << QStringList{" -checksign ", d + "missing.sig"};
        QTest::newRow("absolute paths stay") << QStringList{"client", "-crypt", d + "c;d.txt", "/x/y.txt"}
                                             << QStringList{" -crypt ", d + "c;d.txt", "/x/y.txt"};
        // Without a known switch there is no request at all: the result is an empty list, not a
        // list holding only documents.
        QTest::newRow("program only") << QStringList{"client"} << QStringList();
        QTest::newRow("switch without documents") << QStringList{"client", "-sign"} << QStringList();
        // Only one of the program's switches, written exactly, makes a request.
        QTest::newRow("-s with a further argument") << QStringList{"client", "-s", "x"} << QStringList();
        QTest::newRow("documents without a switch") << QStringList{"client", "a.txt", "sub/e.txt"} << QStringList();
        QTest::newRow("unknown switch") << QStringList{"client", "-unknown", "a.txt"} << QStringList();
        // Matching is case sensitive: "-Sign" is not "-sign", so nothing is requested.
        QTest::newRow("switch in another case") << QStringList{"client", "-Sign", "a.txt"} << QStringList();
        // A switch's second name makes a request too and is kept as written, not replaced by the
        // first name.
        QTest::newRow("second name of a switch")
            << QStringList{"client", "-zapret", "a.txt"} << QStringList{" -zapret ", d + "a.txt"};
        // For -addsign, the argument after the documents is a label. It is kept whole despite its
        // ';' and quotes, and is never made absolute.
        QTest::newRow("-addsign label as its own argument, taken whole")
            << QStringList{"client", "-addsign", "a.txt", "sub/e.txt", "ООО 'Ромашка'; филиал"}
            << QStringList{" -addsign ", d + "a.txt", d + "sub/e.txt", "ООО 'Ромашка'; филиал"};
        // When the list ends the arguments, its last piece "Иванов" becomes the label rather than
        // a path under d.
        QTest::newRow("-addsign label ending a list")
            << QStringList{"client", "-addsign", "a.txt;sub/e.txt;Иванов"}
            << QStringList{" -addsign ", d + "a.txt", d + "sub/e.txt", "Иванов"};
        // With a single document there is no label: the only argument is read as a document and
        // made absolute.
        QTest::newRow("-addsign with one document has no label")
            << QStringList{"client", "-addsign", "a.txt"} << QStringList{" -addsign ", d + "a.txt"};
    }

    void requestFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, request);
        // The free function is called with :: because the slot of the same name hides it inside
        // the class.
        QCOMPARE(::requestFromArguments(arguments, m_dir.path()), request);
    }

    // Arguments whose bytes are no UTF-8 become names refused by the page, shown as a file manager shows them; every
    // other argument, and every element of a list, stays as it was.
    void namesNotInUtf8_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<QStringList>("request");
        const QString d = m_dir.path() + QLatin1Char('/');
        // shown is the name as displayed, with U+FFFD replacement characters where the bytes are
        // no UTF-8. The expected element is unreadableName of the absolute path built from it.
        const QString shown = QStringLiteral("\uFFFD\uFFFD cp1251.txt");
        QTest::newRow("a file of its own") << QByteArrayList{"client", "-sign", "a.txt", "\xce\xf2 cp1251.txt"}
                                           << QStringList{" -sign ", d + "a.txt", unreadableName(d + shown)};
        // Inside a list, only the element with such bytes changes. Its neighbours are made
        // absolute as usual, and the list is still split at ';'.
        QTest::newRow("in a list") << QByteArrayList{"client", "-sign", "a.txt;/x/\xce\xf2 cp1251.txt;sub/e.txt"}
                                   << QStringList{" -sign ", d + "a.txt", unreadableName("/x/" + shown),
                                                  d + "sub/e.txt"};
        // UTF-8 input, Cyrillic included, passes through as it came.
        QTest::newRow("all UTF-8") << QByteArrayList{"client", "-crypt", "c;d.txt", "/x/отчёт.txt"}
                                   << QStringList{" -crypt ", d + "c;d.txt", "/x/отчёт.txt"};
    }

    void namesNotInUtf8()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(QStringList, request);
        // The file is made with fopen on the raw bytes, so its name on disk holds exactly the
        // bytes the arguments carry. QFile::encodeName turns the folder into the same local
        // encoding.
        const QByteArray cp1251 = QFile::encodeName(m_dir.path()) + "/\xce\xf2 cp1251.txt";
        FILE* made = ::fopen(cp1251.constData(), "wb");
        QVERIFY(made);
        ::fclose(made);
        // argv mimics main's array: pointers into the byte arrays of arguments. The list is not
        // changed after this, so the pointers stay valid through the call.
        std::vector<char*> argv;
        for (QByteArray& argument : arguments)
            argv.push_back(argument.data());
        // decodedArguments works from raw bytes, as main receives them, and resolves against the
        // given folder.
        const QStringList decoded = decodedArguments(int(argv.size()), argv.data(), m_dir.path());
        QCOMPARE(::requestFromArguments(decoded, m_dir.path()), request);
        // The request must also survive the round trip through the message to a running instance,
        // unreadable names included.
        QCOMPARE(requestFromMessage(messageText(requestMessage(request))), request);
    }

    void keepOpenSwitches_data()
    {
        QTest::addColumn<QStringList>("request");
        QTest::addColumn<bool>("keeps");
        // With no request the window stays open.
        QTest::newRow("no request") << QStringList() << true;
        // Each switch of the operation table keeps the window as its row says; second names ("-zapret") too.
        for (const Operation& operation : CryptoUI::operationTable()) {
            // One row per name in each operation's switch list, expecting that row's own
            // keepsWindow. A new operation or second name is covered without editing this test.
            for (const QString& name : operation.switchList())
                QTest::newRow(qPrintable(name)) << QStringList{" " + name + " ", "/a.txt"} << operation.keepsWindow;
        }
        // This row pins -decrypt to closing the window, apart from the table loop above.
        QTest::newRow("decrypt runs and ends") << QStringList{" -decrypt ", "/a.txt"} << false;
        // A switch counts only with the blank on both sides, exactly as requestFromArguments
        // writes it.
        QTest::newRow("without the trailing blank") << QStringList{" -sign", "/a.txt"} << false;
        QTest::newRow("other case") << QStringList{" -Sign ", "/a.txt"} << false;
    }

    void keepOpenSwitches()
    {
        QFETCH(QStringList, request);
        QFETCH(bool, keeps);
        QCOMPARE(requestKeepsWindow(request), keeps);
    }

    // Every element arrives whole, whatever it holds; a message cut anywhere is never whole.
    void messageCarriesTheRequest()
    {
        // The elements hold ';', an empty string, quotes and a newline, each able to break a
        // format built on separators.
        const QStringList request{" -sign ", "/d/a;b.txt", "", "/d/\"кавычки\".txt", "/d/x\ny.txt"};
        const QByteArray message = requestMessage(request);
        QVERIFY(isWholeMessage(message));
        QCOMPARE(requestFromMessage(messageText(message)), request);
        // length runs from 0 to one byte short of the full message, so every cut is checked. The
        // failing length is printed.
        for (int length = 0; length < message.size(); ++length)
            QVERIFY2(!isWholeMessage(message.left(length)), qPrintable(QString::number(length)));

        // An empty request still makes a message, but decoding it yields the fixed text below
        // rather than an empty list.
        const QByteArray empty = requestMessage(QStringList());
        QCOMPARE(requestFromMessage(messageText(empty)), QStringList{"message from other instance."});
    }

private:
    // The folder lives as long as the test object and is removed with it; initTestCase fails if it
    // could not be made.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
