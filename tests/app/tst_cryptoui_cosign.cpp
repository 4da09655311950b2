// Co-signing and countersigning from the operations page: signature files gain a signer or a countersignature by
// the personal certificate, keep their form and their first signer's bytes, and `openssl cms -verify` accepts them.
#include "../services/signinfotest.h"
#include "appsettings.h"
#include "commandline.h"
#include "dertest.h"
#include "signerchooser.h"
#include "signinfo.h"
#include "signingtest.h"
#include "tokentest.h"

#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

using cryptouitest::Page;
using signingtest::Answers;
using namespace testutil;

namespace {

enum Form
{
    Der,
    Base64,
    Armour
};

QByteArray inForm(const QByteArray& der, Form form)
{
    QByteArray lines;
    const QByteArray base64 = der.toBase64();
    for (int i = 0; i < base64.size(); i += 64)
        lines += base64.mid(i, 64) + "\n";
    if (form == Base64)
        return lines;
    if (form == Armour)
        return "-----BEGIN PKCS7 SIGNED-----\n" + lines + "-----END PKCS7 SIGNED-----\n";
    return der;
}

Form formOf(const QByteArray& bytes)
{
    if (bytes.contains("BEGIN PKCS7 SIGNED"))
        return Armour;
    return bytes.startsWith('0') ? Der : Base64;
}

QByteArray derOf(const QByteArray& bytes)
{
    return formOf(bytes) == Der ? bytes : signingtest::unarmor(bytes);
}

// The common name in a signer's display key: "Подпись2: Иванов" gives "Иванов".
QStringList signerNames(const VerifyReport& report)
{
    QStringList names;
    for (auto it = report.cbegin(); it != report.cend(); ++it) {
        if (it.key().startsWith(QStringLiteral("Подпись")) && !it.key().contains(QStringLiteral("countersig")))
            names << it.key().mid(it.key().indexOf(QLatin1Char(' ')) + 1);
    }
    names.sort();
    return names;
}

// The common names of the signers of a message, as `openssl cms -verify` hands out their certificates.
QStringList opensslSignerNames(const QByteArray& der)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("message.der"), der);
    const ProcessResult verified =
        openssl({"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", dir.filePath("message.der"),
                 "-signer", dir.filePath("signers.pem"), "-out", dir.filePath("content.bin")});
    if (verified.exitCode != 0)
        return {};
    QStringList names;
    const QByteArray end = "-----END CERTIFICATE-----\n";
    const QList<QByteArray> parts = readFile(dir.filePath("signers.pem")).split('\n');
    QByteArray pem;
    for (const QByteArray& line : parts) {
        pem += line + '\n';
        if (pem.endsWith(end)) {
            writeFile(dir.filePath("one.pem"), pem);
            const QString subject = QString::fromUtf8(openssl({"x509", "-in", dir.filePath("one.pem"), "-noout",
                                                               "-subject", "-nameopt", "utf8,sep_multiline"})
                                                          .out);
            for (const QString& field : subject.split('\n')) {
                if (field.trimmed().startsWith("CN="))
                    names << field.trimmed().mid(3);
            }
            pem.clear();
        }
    }
    names.sort();
    return names;
}

}  // namespace

