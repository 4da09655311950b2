// Encryption and decryption from the operations page, checked against openssl cms with the GOST engine.
#include "cryptouipage.h"
#include "logwidget.h"
#include "pkihttpserver.h"
#include "signaturesummarydialog.h"
#include "storetest.h"
#include "testutil.h"
#include "ziphelpers.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>

using namespace testutil;
using cryptouitest::Page;

namespace {

// No network: the chain checks find no download and the accreditation look-up is skipped.
void offline()
{
    // Setting the variable for the whole process means every later Page sees it.
    // recipientRootOfferedAndInstalled switches it to "up" and calls this again at its end, so the
    // tests that follow run without a network once more.
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
}

// The stored recipients shown as the main window shows them, and a PKI certificate file added through the encryption
// list's button unless a row of that name is there already (the records live on across the test's pages).
void addRecipient(Page& page, const QString& file)
{
    // Reloads the list from the stored records first, so a row left behind by an earlier page is
    // found and the same certificate is not added a second time.
    page.page->setSettings();
    auto* list = page.widget<QTreeWidget>("tree_2");
    // Rows are matched on column 0 against completeBaseName, which drops only the last suffix:
    // "user2.pem" is looked for as "user2" and "self2001.cer" as "self2001".
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(0) == QFileInfo(file).completeBaseName())
            return;
    }
    // The open-file seam answers with the fixture path pki() gives for file, whatever caption,
    // folder and filter the page passes. The click below therefore adds that certificate without a
    // real dialog.
    DialogSeam::setOpenFileNameAnswer([file](const QString&, const QString&, const QString&) { return pki(file); });
    page.widget<QPushButton>("pbAddCryptoCert")->click();
}

// addRecipient, then that certificate's row, the only one of its name, chosen as the recipient.
bool selectRecipient(Page& page, const QString& file)
{
    addRecipient(page, file);
    // findItems with MatchExactly on column 0 must give exactly one row. With none or several rows
    // the choice would be ambiguous, so false is returned and every caller wraps the call in
    // QVERIFY.
    const QList<QTreeWidgetItem*> rows =
        page.widget<QTreeWidget>("tree_2")->findItems(QFileInfo(file).completeBaseName(), Qt::MatchExactly);
    if (rows.size() != 1)
        return false;
    rows.first()->setSelected(true);
    return true;
}

// A recipient whose RSA key no GOST envelope can carry, made in folder, chosen alone: every encryption for it fails.
bool selectRsaRecipient(Page& page, const QString& folder)
{
    // The certificate and its key are written into the caller's temporary folder, so they
    // disappear with it. The key file is not read again.
    const QString rsa = folder + "/rsa.cer";
    // openssl req -x509 makes a self-signed certificate with a fresh 2048-bit RSA key, leaves the
    // key unencrypted (-nodes) and writes the certificate as DER. A nonzero exit code returns
    // false before the page is touched.
    if (openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/rsa.key", "-outform", "DER",
                 "-out", rsa, "-subj", "/CN=RSA", "-days", "2"})
            .exitCode
        != 0)
        return false;
    page.page->setSettings();
    // The generated path is answered as it is, not through pki(), since it is not one of the
    // fixtures.
    DialogSeam::setOpenFileNameAnswer([rsa](const QString&, const QString&, const QString&) { return rsa; });
    page.widget<QPushButton>("pbAddCryptoCert")->click();
    // The row is named "rsa", the base name of rsa.cer.
    const QList<QTreeWidgetItem*> rows = page.widget<QTreeWidget>("tree_2")->findItems("rsa", Qt::MatchExactly);
    if (rows.isEmpty())
        return false;
    // The selection is cleared first, so the RSA row is the only recipient and no GOST recipient
    // can let the run succeed. If earlier calls left several rows named rsa, the last one
    // findItems returns is taken.
    page.widget<QTreeWidget>("tree_2")->clearSelection();
    rows.last()->setSelected(true);
    return true;
}

// Answers the multi-file open seam with paths and then calls attacheFile, which asks that seam.
// The page's attachment list then holds exactly these files, as if the user had picked them.
void attach(Page& page, const QStringList& paths)
{
    DialogSeam::setOpenFileNamesAnswer([paths](const QString&, const QString&, const QString&) { return paths; });
    page.page->attacheFile();
}

// Decrypts a DER CMS envelope with a fixture recipient's certificate and key through openssl cms.
// On failure it returns a marker text rather than empty data, so a QCOMPARE against the expected
// plain text fails and prints that marker.
QByteArray opensslDecrypt(const QString& path, const QString& name)
{
    const ProcessResult r = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", path, "-recip",
                                     pki(name + ".pem"), "-inkey", pki(name + ".key")});
    return r.exitCode == 0 ? r.out : QByteArray("<openssl failed>");
}

// The DER of an output in any of the page's encodings.
QByteArray derOf(const QByteArray& output)
{
    // Output that starts with the DER SEQUENCE byte 0x30 and no armour dashes is returned
    // unchanged.
    if (!output.startsWith("-----") && output.at(0) == 0x30)
        return output;
    // Otherwise every line that starts with dashes is dropped: this covers both header spellings
    // the page may write. The remaining lines are trimmed, which also removes the \r of CRLF
    // endings, joined and decoded as base64. Bare base64 without headers takes the same path.
    QByteArray body;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith("-----"))
            body += line.trimmed();
    }
    return QByteArray::fromBase64(body);
}

// Writes data to plain.in in folder and encrypts it with openssl cms for each named fixture's PEM
// certificate, using cipher (by default -gost89). It returns openssl's standard output whatever
// the exit code, so a failure shows up as empty output; decryptsAcpkmEnvelopesOfAnySize checks for
// that.
QByteArray opensslEncrypt(const QByteArray& data, const QString& folder, const QStringList& recipients,
                          const QString& cipher = QStringLiteral("-gost89"))
{
    // plain.in is rewritten on every call with the same folder, so each caller uses the returned
    // envelope at once.
    writeFile(folder + "/plain.in", data);
    QStringList args = {"cms", "-encrypt", "-binary", cipher, "-in", folder + "/plain.in", "-outform", "DER"};
    for (const QString& name : recipients)
        args << pki(name + ".pem");
    return openssl(args).out;
}

}  // namespace

// Qt Test runs each private slot as a test function in declaration order. A slot ending in _data
// supplies the rows for the slot of the same name without the suffix. Stored recipients and store
// contents outlive each Page, so an earlier test can leave rows that a later one sees.
class TestCryptoUICrypt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void encryptsForEveryRecipient_data();
    void encryptsForEveryRecipient();
    void refusals_data();
    void refusals();
    void chainProblemCancelWritesNothing();
    void revokedRecipientIsRefused();
    void failedEncryptionShowsItsReason();
    void failedArchiveEncryptionWritesNothing_data();
    void failedArchiveEncryptionWritesNothing();
    void recipientRootOfferedAndInstalled();
    void unreadableFilesAndSourceRemoval_data();
    void unreadableFilesAndSourceRemoval();
    void sourceReplacedByAnOutputStays();
    void decryptsOpensslEnvelopes();
    void decryptsAcpkmEnvelopesOfAnySize();
    void decryptNamesMissingSender();
    void decryptWithVerification();
    void sameEntryOfTwoEnvelopesIsNotReplaced();
    void decryptCheckReadsAsTheCheckDoes();
    void manySignedFilesGiveOneSummary();
    void archiveEntryLeavingTheFolderIsRefused();
    void archivesUnpackBoundedAndChecked();
};

