// The self-signed certificate dialog: input rules, the red mark, the subject string and its way into a certificate.
#include "cryptpluginimpl.h"
#include "dialogseam.h"
#include "selfsigneddialog.h"
#include "testutil.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Object names of the dialog's line edits. The tests put values[i] into kEdits[i], so every values
// list must follow this order, whatever order the fields take in the subject string.
const char* const kEdits[] = {"leCN", "leEmail", "leOrg", "leUnit", "leInn", "leObl", "leCity"};

// Types the text key by key as a keyboard would, Cyrillic included.
void type(QWidget* widget, const QString& text)
{
    // Each character goes in as one press and one release with Qt::Key_unknown and the character
    // as its text, so letters with no Qt key code still reach the edit as typed input that its
    // length limit and input filter act on.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

}  // namespace

class TestSelfSignedDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void form();
    void subject_data();
    void subject();
    void inputRules();
    void emptyNameIsMarkedUntilEdited();
    void partialInnIsRefused();
    void innOfTenOrTwelveDigits_data();
    void innOfTenOrTwelveDigits();
    void subjectReachesCertificateIntact();

private:
    // The texts of the message boxes the dialog showed.
    QStringList m_boxes;

    // Looks the edit up by object name. The result is null when no child has that name; form()
    // checks for that, and the other tests dereference the result directly.
    static QLineEdit* edit(SelfSignedDialog& dialog, const char* name) { return dialog.findChild<QLineEdit*>(name); }
};

void TestSelfSignedDialog::init()
{
    // init runs before every test function, so boxes shown in an earlier test never show up in a
    // later comparison.
    m_boxes.clear();
    // Every dialog the seam would run is answered with Ok at once, so clicks on pbOk never block.
    // Only QMessageBox texts are recorded.
    DialogSeam::setDialogAnswer([this](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            m_boxes << box->text();
        return int(QMessageBox::Ok);
    });
}

void TestSelfSignedDialog::cleanup()
{
    // Puts the seam back after each test function, so the answer that captures this test object is
    // not left installed.
    DialogSeam::reset();
}

void TestSelfSignedDialog::form()
{
    SelfSignedDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Создание самоподписанного сертификата"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    // QVERIFY2 prints the missing name. Every later test assumes these lookups succeed.
    for (const char* name : kEdits)
        QVERIFY2(edit(dialog, name), name);
    QCOMPARE(dialog.findChild<QPushButton*>("pbOk")->text(), QStringLiteral("Создать"));
    QCOMPARE(dialog.findChild<QPushButton*>("pbCancel")->text(), QStringLiteral("Отмена"));
}

void TestSelfSignedDialog::subject_data()
{
    // Values in the order of kEdits: CN, e-mail, organisation, unit, INN, region, city.
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");
    // Empty fields are left out of the subject, and C=RU is always appended last, even when no
    // field gives a country.
    QTest::newRow("name only") << QStringList{"Иванов Иван", "", "", "", "", "", ""} << "CN=Иванов Иван, C=RU";
    QTest::newRow("name, organisation, city") << QStringList{"Иванов Иван", "", "ООО Ромашка", "", "", "", "Москва"}
                                              << "CN=Иванов Иван, O=ООО Ромашка, L=Москва, C=RU";
    // The subject order is CN, OU, O, L, S, E, the INN attribute, then C. This differs from the
    // kEdits order, where e-mail comes second.
    QTest::newRow("all fields")
        << QStringList{"Иванов Иван",  "ivanov@example.ru", "ООО Ромашка", "Бухгалтерия",
                       "771234567890", "77 Москва",         "Москва"}
        << "CN=Иванов Иван, OU=Бухгалтерия, O=ООО Ромашка, L=Москва, S=77 Москва, E=ivanov@example.ru, "
           "1.2.643.3.131.1.1=771234567890, C=RU";
    // A comma forces the value into double quotes, and each quote inside is doubled: ООО
    // "Ромашка", филиал becomes "ООО ""Ромашка"", филиал".
    QTest::newRow("comma and quotes") << QStringList{"Иванов, Иван", "", "ООО \"Ромашка\", филиал", "", "", "", ""}
                                      << "CN=\"Иванов, Иван\", O=\"ООО \"\"Ромашка\"\", филиал\", C=RU";
    // An equals sign, a plus, a leading hash, a semicolon, angle brackets and leading or trailing
    // spaces also make a value quoted. A value with none of these, like a plain name, stays bare.
    QTest::newRow("other specials")
        << QStringList{"a=b", "x+y@example.ru", "#1", "Отдел; 2", "", "<Область>", " Город "}
        << "CN=\"a=b\", OU=\"Отдел; 2\", O=\"#1\", L=\" Город \", S=\"<Область>\", E=\"x+y@example.ru\", C=RU";
}

