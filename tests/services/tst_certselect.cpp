// The AddressBook chooser: which certificates it lists, in what order and form, and what "Добавить" hands back.
#include "certselect.h"
#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Hashes the fixture's DER file with SHA-1 and returns lowercase hex. The tests use this both as
// the row key they expect and as the key for sorting.
QString fingerprint(const QString& name)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(testutil::readFile(testutil::pki(name + ".cer")), QCryptographicHash::Sha1).toHex());
}

// The certificate's end date (UTC) as the chooser writes it.
QString endDate(const QString& name)
{
    // Asks openssl for the notAfter line in ISO form, for example "notAfter=2030-01-31 12:00:00Z".
    // The code keeps the first ten characters after '=' and reformats them, so that example
    // becomes "31.01.2030".
    const testutil::ProcessResult r = testutil::openssl(
        {"x509", "-inform", "DER", "-in", testutil::pki(name + ".cer"), "-noout", "-enddate", "-dateopt", "iso_8601"});
    return QDate::fromString(QString::fromLatin1(r.out).section('=', 1).left(10), "yyyy-MM-dd").toString("dd.MM.yyyy");
}

// Reads the Qt::UserRole value of column 0 for each top-level row, in display order. The tests
// compare that value with fingerprints.
QStringList rowKeys(QTreeWidget* tree)
{
    QStringList keys;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        keys << tree->topLevelItem(i)->data(0, Qt::UserRole).toString();
    return keys;
}

// Clicks the centre of the row's visual rectangle on the viewport. The tests call this only after
// show(), so the rectangle is laid out.
void clickRow(QTreeWidget* tree, int row)
{
    const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

}  // namespace

class TestCertSelect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noEngineGivesEmptyList();
    void listsUnexpiredInFingerprintOrder();
    void addReturnsSelectedRows();
    void addWithNothingSelected();
    void closingRejects();

private:
    QStringList m_expected;  // the listed fixtures in fingerprint order
};

void TestCertSelect::initTestCase()
{
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
    // Puts five fixtures into the AddressBook store. qexpired is imported but left out of
    // m_expected, because the listing test expects only unexpired certificates to appear.
    for (const char* name : {"user", "user2", "qual", "highserial", "qexpired"}) {
        const testutil::ProcessResult r =
            testutil::capitool({"add", "--store", "AddressBook", testutil::pki(QString(name) + ".cer")});
        // A failed import stops initTestCase, and then no test in the class runs.
        QVERIFY2(r.exitCode == 0, r.err.constData());
        if (QByteArray(name) != "qexpired")
            m_expected << name;
    }
    // Lowercase hex strings compare in the same order as the digest bytes, so this string sort
    // matches the order of the dialog's rows.
    std::sort(m_expected.begin(), m_expected.end(),
              [](const QString& a, const QString& b) { return fingerprint(a) < fingerprint(b); });
}

void TestCertSelect::cleanupTestCase()
{
    // Deletes the wrapper singleton, together with the engine installed in noEngineGivesEmptyList.
    delete CryptPluginWrapper::instance();
}

void TestCertSelect::noEngineGivesEmptyList()
{
    // Slots run in declaration order, so this test sees the wrapper before any engine is set. The
    // assertion checks that this is so.
    QVERIFY(!CryptPluginWrapper::instance()->plugin());
    CertSelect dialog;
    QCOMPARE(dialog.findChild<QTreeWidget*>("treeCerts")->topLevelItemCount(), 0);
    // With no engine the list is empty, but OK still accepts and hands back an empty selection.
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(dialog.selected().isEmpty());

    // Later tests run with the engine.
    CryptPlugin* engine = new CryptPluginImpl;
    QVERIFY(engine->init());
    CryptPluginWrapper::instance()->setPlugin(engine);
}

void TestCertSelect::listsUnexpiredInFingerprintOrder()
{
    CertSelect dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Сертификаты"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto* tree = dialog.findChild<QTreeWidget*>("treeCerts");
    QCOMPARE(tree->columnCount(), 3);
    const QTreeWidgetItem* header = tree->headerItem();
    QCOMPARE(QStringList({header->text(0), header->text(1), header->text(2)}),
             QStringList({"Кому выдан", "Кем выдан", "Срок действия"}));
    // In MultiSelection mode each plain click toggles its own row, which addReturnsSelectedRows
    // depends on.
    QCOMPARE(tree->selectionMode(), QAbstractItemView::MultiSelection);

    QStringList fingerprints;
    for (const QString& name : m_expected)
        fingerprints << fingerprint(name);
    // The rows are exactly the four unexpired fixtures, in ascending fingerprint order.
    QCOMPARE(rowKeys(tree), fingerprints);

    const QMap<QString, QString> subjects{{"user", "Иванов Иван Иванович"},
                                          {"user2", "Петров Пётр Петрович"},
                                          {"qual", "Квалифицированный Тест"},
                                          {"highserial", "High Serial"}};
    for (int row = 0; row < m_expected.size(); ++row) {
        const QTreeWidgetItem* item = tree->topLevelItem(row);
        const QString& name = m_expected[row];
        QCOMPARE(item->text(0), subjects.value(name));
        QCOMPARE(item->text(1), QStringLiteral("ООО Тест УЦ"));
        QCOMPARE(item->text(2), endDate(name));
    }
    // Columns fit their contents.
    for (int column = 0; column < 3; ++column) {
        const int width = tree->header()->sectionSize(column);
        tree->resizeColumnToContents(column);
        QCOMPARE(width, tree->header()->sectionSize(column));
    }
}

void TestCertSelect::addReturnsSelectedRows()
{
    CertSelect dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeWidget*>("treeCerts");
    // Four rows: the five imported certificates minus qexpired.
    QCOMPARE(tree->topLevelItemCount(), 4);
    // Each click toggles its row alone: 0, 1, 3 selected, then 1 deselected and 2 selected.
    for (int row : {0, 1, 3, 1, 2})
        clickRow(tree, row);
    QCOMPARE(tree->selectedItems().size(), 3);
    QVERIFY(!tree->topLevelItem(1)->isSelected());

    // The expected list is built in selectedItems() order, so selected() must keep that order
    // exactly. The QSet check then fixes the members as rows 0, 2 and 3, whatever the order.
    QStringList expected;
    for (const QTreeWidgetItem* item : tree->selectedItems())
        expected << item->data(0, Qt::UserRole).toString();
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selected(), expected);
    QCOMPARE(QSet<QString>(dialog.selected().begin(), dialog.selected().end()),
             QSet<QString>({fingerprint(m_expected[0]), fingerprint(m_expected[2]), fingerprint(m_expected[3])}));
}

void TestCertSelect::addWithNothingSelected()
{
    CertSelect dialog;
    dialog.show();
    auto* tree = dialog.findChild<QTreeWidget*>("treeCerts");
    // The second click toggles row 0 off again, so Add accepts with nothing selected.
    clickRow(tree, 0);
    clickRow(tree, 0);
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(dialog.selected().isEmpty());
}

void TestCertSelect::closingRejects()
{
    CertSelect dialog;
    dialog.show();
    clickRow(dialog.findChild<QTreeWidget*>("treeCerts"), 0);
    // QDialog treats closing a visible dialog as a reject. The row selected beforehand must not
    // show up in selected().
    dialog.close();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.selected().isEmpty());
}

QTEST_MAIN(TestCertSelect)
#include "tst_certselect.moc"