// Runs once before every test: goes offline, puts root.cer and root.crl into the stores named
// before the equals signs, and imports "user" as the personal certificate. That is why envelopes
// for user decrypt later and envelopes for user2 alone do not.
void TestCryptoUICrypt::initTestCase()
{
    offline();
    QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=root.crl"}));
    QVERIFY(importPersonal("user"));
}

// archive asks for a single zip per run. base64 chooses the encoding. noHeaders drives the headers
// check box. outputs lists the expected file names in the order entryList sorts them; the zip is
// named after the first attached file.
void TestCryptoUICrypt::encryptsForEveryRecipient_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("base64");
    QTest::addColumn<bool>("noHeaders");
    QTest::addColumn<QStringList>("outputs");
    QTest::newRow("der, one per file") << false << false << false << QStringList{"a.txt.enc", "b.pdf.enc"};
    QTest::newRow("archive") << true << false << false << QStringList{"a.txt.zip.enc"};
    QTest::newRow("base64 armour") << false << true << false << QStringList{"a.txt.enc", "b.pdf.enc"};
    QTest::newRow("base64 bare, archive") << true << true << true << QStringList{"a.txt.zip.enc"};
}

void TestCryptoUICrypt::encryptsForEveryRecipient()
{
    QFETCH(bool, archive);
    QFETCH(bool, base64);
    QFETCH(bool, noHeaders);
    QFETCH(QStringList, outputs);

    QTemporaryDir in, out;
    // a mixes UTF-8 Cyrillic with a CRLF ending, so any newline conversion would show. b carries
    // NUL bytes: the explicit length 12 keeps the nine header characters plus \0, \x01 and \x02,
    // which the char* constructor alone would cut at the NUL. 70,000 0xff bytes follow.
    const QByteArray a = "Счёт-фактура №1\r\n" + QByteArray(5000, 'a');
    const QByteArray b = QByteArray("%PDF-1.4\n\0\x01\x02", 12) + QByteArray(70000, '\xff');
    writeFile(in.filePath("a.txt"), a);
    writeFile(in.filePath("b.pdf"), b);

    Page page;
    QVERIFY(page.selectOperation("Crypt"));
    // addRecipient skips a name already listed. Across the four data rows the tree therefore holds
    // exactly two rows each time, and the count check holds.
    addRecipient(page, "user.cer");
    addRecipient(page, "user2.pem");
    auto* list = page.widget<QTreeWidget>("tree_2");
    QCOMPARE(list->topLevelItemCount(), 2);
    list->selectAll();
    // Cleared so that only the messages caused by the create click are compared.
    page.boxes.clear();
    page.widget<QCheckBox>("cbZipFiles_2")->setChecked(archive);
    page.widget<QRadioButton>(base64 ? "rb_Base64_3" : "rb_Der3")->setChecked(true);
    // Checking cbHeaders_2 means writing no headers, which is why it takes noHeaders. In the
    // "base64 armour" row it stays unchecked and the headers are expected.
    page.widget<QCheckBox>("cbHeaders_2")->setChecked(noHeaders);
    attach(page, {in.filePath("a.txt"), in.filePath("b.pdf")});
    // The seam captures out by reference; out lives until this function returns, after the click
    // has finished.
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.widget<QPushButton>("pbCreate")->click();

    QCOMPARE(QDir(out.path()).entryList(QDir::Files), outputs);
    QCOMPARE(page.boxTexts(), QStringList{"Файл(ы) зашифрованы успешно!"});
    // A successful run empties the attachment list.
    QVERIFY(page.page->attachedFiles().isEmpty());
    for (const QString& name : outputs) {
        const QByteArray output = readFile(out.filePath(name));
        if (base64) {
            // Either header spacing is accepted. The check requires a header exactly when
            // noHeaders is false.
            QCOMPARE(output.startsWith("-----BEGIN PKCS7 ENCRYPTED-----")
                         || output.startsWith("----- BEGIN PKCS7 ENCRYPTED -----"),
                     !noHeaders);
            QVERIFY(!output.contains("-----") || !noHeaders);
        }
        // The .der copy is written after the listing was compared, so it does not disturb that
        // check.
        const QString der = out.filePath(name + ".der");
        writeFile(der, derOf(output));
        // The same envelope must open for both recipients, which proves it was made for every
        // selected row and not only the first.
        for (const QString& recipient : {QString("user"), QString("user2")}) {
            const QByteArray plain = opensslDecrypt(der, recipient);
            if (archive) {
                QVector<ZipEntry> entries;
                // unzipAll returns the number of entries, and entries come back in attach order:
                // a.txt first, then b.pdf.
                QCOMPARE(unzipAll(plain, &entries), 2);
                QCOMPARE(entries.at(0), ZipEntry("a.txt", a));
                QCOMPARE(entries.at(1), ZipEntry("b.pdf", b));
            } else {
                QCOMPARE(plain, name.startsWith("a.") ? a : b);
            }
        }
    }
}

void TestCryptoUICrypt::refusals_data()
{
    // emptyExtension picks the editable extension entry. selectRecipient marks every row. message
    // is the only box expected.
    QTest::addColumn<bool>("emptyExtension");
    QTest::addColumn<bool>("selectRecipient");
    QTest::addColumn<QString>("message");
    QTest::newRow("no recipient") << false << false << "Нужно выбрать хотя бы один сертификат получателя.";
    QTest::newRow("empty extension") << true << true << "Необходимо указать расширение.";
}

void TestCryptoUICrypt::refusals()
{
    QFETCH(bool, emptyExtension);
    QFETCH(bool, selectRecipient);
    QFETCH(QString, message);

    QTemporaryDir in, out;
    writeFile(in.filePath("a.txt"), "data");
    Page page;
    QVERIFY(page.selectOperation("Crypt"));
    addRecipient(page, "user.cer");
    // Reloads the tree. In the "no recipient" row it holds user but nothing is selected.
    page.page->setSettings();
    if (selectRecipient)
        page.widget<QTreeWidget>("tree_2")->selectAll();
    if (emptyExtension) {
        auto* extension = page.widget<QComboBox>("cbExtention_2");
        // Index 1 must leave the combo editable, and the row expects that choice to end in the
        // empty-extension refusal.
        extension->setCurrentIndex(1);
        QVERIFY(extension->isEditable());
    }
    attach(page, {in.filePath("a.txt")});
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.widget<QPushButton>("pbCreate")->click();
    // A refusal writes nothing and keeps the one attached file for another try.
    QCOMPARE(page.boxTexts(), QStringList{message});
    QVERIFY(QDir(out.path()).isEmpty());
    QCOMPARE(page.page->attachedFiles().size(), 1);
}

