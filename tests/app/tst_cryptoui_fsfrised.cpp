// FSFR packages and ISED containers from the operations page: every layer opened with unzip and openssl cms.
#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "filesizelimit.h"
#include "inoutfolders.h"
#include "signingtest.h"
#include "storetest.h"
#include "ziphelpers.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>

using namespace testutil;
using cryptouitest::Page;
using signingtest::Answers;

namespace {

// Sets the multi-file dialog answer, then calls the page's attach handler directly instead of
// clicking a button.
void attach(Page& page, const QStringList& paths)
{
    DialogSeam::setOpenFileNamesAnswer([paths](const QString&, const QString&, const QString&) { return paths; });
    page.page->attacheFile();
}

// The tail added to the box, and logged as the last error line, when a run writes no file at all.
const QString NoneWritten = QStringLiteral("Ни один файл этой операции не записан, документы остались прикреплены.");

// An engine whose second signature fails, as a provider that loses its key mid-run would.
class SecondSignatureFails : public CryptPluginImpl
{
public:
    // Counts the calls and returns an empty array on the second, which the page takes as a failed
    // signature. Every other call goes to the real engine. With three reports, the second report's
    // signature fails.
    QByteArray sign(const QByteArray& data, const SignParams& params, PCCERT_CONTEXT cert) override
    {
        return ++m_calls == 2 ? QByteArray() : CryptPluginImpl::sign(data, params, cert);
    }

private:
    int m_calls = 0;
};

// The red lines of the log pane.
QList<Message> errorLines(const QList<Message>& lines)
{
    QList<Message> errors;
    for (const Message& line : lines) {
        // Keeps only the lines of type 2, the red ones, from the captured log signals.
        if (line.type == 2)
            errors << line;
    }
    return errors;
}

// The entries of an archive file; each must be stored (method 0) as `unzip -v` lists it.
QVector<ZipEntry> storedEntries(const QString& path)
{
    // The file is checked twice: unzip -v lists it, and unzipAll parses it. The entries are
    // returned only if unzip exits 0 and its " Stored " rows match the parsed count. Otherwise the
    // listing is printed and an empty vector is returned, so the size checks in the tests fail.
    // For example, two stored entries give two " Stored " rows and the entries come back.
    const ProcessResult listing = run(QStringLiteral("unzip"), {QStringLiteral("-v"), path});
    QVector<ZipEntry> entries;
    unzipAll(readFile(path), &entries);
    if (listing.exitCode != 0 || listing.out.count(" Stored ") != entries.size())
        qWarning("unzip -v %s:\n%s", qUtf8Printable(path), listing.out.constData());
    return listing.exitCode == 0 && listing.out.count(" Stored ") == entries.size() ? entries : QVector<ZipEntry>();
}

int signerCount(const QByteArray& der)
{
    // Counts "signatureAlgorithm:" in openssl's printout. The tests expect 1 for a package signed
    // by user2 alone and 2 after cosigning.
    return signingtest::opensslPrint(der).count(QStringLiteral("signatureAlgorithm:"));
}

// `openssl cms -verify` of a detached signature against its content.
bool verifiesDetached(const QByteArray& signature, const QByteArray& content)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("content"), content);
    // Writes the content to a temporary file and passes only if the content openssl outputs after
    // verifying equals the original bytes.
    return signingtest::opensslVerify(signature, dir.filePath("content")) == content;
}

}  // namespace

class TestCryptoUIFsfrIsed : public QObject
{
    Q_OBJECT

    testutil::InOutFolders m_folders;

    std::unique_ptr<Page> newPage(Answers& answers, const QString& operation)
    {
        auto page = signingtest::newPage(answers, m_folders.out());
        // A missing operation aborts the whole run, because no test of this class can go on
        // without it.
        if (!page->selectOperation(operation))
            qFatal("no operation %s", qPrintable(operation));
        return page;
    }

