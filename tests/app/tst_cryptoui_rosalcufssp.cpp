// The alcohol-regulator and UFSSP profiles of the operations page: every layer of their outputs opened with openssl
// cms and gzip, with a provider certificate and with both token flavours.
#include "appsettings.h"
#include "inoutfolders.h"
#include "pindialog.h"
#include "scriptedtoken.h"
#include "signingtest.h"
#include "storetest.h"
#include "tokentest.h"
#include "ziphelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include <unistd.h>

using namespace testutil;
using cryptouitest::Page;
using signingtest::Answers;

namespace {

const QString TokenPin = QStringLiteral("12345678");

// Stubs the open-files dialog to return these paths whatever caption, folder or filter it is asked
// with, then calls attacheFile so the page attaches them as if the user picked them. The stub
// stays in place until cleanup resets DialogSeam.
void attach(Page& page, const QStringList& paths)
{
    DialogSeam::setOpenFileNamesAnswer([paths](const QString&, const QString&, const QString&) { return paths; });
    page.page->attacheFile();
}

// Adds a PKI certificate through a list's button unless the list shows it already (the stored records live on
// across the test's pages).
void addRecipient(Page& page, const char* button, const QString& file)
{
    // The lists are read only after setSettings has run. A row matches when its first column
    // equals the file name without its extension, so "user2.pem" matches a row named "user2" and
    // nothing is added twice.
    page.page->setSettings();
    // Any button whose name contains "Alc", such as pbAddAlcCert, is checked against the RosAlc
    // list "tree". Every other button, such as pbAddCryptoCert_ufssp, is checked against
    // "tree_ufssp".
    const char* listName = QByteArray(button).contains("Alc") ? "tree" : "tree_ufssp";
    auto* list = page.widget<QTreeWidget>(listName);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == QFileInfo(file).completeBaseName())
            return;
    }
    // The single-file dialog answers with the file's path in the PKI folder, and the button click
    // below then reads that answer.
    DialogSeam::setOpenFileNameAnswer([file](const QString&, const QString&, const QString&) { return pki(file); });
    page.widget<QPushButton>(button)->click();
}

// The envelope decrypted with a recipient's key; null when openssl refused.
QByteArray decrypt(const QByteArray& envelope, const QString& recipient)
{
    // openssl cms is given the envelope as a DER file path, so the bytes go into a temporary
    // directory that is deleted when dir leaves scope.
    QTemporaryDir dir;
    writeFile(dir.filePath("env.der"), envelope);
    const ProcessResult r = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", dir.filePath("env.der"),
                                     "-recip", pki(recipient + ".pem"), "-inkey", pki(recipient + ".key")});
    // Any non-zero exit, including a key the envelope was not made for, gives an empty array.
    // Callers test for that with isEmpty.
    return r.exitCode == 0 ? r.out : QByteArray();
}

}  // namespace

// Qt Test runs initTestCase once, then init, each test slot and cleanup in turn. m_folders and
// m_tokens are shared by all slots and reset in init, while certificate stores and stored
// recipient records carry over from one slot to the next.
class TestCryptoUIRosAlcUfssp : public QObject
{
    Q_OBJECT

    testutil::InOutFolders m_folders;
    // Soft tokens added by the token tests. Each slot starts with none, because init resets them.
    tokentest::Tokens m_tokens;

    // Builds a page that writes into the output folder and switches it to the named operation.
    // qFatal ends the whole test process instead of failing one slot, since no later step is
    // meaningful on the wrong operation.
    std::unique_ptr<Page> newPage(Answers& answers, const QString& operation)
    {
        auto page = signingtest::newPage(answers, m_folders.out());
        if (!page->selectOperation(operation))
            qFatal("no operation %s", qPrintable(operation));
        return page;
    }

