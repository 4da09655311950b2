// Recipient certificate lists of the operations page: adding from a file and from the store, ids, duplicates,
// problem rows, deleting with the stored records, the viewer, and the self-signed personal certificate.
#include "certviewer.h"
#include "cryptouipage.h"
#include "cryptplugin.h"
#include "pkihttpserver.h"
#include "receivercertificate.h"
#include "settings.h"
#include "storetest.h"
#include "testutil.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace testutil;
using cryptouitest::Page;

namespace {

// Background colour of a row whose certificate has errors; the tests compare row backgrounds with
// it to tell a problem row (expired, or a root not installed) from a trusted one.
const QColor kProblem(0xEE, 0x77, 0x77);

// Answers the next open-file dialog with the path of the named test PKI file, ignoring the
// dialog's three string arguments, then clicks the given add button, so the page reads that file
// as though the user had chosen it.
void clickAdd(Page& page, const char* button, const QString& file)
{
    DialogSeam::setOpenFileNameAnswer([file](const QString&, const QString&, const QString&) { return pki(file); });
    page.widget<QPushButton>(button)->click();
}

// Removes every stored recipient record and its certificate, so each test starts from an empty list.
void clearRecords(Page& page)
{
    // Always takes the first record and removes it from both the plugin and the settings. The
    // plugin call gets the record itself while it is still listed; the settings removal needs only
    // its id. The loop ends once the list is empty.
    Settings* settings = page.engine->settings;
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    while (!settings->cryptSettings.certificates.isEmpty()) {
        ReceiverCertificate* record = settings->cryptSettings.certificates.first();
        plugin->removeTheirCert(record);
        settings->removeCertificate(record->id);
    }
    // Rebuilds the page's lists from the now empty settings, so no row of an earlier test stays on
    // screen.
    page.page->setSettings();
}

// Ids in the order of the settings' list, not sorted. The id test relies on this: ids 3 and 5 come
// after the pre-inserted 4 because they were appended later.
QList<int> storedIds(Page& page)
{
    QList<int> ids;
    for (const ReceiverCertificate* record : qAsConst(page.engine->settings->cryptSettings.certificates))
        ids << record->id;
    return ids;
}

// Runs the sqlite3 command-line tool on the work database under the generic config location. The
// output is trimmed, so a single value compares directly and several rows split on '\n'.
QString sqlite(const QString& query)
{
    const QString db =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/FarlonTechnology/workDB.sqlite";
    return QString::fromUtf8(run("sqlite3", {db, query}).out).trimmed();
}

// Raw output of capitool's listing of one store. Tests search it for subject names or a lowercase
// SHA-1 hex, or compare a snapshot taken before an action with one taken after it.
QByteArray storeListing(const QString& store)
{
    return capitool({"list", "--store", store}).out;
}

}  // namespace

// Most slots build their own Page and clear the stored records first, so the ids they expect start
// from an empty list. The delete test instead relies on records outliving one Page.
class TestCryptoUIRecipients : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void idsReuseTheSmallestFree();
    void duplicateRefusedPerList();
    void fileOfSeveralCertificatesRefused();
    void firstRowShowsItsName();
    void downKeyKeepsTheTicksInSight();
    void rowsAndProblemColour();
    void rootOnlyAtItsAddressOffered_data();
    void rootOnlyAtItsAddressOffered();
    void deleteKeepsCertificateOfOtherRecords();
    void addFromStore();
    void doubleClickOpensViewer();
    void selfSignedFromMenu();
    void selfSignedFromNoCertificateDialog();
};

void TestCryptoUIRecipients::initTestCase()
{
    // Loopback is the network setting for every test. The root-download test switches it to "up"
    // only while it adds its certificate, then sets it back.
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
    // The test root and the CRL put into the stores are what the chain checks of the added user
    // certificates find.
    QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=root.crl"}));
}