void TestCryptoUICrypt::chainProblemCancelWritesNothing()
{
    QTemporaryDir in, out;
    writeFile(in.filePath("a.txt"), "data");
    Page page;
    QVERIFY(page.selectOperation("Crypt"));
    // A self-signed certificate nobody trusts: its chain check reports a problem and nothing can be downloaded.
    addRecipient(page, "self2001.cer");
    auto* list = page.widget<QTreeWidget>("tree_2");
    // Exactly one row named self2001 must exist. Its background is compared with a fixed colour,
    // which is how the chain problem is marked on the row as soon as it is added.
    const QList<QTreeWidgetItem*> rows = list->findItems("self2001", Qt::MatchExactly);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first()->background(0).color(), QColor(0xEE, 0x77, 0x77));
    rows.first()->setSelected(true);
    attach(page, {in.filePath("a.txt")});
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    QStringList questions;
    // Every dialog during the run is recorded by its box text, or its window title if it is not a
    // message box, and answered Cancel. The chain question is the first one asked, and cancelling
    // it must stop the run before anything is written.
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        questions << (box ? box->text() : dialog->windowTitle());
        return int(QMessageBox::Cancel);
    });
    page.widget<QPushButton>("pbCreate")->click();
    // One question only: the Cancel ends the run instead of moving on to another dialog.
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions.first().startsWith("Сертификат self2001 содержит ошибки:\n"), qPrintable(questions.first()));
    QVERIFY(questions.first().endsWith("\nПродолжить?"));
    QVERIFY(QDir(out.path()).isEmpty());
    QCOMPARE(page.page->attachedFiles().size(), 1);
}

// A recipient whose certificate its issuer has revoked: nothing is encrypted, and no "continue" is offered.
void TestCryptoUICrypt::revokedRecipientIsRefused()
{
    // The intermediate certificate and its list go into the CA store before the page opens, and
    // the refusal below depends on them being found offline.
    QVERIFY(storetest::putAll({"CA=inter.cer", "CA=inter.crl"}));
    QTemporaryDir in, out;
    writeFile(in.filePath("a.txt"), "data");
    Page page;
    QVERIFY(page.selectOperation("Crypt"));
    QVERIFY(selectRecipient(page, "qrevoked.cer"));
    attach(page, {in.filePath("a.txt")});
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    // Cleared after the recipient was added, so any box from adding it does not count. Only the
    // refusal must remain, with no continue question.
    page.boxes.clear();
    page.widget<QPushButton>("pbCreate")->click();
    QCOMPARE(page.boxTexts(), QStringList{"Шифрование для сертификата qrevoked невозможно, сертификат был отозван."});
    QVERIFY(QDir(out.path()).isEmpty());
}

// An encryption the engine refuses (a recipient whose key is not a GOST key): the box keeps its text and gives the
// engine's reason in its details, the log pane names the file with the reason, and nothing is written.
void TestCryptoUICrypt::failedEncryptionShowsItsReason()
{
    QTemporaryDir in, out;
    writeFile(in.filePath("a.txt"), "data");
    Page page;
    // The pane is connected to the page's log signal, so its text can be read after the run.
    LogWidget pane;
    QObject::connect(page.page.get(), &CryptoUI::log, &pane, &LogWidget::append);
    QVERIFY(page.selectOperation("Crypt"));
    QVERIFY(selectRsaRecipient(page, in.path()));
    attach(page, {in.filePath("a.txt")});
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    QStringList failures;
    // Only critical boxes are recorded, joined with their detailed text by " | ". Every dialog is
    // answered Ok, which also lets the self-signed RSA recipient through its chain question.
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (box && box->icon() == QMessageBox::Critical)
            failures << box->text() + " | " + box->detailedText();
        return int(QMessageBox::Ok);
    });
    page.widget<QPushButton>("pbCreate")->click();

    const QString reason =
        QStringLiteral("Ошибка шифрования документа: алгоритм ключа сертификата не поддерживается (код 0x80090008)");
    QCOMPARE(failures, QStringList{"Не удалось зашифровать файл | " + reason});
    const QString paneText = pane.findChild<QTextBrowser*>("log")->toPlainText();
    // The pane line is the attached path, an em dash, then the same reason as the box details.
    QVERIFY2(paneText.contains(in.filePath("a.txt") + " — " + reason), qPrintable(paneText));
    QVERIFY(QDir(out.path()).isEmpty());
}

// The archive of the documents read is the one output of an archive run: when its encryption fails the box and the
// log pane say that nothing was written and every document stays attached, with the documents that failed before it
// named in the same box.
void TestCryptoUICrypt::failedArchiveEncryptionWritesNothing_data()
{
    // attached lists the files written to the input folder. box is the expected failure box after
    // the chain question, in which %in stands for the input folder.
    QTest::addColumn<QStringList>("attached");
    QTest::addColumn<QString>("box");
    const QString reason =
        QStringLiteral("Ошибка шифрования документа: алгоритм ключа сертификата не поддерживается (код 0x80090008)");
    const QString none = QStringLiteral("Ни один файл этой операции не записан, документы остались прикреплены.");
    QTest::newRow("two documents") << QStringList{"a.txt", "b.txt"} << "Не удалось зашифровать файл\n" + none;
    // empty.txt fails while being read, before the archive is built. The box therefore counts two
    // failures: the empty file by its full path, then the archive by its name with the engine's
    // reason.
    QTest::newRow("an empty document before")
        << QStringList{"empty.txt", "a.txt", "b.txt"}
        << "Не выполнено: 2\n%in/empty.txt — файл не содержит данных\na.txt.zip — " + reason + '\n' + none;
}

void TestCryptoUICrypt::failedArchiveEncryptionWritesNothing()
{
    QFETCH(QStringList, attached);
    QFETCH(QString, box);
    QTemporaryDir in, out;
    QStringList paths;
    for (const QString& name : attached) {
        // empty.txt is written with no bytes; every other file holds its own name as content.
        writeFile(in.filePath(name), name == "empty.txt" ? QByteArray() : name.toUtf8());
        paths << in.filePath(name);
    }
    Page page;
    QVERIFY(page.selectOperation("Crypt"));
    QVERIFY(selectRsaRecipient(page, in.path()));
    page.boxes.clear();
    page.widget<QCheckBox>("cbZipFiles_2")->setChecked(true);
    // Remove-sources is on, to show that a run whose only output failed deletes no document.
    page.widget<QCheckBox>("cbRemoveFiles_crypt")->setChecked(true);
    QList<Message> errors;
    // Only messages whose type is 2 are kept, and both asserts below read from this list.
    QObject::connect(page.page.get(), &CryptoUI::log, [&](const Message& line) {
        if (line.type == 2)
            errors << line;
    });
    attach(page, paths);
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.widget<QPushButton>("pbCreate")->click();

    // The self-signed recipient is let through its chain question first.
    QStringList boxes = page.boxTexts();
    // takeFirst removes the chain question, so the remaining boxes can be compared with the row's
    // text.
    QVERIFY(!boxes.isEmpty() && boxes.takeFirst().startsWith("Сертификат rsa содержит ошибки:"));
    // replace changes box in place. The later section('\n', -1) then reads the final
    // nothing-written sentence of the same text.
    QCOMPARE(boxes, QStringList{box.replace("%in", in.path())});
    // Two lines are expected: the archive's own failure and the closing nothing-written line.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.first().text,
             "Не удалось зашифровать файл a.txt.zip: Ошибка шифрования документа: алгоритм ключа сертификата не "
             "поддерживается (код 0x80090008)");
    QCOMPARE(errors.last().text, box.section('\n', -1));
    // No link, since no folder received output.
    QCOMPARE(errors.last().link, QString());
    QVERIFY(QDir(out.path()).isEmpty());
    // Every path stays attached in its original order, and the files still exist on disk.
    QCOMPARE(page.page->attachedFiles(), paths);
    for (const QString& path : paths)
        QVERIFY(QFile::exists(path));
}