    // A RosAlc container opened layer by layer: each recipient's envelope, the gzip member, the attached signature.
    void checkRosAlcContainer(const QString& path, const QByteArray& content, bool signingTime)
    {
        // Reads the container from disk; an empty or missing file fails here, before any
        // decryption is tried.
        const QByteArray container = readFile(path);
        QVERIFY(!container.isEmpty());
        // Each container must open for both recipients the tests add. A container encrypted for
        // only one of them fails on the other pass.
        for (const QString& recipient : {QString("user"), QString("user2")}) {
            const QByteArray member = decrypt(container, recipient);
            // The first ten decrypted bytes must equal a fixed gzip member header, so the ".zip"
            // layer is checked as a gzip stream whose header fields are pinned too.
            QCOMPARE(member.left(10), QByteArray::fromHex("1f8b080100000000 02ff"));
            // gzip -d -c decompresses standard input to standard output; what comes out is the
            // attached signature.
            const ProcessResult unzipped = run("gzip", {"-d", "-c"}, member);
            QCOMPARE(unzipped.exitCode, 0);
            // opensslVerify returns the content embedded in the signature, which must equal the
            // original document bytes.
            QCOMPARE(signingtest::opensslVerify(unzipped.out), content);
            // Signing time is required only for runs with the provider certificate; the token runs
            // pass false.
            if (signingTime)
                QVERIFY(signingtest::opensslPrint(unzipped.out).contains("signingTime"));
        }
    }

private slots:
    void initTestCase()
    {
        // Registering Message lets QSignalSpy hold log arguments as QVariant, which
        // summaryOfAPartlyFailedRun reads back with value<Message>.
        qRegisterMetaType<Message>();
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        // The stores are cleared and refilled once for the whole class, and "user" is imported as
        // a personal certificate for every slot.
        storetest::clearStores();
        QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=root.crl"}));
        QVERIFY(importPersonal(QStringLiteral("user")));
    }

    void init()
    {
        // Each slot gets fresh input and output folders and no tokens. Both module variables point
        // at paths that do not exist, so no token module loads unless a slot sets one itself.
        QVERIFY(m_folders.reset());
        m_tokens.reset();
        qputenv("NIMBO_RUTOKEN_MODULE", "/nonexistent/librtpkcs11ecp.so");
        qputenv("NIMBO_JACARTA_MODULE", "/nonexistent/libjcPKCS11-2.so");
    }

    void cleanup()
    {
        // Settings, the last session and every dialog stub are dropped, so answers set in one slot
        // cannot reply to another slot's dialogs.
        openAppSettings()->clear();
        cryptouitest::forgetLastSession();
        DialogSeam::reset();
    }

