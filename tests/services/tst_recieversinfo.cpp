// The recipients dialog on a real envelope: entries and their details, the certificate link, the copies it removes.
#include "certviewer.h"
#include "cryptpluginimpl.h"
#include "recieversinfo.h"
#include "testutil.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

// One call to the certificate viewer's launcher, recorded in place of starting a program.
struct Launch
{
    QString program;
    QStringList arguments;
};

// Each child row of top-level item `entry` carries a QLabel set as the item widget of column 0. A
// child row without a label widget gives a null entry in the list.
QList<QLabel*> detailLabels(QTreeWidget* tree, int entry)
{
    QList<QLabel*> labels;
    const QTreeWidgetItem* top = tree->topLevelItem(entry);
    for (int i = 0; i < top->childCount(); ++i)
        labels << qobject_cast<QLabel*>(tree->itemWidget(top->child(i), 0));
    return labels;
}

// The key is the text before the first ": ". A null label becomes "<no label>", so a missing
// widget shows up as a mismatch in the comparison instead of a crash.
QStringList detailKeys(QTreeWidget* tree, int entry)
{
    QStringList keys;
    for (const QLabel* label : detailLabels(tree, entry))
        keys << (label ? label->text().section(": ", 0, 0) : QStringLiteral("<no label>"));
    return keys;
}

// Captures the value of the first href attribute; the result is empty if there is none.
QString linkOf(const QString& rich)
{
    return QRegularExpression("href=\"([^\"]*)\"").match(rich).captured(1);
}

}  // namespace

class TestRecieversInfo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listsEachRecipient();
    void linkOpensPrivateCopyAndCloseRemovesIt();
    void linkToMissingFileDoesNothing();
    void expandingFitsTheColumn();
    void emptyListGivesEmptyTree();

private:
    QTemporaryDir m_dir;
    QList<ReceiverInfo> m_infos;
    int m_known = -1;  // index of the recipient whose certificate is in the AddressBook
    QList<Launch> m_launches;
};

// Runs once: the envelope and the recipient list it yields are shared by every test below.
void TestRecieversInfo::initTestCase()
{
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
    // user2 is in the AddressBook (its issuer is not trusted here, so its chain has errors); user512 is nowhere.
    const testutil::ProcessResult added =
        testutil::capitool({"add", "--store", "AddressBook", testutil::pki("user2.cer")});
    QVERIFY2(added.exitCode == 0, added.err.constData());
    const QString plain = m_dir.filePath("a.txt");
    QVERIFY(testutil::writeFile(plain, "для других"));
    // Encrypts the file for both recipients' certificates as a DER CMS envelope with the GOST
    // 28147-89 cipher; the envelope is read from standard output.
    const testutil::ProcessResult enc =
        testutil::openssl({"cms", "-encrypt", "-binary", "-gost89", "-in", plain, "-outform", "DER",
                           testutil::pki("user2.pem"), testutil::pki("user512.pem")});
    QVERIFY2(enc.exitCode == 0, enc.err.constData());

    CryptPluginImpl engine;
    QVERIFY(engine.init());
    // The call must return empty data while filling m_infos with one entry per recipient.
    QVERIFY(engine.decryptWithInfo(enc.out, &m_infos).isEmpty());
    QCOMPARE(m_infos.size(), 2);
    // The tests do not depend on the order of recipients in the envelope: the entry that has the
    // full-name field is taken as the known one.
    m_known = m_infos[0].contains("ФИО") ? 0 : 1;
    QVERIFY(m_infos[m_known].contains("подробнее"));
}

void TestRecieversInfo::init()
{
    m_launches.clear();
    // Replaces the launcher so a click on the link records the program and its arguments;
    // returning true reports the launch as started.
    CertViewer::setLauncher([this](const QString& program, const QStringList& arguments) {
        m_launches.append({program, arguments});
        return true;
    });
}

void TestRecieversInfo::cleanup()
{
    // Restores the launcher so no later test sees this test's lambda.
    CertViewer::setLauncher(nullptr);
}

void TestRecieversInfo::listsEachRecipient()
{
    RecieversInfo dialog("a.txt.enc", m_infos);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Нимбо.Подпись"));
    // A minimise button is absent, while a maximise button is present.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    auto* name = dialog.findChild<QLineEdit*>("leFileName");
    QCOMPARE(name->text(), QStringLiteral("a.txt.enc"));
    QVERIFY(name->isReadOnly());

    auto* tree = dialog.findChild<QTreeWidget*>("treeWidget");
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Сертификат получателя 1"));
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Сертификат получателя 2"));

    // The expected keys are in code-point order, with the lowercase key after all the capitalised
    // ones; the indices used below depend on that order.
    QCOMPARE(detailKeys(tree, m_known),
             QStringList({"Должность", "ИНН", "Организация", "Серийный номер", "Сертификат действителен до",
                          "Сертификат содержит ошибки", "Тип сертификата", "УЦ", "ФИО", "подробнее"}));
    // The unknown recipient has only the serial number and the issuer.
    QCOMPARE(detailKeys(tree, 1 - m_known), QStringList({"Серийный номер", "УЦ"}));

    const QList<QLabel*> known = detailLabels(tree, m_known);
    QCOMPARE(known[8]->text(), QStringLiteral("ФИО: Петров Пётр Петрович"));
    QCOMPARE(known[7]->text(), QStringLiteral("УЦ: ООО Тест УЦ"));
    QCOMPARE(known[9]->textFormat(), Qt::RichText);
    // The link label's text is the key, ": ", and then the stored rich text unchanged.
    QCOMPARE(known[9]->text(), "подробнее: " + m_infos[m_known].value("подробнее"));
    QCOMPARE(detailLabels(tree, 1 - m_known)[0]->text(), QStringLiteral("Серийный номер: 2004"));

    // The reason is shown only when there is one, as plain text.
    auto* reason = dialog.findChild<QLabel*>("lReason");
    QVERIFY(reason->isHidden());
    const QString why = QStringLiteral("Добавьте сертификат: capitool add --store AddressBook <файл сертификата>");
    // A non-empty reason shows the label; an empty one hides it again.
    dialog.setReason(why);
    QVERIFY(!reason->isHidden());
    QCOMPARE(reason->text(), why);
    QCOMPARE(reason->textFormat(), Qt::PlainText);
    dialog.setReason(QString());
    QVERIFY(reason->isHidden());
}