void TestCryptoUIRecipients::idsReuseTheSmallestFree()
{
    Page page;
    clearRecords(page);
    // Ids 1, 2 and 4 are taken directly in the settings, which leaves 3 as the smallest free id.
    // The next free one after that is 5.
    for (int id : {1, 2, 4}) {
        auto* record = new ReceiverCertificate;
        record->id = id;
        record->name = QString("запись %1").arg(id);
        record->type = 8;
        record->issuer = "issuer";
        record->serialNumber = QByteArray::number(id);
        record->receiverId = "Нимбо.Подпись";
        page.engine->settings->addCertificate(record);
    }
    // Trace: user.cer gets 3, the smallest free id; user2.pem then gets 5. Appended in that order,
    // the stored list reads 1, 2, 4, 3, 5.
    clickAdd(page, "pbAddCryptoCert", "user.cer");
    clickAdd(page, "pbAddCryptoCert", "user2.pem");
    QCOMPARE(storedIds(page), (QList<int>{1, 2, 4, 3, 5}));
    auto* list = page.widget<QTreeWidget>("tree_2");
    // Each row keeps its record's id under Qt::UserRole, so the last row, user2, carries 5.
    QCOMPARE(list->topLevelItem(list->topLevelItemCount() - 1)->data(0, Qt::UserRole), QVariant(5));
    // The database holds all five records; the ORDER BY sorts them, unlike the settings' list.
    QCOMPARE(sqlite("SELECT id FROM Certificates ORDER BY id;").split('\n'), (QStringList{"1", "2", "3", "4", "5"}));
    // No message box was shown: neither file was refused.
    QVERIFY(page.boxes.isEmpty());
}

void TestCryptoUIRecipients::duplicateRefusedPerList()
{
    Page page;
    clearRecords(page);
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    clickAdd(page, "pbAddCryptoCert", "user.cer");
    // The same certificate in another form is the same recipient of the list.
    clickAdd(page, "pbAddCryptoCert", "user.pem");
    // The box names the certificate that was refused as a duplicate of the list.
    QCOMPARE(page.boxTexts(), QStringList{"Сертификат user уже добавлен."});
    QCOMPARE(storedIds(page), QList<int>{1});
    QCOMPARE(page.widget<QTreeWidget>("tree_2")->topLevelItemCount(), 1);
    // The refused record took no place in the engine: nothing can be encrypted for its id.
    QVERIFY(plugin->encrypt("x", {"2"}).isEmpty());
    QVERIFY(!plugin->encrypt("x", {"1"}).isEmpty());

    // Another list takes it; its rows carry a check box that shows whether the row is selected.
    clickAdd(page, "pbAddCryptoCert_ufssp", "user.cer");
    QCOMPARE(storedIds(page), (QList<int>{1, 2}));
    QTreeWidgetItem* row = page.widget<QTreeWidget>("tree_ufssp")->topLevelItem(0);
    // On this list a row's check state follows its selection in both directions, so a tick appears
    // and disappears with the selection.
    QCOMPARE(row->checkState(0), Qt::Unchecked);
    row->setSelected(true);
    QCOMPARE(row->checkState(0), Qt::Checked);
    row->setSelected(false);
    QCOMPARE(row->checkState(0), Qt::Unchecked);
}

// A file of several certificates does not say which is the recipient's: it is refused, saying so, and nothing of it
// is registered.
void TestCryptoUIRecipients::fileOfSeveralCertificatesRefused()
{
    Page page;
    clearRecords(page);
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("цепочка.pem"));
    // The bundle is root.pem followed by user.pem, so the page counts two certificates and reports
    // (2) in its message.
    QVERIFY(writeFile(bundle, readFile(pki("root.pem")) + readFile(pki("user.pem"))));
    // A snapshot of the address book before the attempt. Comparing it with a listing taken
    // afterwards shows the refused file put nothing into the store.
    const QByteArray addressBook = storeListing(QStringLiteral("AddressBook"));
    DialogSeam::setOpenFileNameAnswer([bundle](const QString&, const QString&, const QString&) { return bundle; });
    page.widget<QPushButton>("pbAddCryptoCert")->click();
    QCOMPARE(page.boxTexts(), QStringList{"Файл цепочка.pem содержит несколько сертификатов (2). Получатель "
                                          "добавляется из файла, в котором только его сертификат."});
    QVERIFY(storedIds(page).isEmpty());
    QCOMPARE(page.widget<QTreeWidget>("tree_2")->topLevelItemCount(), 0);
    QCOMPARE(storeListing(QStringLiteral("AddressBook")), addressBook);
}