    // With one recipient the run stops early: it shows the message, never asks for a folder,
    // writes nothing and leaves the source attached.
    void rosAlcNeedsTwoRecipients()
    {
        Answers answers;
        auto page = newPage(answers, "RosAlc");
        addRecipient(*page, "pbAddAlcCert", "user.cer");
        // Boxes shown while recipients were added are dropped, so only the run's own messages are
        // compared.
        page->boxes.clear();
        bool folderAsked = false;
        // folderAsked stays false, which proves the recipient count is checked before any output
        // folder is asked for.
        DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) {
            folderAsked = true;
            return m_folders.out();
        });
        const QString source = m_folders.makeFile("report.xml", "<report/>");
        // The operation switch keeps the spaces around it as runCommandLine receives it.
        page->page->runCommandLine({" -RosAlc ", source});
        QCOMPARE(page->boxTexts(), QStringList{"Необходимо как минимум два сертификата получателя."});
        QVERIFY(!folderAsked);
        QVERIFY(m_folders.outputs().isEmpty());
        QCOMPARE(page->page->attachedFiles(), QStringList{source});
    }

    void rosAlcProvider()
    {
        Answers answers;
        auto page = newPage(answers, "RosAlc");
        addRecipient(*page, "pbAddAlcCert", "user.cer");
        addRecipient(*page, "pbAddAlcCert", "user2.pem");
        page->boxes.clear();
        const QByteArray content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Декларация/>";
        const QString source = m_folders.makeFile("report.xml", content);
        // closeNbS is emitted once after the fully successful run, and the count must stay at 1
        // through the partly failed second run.
        QSignalSpy closing(page->page.get(), &CryptoUI::closeNbS);
        page->page->runCommandLine({" -RosAlc ", source});

        QCOMPARE(page->boxTexts(), QStringList{"Контейнер сформирован успешно!"});
        QCOMPARE(m_folders.outputs(), QStringList{"report.xml.sig.zip.enc"});
        QCOMPARE(closing.count(), 1);
        checkRosAlcContainer(m_folders.out() + "/report.xml.sig.zip.enc", content, true);

        // One failing file: no success, the window is not asked to close.
        page->boxes.clear();
        QString asked;
        // The second run finds report.xml.sig.zip.enc already written, so the save dialog asks
        // whether to overwrite. Returning the proposed path answers yes.
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString& path, const QString&) {
            asked = caption;
            return path;
        });
        // An empty document fails with "файл не содержит данных". The summary then lists one
        // written file and one failure, and only the failed document stays attached.
        const QString empty = m_folders.makeFile("empty.xml", QByteArray());
        page->page->runCommandLine({" -RosAlc ", source, empty});
        QCOMPARE(asked, QString("Файл с таким именем уже существует. Перезаписать файл?"));
        QCOMPARE(page->boxTexts(),
                 QStringList{"Записано файлов: 1 в папку " + m_folders.out()
                             + "\nreport.xml.sig.zip.enc\nНе выполнено: 1\n" + empty + " — файл не содержит данных"});
        QCOMPARE(page->page->attachedFiles(), QStringList{empty});
        QCOMPARE(closing.count(), 1);
        QCOMPARE(m_folders.outputs(), QStringList{"report.xml.sig.zip.enc"});
    }

    // Two documents of one name from different folders give two containers: the second never replaces the first.
    void rosAlcSameNamesFromTwoFolders()
    {
        Answers answers;
        auto page = newPage(answers, "RosAlc");
        addRecipient(*page, "pbAddAlcCert", "user.cer");
        addRecipient(*page, "pbAddAlcCert", "user2.pem");
        page->boxes.clear();
        QDir().mkpath(m_folders.in() + "/май");
        QDir().mkpath(m_folders.in() + "/июнь");
        writeFile(m_folders.in() + "/май/report.xml", "<май/>");
        writeFile(m_folders.in() + "/июнь/report.xml", "<июнь/>");
        // A name that clashes with another document of the same run is expected to get the "(2)"
        // suffix before the extensions.
        const QString first = m_folders.out() + "/report.xml.sig.zip.enc";
        const QString second = m_folders.out() + "/report (2).xml.sig.zip.enc";
        QStringList proposed;
        // The first answer accepts the proposed name. The page refuses it with the first box
        // below, because this run already wrote that file, and asks again with the same proposal.
        // The second answer gives the other name.
        DialogSeam::setSaveFileNameAnswer([&](const QString&, const QString& path, const QString&) {
            proposed << path;
            return proposed.size() == 1 ? path : second;
        });
        page->page->runCommandLine(
            {" -RosAlc ", m_folders.in() + "/май/report.xml", m_folders.in() + "/июнь/report.xml"});

        // Both proposals are the first path, and the first document is written without the dialog
        // being asked.
        QCOMPARE(proposed, (QStringList{first, first}));
        QCOMPARE(page->boxTexts(), (QStringList{"Файл " + first
                                                    + " уже создан этой операцией из другого документа с таким же "
                                                      "именем. Выберите другое имя.",
                                                "Контейнер сформирован успешно!"}));
        checkRosAlcContainer(first, "<май/>", true);
        checkRosAlcContainer(second, "<июнь/>", true);
    }

    void rosAlcToken_data()
    {
        // Each row points a different module variable at a soft-token library taken from the
        // environment. The JaCarta row also passes a model option when the token is created.
        QTest::addColumn<QByteArray>("moduleVariable");
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("Rutoken") << QByteArray("NIMBO_RUTOKEN_MODULE") << qgetenv("SOFTTOKEN_RUTOKEN") << QStringList();
        QTest::newRow("JaCarta") << QByteArray("NIMBO_JACARTA_MODULE") << qgetenv("SOFTTOKEN_JACARTA")
                                 << QStringList{"--model", "JaCarta GOST"};
    }

    void rosAlcToken()
    {
        QFETCH(QByteArray, moduleVariable);
        QFETCH(QByteArray, module);
        QFETCH(QStringList, options);
        // Slot 1 gets a token holding the "user2" certificate, protected by TokenPin.
        m_tokens.add(1, "user2", TokenPin, options);
        qputenv(moduleVariable.constData(), module);
        Answers answers;
        answers.pin = TokenPin;
        auto page = newPage(answers, "RosAlc");
        auto* certs = page->widget<QComboBox>("editContainer");
        // Picks the last combo entry whose item data is non-zero; the QVERIFY below requires that
        // such an entry exists.
        for (int i = 0; i < certs->count(); ++i) {
            if (certs->itemData(i).toInt() != 0)
                certs->setCurrentIndex(i);
        }
        QVERIFY(certs->currentData().toInt() != 0);
        addRecipient(*page, "pbAddAlcCert", "user.cer");
        addRecipient(*page, "pbAddAlcCert", "user2.pem");
        page->boxes.clear();
        attach(*page, {m_folders.makeFile("a.xml", "<a/>"), m_folders.makeFile("b.xml", "<b/>")});
        page->widget<QPushButton>("pbCreate")->click();

        // One PIN prompt covers both documents of the run.
        QCOMPARE(answers.pinAsked, 1);
        QCOMPARE(page->boxTexts(), QStringList{"Контейнер сформирован успешно!"});
        QCOMPARE(m_folders.outputs(), (QStringList{"a.xml.sig.zip.enc", "b.xml.sig.zip.enc"}));
        // Token-signed containers are checked without requiring a signing time.
        checkRosAlcContainer(m_folders.out() + "/a.xml.sig.zip.enc", "<a/>", false);
        checkRosAlcContainer(m_folders.out() + "/b.xml.sig.zip.enc", "<b/>", false);
    }

    // A RosAlc run on a token that stops at a document keeps the containers it wrote before it, each complete, and
    // its box and the log pane name them (or say that none was written); every document stays attached.
    void rosAlcTokenStopNamesWrittenContainers_data()
    {
        // empty names the document written with no bytes. failingCall and pinGiven are passed to
        // ScriptedToken::install. box and failure are the expected box and first log line, and
        // written is how many leading documents get containers.
        QTest::addColumn<QString>("empty");
        QTest::addColumn<int>("failingCall");
        QTest::addColumn<bool>("pinGiven");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("written");
        const QString kept =
            "Записаны файлы этой операции: a.xml.sig.zip.enc, b.xml.sig.zip.enc; остальные не записаны, документы "
            "остались прикреплены.";
        // kept lists the two containers written before c.xml; the first two rows share it.
        QTest::newRow("third signature fails") << QString() << 3 << true << "Не удалось подписать файл c.xml\n" + kept
                                               << "Не удалось подписать файл c.xml: Ошибка устройства." << 2;
        QTest::newRow("logged out, no PIN for the third")
            << QString() << 0 << false << "Файл c.xml не подписан: PIN-код не введён.\n" + kept
            << "Файл c.xml не подписан: PIN-код не введён." << 2;
        QTest::newRow("first signature fails")
            << QString() << 1 << true
            << "Не удалось подписать файл a.xml\nНи один файл этой операции не записан, документы остались прикреплены."
            << "Не удалось подписать файл a.xml: Ошибка устройства." << 0;
        // The failures of the run in one box, and the container written named once, by the sentence.
        QTest::newRow("second empty, third signature fails")
            << "b.xml" << 2 << true
            << "Не выполнено: 2\n%in/b.xml — файл не содержит данных\n%in/c.xml — Ошибка устройства.\nЗаписан файл "
               "этой операции: a.xml.sig.zip.enc; остальные не записаны, документы остались прикреплены."
            << "Не удалось подписать файл c.xml: Ошибка устройства." << 1;
    }

    void rosAlcTokenStopNamesWrittenContainers()
    {
        QFETCH(QString, empty);
        QFETCH(int, failingCall);
        QFETCH(bool, pinGiven);
        QFETCH(QString, box);
        QFETCH(QString, failure);
        QFETCH(int, written);
        m_tokens.add(1, "user2", TokenPin);
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        Answers answers;
        auto page = newPage(answers, "RosAlc");
        // ScriptedToken is installed after the page exists, and the certificate list is filled
        // again after it. With pinGiven false, the second argument becomes 2.
        QVERIFY(ScriptedToken::install(failingCall, pinGiven ? 0 : 2));
        page->page->fillCertList();
        auto* certs = page->widget<QComboBox>("editContainer");
        for (int i = 0; i < certs->count(); ++i) {
            if (certs->itemData(i).toInt() != 0)
                certs->setCurrentIndex(i);
        }
        QVERIFY(certs->currentData().toInt() != 0);
        addRecipient(*page, "pbAddAlcCert", "user.cer");
        addRecipient(*page, "pbAddAlcCert", "user2.pem");
        page->boxes.clear();
        int pinAsked = 0;
        // pinAsked is incremented on every prompt because it sits left of ||. The first prompt is
        // always accepted, and later ones only when pinGiven is true, so the "logged out" row
        // refuses the second prompt.
        DialogSeam::setDialogAnswerFor<PinDialog>([&](PinDialog* dialog) {
            dialog->findChild<QLineEdit*>()->setText(TokenPin);
            return ++pinAsked == 1 || pinGiven ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        QList<Message> errors;
        // Only log lines of type 2 are collected; exactly two are expected: the failure and the
        // closing sentence.
        QObject::connect(page->page.get(), &CryptoUI::log, [&errors](const Message& line) {
            if (line.type == 2)
                errors << line;
        });
        const QStringList names{"a.xml", "b.xml", "c.xml", "d.xml"};
        QStringList files;
        for (const QString& name : names)
            files << m_folders.makeFile(name, name == empty ? QByteArray() : "<" + name.toLatin1() + "/>");
        QSignalSpy closing(page->page.get(), &CryptoUI::closeNbS);
        page->page->runCommandLine(QStringList{" -RosAlc "} + files);

        QCOMPARE(page->boxTexts(), QStringList{box.replace("%in", m_folders.in())});
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors.first().text, failure);
        // The last log line repeats the box's last line, the sentence that names the written
        // containers or says none was written.
        QCOMPARE(errors.last().text, box.section('\n', -1));
        // The log line links to the output folder only when at least one container was written.
        QCOMPARE(errors.last().link, written ? m_folders.out() : QString());
        QCOMPARE(closing.count(), 0);
        QCOMPARE(page->page->attachedFiles(), files);
        QStringList outputs;
        // The first written names are expected in order. For example, written 2 means a.xml and
        // b.xml have containers and c.xml and d.xml have none.
        for (int i = 0; i < written; ++i) {
            outputs << names.at(i) + ".sig.zip.enc";
            checkRosAlcContainer(m_folders.out() + "/" + outputs.last(), "<" + names.at(i).toLatin1() + "/>", false);
        }
        QCOMPARE(m_folders.outputs(), outputs);
    }

    void ufsspNames_data()
    {
        // encrypt, zip, oneZip and beside set the four check boxes of the same names, and names
        // lists the expected outputs in name order.
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<bool>("zip");
        QTest::addColumn<bool>("oneZip");
        QTest::addColumn<bool>("beside");
        QTest::addColumn<QStringList>("names");
        const QStringList sig{"a.txt.sig", "b.pdf.sig", "c.xml.sig"};
        // Without encryption the zip boxes have no effect, and plain .sig files are written.
        QTest::newRow("signatures only, zip boxes ignored") << false << true << true << false << sig;
        QTest::newRow("beside the sources") << false << false << false << true << sig;
        QTest::newRow("encrypted") << true << false << false << false
                                   << QStringList{"a.txt.sig.enc", "b.pdf.sig.enc", "c.xml.sig.enc"};
        QTest::newRow("zipped one by one")
            << true << true << false << false
            << QStringList{"a.txt.sig.zip.enc", "b.pdf.sig.zip.enc", "c.xml.sig.zip.enc"};
        // One archive is named after the first document and holds all three signatures.
        QTest::newRow("one archive") << true << true << true << false << QStringList{"a.txt.sig.zip.enc"};
    }

    void ufsspNames()
    {
        QFETCH(bool, encrypt);
        QFETCH(bool, zip);
        QFETCH(bool, oneZip);
        QFETCH(bool, beside);
        QFETCH(QStringList, names);
        const QList<QPair<QString, QByteArray>> files = {
            {"a.txt", "Постановление"}, {"b.pdf", QByteArray("%PDF\0\x01", 6)}, {"c.xml", "<c/>"}};
        QStringList paths;
        for (const auto& file : files)
            paths << m_folders.makeFile(file.first, file.second);
        Answers answers;
        auto page = newPage(answers, "ufssp");
        addRecipient(*page, "pbAddCryptoCert_ufssp", "user.cer");
        addRecipient(*page, "pbAddCryptoCert_ufssp", "user2.pem");
        auto* list = page->widget<QTreeWidget>("tree_ufssp");
        // Both recipient rows are selected, and the encrypted rows must open for each of them.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setSelected(true);
        QCOMPARE(list->selectedItems().size(), 2);
        page->boxes.clear();
        page->widget<QCheckBox>("cbCrypt")->setChecked(encrypt);
        page->widget<QCheckBox>("cbZipFiles_ufssr")->setChecked(zip);
        page->widget<QCheckBox>("cbOneZip")->setChecked(oneZip);
        page->widget<QCheckBox>("cbDefaultFolder")->setChecked(beside);
        page->widget<QLineEdit>("leSignComment_ufssp")->setText("Комментарий");
        attach(*page, paths);
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(page->boxTexts(), QStringList{"Операция выполнена успешно!"});
        // With beside set, outputs go next to the sources in the input folder.
        const QString folder = beside ? m_folders.in() : m_folders.out();
        // The "*.sig*" filter keeps the sources out of the list, and sorting by name makes it
        // comparable with names.
        QStringList written = QDir(folder).entryList({"*.sig*"}, QDir::Files, QDir::Name);
        QCOMPARE(written, names);
        for (const QString& name : names) {
            QByteArray layer = readFile(folder + '/' + name);
            // Both recipients must decrypt the envelope to the same non-empty bytes.
            if (name.endsWith(".enc")) {
                const QByteArray other = decrypt(layer, "user2");
                layer = decrypt(layer, "user");
                QVERIFY(!layer.isEmpty());
                QCOMPARE(other, layer);
            }
            QVector<ZipEntry> entries;
            if (name.contains(".zip")) {
                writeFile(m_folders.scratch("layer.zip"), layer);
                // Every entry in the unzip -v listing must use the Stored method, so the count of
                // " Stored " equals the entry count.
                const ProcessResult listing = run("unzip", {"-v", m_folders.scratch("layer.zip")});
                QCOMPARE(listing.exitCode, 0);
                unzipAll(layer, &entries);
                QCOMPARE(listing.out.count(" Stored "), entries.size());
            } else {
                // A layer that is not zipped is taken as one entry, named by cutting after ".sig":
                // "b.pdf.sig.enc" has ".sig" at index 5, so left(9) gives "b.pdf.sig".
                entries.append(ZipEntry(name.left(name.indexOf(".sig") + 4), layer));
            }
            for (const ZipEntry& entry : entries) {
                // Dropping the four characters of ".sig" gives the source name, for example
                // "b.pdf.sig" becomes "b.pdf", whose content is then looked up.
                const QString source = entry.first.left(entry.first.size() - 4);
                QByteArray content;
                for (const auto& file : files) {
                    if (file.first == source)
                        content = file.second;
                }
                QCOMPARE(signingtest::opensslVerify(entry.second), content);
                // The comment attribute carries the text of the comment field.
                QVERIFY(signingtest::opensslPrint(entry.second).contains("1.2.643.2.45.1.1.1"));
            }
            // In the single-archive row, the one file must hold all three signatures.
            if (name == "a.txt.sig.zip.enc" && oneZip)
                QCOMPARE(entries.size(), 3);
        }
    }

    // A document that was not signed is kept and takes the success away.
    void ufsspKeepsSourcesOfAFailedRun_data()
    {
        // The "empty" row attaches an empty file. The other row attaches a file with content and
        // deletes it before the click.
        QTest::addColumn<bool>("removedAfterAttaching");
        QTest::newRow("empty") << false;
        QTest::newRow("removed after attaching") << true;
    }

    void ufsspKeepsSourcesOfAFailedRun()
    {
        QFETCH(bool, removedAfterAttaching);
        const QString a = m_folders.makeFile("a.txt", "a");
        const QString other = m_folders.makeFile("other.txt", removedAfterAttaching ? "other" : "");
        Answers answers;
        auto page = newPage(answers, "ufssp");
        page->widget<QCheckBox>("cbCrypt")->setChecked(false);
        // Source removal is ticked, yet with a failed document no source may be removed.
        page->widget<QCheckBox>("cbRemoveFiles")->setChecked(true);
        page->widget<QCheckBox>("cbDefaultFolder")->setChecked(false);
        attach(*page, {a, other});
        if (removedAfterAttaching)
            QFile::remove(other);
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(page->boxTexts(),
                 QStringList{"Записано файлов: 1 в папку " + m_folders.out() + "\na.txt.sig\nНе выполнено: 1\n" + other
                             + " — " + (removedAfterAttaching ? "файл не найден" : "файл не содержит данных")
                             + "\nИсходные файлы не удалены, так как не все документы обработаны."});
        QCOMPARE(page->page->attachedFiles(), QStringList{other});
        QCOMPARE(m_folders.outputs(), QStringList{"a.txt.sig"});
        // A run in which a document failed removes no source.
        QVERIFY(QFile::exists(a));
        QCOMPARE(QFile::exists(other), !removedAfterAttaching);
    }

    // Three documents, one missing and one whose folder takes no file (read-only; for root, whose writes no mode
    // stops, a folder in the place of its output): one summary, in one box and one log line, naming the written one
    // and each failure with its reason; the failed documents stay attached.
    void summaryOfAPartlyFailedRun()
    {
        const QString a = m_folders.makeFile("a.txt", "a");
        const QString missing = m_folders.in() + "/missing.txt";
        QVERIFY(QDir().mkpath(m_folders.in() + "/только чтение"));
        const QString locked = m_folders.makeFile("только чтение/c.txt", "c");
        // Root can write into a read-only folder. For root, a directory is created where the
        // output would go; any other user gets a folder without write permission.
        if (geteuid() == 0)
            QVERIFY(QDir().mkpath(locked + ".sig"));
        else
            QVERIFY(QFile::setPermissions(m_folders.in() + "/только чтение", QFile::ReadOwner | QFile::ExeOwner));
        Answers answers;
        auto page = newPage(answers, "ufssp");
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        // Any save dialog accepts its proposed path.
        DialogSeam::setSaveFileNameAnswer([](const QString&, const QString& path, const QString&) { return path; });
        page->widget<QCheckBox>("cbCrypt")->setChecked(false);
        page->widget<QCheckBox>("cbDefaultFolder")->setChecked(true);
        page->widget<QCheckBox>("cbRemoveFiles")->setChecked(true);
        attach(*page, {a, missing, locked});
        page->widget<QPushButton>("pbCreate")->click();
        // Write permission is restored right after the click, before any comparison below can end
        // the slot early.
        QFile::setPermissions(m_folders.in() + "/только чтение",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const QString summary =
            "Записано файлов: 1 в папку " + m_folders.in() + "\na.txt.sig\nНе выполнено: 2\n" + missing
            + " — файл не найден\n" + locked + " — Не удалось записать в файл " + locked
            + ".sig: " + (geteuid() == 0 ? "По этому пути находится папка" : "Нет прав на запись в папку")
            + "\nИсходные файлы не удалены, так как не все документы обработаны.";
        QCOMPARE(page->boxTexts(), QStringList{summary});
        QCOMPARE(logged.size(), 1);
        Message line = logged.first().first().value<Message>();
        QCOMPARE(line.type, 2);
        // The log line holds the same summary, with "<br>" where the box has line breaks.
        QCOMPARE(line.text.replace("<br>", "\n"), summary);
        QCOMPARE(line.link, m_folders.in());
        QCOMPARE(page->page->attachedFiles(), (QStringList{missing, locked}));
        // a.txt.sig must verify, that is, give non-null content, even though the run failed in
        // part.
        QVERIFY(!signingtest::opensslVerify(testutil::readFile(a + ".sig")).isNull());
        // Nothing is removed from a run that failed in part.
        QVERIFY(QFile::exists(a));
        QVERIFY(QFile::exists(locked));
    }

    // A click on the row, a click on its box and Space each toggle the tick and the selection together, once; the
    // envelope opens with the key of every ticked recipient and of no other.
    void ufsspEncryptsForTheTickedRows()
    {
        Answers answers;
        auto page = newPage(answers, "ufssp");
        const QStringList recipients{"user", "user2", "user512"};
        for (const QString& name : recipients)
            addRecipient(*page, "pbAddCryptoCert_ufssp", name + ".cer");
        page->widget<QCheckBox>("cbCrypt")->setChecked(true);
        page->widget<QCheckBox>("cbZipFiles_ufssr")->setChecked(false);
        page->widget<QCheckBox>("cbDefaultFolder")->setChecked(false);
        page->page->resize(860, 611);
        page->page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page->page.get()));
        auto* list = page->widget<QTreeWidget>("tree_ufssp");
        QMap<QString, QTreeWidgetItem*> rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows.insert(list->topLevelItem(i)->text(0), list->topLevelItem(i));
        QCOMPARE(rows.keys(), recipients);
        // Returns the ticked row names in key order. A row whose selection and tick disagree adds
        // a "selection differs" entry, so every comparison also checks that the two agree.
        const auto ticked = [&] {
            QStringList names;
            for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
                if (it.value()->checkState(0) == Qt::Checked)
                    names << it.key();
                if (it.value()->isSelected() != (it.value()->checkState(0) == Qt::Checked))
                    names << "selection differs: " + it.key();
            }
            return names;
        };
        // Clicks either the check indicator, placed by the style for the row's rectangle, or the
        // middle of the second column on the same row.
        const auto clickAt = [&](QTreeWidgetItem* row, bool onBox) {
            QStyleOptionViewItem option;
            option.initFrom(list);
            option.rect = list->visualItemRect(row);
            option.features |= QStyleOptionViewItem::HasCheckIndicator;
            const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
            const QHeaderView* header = list->header();
            const QPoint secondColumn(header->sectionViewportPosition(1) + header->sectionSize(1) / 2,
                                      option.rect.center().y());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onBox ? box.center() : secondColumn);
        };

        clickAt(rows.value("user"), false);
        QCOMPARE(ticked(), QStringList{"user"});
        clickAt(rows.value("user2"), true);
        QCOMPARE(ticked(), (QStringList{"user", "user2"}));
        // Makes user512 current without touching the selection, so only the Space key changes its
        // tick and selection.
        list->setCurrentItem(rows.value("user512"), 0, QItemSelectionModel::NoUpdate);
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(ticked(), (QStringList{"user", "user2", "user512"}));
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(ticked(), (QStringList{"user", "user2"}));
        clickAt(rows.value("user"), true);
        QCOMPARE(ticked(), QStringList{"user2"});

        attach(*page, {m_folders.makeFile("a.txt", "Постановление")});
        page->widget<QPushButton>("pbCreate")->click();
        QCOMPARE(m_folders.outputs(), QStringList{"a.txt.sig.enc"});
        const QByteArray envelope = readFile(m_folders.out() + "/a.txt.sig.enc");
        // After the toggles only user2 is ticked, so only user2's key opens the envelope; user and
        // user512 get empty results.
        QCOMPARE(signingtest::opensslVerify(decrypt(envelope, "user2")), QByteArray("Постановление"));
        QVERIFY(decrypt(envelope, "user").isEmpty());
        QVERIFY(decrypt(envelope, "user512").isEmpty());
    }

    // The recipient records may carry over from earlier slots, but no row is ticked on this new
    // page, so encryption stops with the message and writes nothing.
    void ufsspNoRecipientSelected()
    {
        Answers answers;
        auto page = newPage(answers, "ufssp");
        page->widget<QCheckBox>("cbCrypt")->setChecked(true);
        attach(*page, {m_folders.makeFile("a.txt", "a")});
        page->widget<QPushButton>("pbCreate")->click();
        QCOMPARE(page->boxTexts(), QStringList{"Нужно выбрать хотя бы один сертификат получателя."});
        QVERIFY(m_folders.outputs().isEmpty());
    }
};

QTEST_MAIN(TestCryptoUIRosAlcUfssp)
#include "tst_cryptoui_rosalcufssp.moc"
