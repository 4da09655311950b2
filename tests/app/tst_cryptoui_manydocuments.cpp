// Runs of far more documents than the process may hold files open: the operations page signs, encrypts and decrypts
// them in a process started with a low limit on open files (soft and hard); every output is written, openssl
// verifies and decrypts what was written, and no temporary file is left behind.
#include "cryptouipage.h"
#include "signingtest.h"
#include "storetest.h"
#include "testutil.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <sys/resource.h>

using testutil::pki;

namespace {

// With 300 documents and only 64 open files allowed, a run that kept each document or output open
// would run out of descriptors long before the end.
const int kDocuments = 300;
const int kOpenFiles = 64;

// Every file of a folder, hidden ones too, by name.
QStringList allFiles(const QString& folder)
{
    // Sorted after listing so that the result compares directly with documentNames, which is
    // sorted the same way.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QString documentName(int i)
{
    return QStringLiteral("документ %1.txt").arg(i);
}

// Each document different, of a few sizes, with bytes of every value.
QByteArray documentData(int i)
{
    QByteArray data = "document " + QByteArray::number(i) + '\n';
    // The extra length is (i % 7) * 1000 bytes: for i = 10 it is 3000, and for multiples of 7
    // there is only the header line. Because 31 is odd, k * 31 + i passes through all 256 byte
    // values within any 256 consecutive values of k.
    for (int k = 0; k < (i % 7) * 1000; ++k)
        data += char(k * 31 + i);
    return data;
}

// The names of the documents, each followed by suffix.
QStringList documentNames(const QString& suffix)
{
    QStringList names;
    for (int i = 0; i < kDocuments; ++i)
        names << documentName(i) + suffix;
    names.sort();
    return names;
}

// Runs childRunsOperation for the operation in a new process of this program whose limit on open files is
// kOpenFiles: the documents are those of `in`, the outputs go to `out`.
testutil::ProcessResult runUnderLowLimit(const QString& operation, const QString& in, const QString& out)
{
    // The child inherits these variables; childRunsOperation reads all three of them.
    qputenv("NIMBO_TEST_CHILD", operation.toUtf8());
    qputenv("NIMBO_TEST_IN", QFile::encodeName(in));
    qputenv("NIMBO_TEST_OUT", QFile::encodeName(out));
    // The program's path arrives as $0. The shell lowers the open-file limit, which the child sees
    // as its hard limit, and then exec replaces the shell with this program running only the
    // childRunsOperation test function.
    const testutil::ProcessResult result = testutil::run(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("ulimit -n %1 && exec \"$0\" childRunsOperation").arg(kOpenFiles),
         QCoreApplication::applicationFilePath()},
        QByteArray(), 240000);
    // Without NIMBO_TEST_CHILD, the parent's own childRunsOperation skips; the folder variables
    // are read only when it is set.
    qunsetenv("NIMBO_TEST_CHILD");
    return result;
}

// The failure lines of the child's run, for the parent's message.
QByteArray failureLines(const testutil::ProcessResult& run)
{
    // Keeps QtTest's "FAIL!" lines and the indented detail lines that follow them.
    QByteArray lines = "exit code " + QByteArray::number(run.exitCode);
    for (const QByteArray& line : run.out.split('\n')) {
        if (line.startsWith("FAIL!") || line.startsWith("   "))
            lines += '\n' + line;
    }
    return lines;
}

QByteArray opensslDecrypt(const QString& path)
{
    const testutil::ProcessResult r = testutil::openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", path,
                                                         "-recip", pki("user.pem"), "-inkey", pki("user.key")});
    // A marker that cannot match any document, so a failed decryption shows up as a mismatch in
    // QCOMPARE.
    return r.exitCode == 0 ? r.out : QByteArray("<openssl failed>");
}

}  // namespace

