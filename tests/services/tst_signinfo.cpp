// The signature report dialog on real reports of the engine: status by signature count, errors, countersignatures,
// the countersignature chooser, printing, and the certificate links.
#include "../core/tst_sign_support.h"
#include "certviewer.h"
#include "dersurgery.h"
#include "dialogseam.h"
#include "reportvalues.h"
#include "signinfo.h"
#include "signinfotest.h"

#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QtTest>

using namespace testutil;

namespace {

// Subject name that the dialog and the report give the "user" certificate; the constant below is
// the one for "user2", which also appears as the countersigner when m_user2 countersigns.
const QString kIvanov = QStringLiteral("Иванов Иван Иванович");
const QString kPetrov = QStringLiteral("Петров Пётр Петрович");

// Finds the signature tree by object name, so every tree check depends on the form keeping the
// name treeWidget.
QTreeWidget* tree(SignInfo& dialog)
{
    return dialog.findChild<QTreeWidget*>("treeWidget");
}

// Returns the status label's rich text with all its markup, so the tests compare the whole HTML
// wrapper, colour included, and not just the visible words.
QString statusText(SignInfo& dialog)
{
    return dialog.findChild<QLabel*>("labelStatusText")->text();
}

bool sameIcon(const QIcon& icon, const char* resource)
{
    // Both icons are rendered at 16 pixels and compared as images; a resource that fails to load
    // gives a null image, and the check is then false rather than matching another empty icon.
    const QImage expected = QIcon(resource).pixmap(16).toImage();
    return !expected.isNull() && icon.pixmap(16).toImage() == expected;
}

bool showsPicture(SignInfo& dialog, const char* label, const char* resource)
{
    const QImage expected(resource);
    // The resource image is converted to the format of the label's pixmap before comparing,
    // because QImage equality also requires equal formats; a missing resource makes the result
    // false.
    return !expected.isNull()
           && dialog.findChild<QLabel*>(label)->pixmap(Qt::ReturnByValue).toImage()
                  == expected.convertToFormat(
                      dialog.findChild<QLabel*>(label)->pixmap(Qt::ReturnByValue).toImage().format());
}

// The text a tree item shows: its own text, or the line of the label placed on it.
QString itemText(QTreeWidget* tree, QTreeWidgetItem* item)
{
    // Some lines are QLabel widgets placed in column 0, such as the certificate link, so the
    // label's text is taken when one is present.
    auto* label = qobject_cast<QLabel*>(tree->itemWidget(item, 0));
    return label ? label->text() : item->text(0);
}

QStringList childTexts(QTreeWidget* tree, QTreeWidgetItem* item)
{
    // Collects the shown text of each direct child, in order; grandchildren, such as a
    // countersigner's own lines, are not included.
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i)
        out << itemText(tree, item->child(i));
    return out;
}

// The path of the first certificate copy a list of report lines links to.
QString copyLink(const QStringList& lines)
{
    // Static so the pattern is compiled once; it captures the target of the first anchor ending in
    // .tmp, and an empty QString means that no line links to such a file.
    static const QRegularExpression href(QStringLiteral("<a href=\"([^\"]*\\.tmp)\">"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = href.match(line);
        if (m.hasMatch())
            return m.captured(1);
    }
    return QString();
}

// Message boxes answered with Ok; their texts are kept.
QStringList* answerBoxes()
{
    // Heap-allocated so that the lambda kept in the seam can go on appending after this returns;
    // the caller deletes the list, and cleanup resets the seam after every test.
    auto* texts = new QStringList;
    DialogSeam::setDialogAnswer([texts](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        // Any dialog other than a QMessageBox is rejected and leaves no entry, so the list holds
        // only message boxes, each as "title | text".
        if (!box)
            return int(QDialog::Rejected);
        *texts << box->windowTitle() + " | " + box->text();
        return int(QMessageBox::Ok);
    });
    return texts;
}

}  // namespace

// Checks SignInfo against reports made by a real CryptPluginImpl on messages signed with the
// openssl helpers; one engine and one imported user2 certificate serve every test, and the dialog
// seam answers any dialog the SignInfo opens.
class TestSignInfo : public QObject
{
    Q_OBJECT

private:
    // Scratch directory for signed inputs, the printed PDF and made-up files; QTemporaryDir
    // removes it together with the test object.
    QTemporaryDir m_dir;
    // Created in initTestCase and deleted in cleanupTestCase, so all tests share one engine and
    // its chosen personal certificate.
    CryptPluginImpl* m_engine = nullptr;
    // Owned here and freed in cleanupTestCase; the tests use it as the countersigning certificate.
    PCCERT_CONTEXT m_user2 = nullptr;