void TestSelfSignedDialog::subject()
{
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    SelfSignedDialog dialog;
    // setText fills the fields directly. Every row has seven values, one for each edit.
    for (int i = 0; i < values.size(); ++i)
        edit(dialog, kEdits[i])->setText(values[i]);
    QCOMPARE(dialog.subject(), expected);
}

void TestSelfSignedDialog::inputRules()
{
    SelfSignedDialog dialog;
    QLineEdit* cn = edit(dialog, "leCN");
    // Seventy copies of one letter are typed and sixty-four remain, so CN is capped at 64
    // characters.
    type(cn, QString(70, QChar(0x0416)));
    QCOMPARE(cn->text(), QString(64, QChar(0x0416)));
    QLineEdit* inn = edit(dialog, "leInn");
    // The INN edit keeps digits only, and no more than twelve. The input holds fifteen digits
    // among letters, a hyphen and a space, so only "123456789012" is kept.
    type(inn, "12ab34-5678 9012345");
    QCOMPARE(inn->text(), QStringLiteral("123456789012"));
    // The other fields take anything.
    QLineEdit* org = edit(dialog, "leOrg");
    type(org, "ООО \"Ромашка\", 2");
    QCOMPARE(org->text(), QStringLiteral("ООО \"Ромашка\", 2"));
}