    // A package signed by someone else (user2) with openssl: the document and its detached signature.
    QByteArray foreignPackage(const QString& document, const QByteArray& content, QByteArray* signature)
    {
        writeFile(m_folders.scratch("foreign.in"), content);
        *signature = openssl({"cms", "-sign", "-binary", "-outform", "DER", "-in", m_folders.scratch("foreign.in"),
                              "-signer", pki("user2.pem"), "-inkey", pki("user2.key")})
                         .out;
        return zipList({ZipEntry(document, content), ZipEntry(document + ".sig", *signature)});
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Message>();
        // The loopback interface setting and the freshly filled ROOT and CA stores give every test
        // the same trust chain, and the personal "user" certificate is the signer.
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        storetest::clearStores();
        QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=root.crl"}));
        QVERIFY(importPersonal(QStringLiteral("user")));
    }

    // Fresh in, out and scratch folders for each test, so output listings hold only that test's
    // files.
    void init() { QVERIFY(m_folders.reset()); }

    // Dialog answers capture locals by reference, so they are cleared before the next test can
    // call them.
    void cleanup() { DialogSeam::reset(); }

    void fsfrPackagesPerReport()
    {
        // Three reports, a Cyrillic XML, a zip and an empty file, each become their own package
        // with the report and its detached signature.
        const QList<QPair<QString, QByteArray>> reports = {
            {"отчёт.xtdd", "<?xml version=\"1.0\"?><Отчёт/>"},
            {"package.zip", zipList({ZipEntry("a", "1"), ZipEntry("a.sig", "2")})},
            {"пустой.xml", QByteArray()}};
        QStringList paths;
        for (const auto& report : reports) {
            writeFile(m_folders.in() + '/' + report.first, report.second);
            paths << m_folders.in() + '/' + report.first;
        }
        Answers answers;
        auto page = newPage(answers, "Fsfr");
        attach(*page, paths);
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(page->boxTexts(), QStringList{"Контейнер сформирован успешно!"});
        // Packages are numbered by attach order, from Package_0 onwards.
        QCOMPARE(m_folders.outputs(), (QStringList{"Package_0.zip", "Package_1.zip", "Package_2.zip"}));
        // The line edit points at the last package written, ready for upload, and the attachments
        // are cleared after success.
        QCOMPARE(page->widget<QLineEdit>("leFsfrFilePath")->text(), m_folders.out() + "/Package_2.zip");
        QVERIFY(page->page->attachedFiles().isEmpty());
        for (int i = 0; i < reports.size(); ++i) {
            const QVector<ZipEntry> entries = storedEntries(m_folders.out() + QString("/Package_%1.zip").arg(i));
            QCOMPARE(entries.size(), 2);
            // The first entry is the report unchanged, and the second, named report.sig, must
            // verify against it.
            QCOMPARE(entries.at(0), ZipEntry(reports.at(i).first, reports.at(i).second));
            QCOMPARE(entries.at(1).first, reports.at(i).first + ".sig");
            QVERIFY(verifiesDetached(entries.at(1).second, reports.at(i).second));
        }
    }