// A recipient whose root is not trusted but is served at its caIssuers address: adding it and encrypting for it offer
// the root; Cancel leaves it out, Ok installs it and the encryption goes on.
void TestCryptoUICrypt::recipientRootOfferedAndInstalled()
{
    // The network is declared up and the probe is pointed at the loopback address, so this test
    // alone lets the page look for the issuer's root.
    qputenv("NIMBO_NETWORK_INTERFACES", "up");
    qputenv("NIMBO_PROBE_HOST", "127.0.0.1");
    qputenv("NIMBO_PROBE_PORT", "1");
    // The root is at hand among the intermediate certificates, not trusted.
    QVERIFY(storetest::putAll({"CA=accroot.cer", "CA=accroot.crl"}));
    // The local server answers at the port PkiHttpServer::pkiPort() gives, standing behind the
    // recipient's caIssuers address. It must start, or nothing can be offered.
    PkiHttpServer issuers(PkiHttpServer::pkiPort());
    QVERIFY(issuers.start());
    QTemporaryDir in, out;
    writeFile(in.filePath("a.txt"), "Акт сверки");
    Page page;
    QVERIFY(page.selectOperation("Crypt"));
    QStringList questions;
    // Answers are used in order: the question on adding gets Cancel, the question on encrypting
    // gets Ok. Once both are used, later questions get Ok without being recorded.
    QList<int> answers{QMessageBox::Cancel, QMessageBox::Ok};
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (box && box->icon() == QMessageBox::Question && !answers.isEmpty()) {
            questions << box->text();
            // Any text format other than plain adds an extra entry, so the size checks below fail
            // if the question could be rendered as markup.
            if (box->textFormat() != Qt::PlainText)
                questions << "the question may read as markup";
            return answers.takeFirst();
        }
        return int(QMessageBox::Ok);
    });
    // SHA-1 of the certificate file's bytes. In the question it appears as uppercase hex pairs
    // separated by spaces, so the bytes 0xab, 0x01 read as "AB 01".
    const QByteArray sha1 = QCryptographicHash::hash(readFile(pki("accroot.cer")), QCryptographicHash::Sha1);
    // Each question names the recipient and the root it offers: the root's subject and fingerprint.
    const QString question =
        "Сертификат qacc содержит ошибки:\n"
        "Корневой сертификат не установлен в доверенное хранилище корневых сертификатов.\n"
        "Установить корневой сертификат?";
    // The text is split at its first blank line. The part before it must equal question; the part
    // after it must be exactly two lines, the root's subject and its fingerprint.
    const auto namesTheRoot = [&](const QString& text) {
        const QStringList root = text.section("\n\n", 1).split('\n');
        return text.section("\n\n", 0, 0) == question && root.size() == 2
               && root.at(0).startsWith("Корневой сертификат: ") && root.at(0).contains("Аккредитованный тестовый УЦ")
               && root.at(1) == "Отпечаток (SHA-1): " + QString::fromLatin1(sha1.toHex(' ').toUpper());
    };

    addRecipient(page, "qacc.cer");
    QCOMPARE(questions.size(), 1);
    QVERIFY2(namesTheRoot(questions.first()), qPrintable(questions.first()));
    // After Cancel the root is not in ROOT. capitool's listing is lowercased and searched for the
    // hex without spaces that toHex() gives.
    QVERIFY(!capitool({"list", "--store", "ROOT"}).out.toLower().contains(sha1.toHex()));

    page.page->setSettings();
    // qacc was added just above, so first() finds its row.
    page.widget<QTreeWidget>("tree_2")->findItems("qacc", Qt::MatchExactly).first()->setSelected(true);
    attach(page, {in.filePath("a.txt")});
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.widget<QPushButton>("pbCreate")->click();
    // The second question comes on encrypting. Ok installs the root in ROOT, the run continues,
    // and openssl opens the envelope with qacc's key.
    QCOMPARE(questions.size(), 2);
    QVERIFY2(namesTheRoot(questions.last()), qPrintable(questions.last()));
    QVERIFY(capitool({"list", "--store", "ROOT"}).out.toLower().contains(sha1.toHex()));
    QCOMPARE(opensslDecrypt(out.filePath("a.txt.enc"), "qacc"), QByteArray("Акт сверки"));
    // Back to no network for the tests that follow.
    offline();
}

void TestCryptoUICrypt::unreadableFilesAndSourceRemoval_data()
{
    QTest::addColumn<bool>("archive");
    QTest::addColumn<QStringList>("attached");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QStringList>("boxes");
    // In archive mode this is the box for the unreadable file, followed by the box saying no file
    // could be read at all.
    const QString empty = "Файл empty.txt не содержит данных.";
    QTest::newRow("second of three empty")
        << false << QStringList{"a.txt", "empty.txt", "c.txt"} << QStringList{"a.txt.enc", "c.txt.enc"}
        << QStringList{
               "Записано файлов: 2 в папку %out\na.txt.enc\nc.txt.enc\nНе выполнено: 1\n%in/empty.txt — файл не "
               "содержит данных\nИсходные файлы не удалены, так как не все документы обработаны."};
    QTest::newRow("archive without a readable file")
        << true << QStringList{"empty.txt"} << QStringList{}
        << QStringList{empty, "Не удалось прочитать ни одного файла для шифрования."};
}

void TestCryptoUICrypt::unreadableFilesAndSourceRemoval()
{
    QFETCH(bool, archive);
    QFETCH(QStringList, attached);
    QFETCH(QStringList, outputs);
    QFETCH(QStringList, boxes);

    QTemporaryDir in, out;
    QStringList paths;
    for (const QString& name : attached) {
        writeFile(in.filePath(name), name == "empty.txt" ? QByteArray() : name.toUtf8());
        paths << in.filePath(name);
    }
    Page page;
    QVERIFY(page.selectOperation("Crypt"));
    QVERIFY(selectRecipient(page, "user.cer"));
    page.boxes.clear();
    page.widget<QCheckBox>("cbZipFiles_2")->setChecked(archive);
    page.widget<QCheckBox>("cbRemoveFiles_crypt")->setChecked(true);
    attach(page, paths);
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.widget<QPushButton>("pbCreate")->click();

    // In the archive row no file is written, so the expected list is empty.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), outputs);
    // The placeholders are replaced here because both folders are new temporary paths on every
    // run.
    for (QString& box : boxes)
        box.replace("%out", out.path()).replace("%in", in.path());
    // QVERIFY2 prints every box text, joined by " / ", when the lists differ.
    QVERIFY2(page.boxTexts() == boxes, qPrintable(page.boxTexts().join(" / ")));
    // The document that could not be read stays attached.
    QCOMPARE(page.page->attachedFiles(), QStringList{in.filePath("empty.txt")});
    // A run in which a document failed removes no source.
    QStringList sorted = attached;
    // entryList sorts by name, so the first row expects a.txt, c.txt, empty.txt: all three sources
    // kept.
    sorted.sort();
    QCOMPARE(QDir(in.path()).entryList(QDir::Files), sorted);
}