void TestSelfSignedDialog::emptyNameIsMarkedUntilEdited()
{
    SelfSignedDialog dialog;
    dialog.show();
    QLineEdit* cn = edit(dialog, "leCN");
    // Pressing OK with an empty CN neither closes nor accepts the dialog. The result stays
    // Rejected, the value of a dialog not yet accepted.
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(cn->styleSheet(), QStringLiteral("background-color: #ff4949;"));
    // Exactly one message box appears, naming the empty field.
    QCOMPARE(m_boxes, QStringList{"Заполните поле «ФИО (CN)»."});

    // The first typed character clears the mark. The style sheet is set to the palette's Base
    // colour rather than emptied, which is why the expected text is built from the palette.
    type(cn, "И");
    QCOMPARE(cn->styleSheet(),
             QStringLiteral("background-color: %1;").arg(dialog.palette().color(QPalette::Base).name()));
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    // With CN filled, the same click accepts the dialog and hides it.
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestSelfSignedDialog::partialInnIsRefused()
{
    SelfSignedDialog dialog;
    dialog.show();
    edit(dialog, "leCN")->setText("Иванов Иван");
    QLineEdit* inn = edit(dialog, "leInn");
    // Only five digits are entered, which the input filter lets through. The check happens only
    // when OK is pressed.
    QTest::keyClicks(inn, "77123");
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(inn->styleSheet(), QStringLiteral("background-color: #ff4949;"));
    // The filled CN edit keeps an empty style sheet, so only the failing field gets marked.
    QCOMPARE(edit(dialog, "leCN")->styleSheet(), QString());
    QCOMPARE(m_boxes, QStringList{"ИНН должен состоять из 10 цифр (организация) или из 12 цифр (физическое лицо)."});

    // Seven more digits make twelve. The mark goes as soon as the field is edited, before OK is
    // pressed again.
    QTest::keyClicks(inn, "4567890");
    QVERIFY(!inn->styleSheet().contains("#ff4949"));
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestSelfSignedDialog::innOfTenOrTwelveDigits_data()
{
    QTest::addColumn<QString>("inn");
    QTest::addColumn<bool>("accepted");
    // In these rows only the length decides: 10 and 12 digits pass, 9 and 11 are refused.
    QTest::newRow("organisation, 10") << "7701234567" << true;
    QTest::newRow("person, 12") << "771234567890" << true;
    QTest::newRow("11") << "77012345678" << false;
    QTest::newRow("9") << "770123456" << false;
}

void TestSelfSignedDialog::innOfTenOrTwelveDigits()
{
    QFETCH(QString, inn);
    QFETCH(bool, accepted);
    SelfSignedDialog dialog;
    dialog.show();
    edit(dialog, "leCN")->setText("ООО Ромашка");
    QTest::keyClicks(edit(dialog, "leInn"), inn);
    // All digits must survive input, so any refusal comes from the length check at OK and not from
    // the filter.
    QCOMPARE(edit(dialog, "leInn")->text(), inn);
    QTest::mouseClick(dialog.findChild<QPushButton*>("pbOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    // A refusal shows exactly one box and acceptance shows none.
    QCOMPARE(m_boxes.size(), accepted ? 0 : 1);
    if (accepted)
        QVERIFY(dialog.subject().endsWith("1.2.643.3.131.1.1=" + inn + ", C=RU"));
}

void TestSelfSignedDialog::subjectReachesCertificateIntact()
{
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
    SelfSignedDialog dialog;
    // Every value holds something the subject string must quote: a comma, a plus, quotes, a
    // semicolon, padding spaces or an equals sign. This checks that the quoted string is parsed
    // back into the raw values.
    const QStringList values{"Иванов, Иван", "a+b@example.ru", "ООО \"Ромашка\", филиал",
                             "Отдел; №1",    "771234567890",   " Московская обл. ",
                             "Город=Москва"};
    for (int i = 0; i < values.size(); ++i)
        edit(dialog, kEdits[i])->setText(values[i]);

    CryptPluginImpl engine;
    QVERIFY(engine.init());
    // A null context means the engine refused the subject. The failure message prints that
    // subject.
    PCCERT_CONTEXT cert = engine.makeSelfSignedCert(dialog.subject().toStdWString());
    QVERIFY2(cert, qPrintable(dialog.subject()));
    // The DER bytes are copied before the context is freed, because pbCertEncoded belongs to the
    // context.
    const QByteArray der(reinterpret_cast<const char*>(cert->pbCertEncoded), int(cert->cbCertEncoded));
    CertFreeCertificateContext(cert);

    QTemporaryDir dir;
    const QString file = dir.filePath("self.cer");
    QVERIFY(testutil::writeFile(file, der));
    const testutil::ProcessResult r = testutil::openssl(
        {"x509", "-inform", "DER", "-in", file, "-noout", "-subject", "-nameopt", "multiline,-esc_msb,utf8"});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // One attribute a line, "    name<padding> = value", values unescaped.
    QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // The first line is the bare "subject=" heading, and it is removed before the attributes are
    // compared.
    QCOMPARE(lines.takeFirst(), QStringLiteral("subject="));
    for (QString& line : lines) {
        // Only the padding before " = " is trimmed. The value after it is taken verbatim, so
        // leading and trailing spaces in a value, as in " Московская обл. ", survive the
        // comparison.
        const int separator = line.indexOf(" = ");
        line = line.left(separator).trimmed() + " = " + line.mid(separator + 3);
    }
    // The attributes come back in the subject string's order, each equal to the raw typed value.
    // openssl prints the INN OID under the short name INN.
    QCOMPARE(lines, QStringList({"commonName = Иванов, Иван", "organizationalUnitName = Отдел; №1",
                                 "organizationName = ООО \"Ромашка\", филиал", "localityName = Город=Москва",
                                 "stateOrProvinceName =  Московская обл. ", "emailAddress = a+b@example.ru",
                                 "INN = 771234567890", "countryName = RU"}));
}

QTEST_MAIN(TestSelfSignedDialog)
#include "tst_selfsigneddialog.moc"
