// The check workers of the operations page: certificate files in the certificate report, signature files (attached,
// detached, ZIP packages) verified by the engine and shown in the signature report.
#include "../services/signinfotest.h"
#include "appsettings.h"
#include "certcheckreport.h"
#include "certviewer.h"
#include "cryptouipage.h"
#include "desktopopener.h"
#include "signinfo.h"
#include "ziphelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using cryptouitest::Page;
using namespace testutil;

namespace {

// What one report dialog showed.
struct Shown
{
    QString title;
    QString text;
    QString fileName;
    QImage picture;
    // The signed-content copy the report offered, and what "Открыть файл..." handed to the desktop.
    QString dataCopy;
    QByteArray dataCopyBytes;
    bool dataCopyPrivate = false;
};

// Every link target of a rich text, as a label reports it when clicked.
QStringList linkTargets(const QString& html)
{
    QStringList out;
    QTextDocument document;
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QString href = it.fragment().charFormat().anchorHref();
            if (!href.isEmpty() && !out.contains(href))
                out << href;
        }
    }
    return out;
}

QImage resourceImage(const char* name, QImage::Format format)
{
    return QImage(QString::fromLatin1(name)).convertToFormat(format);
}

}  // namespace

class TestCryptoUICheck : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QList<Shown> m_shown;
    QStringList m_opened;
    QList<QStringList> m_viewerRuns;
    // Run inside each report dialog before it is answered.
    std::function<void(QDialog*)> m_inDialog;

    QString file(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.filePath(name);
        if (!writeFile(path, data))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The page answers every message box with Ok (recorded) and records each report dialog.
    void watchDialogs(Page& page)
    {
        DialogSeam::setDialogAnswer([this, &page](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                page.boxes.append(cryptouitest::Box{box->windowTitle(), box->text()});
                return int(QMessageBox::Ok);
            }
            Shown shown;
            shown.title = dialog->windowTitle();
            if (auto* report = qobject_cast<CertCheckReport*>(dialog)) {
                shown.text = report->findChild<QLabel*>("labelReport")->text();
                shown.picture = report->findChild<QLabel*>("labelPicture")->pixmap(Qt::ReturnByValue).toImage();
            } else if (auto* info = qobject_cast<SignInfo*>(dialog)) {
                shown.text = info->findChild<QLabel*>("labelStatusText")->text();
                shown.fileName = info->findChild<QLineEdit*>("leFileName")->text();
                auto* view = info->findChild<QPushButton*>("pbViewData");
                if (!view->isHidden()) {
                    m_opened.clear();
                    view->click();
                    if (!m_opened.isEmpty()) {
                        shown.dataCopy = QUrl(m_opened.first()).toLocalFile();
                        shown.dataCopyBytes = readFile(shown.dataCopy);
                        const QFileInfo folder(QFileInfo(shown.dataCopy).path());
                        shown.dataCopyPrivate = QFileInfo(folder.path()).permissions()
                                                == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
                    }
                }
            }
            if (m_inDialog)
                m_inDialog(dialog);
            m_shown << shown;
            return int(QDialog::Accepted);
        });
    }

    // A page whose operation runs on these files, as a command-line request does.
    void run(Page& page, const QString& request, const QStringList& paths)
    {
        watchDialogs(page);
        page.page->runCommandLine(QStringList{request} + paths);
    }

    static QByteArray signDetached(const QTemporaryDir& dir, const QByteArray& data, const QString& signer)
    {
        writeFile(dir.filePath("detached.in"), data);
        const ProcessResult r = openssl({"cms", "-sign", "-binary", "-in", dir.filePath("detached.in"), "-outform",
                                         "DER", "-signer", pki(signer + ".pem"), "-inkey", pki(signer + ".key")});
        return r.exitCode == 0 ? r.out : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        DesktopOpener::setOpener([this](const QUrl& url) {
            m_opened << url.toString();
            return true;
        });
        CertViewer::setLauncher([this](const QString& program, const QStringList& arguments) {
            m_viewerRuns << (QStringList{program} + arguments);
            return true;
        });
        qputenv("NIMBO_CERT_VIEWER", "/opt/viewer/certview");
        qputenv("NIMBO_CERT_REPLACE_URL", "http://127.0.0.1:1/cert-replace-63-fz/");
    }

    void init()
    {
        m_shown.clear();
        m_opened.clear();
        m_viewerRuns.clear();
        m_inDialog = nullptr;
        storetest::clearStores();
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void certificateForms_data()
    {
        QTest::addColumn<QString>("form");
        QTest::newRow("DER") << "der";
        QTest::newRow("PEM") << "pem";
        QTest::newRow("bare Base64") << "base64";
    }

    // A qualified certificate with a clean chain, in any of the three forms, gives the same green report; its link
    // starts the configured viewer with the file as the one argument.
    void certificateForms()
    {
        QFETCH(QString, form);
        chaintest::offline();
        QVERIFY(chaintest::putAll({"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"}));
        const QByteArray der = readFile(pki("qual.cer"));
        QByteArray content = der;
        if (form == "pem")
            content = readFile(pki("qual.pem"));
        else if (form == "base64")
            content = der.toBase64() + "\n";
        const QString path = file("my cert & co." + form, content);

        Page page;
        run(page, "-checkcert", {path});
        QCOMPARE(page.boxTexts(), QStringList());
        QCOMPARE(m_shown.size(), 1);
        const Shown& shown = m_shown.first();
        QCOMPARE(shown.title, QStringLiteral("Нимбо.подпись - проверка сертификата"));
        QVERIFY(shown.text.contains(QStringLiteral("<b>Проверка сертификата:</b> my cert &amp; co.") + form));
        QVERIFY(shown.text.contains(QStringLiteral("<font color=\"#2E8B57\"><b>квалифицированный</b></font>")));
        QVERIFY(shown.text.contains(QStringLiteral("цепочка сертификатов не содержит ошибок")));
        QVERIFY(!shown.text.contains(QStringLiteral("63-ФЗ")));
        QVERIFY(shown.picture == resourceImage(":/icons/qv-green.png", shown.picture.format()));

        PCCERT_CONTEXT cert = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
        QVERIFY(cert);
        CryptPluginImpl engine;
        const QString endDate = engine.getCertEndDate(cert).toString("yyyy.MM.dd");
        CertFreeCertificateContext(cert);
        QVERIFY(shown.text.contains(QStringLiteral("<b>Дата окончания сертификата:</b> ") + endDate + "</p>"));
        QCOMPARE(linkTargets(shown.text), QStringList{path});
        QVERIFY(page.page->attachedFiles().isEmpty());
    }

    // Certificates that meet every qualified rule but whose chain has a finding, a revocation, an issuer signature
    // that does not verify or a certificate made by its own holder: the red picture, the finding in the chain line,
    // and the type without the colour of success.
    void untrustedQualifiedCertificate_data()
    {
        QTest::addColumn<QByteArray>("der");
        QTest::addColumn<QString>("chainLine");
        QTest::newRow("revoked") << readFile(pki("qrevoked.cer")) << "Сертификат был отозван.";
        QTest::newRow("issuer signature spoilt") << readFile(pki("qbadsig.cer")) << "";
        const ProcessResult selfMade =
            openssl({"x509", "-in", pki("qual.pem"), "-key", pki("qual.key"), "-outform", "DER"});
        QCOMPARE(selfMade.exitCode, 0);
        QTest::newRow("re-signed by its holder") << selfMade.out << "Цепочка сертификатов не полная.";
    }

    void untrustedQualifiedCertificate()
    {
        QFETCH(QByteArray, der);
        QFETCH(QString, chainLine);
        chaintest::offline();
        QVERIFY(chaintest::putAll({"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"}));
        const QString path = file(QStringLiteral("%1.cer").arg(QTest::currentDataTag()), der);
        Page page;
        run(page, "-checkcert", {path});
        QCOMPARE(m_shown.size(), 1);
        const Shown& shown = m_shown.first();
        QVERIFY2(shown.text.contains(QStringLiteral("<b>Проверка цепочки сертификатов:</b> ") + chainLine),
                 qPrintable(shown.text));
        QVERIFY(!shown.text.contains(QStringLiteral("цепочка сертификатов не содержит ошибок")));
        QVERIFY(shown.picture == resourceImage(":/icons/qv-red.png", shown.picture.format()));
        QVERIFY2(shown.text.contains(QStringLiteral("<b>Тип сертификата:</b> <b>квалифицированный</b>")),
                 qPrintable(shown.text));
        QVERIFY(!shown.text.contains(QStringLiteral("2E8B57")));
    }

    // A certificate that breaks the rules: red picture, orange type with one paragraph per rule, the notice with the
    // issuer label and the replacement link; the chain report as it stands. The links open only the report's own
    // targets: the file in the viewer (waited for), the page in the browser.
    void notQualifiedAndLinks()
    {
        chaintest::offline();
        QVERIFY(chaintest::putAll({"ROOT=root.cer", "CA=inter.cer"}));
        const QByteArray der = readFile(pki("nonqual.cer"));
        const QString path = file("nonqual.cer", der);
        PCCERT_CONTEXT cert = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
        CryptPluginImpl engine;
        QString chain, label, rules;
        engine.checkCertChain(cert, &chain);
        QVERIFY(!engine.checkQualified(cert, &label, &rules));
        CertFreeCertificateContext(cert);
        QVERIFY(!chain.isEmpty());
        QVERIFY(rules.count('\n') > 1);

        Page page;
        m_inDialog = [](QDialog* dialog) {
            auto* report = qobject_cast<CertCheckReport*>(dialog);
            for (const QString& link : linkTargets(report->findChild<QLabel*>("labelReport")->text()))
                emit report->findChild<QLabel*>("labelReport")->linkActivated(link);
            report->openCertificateLink(QStringLiteral("/etc/passwd"));
            report->openCertificateLink(QStringLiteral("http://127.0.0.1:1/other"));
        };
        run(page, "-checkcert", {path});
        QCOMPARE(m_shown.size(), 1);
        const QString text = m_shown.first().text;
        QVERIFY(m_shown.first().picture == resourceImage(":/icons/qv-red.png", m_shown.first().picture.format()));
        QStringList ruleLines = rules.split('\n');
        if (ruleLines.last().isEmpty())
            ruleLines.removeLast();
        QVERIFY(text.contains(QStringLiteral("<font color=\"#FF9933\"><b>не квалифицированный</b></font>"
                                             "<p>содержит следующие ошибки:</p><p>")
                              + ruleLines.first().toHtmlEscaped() + "</p><p>" + ruleLines.at(1).toHtmlEscaped()));
        QVERIFY(
            text.contains(QStringLiteral("<b>Проверка цепочки сертификатов:</b> ") + chain.toHtmlEscaped() + "</p>"));
        QVERIFY(text.contains(QStringLiteral("обратитесь в ваш удостоверяющий центр:</p><p>") + label.toHtmlEscaped()
                              + "</p>"));
        QVERIFY(text.contains(QStringLiteral(">Заменить сертификат на квалифицированный</a>")));
        QCOMPARE(linkTargets(text), (QStringList{path, "http://127.0.0.1:1/cert-replace-63-fz/"}));
        QCOMPARE(m_viewerRuns, (QList<QStringList>{{"/opt/viewer/certview", path}}));
        QCOMPARE(m_opened, QStringList{"http://127.0.0.1:1/cert-replace-63-fz/"});
    }

    // Each file in turn: a report per certificate, one box at the end naming what is no certificate, missing or empty
    // (those stay attached); a value that looks like a placeholder stays as it is.
    void certificateFilesInTurn()
    {
        const QString first = file("%2 <b>first.cer", readFile(pki("user.cer")));
        const QString text = file("letter.txt", "not a certificate\n");
        const QString empty = file("empty.cer", QByteArray());
        const QString missing = m_dir.filePath("missing.cer");
        const QString last = file("last.pem", readFile(pki("user2.pem")));

        Page page;
        run(page, "-checkcert", {first, text, empty, missing, last});
        QCOMPARE(page.boxTexts(),
                 QStringList{"Не выполнено: 3\n" + text + " — Файл letter.txt не является сертификатом.\n" + empty
                             + " — файл не содержит данных\n" + missing + " — файл не найден"});
        QCOMPARE(page.page->attachedFiles(), (QStringList{text, empty, missing}));
        QCOMPARE(m_shown.size(), 2);
        QVERIFY(m_shown.at(0).text.contains(QStringLiteral("</b> %2 &lt;b&gt;first.cer</p>")));
        QVERIFY(m_shown.at(1).text.contains(QStringLiteral("</b> last.pem</p>")));
    }

    void nothingAttached()
    {
        Page page;
        watchDialogs(page);
        page.selectOperation("CheckCert");
        page.page->findChild<QPushButton*>("pbCreate")->click();
        page.selectOperation("CheckSign");
        page.page->findChild<QPushButton*>("pbCreate")->click();
        const QString text = QStringLiteral("Сначала необходимо выбрать файлы для проверки подписи.");
        QCOMPARE(page.boxTexts(), (QStringList{text, text}));
        QVERIFY(m_shown.isEmpty());
    }

    // An attached signature: the report names the document, offers a private copy of the content that is gone once
    // the report is closed; "Снять подпись с файлов" writes the content beside the signature, asking first when
    // that file exists.
    void attachedSignature()
    {
        QVERIFY(signinfotest::prepareStores());
        const QByteArray content = "%PDF-1.4 content of the document\n";
        const QByteArray signature = signinfotest::opensslSign(m_dir, content, {"user"});
        QVERIFY(!signature.isEmpty());
        const QString path = file("doc.pdf.sig", signature);

        Page page;
        QList<Message> lines;
        QObject::connect(page.page.get(), &CryptoUI::log, [&lines](const Message& line) { lines << line; });
        page.page->findChild<QCheckBox*>("cbSaveFile")->setChecked(true);
        run(page, "-checksign", {path});
        QCOMPARE(page.boxTexts(), QStringList());
        // The log says what was done: which signature gave up its content, where it went, and opens that folder.
        const QString folder = QFileInfo(m_dir.path()).canonicalFilePath();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().text,
                 "Подпись снята с файла doc.pdf.sig, содержимое сохранено в файл " + folder + "/doc.pdf");
        QCOMPARE(lines.first().type, 0);
        QCOMPARE(lines.first().link, folder);
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(m_shown.first().fileName, QStringLiteral("doc.pdf"));
        QVERIFY(m_shown.first().text.contains(QStringLiteral("Подпись корректна")));
        QCOMPARE(QFileInfo(m_shown.first().dataCopy).fileName(), QStringLiteral("doc.pdf"));
        QCOMPARE(m_shown.first().dataCopyBytes, content);
        QVERIFY(m_shown.first().dataCopyPrivate);
        QVERIFY(!QFile::exists(m_shown.first().dataCopy));
        QVERIFY(!m_shown.first().dataCopy.startsWith(m_dir.path()));
        QCOMPARE(readFile(m_dir.filePath("doc.pdf")), content);

        // Again, now that doc.pdf exists: the overwrite question; cancelled, the file stays.
        writeFile(m_dir.filePath("doc.pdf"), "the original document");
        QString asked;
        DialogSeam::setSaveFileNameAnswer([&asked](const QString& caption, const QString& dir, const QString&) {
            asked = caption + " | " + dir;
            return QString();
        });
        m_shown.clear();
        lines.clear();
        page.page->runCommandLine({"-checksign", path});
        QCOMPARE(m_shown.size(), 1);
        QCOMPARE(asked, QStringLiteral("Файл с таким именем уже существует. Перезаписать файл? | ")
                            + QFileInfo(m_dir.filePath("doc.pdf")).canonicalFilePath());
        QCOMPARE(readFile(m_dir.filePath("doc.pdf")), QByteArray("the original document"));
        for (const Message& line : lines)
            QVERIFY2(!line.text.startsWith("Подпись снята"), qPrintable(line.text));
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().text,
                 "Не записано файлов: 1<br>" + folder + "/doc.pdf — файл уже есть, замена отменена");
        QCOMPARE(lines.first().type, 1);
    }

    // Of several signatures, content kept in place of a file the user would not replace is named in the closing
    // summary as not written, beside what was written; the signature is no failure and leaves the list.
    void declinedContentNamedInSummary()
    {
        QVERIFY(signinfotest::prepareStores());
        const QString kept = file("act.pdf.sig", signinfotest::opensslSign(m_dir, "act\n", {"user"}));
        const QString fine = file("bill.pdf.sig", signinfotest::opensslSign(m_dir, "bill\n", {"user"}));
        writeFile(m_dir.filePath("act.pdf"), "the original act");
        const QString folder = QFileInfo(m_dir.path()).canonicalFilePath();

        Page page;
        QList<Message> lines;
        QObject::connect(page.page.get(), &CryptoUI::log, [&lines](const Message& line) { lines << line; });
        DialogSeam::setSaveFileNameAnswer([](const QString&, const QString&, const QString&) { return QString(); });
        page.page->findChild<QCheckBox*>("cbSaveFile")->setChecked(true);
        run(page, "-checksign", {kept, fine});
        QCOMPARE(readFile(m_dir.filePath("act.pdf")), QByteArray("the original act"));
        QCOMPARE(readFile(m_dir.filePath("bill.pdf")), QByteArray("bill\n"));
        QCOMPARE(page.boxTexts(), QStringList());
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.last().text, "Записано файлов: 1<br>" + folder + "/bill.pdf<br>Не записано файлов: 1<br>"
                                        + folder + "/act.pdf — файл уже есть, замена отменена");
        QCOMPARE(lines.last().type, 1);
        QCOMPARE(page.page->attachedFiles(), QStringList());
    }

    // Content that cannot be kept (a folder stands where it goes) fails its signature with the reason in the run's
    // summary, and that signature stays attached; the other signature's content is kept.
    void keptContentNotWritten()
    {
        QVERIFY(signinfotest::prepareStores());
        const QString blocked = file("act.pdf.sig", signinfotest::opensslSign(m_dir, "act\n", {"user"}));
        const QString fine = file("bill.pdf.sig", signinfotest::opensslSign(m_dir, "bill\n", {"user"}));
        QVERIFY(QDir(m_dir.path()).mkdir("act.pdf"));
        const QString folder = QFileInfo(m_dir.filePath("act.pdf")).canonicalFilePath();

        Page page;
        DialogSeam::setSaveFileNameAnswer([](const QString&, const QString& dir, const QString&) { return dir; });
        page.page->findChild<QCheckBox*>("cbSaveFile")->setChecked(true);
        run(page, "-checksign", {blocked, fine});
        QCOMPARE(m_shown.size(), 2);
        QCOMPARE(readFile(m_dir.filePath("bill.pdf")), QByteArray("bill\n"));
        QCOMPARE(page.boxes.size(), 1);
        QVERIFY2(page.boxes.first().text.endsWith("Не выполнено: 1\n" + blocked + " — Не удалось записать в файл "
                                                  + folder + ": По этому пути находится папка"),
                 qPrintable(page.boxes.first().text));
        QCOMPARE(page.page->attachedFiles(), QStringList{blocked});
    }

    // A detached signature asks for its data in the signature's folder, then verifies with it; a cancelled question
    // shows the open failure and no report; data that is not the signed one gives the error report.
    void detachedSignature()
    {
        QVERIFY(signinfotest::prepareStores());
        const QByteArray data = "reported figures\n";
        const QString signature = file("report.txt.sig", signDetached(m_dir, data, "user"));
        const QString dataPath = file("report.txt", data);
        const QString otherPath = file("other.txt", "other figures\n");

        Page page;
        QStringList questions;
        QString answer = dataPath;
        DialogSeam::setOpenFileNameAnswer([&](const QString& caption, const QString& dir, const QString& filter) {
            questions << caption + " | " + dir + " | " + filter;
            return answer;
        });
        run(page, "-checksign", {signature});
        QCOMPARE(questions, QStringList{QStringLiteral("Укажите файл исходных данных для открепленной подписи "
                                                       "report.txt.sig | ")
                                        + QFileInfo(m_dir.path()).canonicalFilePath() + " | *.*"});
        QCOMPARE(page.boxTexts(), QStringList());
        QCOMPARE(m_shown.size(), 1);
        QVERIFY(m_shown.first().text.contains(QStringLiteral("Подпись корректна")));
        QCOMPARE(m_shown.first().fileName, QStringLiteral("report.txt"));

        m_shown.clear();
        answer = QString();
        page.page->runCommandLine({"-checksign", signature});
        QCOMPARE(page.boxTexts(), QStringList{QStringLiteral("Не удалось открыть файл\n")});
        QVERIFY(m_shown.isEmpty());

        answer = otherPath;
        page.page->runCommandLine({"-checksign", signature});
        QCOMPARE(m_shown.size(), 1);
        QVERIFY(m_shown.first().text.contains(QStringLiteral("color:#d10408")));
        QVERIFY(page.page->attachedFiles().isEmpty());
    }

    void packages_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("signatureFirst");
        QTest::newRow("Package.zip.sig first") << QStringList{"Package.zip.sig", "Package.zip"} << true;
        QTest::newRow("Package.zip first") << QStringList{"Package.zip", "Package.zip.sig"} << false;
        QTest::newRow("document first") << QStringList{"act.pdf", "act.pdf.sig"} << false;
        QTest::newRow("signature first, document second") << QStringList{"act.pdf.sig", "act.pdf"} << true;
    }

    // A two-entry package is verified as a detached signature over its other entry, in either order; the report's
    // content copy carries the data entry's own name.
    void packages()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, signatureFirst);
        QVERIFY(signinfotest::prepareStores());
        const QByteArray data = "inner package bytes";
        const QByteArray signature = signDetached(m_dir, data, "user");
        QList<ZipEntry> entries{{names.at(0), signatureFirst ? signature : data},
                                {names.at(1), signatureFirst ? data : signature}};
        const QString path = file("package.zip", zipList(entries));

        Page page;
        run(page, "-checksign", {path});
        QCOMPARE(page.boxTexts(), QStringList());
        QCOMPARE(m_shown.size(), 1);
        QVERIFY2(m_shown.first().text.contains(QStringLiteral("Подпись корректна")), qPrintable(m_shown.first().text));
        QCOMPARE(m_shown.first().fileName, QStringLiteral("package"));
        QCOMPARE(QFileInfo(m_shown.first().dataCopy).fileName(), names.at(signatureFirst ? 1 : 0));
        QCOMPARE(m_shown.first().dataCopyBytes, data);
        QVERIFY(!QFile::exists(m_shown.first().dataCopy));
    }

    // Archives that are no two-entry package, and a package whose suffix is not "zip" exactly, get the report of
    // the plain verification of the file.
    void notPackages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("entries");
        QTest::newRow("three entries") << "three.zip" << 3;
        QTest::newRow("capital suffix") << "package.ZIP" << 2;
    }

    void notPackages()
    {
        QFETCH(QString, name);
        QFETCH(int, entries);
        QVERIFY(signinfotest::prepareStores());
        const QByteArray data = "inner package bytes";
        QList<ZipEntry> list{{"Package.zip.sig", signDetached(m_dir, data, "user")}, {"Package.zip", data}};
        if (entries == 3)
            list << ZipEntry{"readme.txt", "x"};
        const QString path = file(name, zipList(list));

        Page page;
        run(page, "-checksign", {path});
        QCOMPARE(m_shown.size(), 1);
        QVERIFY(m_shown.first().text.contains(QStringLiteral("Файл не содержит подписей")));
        QVERIFY(m_shown.first().dataCopy.isEmpty());
    }

    // A package whose document entry is damaged (its CRC is not the stated one), or that names an entry outside its
    // folder, is refused with its reason, without a report.
    void refusedPackage_data()
    {
        QTest::addColumn<QString>("signatureName");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("reason");
        QTest::newRow("damaged") << "Package.zip.sig" << true
                                 << " повреждён: его содержимое не совпадает с контрольной суммой или размером, "
                                    "записанными в архиве. Архив не распакован.";
        QTest::newRow("unsafe name") << "../Package.zip.sig" << false << QString();
    }

    void refusedPackage()
    {
        QFETCH(QString, signatureName);
        QFETCH(bool, damaged);
        QFETCH(QString, reason);
        const QByteArray data = "inner package bytes";
        QByteArray archive = zipList({{signatureName, signDetached(m_dir, data, "user")}, {"Package.zip", data}});
        if (damaged)
            archive.replace("inner package", "outer package");
        const QString path = file("package.zip", archive);

        Page page;
        run(page, "-checksign", {path});
        QCOMPARE(page.boxTexts(),
                 QStringList{damaged ? "Архив " + path + reason : "Недопустимое имя файла в архиве: " + signatureName});
        QVERIFY(m_shown.isEmpty());
    }
};

QTEST_MAIN(TestCryptoUICheck)
#include "tst_cryptoui_check.moc"