    VerifyReport verify(const QByteArray& message)
    {
        QByteArray content;
        // The content output is thrown away and false is passed as the third argument; only the
        // report reaches the tests.
        return m_engine->verify(message, content, false);
    }

    // A message signed by two, whose first signature a revoked certificate countersigned (its revocation list on
    // the machine).
    bool countersignedByRevoked(QByteArray* message)
    {
        // The intermediate certificate and its revocation list must be in the stores before the
        // revoked certificate is used; any failed step returns false so that callers can wrap the
        // call in QVERIFY.
        if (!storetest::putAll({"CA=inter.cer", "CA=inter.crl"}))
            return false;
        PCCERT_CONTEXT revoked = signtest::importedCert("qrevoked");
        if (!revoked)
            return false;
        const QByteArray signedTwice = signinfotest::opensslSign(m_dir, "countersigned", {"user", "user2"});
        const bool chosen = m_engine->setPersonalCert(revoked);
        // The context is freed whether or not setPersonalCert succeeded, and only after that call.
        CertFreeCertificateContext(revoked);
        if (chosen)
            *message = m_engine->countersign(signedTwice, 0);
        // An empty countersigned message also counts as a failure.
        return chosen && !message->isEmpty();
    }

    // Prints the dialog's report into a PDF through the print dialog's place in the seam; its text, or empty when
    // nothing was printed.
    QString printed(SignInfo& dialog, bool accept = true)
    {
        const QString pdf = m_dir.filePath("printed.pdf");
        // A PDF left by an earlier call is removed, so its existence afterwards proves that this
        // click printed.
        QFile::remove(pdf);
        DialogSeam::setDialogAnswer([pdf, accept](QDialog* d) {
            auto* printDialog = qobject_cast<QPrintDialog*>(d);
            // When accept is false the print dialog is rejected and nothing is written, so the
            // function returns an empty string.
            if (!printDialog || !accept)
                return int(QDialog::Rejected);
            // The printer is sent to a PDF file instead of a device before the dialog is accepted.
            printDialog->printer()->setOutputFormat(QPrinter::PdfFormat);
            printDialog->printer()->setOutputFileName(pdf);
            return int(QDialog::Accepted);
        });
        dialog.findChild<QPushButton*>("pbPrint")->click();
        // Reset straight after the click so that later dialogs in the same test fall back to the
        // seam's default.
        DialogSeam::reset();
        if (!QFile::exists(pdf))
            return QString();
        // With "-" pdftotext writes to standard output; simplified joins lines and folds runs of
        // spaces, so the checks can find phrases that wrap across lines.
        const ProcessResult text = run("pdftotext", {"-enc", "UTF-8", pdf, "-"});
        return QString::fromUtf8(text.out).simplified();
    }

private slots:
    void initTestCase()
    {
        // Order matters: the stores are prepared before user2 is imported and before the engine
        // starts; any failure here stops every test.
        QVERIFY(m_dir.isValid());
        QVERIFY(signinfotest::prepareStores());
        m_user2 = signtest::importedCert("user2");
        QVERIFY(m_user2);
        m_engine = new CryptPluginImpl;
        QVERIFY(m_engine->init());
    }

    void cleanupTestCase()
    {
        delete m_engine;
        CertFreeCertificateContext(m_user2);
    }

    // Runs after each test, including after a failed check, so that answers set by one test never
    // reach the next.
    void cleanup() { DialogSeam::reset(); }

    void statusFollowsSignatureCount_data()
    {
        // The wording follows the count: one signer gives the singular text, three and five take
        // the two different Russian plural forms, and the leading spaces are part of the label's
        // text.
        QTest::addColumn<QStringList>("signers");
        QTest::addColumn<QString>("status");
        QTest::newRow("one") << QStringList{"user"} << "                Подпись корректна";
        QTest::newRow("three") << QStringList{"user", "user2", "user512"}
                               << "                Подписи корректны (Документ содержит 3 подписи)";
        QTest::newRow("five") << QStringList{"user", "user2", "user512", "user2001", "highserial"}
                              << "                Подписи корректны (Документ содержит 5 подписей)";
    }