// a.txt and a.txt.enc encrypted together into their own folder with "remove sources": the envelope of a.txt
// replaces a.txt.enc (the user agreed), and removing a.txt.enc as a source afterwards would lose it.
void TestCryptoUICrypt::sourceReplacedByAnOutputStays()
{
    // a.txt.enc already exists, and encrypting a.txt into the same folder gives that very name.
    QTemporaryDir in;
    writeFile(in.filePath("a.txt"), "Счёт на оплату");
    writeFile(in.filePath("a.txt.enc"), "старый конверт");
    Page page;
    QVERIFY(page.selectOperation("Crypt"));
    QVERIFY(selectRecipient(page, "user.cer"));
    page.widget<QCheckBox>("cbRemoveFiles_crypt")->setChecked(true);
    attach(page, {in.filePath("a.txt"), in.filePath("a.txt.enc")});
    // The output folder is the input folder itself.
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return in.path(); });
    // The save seam returns the suggested path unchanged, which is how the user accepts the
    // overwrite.
    DialogSeam::setSaveFileNameAnswer([](const QString&, const QString& path, const QString&) { return path; });
    page.widget<QPushButton>("pbCreate")->click();

    // a.txt was removed as a source. a.txt.enc now holds the new envelope and was not removed, and
    // a.txt.enc.enc wraps the old content.
    QCOMPARE(QDir(in.path()).entryList(QDir::Files), (QStringList{"a.txt.enc", "a.txt.enc.enc"}));
    QCOMPARE(opensslDecrypt(in.filePath("a.txt.enc"), "user"), QByteArray("Счёт на оплату"));
    QCOMPARE(opensslDecrypt(in.filePath("a.txt.enc.enc"), "user"), QByteArray("старый конверт"));
}

void TestCryptoUICrypt::decryptsOpensslEnvelopes()
{
    QTemporaryDir in, out;
    const QByteArray plain = "Договор поставки\n" + QByteArray(3000, 'z');
    // a.txt.enc is for user2 and user; other.txt.enc is for user2 alone, whose key initTestCase
    // does not import.
    writeFile(in.filePath("a.txt.enc"), opensslEncrypt(plain, in.path(), {"user2", "user"}));
    writeFile(in.filePath("other.txt.enc"), opensslEncrypt(plain, in.path(), {"user2"}));

    Page page;
    QList<Message> lines;
    QObject::connect(page.page.get(), &CryptoUI::log, [&](Message m) { lines << m; });
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    // runCommandLine decrypts as if the program were started with -decrypt and the path; the
    // directory seam supplies out.
    page.page->runCommandLine({"-decrypt", in.filePath("a.txt.enc")});
    QCOMPARE(readFile(out.filePath("a.txt")), plain);
    QCOMPARE(page.boxTexts(), QStringList{"Операция завершена!"});
    QCOMPARE(lines.last().text, QString("Файл(ы) расшифрованы успешно!"));

    // Not for this user: the recipients dialog, no output, an error line and the summary naming the file, no success
    // box; the file stays attached.
    page.boxes.clear();
    lines.clear();
    page.page->runCommandLine({"-decrypt", in.filePath("other.txt.enc")});
    QVERIFY(!QFile::exists(out.filePath("other.txt")));
    // The one dialog is the recipients dialog. No box appears, and two log lines are expected: a
    // general error, then the summary.
    QCOMPARE(page.dialogs.size(), 1);
    QVERIFY(page.boxes.isEmpty());
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first().text, QString("Произошла ошибка при выполнении операции"));
    QCOMPARE(lines.first().type, 2);
    // Log lines break with <br>, replaced here so the summary can be compared as plain lines.
    QCOMPARE(lines.last().text.replace("<br>", "\n"),
             "Не выполнено: 1\n" + in.filePath("other.txt.enc")
                 + " — Ошибка расшифрования: на этом компьютере нет сертификата с закрытым ключом ни одного из "
                   "получателей (код 0x8009200C)");
    QCOMPARE(lines.last().type, 2);
    // Only the failed envelope stays attached; the one decrypted earlier is gone.
    QCOMPARE(page.page->attachedFiles(), QStringList{in.filePath("other.txt.enc")});
}

void TestCryptoUICrypt::decryptsAcpkmEnvelopesOfAnySize()
{
    // What other GOST software sends: Magma and Kuznyechik in CTR-ACPKM mode, on either side of their key changes.
    QTemporaryDir in, out;
    QMap<QString, QByteArray> plains;
    QStringList envelopes;
    for (const char* cipher :
         {"-magma-ctr-acpkm", "-magma-ctr-acpkm-omac", "-kuznyechik-ctr-acpkm", "-kuznyechik-ctr-acpkm-omac"}) {
        // Four ciphers times three sizes give twelve envelopes.
        for (int size : {1024, 8 * 1024, 1000 * 1000}) {
            QByteArray plain(size, '\0');
            // The pattern changes every 1024 bytes because of i >> 10, so blocks do not repeat.
            // For i = 1024, 7168 + 1 = 7169, which wraps to byte 0x01.
            for (int i = 0; i < size; ++i)
                plain[i] = static_cast<char>(i * 7 + (i >> 10));
            // cipher + 1 skips the leading dash, so "-magma-ctr-acpkm" at 1024 bytes gives
            // "magma-ctr-acpkm-1024.bin".
            const QString name = QStringLiteral("%1-%2.bin").arg(QLatin1String(cipher + 1)).arg(size);
            const QByteArray envelope = opensslEncrypt(plain, in.path(), {"user"}, QLatin1String(cipher));
            // Empty output means openssl could not make the envelope with that cipher option.
            QVERIFY(!envelope.isEmpty());
            writeFile(in.filePath(name + ".enc"), envelope);
            envelopes << in.filePath(name + ".enc");
            // Keyed by the output name, which is the envelope's name without .enc.
            plains.insert(name, plain);
        }
    }
    Page page;
    QVERIFY(page.selectOperation("Decrypt"));
    attach(page, envelopes);
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.widget<QPushButton>("pbCreate")->click();
    QCOMPARE(page.boxTexts(), QStringList{"Операция завершена!"});
    for (auto it = plains.cbegin(); it != plains.cend(); ++it)
        QVERIFY2(readFile(out.filePath(it.key())) == it.value(), qPrintable(it.key()));
}