// The columns are fitted once the row is in the list: the first recipient of an empty list shows its whole name,
// and every list shows at least three rows.
void TestCryptoUIRecipients::firstRowShowsItsName()
{
    Page page;
    clearRecords(page);
    for (const char* name : {"tree", "tree_2", "tree_ufssp"}) {
        auto* list = page.widget<QTreeWidget>(name);
        // Checked on the empty lists: room for the header plus three text lines of the list's
        // font.
        QVERIFY2(list->minimumHeight() >= list->header()->sizeHint().height() + 3 * list->fontMetrics().height(), name);
    }
    clickAdd(page, "pbAddCryptoCert", "user.cer");
    auto* list = page.widget<QTreeWidget>("tree_2");
    QCOMPARE(list->topLevelItemCount(), 1);
    // After the first row is added, the name column is at least as wide as the text "user", and
    // the subject column fits the row's subject.
    QVERIFY(list->columnWidth(0) >= list->fontMetrics().horizontalAdvance("user"));
    QVERIFY(list->columnWidth(1) >= list->fontMetrics().horizontalAdvance(list->topLevelItem(0)->text(1)));
}

// A click on the column a row is cut at and then the Down key: the next rows become current while the list stays
// scrolled to its start, where the ticks are, and the ticks stay as the click left them.
void TestCryptoUIRecipients::downKeyKeepsTheTicksInSight()
{
    Page page;
    clearRecords(page);
    // Three certificates on the UFSSP list give two Down steps to check.
    for (const char* file : {"user.cer", "user2.cer", "user512.cer"})
        clickAdd(page, "pbAddCryptoCert_ufssp", file);
    QVERIFY(page.selectOperation("ufssp"));
    page.widget<QCheckBox>("cbCrypt")->setChecked(true);
    // The window size is chosen so the columns are wider than the viewport. The QVERIFY2 just
    // below makes that a precondition rather than an assumption.
    page.page->resize(860, 611);
    page.page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.page.get()));
    auto* list = page.widget<QTreeWidget>("tree_ufssp");
    QHeaderView* header = list->header();
    QVERIFY2(header->length() > list->viewport()->width(), "the columns fit the list: nothing to scroll");

    // The column the list cuts at its right edge: the one the list would scroll to.
    int cut = list->columnCount() - 1;
    // Walks back from the last column while a column starts at or past the viewport's right edge.
    // The walk stops at the rightmost column whose start is visible, which is the column cut by
    // the edge. Example: columns starting at 0, 200, 500 and 900 with an 800-pixel viewport give
    // cut = 2.
    while (cut > 0 && header->sectionViewportPosition(cut) >= list->viewport()->width())
        --cut;
    // Column 0 holds the ticks, so the cut column has to be another one for the test to mean
    // anything.
    QVERIFY(cut > 0);
    const QRect cell = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(cut) + 4, cell.center().y()));
    QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);

    for (int row = 1; row < list->topLevelItemCount(); ++row) {
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentItem(), list->topLevelItem(row));
        // After each Down key the list stays scrolled to its start, where the tick column is.
        QCOMPARE(list->horizontalScrollBar()->value(), 0);
    }
    // The Down keys moved the current row without changing the ticks: only the clicked row stays
    // checked.
    QCOMPARE(list->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
    QCOMPARE(list->topLevelItem(2)->checkState(0), Qt::Unchecked);
    // The keys to the side still scroll to the columns out of sight.
    QTest::keyClick(list, Qt::Key_Right);
    // Right is still free to scroll sideways, unlike Down.
    QVERIFY(list->horizontalScrollBar()->value() > 0);
}