    void statusFollowsSignatureCount()
    {
        QFETCH(QStringList, signers);
        QFETCH(QString, status);
        const VerifyReport report = verify(signinfotest::opensslSign(m_dir, "content", signers));
        // A clean report has no SignError key and problemOf finds nothing, which confirms the
        // input before the dialog is judged.
        QVERIFY(!report.contains("SignError"));
        QVERIFY(SignInfo::problemOf(report).isEmpty());

        // True asks for report mode; the empty third argument gives no content file, which is why
        // pbViewData stays hidden.
        SignInfo dialog("contract.pdf", report, QString(), true);
        QCOMPARE(statusText(dialog),
                 "<p><span style=\" font-size:12pt; font-weight:600; color:#428c2e;\">" + status + "</span></p>");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Нимбо.Подпись - Проверка подписи"));
        QCOMPARE(dialog.findChild<QLineEdit*>("leFileName")->text(), QStringLiteral("contract.pdf"));
        QVERIFY(dialog.findChild<QLineEdit*>("leFileName")->isReadOnly());
        QVERIFY(dialog.findChild<QPushButton*>("pbCancel")->isHidden());
        QVERIFY(dialog.findChild<QPushButton*>("pbViewData")->isHidden());  // no content file

        QVERIFY(showsPicture(dialog, "labelStatusIcon", ":/icons/sign_ok2.png"));
        QVERIFY(showsPicture(dialog, "labelQVlogo", ":/icons/qv-green.png"));

        // One top-level item per signer, in the order of their numbers, whatever the report's hash order.
        QTreeWidget* t = tree(dialog);
        QCOMPARE(t->topLevelItemCount(), signers.size());
        for (int i = 0; i < signers.size(); ++i) {
            QTreeWidgetItem* item = t->topLevelItem(i);
            // Item i must carry number i + 1, so the signers are numbered from one.
            QVERIFY2(item->text(0).startsWith(QStringLiteral("Подпись%1: ").arg(i + 1)), qPrintable(item->text(0)));
            QVERIFY(!item->isExpanded());
            QVERIFY(sameIcon(item->icon(0), ":/icons/sign_ok1.png"));
            const QStringList lines = childTexts(t, item);
            // The first child line is always the verification result.
            QCOMPARE(lines.value(0), QStringLiteral("Результат проверки: подпись математически верна"));
            QVERIFY(!lines.contains(QString()));  // empty report lines make no items
        }
        if (signers.size() == 1) {
            // Only with a single signer is the name pinned to a position.
            QCOMPARE(t->topLevelItem(0)->text(0), "Подпись1: " + kIvanov);
            QVERIFY(childTexts(t, t->topLevelItem(0)).contains(QStringLiteral("Организация: ООО Ромашка")));
        }

        // Any dialog raised by Ok is rejected; the dialog still ends Accepted with no chosen
        // signature (-1), since in report mode Ok only closes it.
        DialogSeam::setDialogAnswer([](QDialog*) { return int(QDialog::Rejected); });
        dialog.findChild<QPushButton*>("pbOk")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedSignature(), -1);
    }

    // A right signature value by a certificate that chains to no trusted root is not shown as a correct signature:
    // the verdict says the certificates are not fully trusted and the signer gets the warning sign, not the tick.
    void untrustedCertificateIsNotShownAsCorrect_data()
    {
        QTest::addColumn<QStringList>("signers");
        QTest::addColumn<QString>("verdict");
        QTest::newRow("self-signed") << QStringList{"self2001"}
                                     << "Подпись математически верна, но нет полного доверия к одному или нескольким "
                                        "сертификатам подписи";
        QTest::newRow("trusted and self-signed")
            << QStringList{"user", "self2001"}
            << "Подписи математически верны, но нет полного доверия к одному или нескольким сертификатам подписи";
    }

    void untrustedCertificateIsNotShownAsCorrect()
    {
        QFETCH(QStringList, signers);
        QFETCH(QString, verdict);
        const VerifyReport report = verify(signinfotest::opensslSign(m_dir, "content", signers));
        QVERIFY(!report.contains("SignError"));
        // In a summary of many reports it reads as wanting trust only.
        bool onlyTrust = false;
        // Even beside a trusted signer, the one problem found is the missing trust, and onlyTrust
        // reports that it is the only kind.
        QCOMPARE(SignInfo::problemOf(report, &onlyTrust), QStringLiteral("нет полного доверия к сертификату подписи"));
        QVERIFY(onlyTrust);

        SignInfo dialog("contract.pdf", report, QString(), true);
        QCOMPARE(statusText(dialog),
                 "<p><span style=\" font-size:12pt; font-weight:600; color:#b35c00;\">" + verdict + "</span></p>");
        QVERIFY(!showsPicture(dialog, "labelStatusIcon", ":/icons/sign_ok2.png"));
        QVERIFY(showsPicture(dialog, "labelQVlogo", ":/icons/qv-red.png"));
        QTreeWidget* t = tree(dialog);
        QCOMPARE(t->topLevelItemCount(), signers.size());
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = t->topLevelItem(i);
            // A self-signed certificate is recognised by its item text; it alone gets the warning
            // triangle and exactly one line about the root certificate not being installed.
            const bool selfSigned = item->text(0).contains(QStringLiteral("Самоподписанный"));
            QVERIFY(sameIcon(item->icon(0), selfSigned ? ":/icons/icon_yellow_triangle.png" : ":/icons/sign_ok1.png"));
            QCOMPARE(childTexts(t, item).filter("Корневой сертификат не установлен").size(), selfSigned ? 1 : 0);
        }
    }

    void tamperedSignatureShowsTheError()
    {
        QByteArray message = signinfotest::opensslSign(m_dir, "original content of the contract", {"user", "user2"});
        // Finds the signed content embedded in the message; "at > 0" proves it was found.
        const int at = message.indexOf("original");
        QVERIFY(at > 0);
        // Changing a single letter keeps every length, so the message still parses and only the
        // check of the signature value fails.
        message[at] = 'O';
        const VerifyReport report = verify(message);
        QCOMPARE(report.value("SignError").value(0), QStringLiteral("Подпись некорректна."));
        // Starts true so the check proves that problemOf clears it.
        bool onlyTrust = true;
        QCOMPARE(SignInfo::problemOf(report, &onlyTrust), QStringLiteral("Подпись некорректна."));
        QVERIFY(!onlyTrust);

        // Countersignature mode asked, report mode given: the form's texts stay and "Ok" just closes.
        SignInfo dialog("contract", report, QString(), false);
        QCOMPARE(statusText(dialog), QStringLiteral("<p><span style=\" font-size:12pt; font-weight:600; "
                                                    "color:#d10408;\">Подпись некорректна.</span></p>"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Нимбо.Подпись - Проверка подписи"));
        QCOMPARE(dialog.findChild<QPushButton*>("pbOk")->text(), QStringLiteral("Ok"));
        QVERIFY(showsPicture(dialog, "labelStatusIcon", ":/icons/sign_error2.png"));
        QVERIFY(showsPicture(dialog, "labelQVlogo", ":/icons/qv-red.png"));
        QTreeWidget* t = tree(dialog);
        QCOMPARE(t->topLevelItemCount(), 2);
        // Guards the icon checks: if both resources rendered alike, the checks for the error icon
        // would prove nothing.
        QVERIFY(!sameIcon(QIcon(":/icons/sign_ok1.png"), ":/icons/sign_error1.png"));
        QVERIFY(sameIcon(t->topLevelItem(0)->icon(0), ":/icons/sign_error1.png"));
        QCOMPARE(childTexts(t, t->topLevelItem(0)).value(0),
                 QStringLiteral("Результат проверки: подпись содержит ошибки"));
        // In report mode, choosing a signature and pressing Ok raises no message box and still
        // leaves no choice.
        t->setCurrentItem(t->topLevelItem(1));
        QStringList* boxes = answerBoxes();
        dialog.findChild<QPushButton*>("pbOk")->click();
        QCOMPARE(*boxes, QStringList());
        delete boxes;
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedSignature(), -1);
    }

    void countersignatureChooser()
    {
        QByteArray message = signinfotest::opensslSign(m_dir, "two signers", {"user", "user512"});
        // user2 countersigns the first of two signatures made by user and user512.
        QVERIFY(m_engine->setPersonalCert(m_user2));
        message = m_engine->countersign(message, 0);
        QVERIFY(!message.isEmpty());
        const VerifyReport report = verify(message);
        QVERIFY(!report.contains("SignError"));

        // False with this report gives the chooser: the title and the Ok text change, and Cancel
        // is shown.
        SignInfo dialog("two.txt", report, QString(), false);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Выберите подпись для добавления заверяющей подписи"));
        QCOMPARE(dialog.findChild<QPushButton*>("pbOk")->text(), QStringLiteral("Заверить подпись"));
        QVERIFY(!dialog.findChild<QPushButton*>("pbCancel")->isHidden());
        QVERIFY(dialog.findChild<QPushButton*>("pbViewData")->isHidden());
        // A countersignature key does not count as a signature.
        QVERIFY(statusText(dialog).contains(QStringLiteral("(Документ содержит 2 подписи)")));

        // The countersignature comes first under its signature, with the countersigner's lines under it.
        QTreeWidget* t = tree(dialog);
        QCOMPARE(t->topLevelItemCount(), 2);
        QTreeWidgetItem* first = t->topLevelItem(0);
        QTreeWidgetItem* counter = first->child(0);
        QCOMPARE(counter->text(0), "Заверяющая подпись: " + kPetrov);
        QVERIFY(sameIcon(counter->icon(0), ":/icons/sign_ok1.png"));
        QVERIFY(childTexts(t, counter).contains(QStringLiteral("Организация: АО Лютик")));
        QCOMPARE(childTexts(t, first).value(1), QStringLiteral("Результат проверки: подпись математически верна"));
        // The second signature has no countersignature, so all its children are plain lines: child
        // count equals line count, and its first child has no children.
        QCOMPARE(t->topLevelItem(1)->childCount(), childTexts(t, t->topLevelItem(1)).size());
        QVERIFY(!t->topLevelItem(1)->child(0)->childCount());

        QStringList* boxes = answerBoxes();
        // Each refused click shows a message box and leaves the dialog open; result stays
        // Rejected, the value of a dialog that never finished.
        dialog.findChild<QPushButton*>("pbOk")->click();  // nothing chosen
        t->setCurrentItem(first->child(1));               // a line, not a signature
        dialog.findChild<QPushButton*>("pbOk")->click();
        t->setCurrentItem(first);  // already countersigned
        dialog.findChild<QPushButton*>("pbOk")->click();
        QCOMPARE(*boxes, QStringList({"Нимбо.Подпись | Пожалуйста, выберете подпись",
                                      "Нимбо.Подпись | Пожалуйста, выберете подпись",
                                      "Нимбо.Подпись | Выбранная подпись уже содержит заверяющую подпись"}));
        delete boxes;
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.selectedSignature(), -1);

        // Choosing the second top-level item accepts the dialog and reports index 1, counting from
        // zero.
        t->setCurrentItem(t->topLevelItem(1));
        dialog.findChild<QPushButton*>("pbOk")->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedSignature(), 1);

        // "Отмена" closes with accept() and leaves no choice.
        SignInfo cancelled("two.txt", report, QString(), false);
        // Cancel also ends with accept(), so only selectedSignature being -1 tells a cancel apart.
        cancelled.findChild<QPushButton*>("pbCancel")->click();
        QCOMPARE(cancelled.result(), int(QDialog::Accepted));
        QCOMPARE(cancelled.selectedSignature(), -1);
    }

    // A countersignature by a revoked certificate, or one that cannot be read, is a failure at a glance: the red
    // header names it, the signature it countersigns carries the error sign and is open on the countersignature's
    // line; the other signer stands.
    void failedCountersignatureFailsAtAGlance_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("detail");
        // The readable row uses a revoked countersigner; the unreadable row breaks the
        // countersignature's encoding instead.
        QTest::newRow("revoked countersigner") << true << "Ошибка. Сертификат был отозван."
                                               << "Отозванный Тест";
        QTest::newRow("countersignature that cannot be read")
            << false << "Ошибка при проверке заверяющей подписи!"
            << "Заверяющая подпись повреждена и не может быть прочитана";
    }

    void failedCountersignatureFailsAtAGlance()
    {
        QFETCH(bool, readable);
        QFETCH(QString, error);
        QFETCH(QString, detail);
        QByteArray message;
        if (readable) {
            QVERIFY(countersignedByRevoked(&message));
        } else {
            // The version of our own countersignature made an OCTET STRING, every length as it was.
            QVERIFY(m_engine->setPersonalCert(m_user2));
            message = m_engine->countersign(signinfotest::opensslSign(m_dir, "countersigned", {"user", "user2"}), 0);
            // The first child of the first countersignature must be its version, an INTEGER with
            // tag 0x02; withTagChanged rewrites only the tag byte at its start.
            const dertest::Tlv version = dertest::children(message, dertest::firstCountersignature(message)).value(0);
            QCOMPARE(version.tag, 0x02);
            message = dertest::withTagChanged(message, version.start);
        }
        const VerifyReport report = verify(message);
        // The values for signature 0 are "1" then "0"; the first is the one wordingNeverDecides
        // sets to "0" to spoil a signer's own check, so here only the countersignature failed.
        QCOMPARE(report.value(reportvalues::verifiedKey(0)), QStringList({"1", "0"}));

        SignInfo dialog("countersigned", report, QString(), true);
        QCOMPARE(statusText(dialog),
                 "<p><span style=\" font-size:12pt; font-weight:600; color:#d10408;\">Заверяющая "
                 "подпись: "
                     + error + "</span></p>");
        QVERIFY(showsPicture(dialog, "labelStatusIcon", ":/icons/sign_error2.png"));
        QVERIFY(showsPicture(dialog, "labelQVlogo", ":/icons/qv-red.png"));
        QTreeWidget* t = tree(dialog);
        QCOMPARE(t->topLevelItemCount(), 2);
        QTreeWidgetItem* first = t->topLevelItem(0);
        QCOMPARE(first->text(0), "Подпись1: " + kIvanov);
        QVERIFY(sameIcon(first->icon(0), ":/icons/sign_error1.png"));
        // The failing signature is opened so that its countersignature line is visible at once.
        QVERIFY(first->isExpanded());
        QCOMPARE(first->child(0)->text(0), "Заверяющая подпись: " + error);
        QVERIFY(sameIcon(first->child(0)->icon(0), ":/icons/sign_error1.png"));
        QVERIFY(childTexts(t, first->child(0)).contains(detail));
        // The signer's own value holds, and says so.
        QCOMPARE(childTexts(t, first).value(1), QStringLiteral("Результат проверки: подпись математически верна"));
        QTreeWidgetItem* second = t->topLevelItem(1);
        QVERIFY(sameIcon(second->icon(0), ":/icons/sign_ok1.png"));
        QVERIFY(!second->isExpanded());
    }

    // A signer whose certificate is revoked, or whose issuer's signature on it no longer verifies, is never shown in
    // the colours of success: not the green header, picture or tick, and its type line stands without colour.
    void failedSignerCertificateIsNeverGreen_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("finding");
        QTest::newRow("revoked") << "qrevoked"
                                 << "Сертификат был отозван.";
        QTest::newRow("issuer signature spoilt") << "qbadsig"
                                                 << "Подпись одного из сертификатов в цепочке сертификатов не верна.";
    }

    void failedSignerCertificateIsNeverGreen()
    {
        QFETCH(QString, signer);
        QFETCH(QString, finding);
        // Both rows need the intermediate certificate and its revocation list in the stores.
        QVERIFY(storetest::putAll({"CA=inter.cer", "CA=inter.crl"}));
        const VerifyReport report = verify(signinfotest::opensslSign(m_dir, "content", {signer}));
        SignInfo dialog("contract.pdf", report, QString(), true);
        // No part of the header markup may carry the success colour code, whatever other colour it
        // uses.
        QVERIFY(!statusText(dialog).contains(QStringLiteral("428c2e")));
        QVERIFY(showsPicture(dialog, "labelQVlogo", ":/icons/qv-red.png"));
        QTreeWidget* t = tree(dialog);
        QTreeWidgetItem* item = t->topLevelItem(0);
        QVERIFY(!sameIcon(item->icon(0), ":/icons/sign_ok1.png"));
        const QStringList lines = childTexts(t, item);
        // An exact match proves that the type line has no markup added around it; childTexts also
        // reads label text, so a coloured label would fail.
        QVERIFY2(lines.contains(QStringLiteral("Тип сертификата: квалифицированный")), qPrintable(lines.join("\n")));
        QVERIFY2(!lines.filter(QStringLiteral("Сертификат содержит ошибки: ") + finding).isEmpty(),
                 qPrintable(lines.join("\n")));
    }

    // The dialog decides from the report's values: with every shown line reworded (a success line where the check
    // failed, no "Ошибка" anywhere), a failed signature and a failed countersignature still fail at a glance, and a
    // good signature stays good.
    void wordingNeverDecides()
    {
        QByteArray message;
        // Starts from a real failing report, then drops SignError so that only the per-signature
        // values and lines remain.
        QVERIFY(countersignedByRevoked(&message));
        VerifyReport report = verify(message);
        QVERIFY(report.contains("SignError"));
        report.remove("SignError");
        // The second signer's value is spoilt in the values only; its lines still read as a success.
        report[reportvalues::verifiedKey(1)][0] = "0";
        // Only keys beginning with "Подпись", the per-signature sections, are reworded; the
        // chained replace edits each line in place through the reference.
        for (auto it = report.begin(); it != report.end(); ++it) {
            if (!it.key().startsWith(QStringLiteral("Подпись")))
                continue;
            for (QString& line : it.value())
                line.replace(QStringLiteral("Ошибка"), QStringLiteral("Замечание"))
                    .replace(QStringLiteral("подпись содержит ошибки"), QStringLiteral("подпись математически верна"));
        }

        // The first 20 characters are exactly the countersignature prefix, ten letters, a space,
        // eight characters and a space, so problemOf still blames the countersignature.
        QCOMPARE(SignInfo::problemOf(report).left(20), QStringLiteral("Заверяющая подпись: "));
        SignInfo dialog("countersigned", report, QString(), true);
        QTreeWidget* t = tree(dialog);
        QCOMPARE(t->topLevelItemCount(), 2);
        QVERIFY(sameIcon(t->topLevelItem(0)->icon(0), ":/icons/sign_error1.png"));
        QVERIFY(sameIcon(t->topLevelItem(0)->child(0)->icon(0), ":/icons/sign_error1.png"));
        QVERIFY(t->topLevelItem(0)->isExpanded());
        QVERIFY(sameIcon(t->topLevelItem(1)->icon(0), ":/icons/sign_error1.png"));

        // Setting the value back to "1" brings back the tick for signature 1, showing that the
        // icon follows the value, and that the failure under signature 0 does not spread to it.
        report[reportvalues::verifiedKey(1)][0] = "1";
        SignInfo good("countersigned", report, QString(), true);
        QVERIFY(sameIcon(tree(good)->topLevelItem(1)->icon(0), ":/icons/sign_ok1.png"));
    }

    void printsOneBlockPerSignature()
    {
        const VerifyReport report = verify(signinfotest::opensslSign(m_dir, "printed", {"user", "user2"}));
        SignInfo dialog("printed", report, QString(), true);
        // A rejected print dialog writes no PDF, so the result is empty.
        QCOMPARE(printed(dialog, false), QString());

        const QString text = printed(dialog);
        QVERIFY2(text.contains(QStringLiteral("Параметры подписи №1")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Параметры подписи №2")));
        QVERIFY(!text.contains(QStringLiteral("Параметры подписи №3")));
        // The first signature's block comes before the second.
        QVERIFY(text.indexOf(QStringLiteral("№1")) < text.indexOf(QStringLiteral("№2")));
        QVERIFY(text.contains(QStringLiteral("Общий статус подписи: Подписи математически верны")));
        QVERIFY(text.contains(QStringLiteral("Проверка осуществлена с помощью криптопровайдера")));
        QVERIFY(text.contains(QStringLiteral("Версия программы:")));
        QVERIFY(text.contains(QStringLiteral("Организация: ООО Ромашка")));
        QVERIFY(text.contains(QStringLiteral("Организация: АО Лютик")));
        QVERIFY(text.contains(QStringLiteral("ivanov@example.ru")));
        QVERIFY(text.contains(QStringLiteral("Подпись математически верна")));
        QVERIFY(text.contains(QStringLiteral("Проверка пройдена успешно")));
        // The check time must be printed as four-digit year, month, day, then hours, minutes and
        // seconds, each part separated by dots.
        QVERIFY(QRegularExpression("Локальное время проверки подписи \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d")
                    .match(text)
                    .hasMatch());
    }

    void printedValuesStayText()
    {
        // A signer whose names carry markup and placeholders: the page shows them as they are.
        const QString key = m_dir.filePath("odd.key"), cert = m_dir.filePath("odd.pem");
        // Makes a GOST key and a self-signed certificate whose organisation holds HTML tags and
        // whose title holds %-placeholders; the slash of the closing tag is escaped because "/"
        // separates subject fields.
        QCOMPARE(openssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", key}).exitCode, 0);
        QCOMPARE(openssl({"req", "-new", "-x509", "-key", key, "-out", cert, "-days", "30", "-md_gost12_256", "-subj",
                          "/CN=Odd/O=<b>Рога %1 и копыта<\\/b>/title=%13%2"})
                     .exitCode,
                 0);
        const VerifyReport report = verify(signinfotest::opensslSign(m_dir, "odd", {cert}));
        // PrintData_0 must be in the report, since the printed page is built from it.
        QVERIFY(report.contains("PrintData_0"));
        SignInfo dialog("odd", report, QString(), true);
        const QString text = printed(dialog);
        // The page keeps the tags and the placeholders literally, so neither markup nor arg-style
        // substitution is applied to the values.
        QVERIFY2(text.contains(QStringLiteral("Организация: <b>Рога %1 и копыта</b>")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Должность: %13%2")));
        // In the tree the same value is escaped into entities so that the label shows it rather
        // than rendering it.
        QVERIFY(childTexts(tree(dialog), tree(dialog)->topLevelItem(0))
                    .contains(QStringLiteral("Организация: &lt;b&gt;Рога %1 и копыта&lt;/b&gt;")));
    }

    void certificateLinkOpensTheViewer()
    {
        QList<QStringList> started;
        // The launcher records the program and arguments and reports success, so no viewer process
        // starts; started is captured by reference, and the launcher is removed before it goes out
        // of scope.
        CertViewer::setLauncher([&started](const QString& program, const QStringList& arguments) {
            started << (QStringList(program) + arguments);
            return true;
        });
        const VerifyReport report = verify(signinfotest::opensslSign(m_dir, "linked", {"user", "user2"}));
        // Each signer's report lines link to its own .tmp copy of its certificate.
        const QString first = copyLink(report.value("Подпись1: " + kIvanov));
        const QString second = copyLink(report.value("Подпись2: " + kPetrov));
        QVERIFY(QFile::exists(first) && QFile::exists(second));
        const QByteArray certificate = readFile(first);
        // The first copy holds exactly the bytes of user.cer.
        QCOMPARE(certificate, readFile(pki("user.cer")));
        const QString stranger = m_dir.filePath("stranger.tmp");
        // A .tmp file that the report never named, to check that the dialog refuses it.
        writeFile(stranger, "not from the report");
        QString viewed;
        {
            // Block scope destroys the dialog before the file checks, and that is when the opened
            // copy is removed.
            SignInfo dialog("linked", report, QString(), true);
            QTreeWidget* t = tree(dialog);
            QLabel* link = nullptr;
            // Looks among the first signer's lines for the label holding the details link; if
            // several match, the last one is kept.
            for (int i = 0; i < t->topLevelItem(0)->childCount(); ++i) {
                auto* label = qobject_cast<QLabel*>(t->itemWidget(t->topLevelItem(0)->child(i), 0));
                if (label && label->text().contains(QStringLiteral("подробнее")))
                    link = label;
            }
            QVERIFY(link);
            // A file the report never named and a mailto link both start nothing.
            emit link->linkActivated(stranger);
            emit link->linkActivated("mailto:ca@example.ru");
            QCOMPARE(started, QList<QStringList>());
            // Each activation of the real copy launches again, with the same arguments both times.
            emit link->linkActivated(first);
            emit link->linkActivated(first);
            QCOMPARE(started.size(), 2);
            QCOMPARE(started[0], started[1]);
            QCOMPARE(started[0].value(0), QStringLiteral("gcr-viewer"));
            // The viewer gets a single argument: a file named after the copy's base name with
            // .cer, holding the same bytes.
            QCOMPARE(started[0].size(), 2);
            viewed = started[0][1];
            QCOMPARE(QFileInfo(viewed).fileName(), QFileInfo(first).completeBaseName() + ".cer");
            QCOMPARE(readFile(viewed), certificate);
        }
        // Removed before the captured list goes out of scope.
        CertViewer::setLauncher(nullptr);
        // The copy the user opened is removed with the viewer's copy; the others, and files the report never named,
        // stay.
        QVERIFY(!QFile::exists(first));
        QVERIFY(!QFile::exists(viewed));
        QVERIFY(QFile::exists(second));
        QVERIFY(QFile::exists(stranger));
    }
};

// QTEST_MAIN creates the application and runs the slots in order; the moc include is needed
// because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(TestSignInfo)
#include "tst_signinfo.moc"