// A key agreement whose sender's certificate is not on this machine: the recipients dialog and the run's summary
// name the certificate and the store it goes to; added there while the program runs, the next decryption succeeds.
void TestCryptoUICrypt::decryptNamesMissingSender()
{
    QTemporaryDir in, out;
    // The interop recipient's certificate and key are imported for decryption; capitool's error
    // output is printed if the import fails.
    const ProcessResult imported = capitool({"import", "--cert", interop("tc26_cms/recipient256_cert.pem"), "--key",
                                             interop("tc26_cms/recipient256_key.pem")});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    const QString envelope = in.filePath("letter.txt.enc");
    // The envelope is copied as PEM, so decryption must also accept that encoding.
    QVERIFY(QFile::copy(interop("tc26_cms/encrypted_keyagree_a221.pem"), envelope));

    Page page;
    QList<Message> lines;
    QObject::connect(page.page.get(), &CryptoUI::log, [&](Message m) { lines << m; });
    QStringList reasons;
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        // The recipients dialog carries an lReason label. A hidden label is recorded as an empty
        // string, so a missing reason still counts as one entry.
        if (auto* reason = dialog->findChild<QLabel*>("lReason"))
            reasons << (reason->isHidden() ? QString() : reason->text());
        return int(QDialog::Accepted);
    });
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.page->runCommandLine({"-decrypt", envelope});
    QVERIFY(!QFile::exists(out.filePath("letter.txt")));
    const QString reason =
        "Ошибка расшифрования: не найден сертификат отправителя (издатель: O=TK26, CN=CA TK26: GOST 34.10-12 256-bit, "
        "серийный номер: 018cba82), нужный для согласования ключа. Добавьте сертификат отправителя в хранилище "
        "AddressBook: capitool add --store AddressBook <файл сертификата>";
    QCOMPARE(reasons, QStringList{reason});
    // The log escapes HTML, so the expected reason is escaped too, with &lt; and &gt; around the
    // file placeholder.
    QCOMPARE(lines.last().text.replace("<br>", "\n"), "Не выполнено: 1\n" + envelope + " — " + reason.toHtmlEscaped());

    // The sender's certificate goes into AddressBook while the page is still alive; the next run
    // must find it without a restart.
    QCOMPARE(capitool({"add", "--store", "AddressBook", interop("tc26_cms/sender256_cert.pem")}).exitCode, 0);
    lines.clear();
    page.page->runCommandLine({"-decrypt", envelope});
    // The decrypted file equals the interop plain text minus a final newline, hence the "\n"
    // appended before comparing.
    QCOMPARE(readFile(out.filePath("letter.txt")) + "\n", readFile(interop("tc26_cms/plain/text_decrypted.plain")));
    QCOMPARE(lines.last().text, QString("Файл(ы) расшифрованы успешно!"));
}

void TestCryptoUICrypt::decryptWithVerification()
{
    QTemporaryDir in, out;
    const QByteArray document = "Акт сверки\n";
    writeFile(in.filePath("doc.pdf"), document);
    // -nodetach puts the document inside the signature. The envelope holds that signature, and the
    // archive holds two copies of it.
    const ProcessResult signedDoc =
        openssl({"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", in.filePath("doc.pdf"), "-signer",
                 pki("user.pem"), "-inkey", pki("user.key")});
    QCOMPARE(signedDoc.exitCode, 0);
    writeFile(in.filePath("doc.pdf.sig.enc"), opensslEncrypt(signedDoc.out, in.path(), {"user"}));
    const QByteArray archive = zipList({ZipEntry("one.sig", signedDoc.out), ZipEntry("two.sig", signedDoc.out)});
    writeFile(in.filePath("archive.zip.enc"), opensslEncrypt(archive, in.path(), {"user"}));

    Page page;
    QStringList stripped;
    // Only log lines beginning with the content-removed text are kept, joined by " | " with their
    // link.
    QObject::connect(page.page.get(), &CryptoUI::log, [&stripped](const Message& line) {
        if (line.text.startsWith("Подпись снята"))
            stripped << line.text + " | " + line.link;
    });
    QVERIFY(page.selectOperation("Decrypt"));
    // Both options on: every signature is checked after decryption and its content is saved next
    // to it.
    page.widget<QCheckBox>("cbDecryptCheckSign")->setChecked(true);
    page.widget<QCheckBox>("cbDecryptSaveFile")->setChecked(true);
    attach(page, {in.filePath("doc.pdf.sig.enc"), in.filePath("archive.zip.enc")});
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.widget<QPushButton>("pbCreate")->click();
    // Each content kept is named in the log beside the signature it came from, with its folder to open.
    const QString folder = QFileInfo(out.path()).canonicalFilePath();
    QCOMPARE(stripped, (QStringList{"Подпись снята с файла doc.pdf.sig, содержимое сохранено в файл " + folder
                                        + "/doc.pdf | " + folder,
                                    "Подпись снята с файла one.sig, содержимое сохранено в файл " + folder
                                        + "/archive/one | " + folder + "/archive",
                                    "Подпись снята с файла two.sig, содержимое сохранено в файл " + folder
                                        + "/archive/two | " + folder + "/archive"}));

    // The archive unpacks into a folder named after the envelope's base name, and each content is
    // saved under its signature's name without .sig.
    QCOMPARE(readFile(out.filePath("doc.pdf.sig")), signedDoc.out);
    QCOMPARE(readFile(out.filePath("doc.pdf")), document);
    QCOMPARE(readFile(out.filePath("archive/one.sig")), signedDoc.out);
    QCOMPARE(readFile(out.filePath("archive/one")), document);
    QCOMPARE(readFile(out.filePath("archive/two")), document);
    // One report per verified file.
    QCOMPARE(page.dialogs.size(), 3);
    QCOMPARE(page.boxTexts(), QStringList{"Операция завершена!"});

    // Again into a folder where the user's own doc.pdf now lies: the overwrite question; cancelled, the file stays.
    writeFile(out.filePath("doc.pdf"), "исправленный акт");
    QFile::remove(out.filePath("doc.pdf.sig"));
    QString asked;
    // Records the question's caption and folder, and returns an empty name, which cancels.
    DialogSeam::setSaveFileNameAnswer([&asked](const QString& caption, const QString& dir, const QString&) {
        asked = caption + " | " + dir;
        return QString();
    });
    // The same page is reused, so both options are still checked.
    attach(page, {in.filePath("doc.pdf.sig.enc")});
    page.widget<QPushButton>("pbCreate")->click();
    QCOMPARE(asked, "Файл с таким именем уже существует. Перезаписать файл? | "
                        + QFileInfo(out.filePath("doc.pdf")).canonicalFilePath());
    QCOMPARE(readFile(out.filePath("doc.pdf")), QByteArray("исправленный акт"));
    // Only the content was cancelled; the signature itself is written again.
    QCOMPARE(readFile(out.filePath("doc.pdf.sig")), signedDoc.out);
}