void TestCryptoUIRecipients::rowsAndProblemColour()
{
    Page page;
    clearRecords(page);
    QList<Message> lines;
    // Collects the page's log messages, so the error line for the expired certificate can be
    // searched for afterwards.
    QObject::connect(page.page.get(), &CryptoUI::log, [&](Message m) { lines << m; });
    // The ALC list takes a valid user certificate, while the crypt list takes an expired one.
    clickAdd(page, "pbAddAlcCert", "user.cer");
    clickAdd(page, "pbAddCryptoCert", "qexpired.cer");
    // The rows checked below are the ones setSettings builds again from the stored records.
    page.page->setSettings();

    QTreeWidgetItem* alc = page.widget<QTreeWidget>("tree")->topLevelItem(0);
    QCOMPARE(alc->text(0), QString("user"));
    QCOMPARE(alc->text(1), QString("Росалкоголь"));
    QCOMPARE(alc->text(2), QString("Иванов Иван Иванович"));
    QCOMPARE(alc->text(3), CryptoUI::rosAlcServiceId());
    QVERIFY(QDate::fromString(alc->text(4), "dd.MM.yyyy") > QDate::currentDate());
    QCOMPARE(alc->text(5), QString("Не квалифицированный"));
    QVERIFY(alc->background(0).color() != kProblem);

    QTreeWidgetItem* expired = page.widget<QTreeWidget>("tree_2")->topLevelItem(0);
    QVERIFY(QDate::fromString(expired->text(2), "dd.MM.yyyy") < QDate::currentDate());
    // Columns 0 to 3 of the expired row all get the problem colour.
    for (int column = 0; column < 4; ++column)
        QCOMPARE(expired->background(column).color(), kProblem);
    const auto problemLine = std::find_if(lines.begin(), lines.end(), [](const Message& m) {
        // The log entry of type 2 that starts with this prefix is the one listing the
        // certificate's errors.
        return m.type == 2 && m.text.startsWith("Сертификат qexpired содержит следующие ошибки: ");
    });
    QVERIFY(problemLine != lines.end());
}

void TestCryptoUIRecipients::rootOnlyAtItsAddressOffered_data()
{
    QTest::addColumn<int>("answer");
    // Cancel refuses the root question; Ok installs the root.
    QTest::newRow("no") << int(QMessageBox::Cancel);
    QTest::newRow("yes") << int(QMessageBox::Ok);
}

// A recipient whose root is on no store of the machine, only at its certificate's caIssuers address (the stores make
// a partial chain of it): the root question comes naming that root; yes installs it and the row is trusted, no
// installs nothing and the row stays red.
void TestCryptoUIRecipients::rootOnlyAtItsAddressOffered()
{
    QFETCH(int, answer);
    qputenv("NIMBO_NETWORK_INTERFACES", "up");
    // The probe host is set to a local address for the network check of this add.
    qputenv("NIMBO_PROBE_HOST", "127.0.0.1");
    qputenv("NIMBO_PROBE_PORT", "1");
    // A local HTTP server serves the caIssuers address, so the root can be fetched from it.
    PkiHttpServer issuers(PkiHttpServer::pkiPort());
    QVERIFY(issuers.start());
    // The SHA-1 of the root's file, as lowercase hex, is matched against lowercased store
    // listings.
    const QByteArray sha1 =
        QCryptographicHash::hash(readFile(pki("accroot.cer")), QCryptographicHash::Sha1).toHex().toLower();
    // Precondition: the root is on none of the stores, so the address is the only place it can
    // come from.
    for (const char* store : {"ROOT", "CA", "AddressBook"})
        QVERIFY(!storeListing(store).toLower().contains(sha1));

    Page page;
    clearRecords(page);
    QStringList questions;
    // Message boxes that are not questions are answered Ok. The single question box is recorded
    // and answered with the data row's choice.
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box || box->icon() != QMessageBox::Question)
            return int(QMessageBox::Ok);
        questions << box->text();
        return answer;
    });
    clickAdd(page, "pbAddCryptoCert", "qacc.cer");
    // Loopback is restored right after the add, because the other tests expect it.
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");

    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions.first().startsWith("Сертификат qacc содержит ошибки:\nКорневой сертификат не установлен в "
                                          "доверенное хранилище корневых сертификатов.\nУстановить корневой "
                                          "сертификат?\n\nКорневой сертификат: "),
             qPrintable(questions.first()));
    QVERIFY(questions.first().contains("Аккредитованный тестовый УЦ"));
    // The root was fetched exactly once from its caIssuers path.
    QVERIFY(issuers.requests().filter("/aia/accroot.cer").size() == 1);
    const bool installed = answer == QMessageBox::Ok;
    // The root reaches ROOT only when the user answered Ok, and it never reaches CA.
    QCOMPARE(storeListing("ROOT").toLower().contains(sha1), installed);
    QVERIFY(!storeListing("CA").toLower().contains(sha1));
    QTreeWidgetItem* row = page.widget<QTreeWidget>("tree_2")->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("qacc"));
    // The row stays red exactly when the root was not installed.
    QCOMPARE(row->background(0).color() == kProblem, !installed);
    if (installed)
        QCOMPARE(capitool({"remove", "--store", "ROOT", QString::fromLatin1(sha1)}).exitCode, 0);
    clearRecords(page);
}