class TestCryptoUICosign : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // The signature the chooser picks (from 0), -1 to close it without a choice; what each chooser showed.
    int m_choice = 0;
    QStringList m_chooserTitles;

    QString file(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.filePath(name);
        writeFile(path, data);
        return path;
    }

    QByteArray signDetached(const QByteArray& data, const QString& signer)
    {
        writeFile(m_dir.filePath("detached.in"), data);
        const ProcessResult r = openssl({"cms", "-sign", "-binary", "-in", m_dir.filePath("detached.in"), "-outform",
                                         "DER", "-signer", pki(signer + ".pem"), "-inkey", pki(signer + ".key")});
        return r.exitCode == 0 ? r.out : QByteArray();
    }

    // A page on the personal certificate with the check off; the chooser picks m_choice.
    std::unique_ptr<Page> newPage(Answers& answers)
    {
        auto page = std::make_unique<Page>();
        page->page->certCheck = false;
        // The personal certificate of the user, whatever an earlier page left chosen.
        QComboBox* certs = page->widget<QComboBox>("editContainer");
        for (int i = 0; i < certs->count(); ++i) {
            if (certs->itemText(i).contains(QStringLiteral("Иванов")))
                certs->setCurrentIndex(i);
        }
        answers.install(*page);
        DialogSeam::setDialogAnswerFor<SignInfo>([this](SignInfo* chooser) {
            m_chooserTitles << chooser->windowTitle();
            if (m_choice < 0)
                return int(QDialog::Rejected);
            auto* tree = chooser->findChild<QTreeWidget*>("treeWidget");
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                if (tree->topLevelItem(i)->text(0).startsWith(QStringLiteral("Подпись%1:").arg(m_choice + 1)))
                    tree->setCurrentItem(tree->topLevelItem(i));
            }
            chooser->findChild<QPushButton*>("pbOk")->click();
            return chooser->result();
        });
        return page;
    }

    static VerifyReport verify(const QByteArray& message, const QByteArray& data = QByteArray())
    {
        CryptPluginImpl engine;
        QByteArray content = data;
        return engine.verify(message, content, !data.isEmpty());
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Message>();
        QVERIFY(m_dir.isValid());
        storetest::clearStores();
        QVERIFY(signinfotest::prepareStores());
        QVERIFY(importPersonal(QStringLiteral("user")));
    }

    void init()
    {
        m_choice = 0;
        m_chooserTitles.clear();
    }

    void cleanup()
    {
        openAppSettings()->clear();
        DialogSeam::reset();
    }

    void cosignForms_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<bool>("detached");
        QTest::newRow("attached DER") << int(Der) << false;
        QTest::newRow("attached bare Base64") << int(Base64) << false;
        QTest::newRow("attached armour") << int(Armour) << false;
        QTest::newRow("detached DER") << int(Der) << true;
        QTest::newRow("detached armour") << int(Armour) << true;
    }

    // "Добавить подпись": the file is rewritten in its own form with a second signer; the first signer's bytes stay;
    // openssl verifies both; a detached signature asks for its data first.
    void cosignForms()
    {
        QFETCH(int, form);
        QFETCH(bool, detached);
        const QByteArray data = "quarterly report\n";
        const QByteArray first =
            detached ? signDetached(data, "user2") : signinfotest::opensslSign(m_dir, data, {"user2"});
        QVERIFY(!first.isEmpty());
        const QString path = file("report.txt.sig", inForm(first, Form(form)));
        const QString dataPath = file("report.txt", data);

        Answers answers;
        auto page = newPage(answers);
        QStringList asked;
        DialogSeam::setOpenFileNameAnswer([&](const QString& caption, const QString& dir, const QString& filter) {
            asked << caption + " | " + dir + " | " + filter;
            return dataPath;
        });
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        page->selectOperation("Cosign");
        page->page->runCommandLine({"-addsign", path});

        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Файл(ы) подписаны успешно!")});
        QCOMPARE(asked, detached ? QStringList{QStringLiteral("Укажите файл исходных данных для открепленной подписи "
                                                              "report.txt.sig | ")
                                               + m_dir.path() + " | *.*"}
                                 : QStringList());
        const QByteArray rewritten = readFile(path);
        QCOMPARE(int(formOf(rewritten)), form);
        const QByteArray der = derOf(rewritten);
        const QList<QByteArray> signers = dertest::signerInfos(der);
        QCOMPARE(signers.size(), 2);
        QCOMPARE(signers.first(), dertest::signerInfos(first).first());
        QCOMPARE(signingtest::opensslVerify(der, detached ? dataPath : QString()), data);
        const VerifyReport report = verify(der, detached ? data : QByteArray());
        QVERIFY(!report.contains("SignError"));
        QCOMPARE(signerNames(report).size(), 2);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().first().value<Message>().link, m_dir.path());
        QVERIFY(page->page->attachedFiles().isEmpty());
    }

    // "-addsign" with a certificate label as the last entry signs every other entry with that certificate; its
    // double quotes travel as apostrophes.
    void addsignWithLabel()
    {
        QVERIFY(importPersonal(QStringLiteral("user512")));
        const QByteArray data = "two files";
        const QString a = file("a.sig", signinfotest::opensslSign(m_dir, data, {"user2"}));
        const QString b = file("b.sig", signinfotest::opensslSign(m_dir, data, {"user2"}));

        Answers answers;
        auto page = newPage(answers);
        QComboBox* certs = page->widget<QComboBox>("editContainer");
        QString label;
        for (int i = 0; i < certs->count(); ++i) {
            if (certs->itemText(i).contains(QStringLiteral("Сидоров 512")))
                label = certs->itemText(i);
        }
        QVERIFY(!label.isEmpty());
        const QString entry = QString(label).replace(QLatin1Char('"'), QLatin1Char('\''));
        page->page->runCommandLine(
            requestFromArguments({"client", "-addsign", a + ";" + b + ";" + entry}, QDir::currentPath()));

        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Файл(ы) подписаны успешно!")});
        CryptPluginImpl engine;
        for (const QString& path : {a, b}) {
            const VerifyReport report = verify(readFile(path));
            QStringList names = signerNames(report);
            QCOMPARE(names.size(), 2);
            QVERIFY(!signingtest::opensslVerify(readFile(path)).isNull());
            // The added signer is the labelled certificate, not the one chosen in the list.
            QVERIFY2(names.contains(QStringLiteral("Сидоров 512")), qPrintable(names.join(", ")));
        }
        QFile::remove(m_dir.filePath("a.sig"));
        QFile::remove(m_dir.filePath("b.sig"));
    }

    // Failures of co-signing: a file that is no signature is left as it is; a cancelled data question ends the run
    // there, the rows staying, no success box, and one box naming both failures and that nothing was written.
    void cosignFailures()
    {
        const QString letter = file("letter.sig", "not a signature");
        const QString detachedSig = file("data.bin.sig", signDetached("data", "user2"));
        const QString later = file("later.sig", signinfotest::opensslSign(m_dir, "later", {"user2"}));
        const QByteArray laterBefore = readFile(later);

        Answers answers;
        auto page = newPage(answers);
        DialogSeam::setOpenFileNameAnswer([](const QString&, const QString&, const QString&) { return QString(); });
        // From the command line the last entry names the certificate.
        const QString label = page->widget<QComboBox>("editContainer")->currentText();
        page->page->runCommandLine({"-addsign", letter, detachedSig, later, label});
        QCOMPARE(
            page->boxTexts(),
            QStringList{"Не выполнено: 2\n" + letter
                        + " — Не удалось добавить подпись к файлу letter.sig: Файл не содержит подписей\n" + detachedSig
                        + " — не указан файл исходных данных\nНи один файл этой операции не записан, документы "
                          "остались прикреплены."});
        QCOMPARE(readFile(letter), QByteArray("not a signature"));
        QCOMPARE(readFile(later), laterBefore);
        QCOMPARE(page->page->attachedFiles(), (QStringList{letter, detachedSig, later, label}));
    }

    // Several detached signatures, the data of the third not given: the run ends there and the new signatures of
    // the first two are dropped with it. The box and the log pane say that none was written; every file is as it
    // was and stays attached, and the next run with the data co-signs all three.
    void cosignStoppedWithoutDataWritesNothing()
    {
        QStringList signatures;
        QMap<QString, QString> dataOf;
        QMap<QString, QByteArray> before;
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
            const QByteArray data = QByteArray("data of ") + name;
            const QString sig = file(QString::fromLatin1(name) + ".sig", signDetached(data, "user2"));
            signatures << sig;
            dataOf[sig] = file(QString::fromLatin1(name), data);
            before[sig] = readFile(sig);
        }
        Answers answers;
        auto page = newPage(answers);
        bool thirdGiven = false;
        DialogSeam::setOpenFileNameAnswer([&](const QString& caption, const QString&, const QString&) {
            for (const QString& sig : qAsConst(signatures)) {
                if (caption.endsWith(QFileInfo(sig).fileName()))
                    return sig.endsWith("c.txt.sig") && !thirdGiven ? QString() : dataOf.value(sig);
            }
            return QString();
        });
        QStringList errors;
        QObject::connect(page->page.get(), &CryptoUI::log, [&errors](const Message& line) {
            if (line.type == 2)
                errors << line.text;
        });
        const QString label = page->widget<QComboBox>("editContainer")->currentText();
        page->page->runCommandLine(QStringList{"-addsign"} + signatures + QStringList{label});

        const QString none = QStringLiteral("Ни один файл этой операции не записан, документы остались прикреплены.");
        QCOMPARE(page->boxTexts(), QStringList{"Не удалось добавить подпись к файлу c.txt.sig\n" + none});
        QCOMPARE(errors,
                 (QStringList{"Не удалось добавить подпись к файлу c.txt.sig: не указан файл исходных данных", none}));
        for (const QString& sig : qAsConst(signatures))
            QCOMPARE(readFile(sig), before.value(sig));
        QCOMPARE(page->page->attachedFiles(), signatures + QStringList{label});

        page->boxes.clear();
        thirdGiven = true;
        page->page->runCommandLine(QStringList{"-addsign"} + signatures + QStringList{label});
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Файл(ы) подписаны успешно!")});
        for (const QString& sig : qAsConst(signatures)) {
            const QByteArray der = readFile(sig);
            QCOMPARE(dertest::signerInfos(der).size(), 2);
            QCOMPARE(signingtest::opensslVerify(der, dataOf.value(sig)), readFile(dataOf.value(sig)));
        }
    }

    // A detached signature is checked against the data the user gives before a signature is added beside it: data
    // that is not the signed one is refused with the check's error, and the signature file stays as it was.
    void cosignDetachedChecksTheData()
    {
        const QString signature = file("act.txt.sig", signDetached("акт сверки", "user2"));
        const QByteArray before = readFile(signature);
        const QString otherData = file("act.txt", "исправленный акт сверки");

        Answers answers;
        auto page = newPage(answers);
        DialogSeam::setOpenFileNameAnswer([&](const QString&, const QString&, const QString&) { return otherData; });
        page->selectOperation("Cosign");
        page->page->runCommandLine({"-addsign", signature});
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Не удалось добавить подпись к файлу act.txt.sig\n"
                                                              "Подпись некорректна.")});
        QCOMPARE(readFile(signature), before);
    }

    // "Заверить подпись": the chosen signer gets a countersignature (unsigned attribute 1.2.840.113549.1.9.6) that the
    // engine's report shows; a detached signature asks for its data; the form is kept.
    void countersign_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::addColumn<int>("form");
        QTest::newRow("attached armour, second signer") << false << int(Armour);
        QTest::newRow("detached DER, second signer") << true << int(Der);
    }

    void countersign()
    {
        QFETCH(bool, detached);
        QFETCH(int, form);
        const QByteArray data = "contract text\n";
        const QByteArray first =
            detached ? signDetached(data, "user2") : signinfotest::opensslSign(m_dir, data, {"user2"});
        // Two signers: the chooser picks the second.
        CryptPluginImpl engine;
        QByteArray twoSigners;
        {
            QTemporaryDir dir;
            writeFile(dir.filePath("content"), data);
            writeFile(dir.filePath("sig"), first);
            QStringList args{"cms",
                             "-resign",
                             "-binary",
                             "-inform",
                             "DER",
                             "-in",
                             dir.filePath("sig"),
                             "-outform",
                             "DER",
                             "-signer",
                             pki("highserial.pem"),
                             "-inkey",
                             pki("highserial.key")};
            if (detached)
                args << "-content" << dir.filePath("content");
            const ProcessResult r = openssl(args);
            QVERIFY2(r.exitCode == 0, r.err.constData());
            twoSigners = r.out;
        }
        const QString path = file("contract.txt.sig", inForm(twoSigners, Form(form)));
        const QString dataPath = file("contract.txt", data);

        Answers answers;
        auto page = newPage(answers);
        m_choice = 1;
        DialogSeam::setOpenFileNameAnswer([&](const QString&, const QString&, const QString&) { return dataPath; });
        page->selectOperation("Countersign");
        page->page->runCommandLine({"-countersig", path});

        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Файл(ы) подписаны успешно!")});
        QCOMPARE(m_chooserTitles, QStringList{QStringLiteral("Выберите подпись для добавления заверяющей подписи")});
        const QByteArray rewritten = readFile(path);
        QCOMPARE(int(formOf(rewritten)), form);
        const QByteArray der = derOf(rewritten);
        const QList<QByteArray> before = dertest::signerInfos(twoSigners);
        const QList<QByteArray> after = dertest::signerInfos(der);
        QCOMPARE(after.size(), 2);
        QCOMPARE(after.at(0), before.at(0));
        QVERIFY(after.at(1) != before.at(1));
        QVERIFY(after.at(1).startsWith(before.at(1).left(4)) || after.at(1).size() > before.at(1).size());
        QVERIFY(signingtest::opensslPrint(der).contains("1.2.840.113549.1.9.6")
                || signingtest::opensslPrint(der).contains("countersignature"));
        QVERIFY(!signingtest::opensslVerify(der, detached ? dataPath : QString()).isNull());
        const VerifyReport report = verify(der, detached ? data : QByteArray());
        QStringList countersigned;
        for (auto it = report.cbegin(); it != report.cend(); ++it) {
            if (it.key().startsWith(QStringLiteral("Подпись2: countersig ")))
                countersigned = it.value();
        }
        QVERIFY2(!countersigned.isEmpty(), qPrintable(QStringList(report.keys()).join(" | ")));
        QVERIFY(!countersigned.first().startsWith(QStringLiteral("Ошибка")));
    }

    // Closing the chooser without a choice leaves the file untouched and attached, and shows no success box.
    void countersignNotChosen()
    {
        const QByteArray original = signinfotest::opensslSign(m_dir, "x", {"user2"});
        const QString path = file("x.sig", original);
        Answers answers;
        auto page = newPage(answers);
        m_choice = -1;
        page->page->runCommandLine({"-countersig", path});
        QCOMPARE(page->boxTexts(), QStringList());
        QCOMPARE(m_chooserTitles.size(), 1);
        QCOMPARE(readFile(path), original);
        QCOMPARE(page->page->attachedFiles(), QStringList{path});
    }

    // With a token certificate chosen, "Добавить подпись" and "Заверить подпись" are refused before anything is read.
    void tokenCertificateRefused()
    {
        const QByteArray original = signinfotest::opensslSign(m_dir, "y", {"user2"});
        const QString path = file("y.sig", original);
        Answers answers;
        auto page = newPage(answers);
        QComboBox* certs = page->widget<QComboBox>("editContainer");
        certs->addItem(QStringLiteral("Rutoken ECP #1 Иванов"), 1);
        certs->setCurrentIndex(certs->count() - 1);
        DialogSeam::setOpenFileNamesAnswer(
            [&](const QString&, const QString&, const QString&) { return QStringList{path}; });
        page->page->attacheFile();
        for (const char* operation : {"Cosign", "Countersign"}) {
            QVERIFY(page->selectOperation(operation));
            page->widget<QPushButton>("pbCreate")->click();
        }
        const QString refusal = QStringLiteral("Невозможно выполнить операцию для данного сертификата");
        QCOMPARE(page->boxTexts(), (QStringList{refusal, refusal}));
        QCOMPARE(page->boxes.first().title, QStringLiteral("Нимбо.подпись"));
        QVERIFY(m_chooserTitles.isEmpty());
        QCOMPARE(readFile(path), original);
        QCOMPARE(page->page->attachedFiles(), QStringList{path});
    }

    // A co-signing request that leaves the certificate to the clerk (the file manager's action with no program to
    // choose with, or before the first start) asks with the page's list: its store certificates to choose from and
    // its token certificate shown, not choosable; the chosen one co-signs. Without a choice the signature stays as
    // it was and the log pane says why.
    void addsignAsksForTheCertificate()
    {
        tokentest::Tokens tokens;
        tokens.reset();
        tokens.add(1, QStringLiteral("user2"), QStringLiteral("12345678"));
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        QVERIFY(importPersonal(QStringLiteral("user512")));
        const QString signature = file("счёт.sig", signinfotest::opensslSign(m_dir, "счёт", {"qacc"}));
        const QByteArray before = readFile(signature);

        Answers answers;
        auto page = newPage(answers);
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        QString pick;
        QStringList rows;
        QStringList choosable;
        DialogSeam::setDialogAnswerFor<SignerChooser>([&](SignerChooser* chooser) {
            rows.clear();
            choosable.clear();
            auto* list = chooser->findChild<QListWidget*>();
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* row = list->item(i);
                rows << row->text();
                if (row->flags() & Qt::ItemIsEnabled)
                    choosable << row->text();
                if (!pick.isEmpty() && row->text().contains(pick))
                    list->setCurrentItem(row);
            }
            return pick.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted);
        });
        // The arguments the file manager's action gives when it leaves the choice to the program.
        const QStringList request =
            requestFromArguments({"client", "-addsign", signature, QString()}, QDir::currentPath());

        page->page->runCommandLine(request);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(choosable.size(), 2);
        QVERIFY2(choosable.filter("Иванов").size() == 1 && choosable.filter("Сидоров 512").size() == 1,
                 qPrintable(rows.join(", ")));
        QVERIFY2(rows.filter("Петров").size() == 1 && rows.filter("Петров").first().endsWith("(токен)"),
                 qPrintable(rows.join(", ")));
        QCOMPARE(readFile(signature), before);
        QCOMPARE(page->boxTexts(), QStringList());
        QCOMPARE(logged.last().first().value<Message>().text,
                 QStringLiteral("Подпись не добавлена: сертификат не выбран."));

        pick = QStringLiteral("Сидоров 512");
        page->page->runCommandLine(request);
        QCOMPARE(page->boxTexts(), QStringList{QStringLiteral("Файл(ы) подписаны успешно!")});
        const QStringList signers = opensslSignerNames(readFile(signature));
        QCOMPARE(signers.size(), 2);
        QVERIFY2(signers.filter("Сидоров 512").size() == 1, qPrintable(signers.join(", ")));
        QCOMPARE(signers, opensslSignerNames(before) + signers.filter("Сидоров 512"));
        QVERIFY(page->page->attachedFiles().isEmpty());
    }
};

QTEST_MAIN(TestCryptoUICosign)
#include "tst_cryptoui_cosign.moc"