// Two envelopes of one name from two folders, each holding an archive with a signed x.txt, decrypted with the check
// into one folder: the second x.txt is an output of the same run, refused like any other; the first stays whole and
// the run does not end in success.
void TestCryptoUICrypt::sameEntryOfTwoEnvelopesIsNotReplaced()
{
    QTemporaryDir in, out;
    QStringList envelopes;
    QList<QByteArray> documents;
    // One folder per month holds an envelope of the same name; each wraps an archive with a single
    // signed x.txt of that month's text.
    for (const QString& month : {QStringLiteral("май"), QStringLiteral("июнь")}) {
        QDir(in.path()).mkdir(month);
        documents << "Акт за " + month.toUtf8() + "\n";
        writeFile(in.filePath("doc"), documents.last());
        const ProcessResult signedDoc =
            openssl({"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", in.filePath("doc"), "-signer",
                     pki("user.pem"), "-inkey", pki("user.key")});
        QCOMPARE(signedDoc.exitCode, 0);
        envelopes << in.filePath(month + "/same.zip.enc");
        writeFile(envelopes.last(), opensslEncrypt(zipList({ZipEntry("x.txt", signedDoc.out)}), in.path(), {"user"}));
    }

    Page page;
    QStringList logged;
    QObject::connect(page.page.get(), &CryptoUI::log, [&logged](const Message& line) { logged << line.text; });
    QVERIFY(page.selectOperation("Decrypt"));
    page.widget<QCheckBox>("cbDecryptCheckSign")->setChecked(true);
    attach(page, envelopes);
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    // The clerk keeps the name offered, then gives up.
    const QString target = QFileInfo(out.path()).canonicalFilePath() + "/same/x.txt";
    QStringList offered;
    // The first offer is kept as it is; the second returns empty, which gives up.
    DialogSeam::setSaveFileNameAnswer([&offered](const QString&, const QString& path, const QString&) {
        offered << path;
        return offered.size() == 1 ? path : QString();
    });
    page.widget<QPushButton>("pbCreate")->click();

    // Both offers come from the second envelope: the kept name is refused with the first box, the
    // name is asked again, and the empty answer abandons that entry.
    QCOMPARE(offered, (QStringList{target, target}));
    QCOMPARE(page.boxTexts().first(), "Файл " + target
                                          + " уже создан этой операцией из другого документа с таким же именем. "
                                            "Выберите другое имя.");
    // The run's summary names the envelope whose x.txt was not written, and why.
    QCOMPARE(page.boxTexts().size(), 2);
    QVERIFY2(page.boxTexts().last().endsWith("Не выполнено: 1\n" + envelopes.last() + " — файл " + target
                                             + " уже создан этой операцией из другого документа"),
             qPrintable(page.boxTexts().last()));
    QVERIFY(logged.contains("Произошла ошибка при выполнении операции"));
    QVERIFY(!logged.contains("Файл(ы) расшифрованы успешно!"));
    // openssl verifies the surviving x.txt against the root. Its content is the first month's
    // document, so the first file was not replaced.
    const ProcessResult verified =
        openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", target, "-CAfile", pki("root.pem")});
    QCOMPARE(verified.exitCode, 0);
    QCOMPARE(verified.out, documents.first());
    // Hidden files are included, so no leftover file may sit beside x.txt.
    QCOMPARE(QDir(out.filePath("same")).entryList(QDir::Files | QDir::Hidden), QStringList{"x.txt"});
    // Only the envelope whose entry failed stays attached.
    QCOMPARE(page.page->attachedFiles(), QStringList{envelopes.last()});
}

// The check after decryption reads what it checks as the check operation does: an empty signature and the data of a
// detached signature too large to hold are refused with the check operation's own text, and no report is shown.
void TestCryptoUICrypt::decryptCheckReadsAsTheCheckDoes()
{
    QTemporaryDir in;
    writeFile(in.filePath("report.txt"), "Отчёт за квартал\n");
    const ProcessResult detached =
        openssl({"cms", "-sign", "-binary", "-outform", "DER", "-in", in.filePath("report.txt"), "-signer",
                 pki("user.pem"), "-inkey", pki("user.key")});
    QCOMPARE(detached.exitCode, 0);
    writeFile(in.filePath("report.txt.sig.enc"), opensslEncrypt(detached.out, in.path(), {"user"}));
    writeFile(in.filePath("pack.zip.enc"),
              opensslEncrypt(zipList({ZipEntry("empty.sig", QByteArray())}), in.path(), {"user"}));
    // A sparse file takes no room.
    QFile huge(in.filePath("huge.bin"));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // 3 << 30 is 3,221,225,472 bytes, 3072 MB, above the 2046 MB in the expected box. Resizing
    // makes a sparse file.
    QVERIFY(huge.resize(qint64(3) << 30));
    huge.close();

    // envelope is the attached file, signature is the decrypted signature's path under out, and
    // box is the refusal both routes must show.
    const struct
    {
        QString envelope;
        QString signature;
        QString box;
    } cases[] = {
        {"pack.zip.enc", "pack/empty.sig", "Файл empty.sig не содержит данных."},
        {"report.txt.sig.enc", "report.txt.sig",
         "Файл huge.bin слишком велик для этой операции: 3072 МБ, можно не больше 2046 МБ"},
    };
    // Every request for detached data is answered with huge.bin; only the detached report
    // signature asks for it.
    const auto dataAnswer = [&](const QString&, const QString&, const QString&) { return in.filePath("huge.bin"); };
    for (const auto& c : cases) {
        QTemporaryDir out;
        {
            Page page;
            DialogSeam::setOpenFileNameAnswer(dataAnswer);
            QVERIFY(page.selectOperation("Decrypt"));
            page.widget<QCheckBox>("cbDecryptCheckSign")->setChecked(true);
            attach(page, {in.filePath(c.envelope)});
            DialogSeam::setExistingDirectoryAnswer(
                [&](const QString&, const QString&, const QString&) { return out.path(); });
            page.widget<QPushButton>("pbCreate")->click();
            // The decrypted signature is still written even though its check is refused.
            QVERIFY(QFile::exists(out.filePath(c.signature)));
            QCOMPARE(page.boxTexts(), QStringList{c.box});
            QVERIFY(page.dialogs.isEmpty());
            QCOMPARE(page.page->attachedFiles(), QStringList{in.filePath(c.envelope)});
        }
        Page page;
        DialogSeam::setOpenFileNameAnswer(dataAnswer);
        // The stand-alone check on the same signature must give the same box and no report.
        page.page->runCommandLine({"-checksign", out.filePath(c.signature)});
        QCOMPARE(page.boxTexts(), QStringList{c.box});
        QVERIFY(page.dialogs.isEmpty());
    }
}