class TestCryptoUIManyDocuments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        // The stores are prepared by the parent before the child starts, so the child only sets
        // the network variable.
        if (qEnvironmentVariableIsSet("NIMBO_TEST_CHILD"))
            return;
        storetest::clearStores();
        QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=root.crl"}));
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    }

    void cleanup() { DialogSeam::reset(); }

    void signsEncryptsAndDecryptsUnderLowOpenFileLimit()
    {
        QTemporaryDir in, signatures, envelopes, plain;
        for (int i = 0; i < kDocuments; ++i)
            QVERIFY(testutil::writeFile(in.filePath(documentName(i)), documentData(i)));

        testutil::ProcessResult run = runUnderLowLimit(QStringLiteral("sign"), in.path(), signatures.path());
        QVERIFY2(run.exitCode == 0, failureLines(run).constData());
        QCOMPARE(allFiles(signatures.path()), documentNames(QStringLiteral(".sig")));
        // Checks every 29th document (0, 29, …, 290), 11 in all; opensslVerify gives back the
        // signed content.
        for (int i = 0; i < kDocuments; i += 29) {
            const QByteArray signature = testutil::readFile(signatures.filePath(documentName(i) + ".sig"));
            QCOMPARE(signingtest::opensslVerify(signature), documentData(i));
        }

        run = runUnderLowLimit(QStringLiteral("crypt"), in.path(), envelopes.path());
        QVERIFY2(run.exitCode == 0, failureLines(run).constData());
        QCOMPARE(allFiles(envelopes.path()), documentNames(QStringLiteral(".enc")));
        for (int i = 0; i < kDocuments; i += 29)
            QCOMPARE(opensslDecrypt(envelopes.filePath(documentName(i) + ".enc")), documentData(i));

        // The envelopes written by the crypt run are the input here.
        run = runUnderLowLimit(QStringLiteral("decrypt"), envelopes.path(), plain.path());
        QVERIFY2(run.exitCode == 0, failureLines(run).constData());
        QCOMPARE(allFiles(plain.path()), documentNames(QString()));
        for (int i = 0; i < kDocuments; ++i)
            QCOMPARE(testutil::readFile(plain.filePath(documentName(i))), documentData(i));
        // The input folder holds exactly the documents, so no temporary file was left beside them.
        QCOMPARE(allFiles(in.path()), documentNames(QString()));
    }

    // The run itself, in the process signsEncryptsAndDecryptsUnderLowOpenFileLimit starts.
    void childRunsOperation()
    {
        const QString operation = qEnvironmentVariable("NIMBO_TEST_CHILD");
        // Empty when the test list runs in the parent process.
        if (operation.isEmpty())
            QSKIP("runs in the process that signsEncryptsAndDecryptsUnderLowOpenFileLimit starts");
        struct rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Shows that the shell's limit reached this process.
        QCOMPARE(limit.rlim_max, rlim_t(kOpenFiles));
        QStringList documents;
        const QDir in(qEnvironmentVariable("NIMBO_TEST_IN"));
        // Sorted by name, giving the 300 document paths in the same order each run.
        for (const QString& name : in.entryList(QDir::Files, QDir::Name))
            documents << in.filePath(name);
        QCOMPARE(documents.size(), kDocuments);

        signingtest::Answers answers;
        auto page = signingtest::newPage(answers, qEnvironmentVariable("NIMBO_TEST_OUT"));
        // Any request for documents gets all 300 paths, both from attacheFile and from the page
        // itself.
        DialogSeam::setOpenFileNamesAnswer(
            [documents](const QString&, const QString&, const QString&) { return documents; });
        QString success;
        if (operation == QLatin1String("sign")) {
            page->page->runCommandLine(QStringList{QStringLiteral(" -sign ")} + documents);
            page->widget<QCheckBox>("cbDeatachedSign")->setChecked(false);
            page->widget<QRadioButton>("rb_Der_2")->setChecked(true);
            success = QStringLiteral("Файл(ы) подписаны успешно!");
        } else if (operation == QLatin1String("crypt")) {
            QVERIFY(page->selectOperation(QStringLiteral("Crypt")));
            page->page->setSettings();
            DialogSeam::setOpenFileNameAnswer(
                [](const QString&, const QString&, const QString&) { return pki("user.cer"); });
            page->widget<QPushButton>("pbAddCryptoCert")->click();
            const QList<QTreeWidgetItem*> rows =
                page->widget<QTreeWidget>("tree_2")->findItems("user", Qt::MatchExactly);
            QCOMPARE(rows.size(), 1);
            rows.first()->setSelected(true);
            page->widget<QRadioButton>("rb_Der3")->setChecked(true);
            page->page->attacheFile();
            success = QStringLiteral("Файл(ы) зашифрованы успешно!");
        } else {
            QVERIFY(page->selectOperation(QStringLiteral("Decrypt")));
            page->widget<QCheckBox>("cbDecryptCheckSign")->setChecked(false);
            page->page->attacheFile();
            success = QStringLiteral("Операция завершена!");
        }
        page->widget<QPushButton>("pbCreate")->click();
        // A single success box for the whole run of 300 documents.
        QCOMPARE(page->boxTexts(), QStringList{success});
    }
};

QTEST_MAIN(TestCryptoUIManyDocuments)
#include "tst_cryptoui_manydocuments.moc"