void TestRecieversInfo::linkOpensPrivateCopyAndCloseRemovesIt()
{
    // The known entry's link points to a file holding the certificate's DER bytes, and that file
    // exists before any dialog is opened.
    const QString link = linkOf(m_infos[m_known].value("подробнее"));
    QVERIFY(QFile::exists(link));
    const QByteArray der = testutil::readFile(testutil::pki("user2.cer"));
    QCOMPARE(testutil::readFile(link), der);

    // Declared outside the block so that the copy's folder can be checked after the dialog is
    // deleted.
    QString copy;
    {
        // Created on the heap and shown, so the labels get real geometry and the click below hits
        // a laid-out label.
        auto* dialog = new RecieversInfo("a.txt.enc", m_infos);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* tree = dialog->findChild<QTreeWidget*>("treeWidget");
        tree->expandItem(tree->topLevelItem(m_known));
        QLabel* label = detailLabels(tree, m_known).last();
        QVERIFY(label->isVisible());
        // A click on the link's text at the end of the line.
        const QPoint onLink(label->fontMetrics().horizontalAdvance(label->text().section(':', 0, 0) + ": открыть"),
                            label->height() / 2);
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, onLink);
        // The viewer is started once, with one argument: a path to a private copy, never the
        // linked file itself.
        QCOMPARE(m_launches.size(), 1);
        QCOMPARE(m_launches[0].program, CertViewer::program());
        QCOMPARE(m_launches[0].arguments.size(), 1);
        copy = m_launches[0].arguments[0];
        QVERIFY(copy != link);
        QVERIFY(copy.endsWith(".cer"));
        QCOMPARE(testutil::readFile(copy), der);
        // The mask 0x0077 selects the group and other permission bits, so the copy's folder grants
        // nothing to anyone but its owner.
        QCOMPARE(QFile::permissions(QFileInfo(copy).absolutePath()) & 0x0077, QFile::Permissions());
        // The dialog records the linked path that was opened, not the copy's path.
        QCOMPARE(dialog->openedCertFiles(), QSet<QString>({link}));
        // Deleting the dialog removes both the linked file and the folder that holds the copy.
        delete dialog;
    }
    QVERIFY(!QFile::exists(link));
    QVERIFY(!QFileInfo::exists(QFileInfo(copy).absolutePath()));
}

void TestRecieversInfo::linkToMissingFileDoesNothing()
{
    RecieversInfo dialog("a.txt.enc", m_infos);
    QLabel* label = detailLabels(dialog.findChild<QTreeWidget*>("treeWidget"), m_known).last();
    // The signal is emitted directly with a path that does not exist: nothing is launched and
    // nothing is recorded.
    emit label->linkActivated(m_dir.filePath("gone.tmp"));
    QVERIFY(m_launches.isEmpty());
    QVERIFY(dialog.openedCertFiles().isEmpty());
}

void TestRecieversInfo::expandingFitsTheColumn()
{
    ReceiverInfo wide = m_infos[m_known];
    // Two runs of 30 identical characters separated by a space make this label wider than the
    // collapsed column.
    wide.insert("Организация", QString(30, QChar(0x0416)) + " " + QString(30, QChar(0x0416)));
    RecieversInfo dialog("a.txt.enc", {wide});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeWidget*>("treeWidget");
    int widest = 0;
    for (const QLabel* label : detailLabels(tree, 0))
        widest = qMax(widest, label->sizeHint().width());
    // While collapsed, the column is narrower than the widest detail label; expanding the entry
    // has to widen the column to at least that label's size hint.
    QVERIFY(tree->header()->sectionSize(0) < widest);
    tree->expandItem(tree->topLevelItem(0));
    QVERIFY2(tree->header()->sectionSize(0) >= widest,
             qPrintable(QString("%1 < %2").arg(tree->header()->sectionSize(0)).arg(widest)));
}

void TestRecieversInfo::emptyListGivesEmptyTree()
{
    // An empty recipient list gives no items, and OK still accepts the dialog.
    RecieversInfo dialog("b.pdf.enc", {});
    QCOMPARE(dialog.findChild<QTreeWidget*>("treeWidget")->topLevelItemCount(), 0);
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

QTEST_MAIN(TestRecieversInfo)
#include "tst_recieversinfo.moc"