// An archive of more signed files than are shown one report each: one summary (how many verified, the one that did
// not first, with its reason) and no report until the user opens one from it.
void TestCryptoUICrypt::manySignedFilesGiveOneSummary()
{
    QTemporaryDir in, out;
    writeFile(in.filePath("doc"), "Акт сверки\n");
    const ProcessResult signedDoc =
        openssl({"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", in.filePath("doc"), "-signer",
                 pki("user.pem"), "-inkey", pki("user.key")});
    QCOMPARE(signedDoc.exitCode, 0);
    QList<ZipEntry> entries;
    for (int i = 1; i <= 6; ++i)
        entries << ZipEntry(QString("%1.txt.sig").arg(i), signedDoc.out);
    // Inserted at index 3, so the archive order is 1, 2, 3, broken, 4, 5, 6: seven signatures.
    entries.insert(3, ZipEntry("broken.txt.sig", "no signature at all"));
    writeFile(in.filePath("pack.zip.enc"), opensslEncrypt(zipList(entries), in.path(), {"user"}));

    Page page;
    QString heading;
    QStringList listed;
    QStringList reports;
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            // This answer replaces the default handling, so boxes are appended to page.boxes by
            // hand for boxTexts to see them.
            page.boxes.append(cryptouitest::Box{box->windowTitle(), box->text()});
        } else if (auto* summary = qobject_cast<SignatureSummaryDialog*>(dialog)) {
            heading = summary->heading();
            listed = summary->listedFiles();
            // Index 1 is the second listed file, 1.txt.sig; its report dialog then reaches the
            // last branch of this answer.
            summary->openReport(1);
        } else {
            reports << dialog->windowTitle();
        }
        return int(QDialog::Accepted);
    });
    QVERIFY(page.selectOperation("Decrypt"));
    page.widget<QCheckBox>("cbDecryptCheckSign")->setChecked(true);
    page.widget<QCheckBox>("cbDecryptSaveFile")->setChecked(true);
    attach(page, {in.filePath("pack.zip.enc")});
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return out.path(); });
    page.widget<QPushButton>("pbCreate")->click();

    QCOMPARE(heading, QString("Архив pack.zip.enc: проверено подписей: 7, верны: 6, нет полного доверия: 0, не прошли "
                              "проверку: 1"));
    QCOMPARE(listed.size(), 7);
    // The failed file is listed first with its reason, although it lies fourth in the archive.
    QVERIFY2(listed.first().startsWith("broken.txt.sig — "), qPrintable(listed.first()));
    QCOMPARE(listed.at(1), QString("1.txt.sig"));
    // Only the report opened from the summary was shown.
    QCOMPARE(reports.size(), 1);
    for (int i = 1; i <= 6; ++i)
        QCOMPARE(readFile(out.filePath(QString("pack/%1.txt").arg(i))), QByteArray("Акт сверки\n"));
    QCOMPARE(page.boxTexts(), QStringList{"Операция завершена!"});
}

void TestCryptoUICrypt::archiveEntryLeavingTheFolderIsRefused()
{
    QTemporaryDir in, out;
    // The chosen folder sits inside out, so a path that climbs out of the chosen folder can be
    // looked for in out.
    QDir(out.path()).mkdir("chosen");
    const QString chosen = out.filePath("chosen");
    // fine.txt comes before the bad entry, yet it must not be written either: the whole archive is
    // refused.
    const QByteArray archive = zipList({ZipEntry("fine.txt", "fine"), ZipEntry("../x", "escaped")});
    writeFile(in.filePath("bad.zip.enc"), opensslEncrypt(archive, in.path(), {"user"}));

    Page page;
    QVERIFY(page.selectOperation("Decrypt"));
    page.widget<QCheckBox>("cbDecryptCheckSign")->setChecked(true);
    attach(page, {in.filePath("bad.zip.enc")});
    DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) { return chosen; });
    page.widget<QPushButton>("pbCreate")->click();

    QVERIFY(!QFile::exists(out.filePath("x")));
    QVERIFY(!QFile::exists(chosen + "/bad/fine.txt"));
    QCOMPARE(page.boxTexts(), QStringList{"Не удалось извлечь сожержимое архива " + in.filePath("bad.zip.enc")});
    QVERIFY(page.dialogs.isEmpty());
}

// Folder entries make folders; an archive too large or damaged is refused with its reason and leaves nothing.
void TestCryptoUICrypt::archivesUnpackBoundedAndChecked()
{
    QTemporaryDir in;
    writeFile(in.filePath("doc.txt"), "Накладная\n");
    const ProcessResult signedDoc =
        openssl({"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", in.filePath("doc.txt"), "-signer",
                 pki("user.pem"), "-inkey", pki("user.key")});
    QCOMPARE(signedDoc.exitCode, 0);
    // Runs the Python fixture script from FIXTURES_DIR to write zeros.zip with the given
    // arguments, and returns its bytes, or empty data if the script fails.
    const auto zeros = [&](const QStringList& args) {
        const QString path = in.filePath("zeros.zip");
        const ProcessResult made =
            run("/usr/bin/python3",
                QStringList{qEnvironmentVariable("FIXTURES_DIR") + "/make-deflated-zip.py", path} + args);
        return made.exitCode == 0 ? readFile(path) : QByteArray();
    };
    const QString folders = in.filePath("folders.zip.enc");
    const QString bomb = in.filePath("bomb.zip.enc");
    const QString lying = in.filePath("lying.zip.enc");
    // Entries ending in "/" are folders; docs/empty/ has no files and must still appear.
    writeFile(folders, opensslEncrypt(zipList({ZipEntry("docs/", QByteArray()), ZipEntry("docs/empty/", QByteArray()),
                                               ZipEntry("docs/one.sig", signedDoc.out)}),
                                      in.path(), {"user"}));
    // Eight entries of 1 GB of zero bytes each in 8 MB.
    writeFile(bomb, opensslEncrypt(zeros({"8", "1024"}), in.path(), {"user"}));
    // 64 MB stated as 1,000 bytes.
    writeFile(lying, opensslEncrypt(zeros({"1", "64", "1000"}), in.path(), {"user"}));

    const struct
    {
        QString file;
        QStringList boxes;
        QStringList written;
    } cases[] = {
        {folders,
         {"Операция завершена!"},
         {"folders", "folders/docs", "folders/docs/empty", "folders/docs/one", "folders/docs/one.sig"}},
        {bomb, {"Архив " + bomb + " не распакован: его содержимое больше 1 ГБ."}, {}},
        {lying,
         {"Архив " + lying
          + " повреждён: файл f0.bin не совпадает с контрольной суммой или размером, записанными в архиве. Архив не "
            "распакован."},
         {}},
    };
    for (const auto& c : cases) {
        QTemporaryDir out;
        Page page;
        QVERIFY(page.selectOperation("Decrypt"));
        page.widget<QCheckBox>("cbDecryptCheckSign")->setChecked(true);
        page.widget<QCheckBox>("cbDecryptSaveFile")->setChecked(true);
        attach(page, {c.file});
        DialogSeam::setExistingDirectoryAnswer(
            [&](const QString&, const QString&, const QString&) { return out.path(); });
        // Any save question is recorded and cancelled; none may be asked, since each case writes
        // into a fresh folder.
        QStringList asked;
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString&, const QString&) {
            asked << caption;
            return QString();
        });
        page.widget<QPushButton>("pbCreate")->click();

        QCOMPARE(page.boxTexts(), c.boxes);
        QVERIFY(asked.isEmpty());
        QStringList written;
        // Walks every entry, hidden ones and subfolders included, as a path relative to out.
        // Anything a refused archive left behind would show up in the sorted list.
        QDirIterator it(out.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            written << QDir(out.path()).relativeFilePath(it.next());
        written.sort();
        QCOMPARE(written, c.written);
    }
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestCryptoUICrypt)
#include "tst_cryptoui_crypt.moc"