    void fsfrCosignsPackage()
    {
        const QByteArray report = "<Отчёт номер=\"7\"/>";
        QByteArray foreign;
        const QByteArray package = foreignPackage("report.xtdd", report, &foreign);
        QCOMPARE(signerCount(foreign), 1);
        writeFile(m_folders.in() + "/Package.zip", package);
        // An older Package.zip already in the output folder makes the page ask first. The answer
        // returns the path, so the overwrite is accepted.
        writeFile(m_folders.out() + "/Package.zip", "старый пакет");
        QString asked;
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString& path, const QString&) {
            asked = caption;
            return path;
        });

        Answers answers;
        auto page = newPage(answers, "Fsfr");
        attach(*page, {m_folders.in() + "/Package.zip"});
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(asked, QString("Файл с таким именем уже существует. Перезаписать файл?"));
        QCOMPARE(page->boxTexts(), QStringList{"Контейнер сформирован успешно!"});
        QCOMPARE(page->widget<QLineEdit>("leFsfrFilePath")->text(), m_folders.out() + "/Package.zip");
        const QVector<ZipEntry> entries = storedEntries(m_folders.out() + "/Package.zip");
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0), ZipEntry("report.xtdd", report));
        QCOMPARE(entries.at(1).first, QString("report.xtdd.sig"));
        // The existing signature by user2 is kept and one more signer is added, and the combined
        // signature still verifies against the report.
        QCOMPARE(signerCount(entries.at(1).second), 2);
        QVERIFY(verifiesDetached(entries.at(1).second, report));
        // The input package is left untouched; only the output copy carries the new signature.
        QCOMPARE(readFile(m_folders.in() + "/Package.zip"), package);
    }

    void fsfrUnusablePackage_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::newRow("no signature entry") << zipList({ZipEntry("a.xml", "1"), ZipEntry("b.xml", "2")});
        // Matching on ".SIG" in upper case still finds the signature entry, but it is empty and so
        // unusable.
        QTest::newRow("empty signature") << zipList({ZipEntry("a.xml", "1"), ZipEntry("a.xml.SIG", "")});
        // The entry's bytes are altered after zipping, with a replacement of the same length so
        // the archive's layout stays intact.
        QTest::newRow("damaged entry") << zipList({ZipEntry("a.xml", "report one"), ZipEntry("a.xml.sig", "sig")})
                                              .replace("report one", "report two");
        // Renaming in the raw bytes gives two entries called a.sig.
        QTest::newRow("two entries of one name")
            << zipList({ZipEntry("a.sig", "report"), ZipEntry("b.sig", "sig")}).replace("b.sig", "a.sig");
    }

    void fsfrUnusablePackage()
    {
        QFETCH(QByteArray, package);
        writeFile(m_folders.in() + "/Package.zip", package);
        writeFile(m_folders.in() + "/b.txt", "b");
        Answers answers;
        auto page = newPage(answers, "Fsfr");
        attach(*page, {m_folders.in() + "/Package.zip", m_folders.in() + "/b.txt"});
        page->widget<QPushButton>("pbCreate")->click();

        // One box names the bad package. b.txt is still packed, keeping its position index 1, as
        // Package_1.zip.
        QCOMPARE(page->boxTexts().size(), 1);
        QVERIFY(page->boxTexts().first().contains(m_folders.in() + "/Package.zip"));
        QCOMPARE(m_folders.outputs(), QStringList{"Package_1.zip"});
    }

    // A report larger than the program can hold is refused unread, not packed as an empty one (a sparse file
    // takes no room).
    void fsfrRefusesReportTooLargeToRead()
    {
        writeFile(m_folders.in() + "/huge.xtdd", "<Отчёт/>");
        QFile huge(m_folders.in() + "/huge.xtdd");
        // Grown to 3 << 30 bytes, which is 3072 MB, as a sparse file. It is over the 2046 MB the
        // box states, so it must be refused from its size alone.
        QVERIFY(huge.resize(qint64(3) << 30));
        writeFile(m_folders.in() + "/b.txt", "b");
        Answers answers;
        auto page = newPage(answers, "Fsfr");
        attach(*page, {m_folders.in() + "/huge.xtdd", m_folders.in() + "/b.txt"});
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(page->boxTexts(),
                 QStringList{"Записано файлов: 1 в папку " + m_folders.out() + "\nPackage_1.zip\nНе выполнено: 1\n"
                             + m_folders.in()
                             + "/huge.xtdd — Файл huge.xtdd слишком велик для этой операции: 3072 МБ, можно не больше "
                               "2046 МБ"});
        // Only the refused report stays attached, and the sparse file is removed at the end.
        QCOMPARE(page->page->attachedFiles(), QStringList{m_folders.in() + "/huge.xtdd"});
        QCOMPARE(m_folders.outputs(), QStringList{"Package_1.zip"});
        QVERIFY(huge.remove());
    }

    void fsfrRefusesReportChangedAfterSigning()
    {
        QByteArray foreign;
        // The signature covers the sum of 100, but the package carries the sum of 900, so adding a
        // signature must fail as an incorrect signature.
        foreignPackage("report.xtdd", "<Отчёт сумма=\"100\"/>", &foreign);
        writeFile(m_folders.in() + "/Package.zip",
                  zipList({ZipEntry("report.xtdd", "<Отчёт сумма=\"900\"/>"), ZipEntry("report.xtdd.sig", foreign)}));
        writeFile(m_folders.in() + "/b.txt", "b");
        Answers answers;
        auto page = newPage(answers, "Fsfr");
        attach(*page, {m_folders.in() + "/Package.zip", m_folders.in() + "/b.txt"});
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(page->boxTexts(),
                 QStringList{"Записано файлов: 1 в папку " + m_folders.out() + "\nPackage_1.zip\nНе выполнено: 1\n"
                             + m_folders.in() + "/Package.zip — Не удалось добавить подпись к файлу " + m_folders.in()
                             + "/Package.zip: Подпись некорректна."});
        QCOMPARE(m_folders.outputs(), QStringList{"Package_1.zip"});
    }

    // An FSFR run that stops at the second of three reports keeps the package of the first, whole, and its box and
    // the log pane name it; every report stays attached.
    void fsfrStopKeepsEarlierPackages_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("logged");
        QTest::newRow("report missing") << true << "Не удалось открыть файл\n%in/b.xml"
                                        << "Не удалось открыть файл %in/b.xml: файл не найден";
        QTest::newRow("signing fails") << false << "Не удалось подписать"
                                       << "Не удалось подписать b.xml";
    }

    void fsfrStopKeepsEarlierPackages()
    {
        QFETCH(bool, missing);
        QFETCH(QString, failure);
        QFETCH(QString, logged);
        failure.replace("%in", m_folders.in());
        logged.replace("%in", m_folders.in());
        Answers answers;
        auto page = newPage(answers, "Fsfr");
        if (!missing) {
            // For the signing case, the engine is swapped for one whose second signature, b.xml's,
            // fails.
            CryptPlugin* failing = new SecondSignatureFails;
            QVERIFY(failing->init());
            CryptPluginWrapper::instance()->setPlugin(failing);
        }
        QList<Message> lines;
        QObject::connect(page->page.get(), &CryptoUI::log, [&lines](const Message& line) { lines << line; });
        const QByteArray report = "<Отчёт номер=\"1\"/>";
        QStringList files{m_folders.makeFile("a.xml", report), m_folders.in() + "/b.xml",
                          m_folders.makeFile("c.xml", "<Отчёт номер=\"3\"/>")};
        // b.xml is created only in the signing case. In the missing case its path is attached
        // without a file.
        if (!missing)
            writeFile(files.at(1), "<Отчёт номер=\"2\"/>");
        attach(*page, files);
        page->widget<QPushButton>("pbCreate")->click();

        const QString kept = QStringLiteral(
            "Записан файл этой операции: Package_0.zip; остальные не записаны, документы остались прикреплены.");
        QCOMPARE(page->boxTexts(), QStringList{failure + '\n' + kept});
        const QList<Message> errors = errorLines(lines);
        QCOMPARE(errors.size(), 2);
        // The missing-file message keeps its first two ": "-separated parts, up to "файл не
        // найден", while the signing message is compared on its first part only.
        QCOMPARE(errors.first().text.section(QStringLiteral(": "), 0, missing ? 1 : 0), logged);
        QCOMPARE(errors.last().text, kept);
        // The kept-file line links to the output folder, so the written package can be opened from
        // the log.
        QCOMPARE(errors.last().link, m_folders.out());
        // Both log lines are errors, and every report, the written one included, stays attached.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(page->page->attachedFiles(), files);
        QCOMPARE(m_folders.outputs(), QStringList{"Package_0.zip"});
        QCOMPARE(page->widget<QLineEdit>("leFsfrFilePath")->text(), m_folders.out() + "/Package_0.zip");
        const QVector<ZipEntry> entries = storedEntries(m_folders.out() + "/Package_0.zip");
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0), ZipEntry("a.xml", report));
        QVERIFY(verifiesDetached(entries.at(1).second, report));
    }

    void isedContainer()
    {
        // Text with CRLF and a binary with a NUL and high bytes check that the encryption keeps
        // every byte.
        const QByteArray a = "Акт сверки\r\n" + QByteArray(3000, 'a');
        const QByteArray b = QByteArray("%PDF-1.4\n\0\x01", 11) + QByteArray(40000, '\xfe');
        writeFile(m_folders.in() + "/a.txt", a);
        writeFile(m_folders.in() + "/b.pdf", b);
        Answers answers;
        auto page = newPage(answers, "ised");
        // Adds the two recipient certificates through the file dialog. selectAll then makes both
        // of them recipients of every document.
        for (const char* file : {"user.cer", "user2.pem"}) {
            DialogSeam::setOpenFileNameAnswer(
                [file](const QString&, const QString&, const QString&) { return pki(file); });
            page->widget<QPushButton>("pbAddCryptoCert")->click();
        }
        auto* list = page->widget<QTreeWidget>("tree_2");
        QCOMPARE(list->topLevelItemCount(), 2);
        list->selectAll();
        // Boxes raised while adding the certificates are cleared, so only the run's own box is
        // compared.
        page->boxes.clear();
        attach(*page, {m_folders.in() + "/a.txt", m_folders.in() + "/b.pdf"});
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(page->boxTexts(), QStringList{"Контейнер сформирован успешно!"});
        QCOMPARE(m_folders.outputs().size(), 1);
        // The container name holds a date and time, as ISED_ followed by 8 digits, _, 6 digits and
        // "_.zip".
        QVERIFY(QRegularExpression("^ISED_\\d{8}_\\d{6}_\\.zip$").match(m_folders.outputs().first()).hasMatch());
        const QVector<ZipEntry> entries = storedEntries(m_folders.out() + '/' + m_folders.outputs().first());
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).first, QString("a.txt.enc"));
        QCOMPARE(entries.at(1).first, QString("b.pdf.enc"));
        for (int i = 0; i < 2; ++i) {
            writeFile(m_folders.scratch("env.der"), entries.at(i).second);
            // Each document must decrypt with either recipient's key to its original bytes.
            for (const QString& recipient : {QString("user"), QString("user2")}) {
                const ProcessResult r =
                    openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", m_folders.scratch("env.der"),
                             "-recip", pki(recipient + ".pem"), "-inkey", pki(recipient + ".key")});
                QCOMPARE(r.exitCode, 0);
                QCOMPARE(r.out, i == 0 ? a : b);
            }
        }

        // A file that cannot be read leaves nothing at all behind, and the attachments stay.
        QVERIFY(m_folders.emptyOutput());
        writeFile(m_folders.in() + "/empty.txt", QByteArray());
        page->boxes.clear();
        list->selectAll();
        // An empty document stops the ISED run. Unlike FSFR, which packs empty reports, nothing is
        // written and both files stay attached.
        attach(*page, {m_folders.in() + "/a.txt", m_folders.in() + "/empty.txt"});
        page->widget<QPushButton>("pbCreate")->click();
        QCOMPARE(page->boxTexts(), QStringList{"Файл empty.txt не содержит данных.\n" + NoneWritten});
        QVERIFY(m_folders.outputs().isEmpty());
        QCOMPARE(page->page->attachedFiles().size(), 2);
    }

    // An ISED run that stops at a document, or cannot write its container, leaves no container, and its box and the
    // log pane say so; the documents stay attached.
    void isedStopWritesNothing_data()
    {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<bool>("mediumFull");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("logged");
        QTest::newRow("second document missing") << "user.cer" << false << "Не удалось открыть файл\n%in/b.pdf"
                                                 << "Не удалось открыть файл %in/b.pdf: файл не найден";
        QTest::newRow("recipient key not usable")
            << "rsa" << false << "Не удалось зашифровать файл"
            << "Не удалось зашифровать файл a.txt: Ошибка шифрования документа: алгоритм ключа сертификата не "
               "поддерживается (код 0x80090008)";
        const QString notWritten = "Не удалось записать в файл %container\nФайл слишком велик для этого диска";
        QTest::newRow("container not written")
            << "user.cer" << true
            << "Не выполнено: 2\n%in/a.txt — " + QString(notWritten).replace('\n', ": ") + "\n%in/b.pdf — "
                   + QString(notWritten).replace('\n', ": ")
            << QString(notWritten).replace('\n', ' ');
    }

    void isedStopWritesNothing()
    {
        QFETCH(QString, recipient);
        QFETCH(bool, mediumFull);
        QFETCH(QString, failure);
        QFETCH(QString, logged);
        failure.replace("%in", m_folders.in());
        logged.replace("%in", m_folders.in());
        // For the rsa case a self-signed RSA certificate is made with openssl, and the page
        // refuses its key algorithm.
        const bool rsa = recipient == QLatin1String("rsa");
        QString certificate = pki(recipient);
        if (rsa) {
            certificate = m_folders.scratch("rsa.cer");
            QCOMPARE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_folders.scratch("rsa.key"),
                              "-outform", "DER", "-out", certificate, "-subj", "/CN=rsa", "-days", "2"})
                         .exitCode,
                     0);
        }
        Answers answers;
        auto page = newPage(answers, "ised");
        page->page->setSettings();
        auto* list = page->widget<QTreeWidget>("tree_2");
        const QString row = QFileInfo(certificate).completeBaseName();
        // The certificate is added only if no row of that name is listed yet, so the lookup below
        // finds exactly one.
        if (list->findItems(row, Qt::MatchExactly).isEmpty()) {
            DialogSeam::setOpenFileNameAnswer(
                [certificate](const QString&, const QString&, const QString&) { return certificate; });
            page->widget<QPushButton>("pbAddCryptoCert")->click();
        }
        const QList<QTreeWidgetItem*> rows = list->findItems(row, Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        // Only that one row is selected, so it is the sole recipient.
        list->clearSelection();
        rows.first()->setSelected(true);
        page->boxes.clear();
        QList<Message> lines;
        QObject::connect(page->page.get(), &CryptoUI::log, [&lines](const Message& line) { lines << line; });
        // b.pdf is a real 64 KiB file for the rsa and full-medium cases, so the run reaches
        // encryption or writing. Otherwise only its path exists.
        const QStringList files{m_folders.makeFile("a.txt", "Акт сверки"),
                                rsa || mediumFull ? m_folders.makeFile("b.pdf", "%PDF-1.4" + QByteArray(1 << 16, 'p'))
                                                  : m_folders.in() + "/b.pdf"};
        attach(*page, files);
        {
            // The container is larger than the medium takes.
            const FileSizeLimit limit(mediumFull ? 1 << 15 : RLIM_INFINITY);
            page->widget<QPushButton>("pbCreate")->click();
        }
        // The container's name holds the time of the run.
        const QRegularExpression dated("ISED_\\d{8}_\\d{6}_\\.zip");
        // The dated name is replaced with ISED.zip so the texts can be compared exactly.
        failure.replace("%container", m_folders.out() + "/ISED.zip");
        logged.replace("%container", m_folders.out() + "/ISED.zip");

        // A self-signed recipient is let through its chain question first.
        QStringList boxes = page->boxTexts().replaceInStrings(dated, "ISED.zip");
        if (rsa)
            QVERIFY(!boxes.isEmpty() && boxes.takeFirst().startsWith("Сертификат rsa содержит ошибки:"));
        QCOMPARE(boxes, QStringList{failure + '\n' + NoneWritten});
        const QList<Message> errors = errorLines(lines);
        QCOMPARE(errors.size(), 2);
        QCOMPARE(QString(errors.first().text).replace(dated, "ISED.zip"), logged);
        QCOMPARE(errors.last().text, NoneWritten);
        // When nothing is written the last line has no link, the output folder is empty, and all
        // documents stay attached.
        QCOMPARE(errors.last().link, QString());
        QVERIFY(m_folders.emptyOutput());
        QCOMPARE(page->page->attachedFiles(), files);
    }
};

// Builds the application and runs the slots in order, with init and cleanup around each test.
QTEST_MAIN(TestCryptoUIFsfrIsed)
#include "tst_cryptoui_fsfrised.moc"