void TestCryptoUIRecipients::deleteKeepsCertificateOfOtherRecords()
{
    {
        // The first page adds the same certificate to two lists and is destroyed, which leaves
        // records 1 and 2 stored.
        Page page;
        clearRecords(page);
        clickAdd(page, "pbAddCryptoCert", "user2.cer");
        clickAdd(page, "pbAddCryptoCert_ufssp", "user2.cer");
    }
    // The rows come back at the next start.
    Page page;
    // The new page builds its lists from the records stored by the previous one.
    page.page->setSettings();
    auto* list = page.widget<QTreeWidget>("tree_2");
    auto* ufssp = page.widget<QTreeWidget>("tree_ufssp");
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(ufssp->topLevelItemCount(), 1);
    QList<Message> lines;
    QObject::connect(page.page.get(), &CryptoUI::log, [&](Message m) { lines << m; });

    QStringList questions;
    QString answer = "Отмена";
    Qt::Key key = Qt::Key_unknown;
    // Records every question's text, and adds an extra entry if the box does not use plain text.
    // That extra entry makes the question comparison fail. When a key is set it is pressed;
    // otherwise the button labelled with the answer is clicked and its standard button returned.
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        questions << box->text();
        if (box->textFormat() != Qt::PlainText)
            questions << "the question may read as markup";
        if (key != Qt::Key_unknown)
            return DialogSeam::pressKey(box, key);
        DialogSeam::clickButton(box, answer);
        return int(box->standardButton(box->clickedButton()));
    });
    list->setCurrentItem(list->topLevelItem(0));
    // The row's end-of-validity date, which the question has to quote.
    const QString until = list->topLevelItem(0)->text(2);
    QVERIFY(QDate::fromString(until, "dd.MM.yyyy").isValid());
    page.widget<QPushButton>("pbDeleteCryptoCert")->click();
    // The question names the certificate of the row: its name, to whom it was issued and until when.
    QCOMPARE(questions, QStringList{"Внимание! Это действие необратимо! Вы уверены, что хотите удалить Сертификат?\n\n"
                                    "Сертификат: user2 — Петров Пётр Петрович, действителен до "
                                    + until});
    // Cancel left both the row and the two database records in place.
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(sqlite("SELECT count(*) FROM Certificates;"), QString("2"));

    // Enter typed out of habit, or Escape, removes nothing.
    for (const Qt::Key typed : {Qt::Key_Return, Qt::Key_Escape}) {
        key = typed;
        page.widget<QPushButton>("pbDeleteCryptoCert")->click();
        // Each click asks one more question: 2 after Return, 3 after Escape.
        QCOMPARE(questions.size(), 1 + (typed == Qt::Key_Return ? 1 : 2));
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(sqlite("SELECT count(*) FROM Certificates;"), QString("2"));
    }
    key = Qt::Key_unknown;

    // Only this label confirms the delete.
    answer = "Удалить";
    page.widget<QPushButton>("pbDeleteCryptoCert")->click();
    QCOMPARE(list->topLevelItemCount(), 0);
    // The crypt record is gone; the UFSSP record, id 2, remains.
    QCOMPARE(sqlite("SELECT id FROM Certificates;"), QString("2"));
    // Type 1 is the kind of log entry this successful delete produces.
    QCOMPARE(lines.last().text, QString("Удалён сертификат user2."));
    QCOMPARE(lines.last().type, 1);
    // The UFSSP record still uses the certificate: it stays in AddressBook and still encrypts.
    QVERIFY(storeListing("AddressBook").contains("Петров Пётр Петрович"));
    // The plugin still encrypts for id 2, because its certificate was kept for the remaining
    // record.
    QVERIFY(!CryptPluginWrapper::instance()->plugin()->encrypt("x", {"2"}).isEmpty());

    ufssp->setCurrentItem(ufssp->topLevelItem(0));
    page.widget<QPushButton>("pbDeleteCryptoCert_ufssp")->click();
    // Deleting the last record that uses the certificate removes it from both the database and the
    // address book.
    QCOMPARE(sqlite("SELECT count(*) FROM Certificates;"), QString("0"));
    QVERIFY(!storeListing("AddressBook").contains("Петров Пётр Петрович"));
}

void TestCryptoUIRecipients::addFromStore()
{
    Page page;
    clearRecords(page);
    // Both certificates are in the address book, and user.cer is also added to the list just
    // below, so picking all of them gives one duplicate and one new certificate.
    QVERIFY(storetest::putAll({"AddressBook=user.cer", "AddressBook=user2.cer"}));
    clickAdd(page, "pbAddCryptoCert", "user.cer");
    // Boxes and dialogs recorded during the file add are cleared, so only those of the store add
    // are compared.
    page.boxes.clear();
    page.dialogs.clear();
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            page.boxes.append({box->windowTitle(), box->text()});
            return int(QMessageBox::Ok);
        }
        // The store picker: every certificate is selected and confirmed with Ok.
        auto* tree = dialog->findChild<QTreeWidget*>("treeCerts");
        tree->selectAll();
        dialog->findChild<QPushButton*>("pbOk")->click();
        return dialog->result();
    });
    page.widget<QPushButton>("pbAddFromStore")->click();

    // The duplicate is refused with the name it has in the store.
    QCOMPARE(page.boxTexts(), QStringList{"Сертификат ООО Ромашка уже добавлен."});
    auto* list = page.widget<QTreeWidget>("tree_2");
    QCOMPARE(list->topLevelItemCount(), 2);
    QTreeWidgetItem* added = list->topLevelItem(1);
    QCOMPARE(added->text(0), QString("АО Лютик"));
    QCOMPARE(added->text(1), QString("Петров Пётр Петрович"));
    // Usable at once: the envelope opens with the second user's key.
    QTemporaryDir dir;
    // The row's id, read from Qt::UserRole as text, is the one the plugin encrypts for.
    const QString id = added->data(0, Qt::UserRole).toString();
    writeFile(dir.filePath("m.der"), CryptPluginWrapper::instance()->plugin()->encrypt("Письмо", {id}));
    // openssl opens the envelope with user2's key, which proves the record was usable by the
    // plugin as soon as it was added.
    const ProcessResult r = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", dir.filePath("m.der"),
                                     "-recip", pki("user2.pem"), "-inkey", pki("user2.key")});
    QCOMPARE(r.out, QByteArray("Письмо"));
}

void TestCryptoUIRecipients::doubleClickOpensViewer()
{
    QStringList opened;
    // Replaces the viewer launcher so the arguments are captured and nothing is started.
    CertViewer::setLauncher([&](const QString&, const QStringList& arguments) {
        opened << arguments;
        return true;
    });
    {
        Page page;
        clearRecords(page);
        clickAdd(page, "pbAddCryptoCert", "user.cer");
        page.page->onCertItemDoubleClicked(page.widget<QTreeWidget>("tree_2")->topLevelItem(0), 1);
        QCOMPARE(opened.size(), 1);
        // The first argument is a file holding exactly the certificate as it was added.
        QCOMPARE(readFile(opened.first()), readFile(pki("user.cer")));
    }
    CertViewer::setLauncher(CertViewer::Launcher());
    // By the time the page is destroyed and the launcher restored, the file handed to the viewer
    // is gone.
    QVERIFY(!QFile::exists(opened.first()));
}

void TestCryptoUIRecipients::selfSignedFromMenu()
{
    Page page;
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            page.boxes.append({box->windowTitle(), box->text()});
            // A box with buttons is the root question and is answered "Да"; a box without buttons
            // is acknowledged with Ok.
            if (!box->buttons().isEmpty() && DialogSeam::clickButton(box, "Да"))
                return 0;
            return int(QMessageBox::Ok);
        }
        // The creation dialog gets a subject name, and its Ok is clicked.
        dialog->findChild<QLineEdit*>("leCN")->setText("Самоподписанный, Меню");
        dialog->findChild<QPushButton*>("pbOk")->click();
        return dialog->result();
    });
    page.page->createSelfSignedCert();
    // Two boxes appear: the question first, then the success message.
    QCOMPARE(page.boxes.size(), 2);
    QCOMPARE(page.boxes.last().text, QString("Операция выполнена успешно!"));
    // The question names the new certificate: its subject and the fingerprint it is stored under.
    const QStringList question = page.boxes.first().text.split('\n');
    // Four lines: the question, a line that is not checked, the subject, and the fingerprint.
    QCOMPARE(question.size(), 4);
    QCOMPARE(question.at(0), QString("Сертификат необходимо установить в хранилище доверенных корневых центров "
                                     "сертификации. Продолжить?"));
    QVERIFY2(question.at(2).startsWith("Сертификат: ") && question.at(2).contains("Самоподписанный, Меню"),
             qPrintable(question.at(2)));
    QVERIFY(question.at(3).startsWith("Отпечаток (SHA-1): "));
    // The 19 characters skipped are the length of "Отпечаток (SHA-1): ". With spaces removed and
    // the text lowercased, the 40 hex digits that remain can be matched against the ROOT listing.
    const QString thumbprint = question.at(3).mid(19).remove(' ').toLower();
    QCOMPARE(thumbprint.size(), 40);
    QVERIFY(QString::fromUtf8(storeListing("MY")).contains("Самоподписанный, Меню"));
    QVERIFY(QString::fromUtf8(storeListing("ROOT")).contains("Самоподписанный, Меню"));
    QVERIFY(QString::fromUtf8(storeListing("ROOT")).toLower().contains(thumbprint));
    QComboBox* personal = page.widget<QComboBox>("editContainer");
    // The new certificate appears in the personal list of the page.
    QVERIFY(personal->findText("Самоподписанный, Меню", Qt::MatchContains) >= 0);
}

void TestCryptoUIRecipients::selfSignedFromNoCertificateDialog()
{
    // With the stores cleared there is no personal certificate, so building the page brings up the
    // dialog about having none.
    storetest::clearStores();
    Page::defaultEnvironment();
    bool linkFound = false;
    DialogSeam::setDialogAnswer([&](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            // "Нет" to the root question.
            if (!box->buttons().isEmpty())
                DialogSeam::clickButton(box, "Нет");
            return 0;
        }
        // A dialog with a subject field is the creation dialog, opened from the link in the
        // no-certificate dialog.
        if (auto* cn = dialog->findChild<QLineEdit*>("leCN")) {
            cn->setText("Новый Пользователь");
            dialog->findChild<QPushButton*>("pbOk")->click();
            return dialog->result();
        }
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text().contains("самоподписанный сертификат")) {
                linkFound = true;
                // Following the link in the no-certificate dialog opens the creation dialog from
                // there.
                emit label->linkActivated("#");
            }
        }
        return int(QDialog::Accepted);
    });
    auto engine = std::make_unique<Engine>();
    auto page = std::make_unique<CryptoUI>(engine->settings);
    // The link was found while the page was being built: the dialog appeared during construction.
    QVERIFY(linkFound);
    QVERIFY(QString::fromUtf8(storeListing("MY")).contains("Новый Пользователь"));
    QVERIFY(!QString::fromUtf8(storeListing("ROOT")).contains("Новый Пользователь"));
    QVERIFY(page->findChild<QComboBox*>("editContainer")->count() > 0);
    // The page is destroyed before the engine whose settings it was built with. After that the
    // plugin wrapper is deleted and the dialog seams are reset.
    page.reset();
    engine.reset();
    delete CryptPluginWrapper::instance();
    DialogSeam::reset();
}

QTEST_MAIN(TestCryptoUIRecipients)
#include "tst_cryptoui_recipients.moc"
