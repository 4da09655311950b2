// Signing from the operations page: "Подписать вручную" and the detached profiles with a provider certificate and
// with a software-token certificate; every output is checked by `openssl cms -verify`.
#include "appsettings.h"
#include "commandline.h"
#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "elidingcombobox.h"
#include "filesizelimit.h"
#include "inoutfolders.h"
#include "savedialogtest.h"
#include "scriptedtoken.h"
#include "signingtest.h"
#include "storetest.h"
#include "tokentest.h"
#include "ziphelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

using cryptouitest::Page;
using signingtest::Answers;
using signingtest::opensslVerify;

namespace {

const QString TokenPin = QStringLiteral("12345678");
const QString NoneWritten = QStringLiteral("Ни один файл этой операции не записан, документы остались прикреплены.");

// An engine whose n-th signature fails, as a provider that loses its key mid-run would.
class FailingEngine : public CryptPluginImpl
{
public:
    explicit FailingEngine(int failingCall) : m_failingCall(failingCall) {}
    QByteArray sign(const QByteArray& data, const SignParams& params, PCCERT_CONTEXT cert) override
    {
        return ++m_calls == m_failingCall ? QByteArray() : CryptPluginImpl::sign(data, params, cert);
    }
    bool signStream(QIODevice* data, qint64 size, QIODevice* out, const SignParams& params, PCCERT_CONTEXT cert,
                    bool armored) override
    {
        return ++m_calls != m_failingCall && CryptPluginImpl::signStream(data, size, out, params, cert, armored);
    }

private:
    int m_failingCall;
    int m_calls = 0;
};

// The certificate (DER) of the one signer of a detached signature, as `openssl cms -verify` found it.
QByteArray signerOf(const QByteArray& der, const QString& contentFile)
{
    QTemporaryDir dir;
    const QString sig = dir.filePath(QStringLiteral("sig.der"));
    const QString signer = dir.filePath(QStringLiteral("signer.pem"));
    testutil::writeFile(sig, der);
    const testutil::ProcessResult verified =
        testutil::openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", sig, "-content", contentFile,
                           "-noverify", "-signer", signer, "-out", dir.filePath(QStringLiteral("out.bin"))});
    if (verified.exitCode != 0)
        return QByteArray();
    return testutil::openssl({"x509", "-in", signer, "-outform", "DER"}).out;
}

}  // namespace

class TestCryptoUISign : public QObject
{
    Q_OBJECT

private:
    testutil::InOutFolders m_folders;
    tokentest::Tokens m_tokens;

    // A page on the provider certificate, offline, with the certificate check off unless a test turns it on.
    std::unique_ptr<Page> newPage(Answers& answers) { return signingtest::newPage(answers, m_folders.out()); }

    static void selectToken(Page& page)
    {
        QComboBox* certs = page.widget<QComboBox>("editContainer");
        for (int i = 0; i < certs->count(); ++i) {
            if (certs->itemData(i).toInt() != 0)
                certs->setCurrentIndex(i);
        }
        QVERIFY(certs->currentData().toInt() != 0);
    }

    // The chosen token certificate is unavailable: the button shows the box that says so, a request waits in the
    // window with its operation and document; no PIN is asked and nothing written. Once the token is plugged in,
    // the certificate is the choice again and signs.
    void refusedUntilTokenIsBack(Page& page, Answers& answers, const QString& chosen, const QStringList& files)
    {
        auto* certs = page.widget<QComboBox>("editContainer");
        signManually(page, files);
        const QString unavailable = QStringLiteral(
                                        "Выбранный сертификат «%1» сейчас недоступен. Подключите носитель с "
                                        "ним или выберите другой сертификат.")
                                        .arg(chosen);
        QCOMPARE(page.boxTexts(), QStringList({unavailable}));
        requestWaits(page, files.first());
        QCOMPARE(page.boxTexts(), QStringList({unavailable}));
        QCOMPARE(answers.pinAsked, 0);
        QVERIFY(m_folders.outputs().isEmpty());
        QVERIFY(!QFile::exists(files.first() + ".sig"));

        QVERIFY(m_tokens.insert(1));
        page.page->fillCertList();
        QCOMPARE(certs->currentText(), chosen);
        QCOMPARE(certs->findText(chosen), certs->currentIndex());
        QVERIFY(certs->currentData().toInt() != 0);
        QVERIFY(!certs->currentData(ElidingComboBox::UnavailableRole).toBool());
        page.boxes.clear();
        page.page->runCommandLine({QStringLiteral(" -RosReg "), files.first()});
        QCOMPARE(page.boxTexts(), QStringList{"Подпись сформирована успешно!"});
        QCOMPARE(signerOf(testutil::readFile(files.first() + ".sig"), files.first()),
                 testutil::readFile(testutil::pki(QStringLiteral("user2.cer"))));
    }

    // A request to sign and end whose certificate is unavailable: its operation current with its document, no box.
    static void requestWaits(Page& page, const QString& file)
    {
        page.page->runCommandLine({QStringLiteral(" -RosReg "), file});
        QCOMPARE(page.currentOperation(), QStringLiteral("RosReg"));
        QCOMPARE(page.page->attachedFiles(), QStringList{file});
        QVERIFY(page.page->keepsWindowForRequest());
        QVERIFY(!QFile::exists(file + ".sig"));
    }

    static void signManually(Page& page, const QStringList& files)
    {
        page.page->runCommandLine(QStringList{QStringLiteral(" -sign ")} + files);
        QCOMPARE(page.currentOperation(), QStringLiteral("Sign"));
        page.widget<QPushButton>("pbCreate")->click();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Message>();
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        storetest::clearStores();
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    }

    void init()
    {
        QVERIFY(m_folders.reset());
        m_tokens.reset();
    }

    void cleanup()
    {
        openAppSettings()->clear();
        DialogSeam::reset();
    }

    void manualSign_data()
    {
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("base64");
        QTest::addColumn<bool>("noHeaders");
        QTest::addColumn<int>("extensionItem");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("comment");
        QTest::newRow("attached DER .sig") << false << false << false << 0 << "sig" << QString();
        QTest::newRow("detached DER .p7s") << true << false << false << 1 << "p7s" << QString();
        QTest::newRow("attached BASE-64 with headers, comment")
            << false << true << false << 0 << "sig" << QStringLiteral("Тест");
        QTest::newRow("detached BASE-64 without headers, typed extension")
            << true << true << true << 2 << "sgn" << QString();
    }

    void manualSign()
    {
        QFETCH(bool, detached);
        QFETCH(bool, base64);
        QFETCH(bool, noHeaders);
        QFETCH(int, extensionItem);
        QFETCH(QString, extension);
        QFETCH(QString, comment);
        Answers answers;
        auto page = newPage(answers);
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        const QStringList files{m_folders.makeFile(QStringLiteral("акт.txt"), "first document"),
                                m_folders.makeFile(QStringLiteral("b.xml"), "<b/>")};

        page->page->runCommandLine(QStringList{QStringLiteral(" -sign ")} + files);
        page->widget<QCheckBox>("cbDeatachedSign")->setChecked(detached);
        page->widget<QRadioButton>(base64 ? "rb_Base64_2" : "rb_Der_2")->setChecked(true);
        page->widget<QCheckBox>("cbHeaders")->setChecked(noHeaders);
        page->widget<QComboBox>("cbExtention")->setCurrentIndex(extensionItem);
        if (extensionItem == 2)
            page->widget<QComboBox>("cbExtention")->setEditText(extension);
        page->widget<QLineEdit>("leSignComment")->setText(comment);
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(page->boxTexts(), QStringList{"Файл(ы) подписаны успешно!"});
        QCOMPARE(m_folders.outputs(), (QStringList{"b.xml." + extension, "акт.txt." + extension}));
        for (const QString& source : files) {
            const QByteArray written =
                testutil::readFile(m_folders.out() + '/' + QFileInfo(source).fileName() + '.' + extension);
            if (base64) {
                QCOMPARE(written.startsWith("----- BEGIN PKCS7 SIGNED -----\r\n"), !noHeaders);
                for (const QByteArray& line : written.split('\n'))
                    QVERIFY(line.trimmed().size() <= 64 || line.startsWith("-----"));
            }
            const QByteArray der = base64 ? signingtest::unarmor(written) : written;
            QCOMPARE(opensslVerify(der, detached ? source : QString()), testutil::readFile(source));
            const QString printed = signingtest::opensslPrint(der);
            QCOMPARE(printed.contains(QLatin1String("1.2.643.2.45.1.1.1")), !comment.isEmpty());
            if (!comment.isEmpty())
                QVERIFY(der.contains(QByteArray::fromHex("0422043504410442")));  // "Тест" as a BMPString
        }
        // The success line and the summary of the two documents, both opening the output folder.
        QCOMPARE(logged.size(), 2);
        const Message line = logged.first().first().value<Message>();
        QCOMPARE(line.text, QStringLiteral("Файл(ы) подписаны успешно!"));
        QCOMPARE(line.type, 0);
        QCOMPARE(line.link, m_folders.out());
        Message summary = logged.last().first().value<Message>();
        QCOMPARE(summary.text.replace("<br>", "\n"),
                 "Записано файлов: 2 в папку " + m_folders.out() + "\nакт.txt." + extension + "\nb.xml." + extension);
        QCOMPARE(summary.type, 0);
        QCOMPARE(summary.link, m_folders.out());
        QVERIFY(page->page->attachedFiles().isEmpty());
    }

    void emptyTypedExtensionRefused()
    {
        Answers answers;
        auto page = newPage(answers);
        page->page->runCommandLine({QStringLiteral(" -sign "), m_folders.makeFile(QStringLiteral("a.txt"), "a")});
        page->widget<QComboBox>("cbExtention")->setCurrentIndex(2);
        page->widget<QPushButton>("pbCreate")->click();
        QCOMPARE(page->boxTexts(), QStringList{"Необходимо указать расширение."});
        QVERIFY(m_folders.outputs().isEmpty());
    }

    void zipArchive()
    {
        Answers answers;
        auto page = newPage(answers);
        const QStringList files{m_folders.makeFile(QStringLiteral("a.txt"), "first"),
                                m_folders.makeFile(QStringLiteral("b.txt"), "2")};
        page->page->runCommandLine(QStringList{QStringLiteral(" -sign ")} + files);
        page->widget<QCheckBox>("cbZipFiles")->setChecked(true);
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(m_folders.outputs(), QStringList{"a.txt.sig.zip"});
        QVector<ZipEntry> entries;
        QCOMPARE(unzipAll(testutil::readFile(m_folders.out() + QStringLiteral("/a.txt.sig.zip")), &entries), 2);
        QCOMPARE(entries.at(0).first, QStringLiteral("a.txt.sig"));
        QCOMPARE(entries.at(1).first, QStringLiteral("b.txt.sig"));
        QCOMPARE(opensslVerify(entries.at(0).second), QByteArray("first"));
        QCOMPARE(opensslVerify(entries.at(1).second), QByteArray("2"));
        QCOMPARE(page->boxTexts(), QStringList{"Файл(ы) подписаны успешно!"});

        // Two documents of one name from two folders would leave one signature in the unpacked archive: refused,
        // nothing signed, the documents still attached.
        QDir(m_folders.in()).mkdir(QStringLiteral("март"));
        const QString other = m_folders.in() + QStringLiteral("/март/A.TXT");
        QVERIFY(testutil::writeFile(other, "third"));
        QFile::remove(m_folders.out() + QStringLiteral("/a.txt.sig.zip"));
        page->boxes.clear();
        page->page->runCommandLine({QStringLiteral(" -sign "), files.first(), other});
        page->widget<QCheckBox>("cbZipFiles")->setChecked(true);
        page->widget<QPushButton>("pbCreate")->click();
        QCOMPARE(page->boxTexts(), QStringList{"В один архив нельзя поместить несколько файлов с именем A.TXT: при "
                                               "распаковке останется только один из них."});
        QVERIFY(m_folders.outputs().isEmpty());
        QCOMPARE(page->page->attachedFiles().size(), 2);
    }

    // A run that stops at its third document (the engine fails, or the output medium has room for the signatures of
    // the first two only) writes nothing, and its box and the log pane say so: every document stays attached and in
    // place, and the next press signs them all.
    void failedThirdOfFourWritesNothing_data()
    {
        QTest::addColumn<bool>("mediumFull");
        QTest::newRow("engine fails") << false;
        QTest::newRow("medium full") << true;
    }

    void failedThirdOfFourWritesNothing()
    {
        QFETCH(bool, mediumFull);
        Answers answers;
        auto page = newPage(answers);
        if (!mediumFull) {
            CryptPlugin* failing = new FailingEngine(3);
            QVERIFY(failing->init());
            CryptPluginWrapper::instance()->setPlugin(failing);
        }
        QStringList files;
        QList<QByteArray> contents;
        for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"}) {
            // The attached signature of the third is larger than the medium takes.
            contents << (QByteArray(name) == "3.txt" ? QByteArray(2 << 20, 'x') : QByteArray("content ") + name);
            files << m_folders.makeFile(QString::fromLatin1(name), contents.last());
        }
        QStringList errors;
        QObject::connect(page->page.get(), &CryptoUI::log, [&errors](const Message& line) {
            if (line.type == 2)
                errors << line.text;
        });
        page->page->runCommandLine(QStringList{QStringLiteral(" -sign ")} + files);
        page->widget<QCheckBox>("cbRemoveFiles_sign")->setChecked(true);
        {
            const FileSizeLimit limit(mediumFull ? 1 << 20 : RLIM_INFINITY);
            page->widget<QPushButton>("pbCreate")->click();
        }

        const QString dropped =
            QStringLiteral("Ни один файл этой операции не записан, документы остались прикреплены.");
        QCOMPARE(page->boxTexts(), QStringList{"Не удалось подписать файл 3.txt\n" + dropped});
        QCOMPARE(errors.size(), 2);
        // The medium's refusal is the reason; the failing engine gives none.
        QCOMPARE(errors.first().section(QStringLiteral(": "), 0, 0), QStringLiteral("Не удалось подписать файл 3.txt"));
        QCOMPARE(errors.first().contains(QStringLiteral(": ")), mediumFull);
        QCOMPARE(errors.last(), dropped);
        QCOMPARE(QDir(m_folders.out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(page->page->attachedFiles(), files);
        for (const QString& file : files)
            QVERIFY(QFile::exists(file));

        page->boxes.clear();
        page->widget<QPushButton>("pbCreate")->click();
        QCOMPARE(page->boxTexts(), QStringList{"Файл(ы) подписаны успешно!"});
        for (int i = 0; i < files.size(); ++i) {
            const QString output = m_folders.out() + '/' + QFileInfo(files.at(i)).fileName() + ".sig";
            QCOMPARE(opensslVerify(testutil::readFile(output)), contents.at(i));
            QVERIFY(!QFile::exists(files.at(i)));
        }
    }

    // Replacing a signature already there asks once, and Enter alone never replaces it: the save dialog proposes the
    // name that exists; Enter asks the program's own question, whose default "Нет" (Enter again) keeps the file. A
    // new name typed and Enter saves there at once; "Да" to the question replaces the file.
    void replacingASignatureAsksOnce()
    {
        Answers answers;
        auto page = newPage(answers);
        const QString document = m_folders.makeFile(QStringLiteral("act.txt"), "act");
        const QString signature = document + ".sig";
        testutil::writeFile(signature, "older signature");
        QString typed;
        bool replace = false;
        QStringList asked;
        DialogSeam::setDialogAnswerFor<SaveFileDialog>([&](SaveFileDialog* dialog) {
            asked << dialog->windowTitle();
            return savedialogtest::typeAndEnter(dialog, typed);
        });
        DialogSeam::setDialogAnswerFor<QMessageBox>([&](QMessageBox* box) {
            if (!qobject_cast<SaveFileDialog*>(box->parentWidget()))
                return answers.answer(*page, box);
            const bool keeps = box->defaultButton() == box->button(QMessageBox::No);
            asked << box->text() + (keeps ? " [Нет]" : " [not Нет]");
            if (!replace)
                return DialogSeam::pressKey(box, Qt::Key_Return);
            DialogSeam::clickButton(box, QMessageBox::Yes);
            return 0;
        });
        const QString dialog = "Файл с таким именем уже существует. Перезаписать файл?";
        const QString question = "Файл " + signature + " уже существует.\nЗаменить его? [Нет]";
        const QByteArray user = testutil::readFile(testutil::pki(QStringLiteral("user.cer")));

        page->page->runCommandLine({QStringLiteral(" -RosReg "), document});
        QCOMPARE(asked, (QStringList{dialog, question}));
        QCOMPARE(testutil::readFile(signature), QByteArray("older signature"));

        typed = "act-2.txt.sig";
        asked.clear();
        page->page->runCommandLine({QStringLiteral(" -RosReg "), document});
        QCOMPARE(asked, QStringList{dialog});
        QCOMPARE(signerOf(testutil::readFile(QFileInfo(document).dir().filePath(typed)), document), user);
        QCOMPARE(testutil::readFile(signature), QByteArray("older signature"));

        typed.clear();
        replace = true;
        asked.clear();
        page->boxes.clear();
        page->page->runCommandLine({QStringLiteral(" -RosReg "), document});
        QCOMPARE(asked, (QStringList{dialog, question}));
        QCOMPARE(signerOf(testutil::readFile(signature), document), user);
        QCOMPARE(page->boxTexts(), QStringList{"Подпись сформирована успешно!"});
    }

    // Sources go only when every output was written: a refused overwrite keeps every source (and no success box);
    // an accepted one lets both go.
    void sourcesKeptUnlessEveryOutputWritten_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("overwrite refused") << false;
        QTest::newRow("overwrite accepted") << true;
    }

    void sourcesKeptUnlessEveryOutputWritten()
    {
        QFETCH(bool, overwrite);
        Answers answers;
        auto page = newPage(answers);
        const QString first = m_folders.makeFile(QStringLiteral("first.txt"), "first");
        const QString second = m_folders.makeFile(QStringLiteral("second.txt"), "second");
        testutil::writeFile(m_folders.out() + QStringLiteral("/first.txt.sig"), "older signature");
        DialogSeam::setSaveFileNameAnswer(
            [overwrite](const QString&, const QString& path, const QString&) { return overwrite ? path : QString(); });
        page->page->runCommandLine({QStringLiteral(" -sign "), first, second});
        page->widget<QCheckBox>("cbRemoveFiles_sign")->setChecked(true);
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(QFile::exists(first), !overwrite);
        QCOMPARE(QFile::exists(second), !overwrite);
        QCOMPARE(opensslVerify(testutil::readFile(m_folders.out() + QStringLiteral("/first.txt.sig"))).isNull(),
                 !overwrite);
        QCOMPARE(opensslVerify(testutil::readFile(m_folders.out() + QStringLiteral("/second.txt.sig"))),
                 QByteArray("second"));
        QCOMPARE(page->boxTexts(),
                 overwrite ? QStringList{"Файл(ы) подписаны успешно!"}
                           : QStringList{
                               "Записано файлов: 1 в папку " + m_folders.out() + "\nsecond.txt.sig\nНе выполнено: 1\n"
                               + first + " — файл " + m_folders.out()
                               + "/first.txt.sig уже есть, замена отменена\nИсходные файлы не удалены, так как не все "
                                 "документы обработаны."});
    }

    // A document whose name is no UTF-8 (windows-1251 bytes from a file manager's action) is refused by its name as a
    // file manager shows it: in the log pane at once, and in the summary of the run that signs the others; it is
    // never attached as a file that is not there. Alone with a switch that only selects, a box names it.
    void namesNotInUtf8AreRefusedByName()
    {
        Answers answers;
        auto page = newPage(answers);
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        const QString a = m_folders.makeFile(QStringLiteral("a.xml"), "<a/>");
        const QByteArray raw = QFile::encodeName(m_folders.in()) + "/\xce\xf2\xf7\xb8\xf2 cp1251.xml";
        {
            FILE* made = ::fopen(raw.constData(), "wb");
            QVERIFY(made);
            ::fputs("<b/>", made);
            ::fclose(made);
        }
        const QString shown = m_folders.in() + QStringLiteral("/\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD cp1251.xml");
        const QString reason =
            QStringLiteral("имя файла не в кодировке UTF-8, программа не может открыть файл; переименуйте его");
        QByteArray arguments[] = {"client", "-RosReg", "a.xml", raw.mid(QFile::encodeName(m_folders.in()).size() + 1)};
        char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data()};
        page->page->runCommandLine(requestFromArguments(decodedArguments(4, argv, m_folders.in()), m_folders.in()));

        const QString summary =
            "Записано файлов: 1 в папку " + m_folders.in() + "\na.xml.sig\nНе выполнено: 1\n" + shown + " — " + reason;
        QCOMPARE(page->boxTexts(), QStringList{summary});
        QCOMPARE(opensslVerify(testutil::readFile(a + ".sig"), a), QByteArray("<a/>"));
        QVERIFY(::access((raw + ".sig").constData(), F_OK) != 0);
        QVERIFY(page->page->attachedFiles().isEmpty());
        QCOMPARE(logged.size(), 2);
        QCOMPARE(logged.first().first().value<Message>().text, "Файл " + shown + " не добавлен: " + reason);
        QCOMPARE(logged.first().first().value<Message>().type, 2);

        page->boxes.clear();
        page->page->runCommandLine({QStringLiteral(" -sign "), unreadableName(shown)});
        QCOMPARE(page->boxTexts(), QStringList{"Эти файлы не добавлены: их имена не в кодировке UTF-8, программа не "
                                               "может открыть их. Переименуйте файлы.\n"
                                               + shown});
        QVERIFY(page->page->attachedFiles().isEmpty());
        QCOMPARE(page->currentOperation(), QStringLiteral("Sign"));
    }

    // A large document is signed away from the window: meanwhile the window's events run (so a close or "Выход" is
    // taken and waits for the operation) and the page shows a busy progress bar; the signature is whole.
    void largeDocumentKeepsTheWindowGoing()
    {
        Answers answers;
        auto page = newPage(answers);
        const QByteArray content(9 * 1024 * 1024, 'x');
        const QString big = m_folders.makeFile(QStringLiteral("big.txt"), content);
        page->page->runCommandLine({QStringLiteral(" -sign "), big});
        auto* buttons = page->widget<QStackedWidget>("stackedWidget_ProgressBar");
        bool busyShown = false;
        bool running = false;
        QTimer::singleShot(0, page->page.get(), [&] {
            busyShown = buttons->currentWidget() == page->widget<QWidget>("progressPage");
            running = page->page->isOperationRunning();
        });
        page->widget<QPushButton>("pbCreate")->click();
        QVERIFY(running);
        QVERIFY(busyShown);
        QCOMPARE(buttons->currentWidget(), page->widget<QWidget>("buttonPage"));
        QCOMPARE(opensslVerify(testutil::readFile(m_folders.out() + QStringLiteral("/big.txt.sig"))), content);
    }

    void detachedProfiles_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("detached");
        QTest::newRow("-RosReg") << " -RosReg " << true;
        QTest::newRow("-zapret") << " -zapret " << true;
        QTest::newRow("-fgis, attached") << " -fgis " << false;
    }

    void detachedProfiles()
    {
        QFETCH(QString, request);
        QFETCH(bool, detached);
        Answers answers;
        auto page = newPage(answers);
        page->widget<QCheckBox>("cbDeatachedSign_fgis")->setChecked(detached);
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        const QString a = m_folders.makeFile(QStringLiteral("a.xml"), "<a/>");
        const QString empty = m_folders.makeFile(QStringLiteral("empty.xml"), QByteArray());
        const QString missing = m_folders.in() + QStringLiteral("/missing.xml");
        const QString b = m_folders.makeFile(QStringLiteral("b.xml"), "<b/>");
        page->page->runCommandLine({request, a, missing, b});

        // The document that was not read takes the success away; the others are signed, and one summary names both
        // in a box and in the log pane.
        const QString summary = "Записано файлов: 2 в папку " + m_folders.in()
                                + "\na.xml.sig\nb.xml.sig\nНе выполнено: 1\n" + missing + " — файл не найден";
        QCOMPARE(page->boxTexts(), QStringList{summary});
        QCOMPARE(page->page->attachedFiles(), QStringList{missing});
        for (const QString& source : {a, b}) {
            const QByteArray signature = testutil::readFile(source + ".sig");
            QCOMPARE(opensslVerify(signature, detached ? source : QString()), testutil::readFile(source));
            // These profiles sign with the signing time.
            QVERIFY(signingtest::opensslPrint(signature).contains("object: signingTime (1.2.840.113549.1.9.5)"));
        }
        QVERIFY(!QFile::exists(missing + ".sig"));
        QCOMPARE(logged.size(), 1);
        Message line = logged.first().first().value<Message>();
        QCOMPARE(line.type, 2);
        QCOMPARE(line.text.replace("<br>", "\n"), summary);

        page->boxes.clear();
        page->page->runCommandLine({request, m_folders.makeFile(QStringLiteral("c.xml"), "<c/>")});
        QCOMPARE(page->boxTexts(), QStringList{"Подпись сформирована успешно!"});
        QCOMPARE(logged.size(), 2);
        QCOMPARE(logged.last().first().value<Message>().link, m_folders.in());

        // So does an empty document.
        page->boxes.clear();
        page->page->runCommandLine({request, empty});
        QCOMPARE(page->boxTexts(), QStringList{"Файл empty.xml не содержит данных."});
        QVERIFY(!QFile::exists(empty + ".sig"));

        // So does a document larger than the program can hold, refused unread (a sparse file takes no room).
        const QString huge = m_folders.makeFile(QStringLiteral("huge.xml"), "<a/>");
        QFile file(huge);
        QVERIFY(file.resize(qint64(3) << 30));
        page->boxes.clear();
        page->page->runCommandLine({request, huge});
        QCOMPARE(page->boxTexts(),
                 QStringList{"Файл huge.xml слишком велик для этой операции: 3072 МБ, можно не больше 2046 МБ"});
        QVERIFY(!QFile::exists(huge + ".sig"));
        QFile::remove(huge);
    }

    void tokenSignsWithOnePin()
    {
        m_tokens.add(1, QStringLiteral("user2"), TokenPin);
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        Answers answers;
        answers.pin = TokenPin;
        auto page = newPage(answers);
        selectToken(*page);
        const QStringList files{m_folders.makeFile(QStringLiteral("a.txt"), "token a"),
                                m_folders.makeFile(QStringLiteral("b.txt"), "b")};
        page->page->runCommandLine(QStringList{QStringLiteral(" -sign ")} + files);
        page->widget<QCheckBox>("cbDeatachedSign")->setChecked(true);
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(answers.pinAsked, 1);
        QVERIFY(answers.pinHidden);
        QCOMPARE(page->boxTexts(), QStringList{"Файл(ы) подписаны успешно!"});
        for (const QString& source : files) {
            const QByteArray der = testutil::readFile(m_folders.out() + '/' + QFileInfo(source).fileName() + ".sig");
            QCOMPARE(opensslVerify(der, source), testutil::readFile(source));
        }

        // The slot stays logged in: a detached profile on the same page asks no PIN.
        page->page->runCommandLine({QStringLiteral(" -RosReg "), files.first()});
        QCOMPARE(answers.pinAsked, 1);
        QCOMPARE(opensslVerify(testutil::readFile(files.first() + ".sig"), files.first()), QByteArray("token a"));
    }

    void tokenPinRefusedOrEmpty_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("pulledOut");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("wrong PIN") << "0000" << true << false
                                   << QStringList{"Не удалось выполнить авторизацию на устройстве.\nНеверный PIN-код.\n"
                                                  + NoneWritten};
        // The right PIN into a token that was pulled out after it was chosen: the box says what to do instead of
        // letting the PIN look wrong.
        QTest::newRow("token pulled out")
            << TokenPin << true << true
            << QStringList{
                   "Не удалось выполнить авторизацию на устройстве.\nТокен не подключён. Подключите токен и "
                   "повторите операцию.\n"
                   + NoneWritten};
        QTest::newRow("empty PIN accepted") << "" << true << false << QStringList();
        QTest::newRow("cancelled") << TokenPin << false << false << QStringList();
    }

    void tokenPinRefusedOrEmpty()
    {
        QFETCH(QString, pin);
        QFETCH(bool, accepted);
        QFETCH(bool, pulledOut);
        QFETCH(QStringList, boxes);
        m_tokens.add(1, QStringLiteral("user2"), TokenPin);
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        Answers answers;
        answers.pin = pin;
        answers.pinAccepted = accepted;
        auto page = newPage(answers);
        selectToken(*page);
        if (pulledOut)
            QVERIFY(m_tokens.pull(1));
        const QStringList files{m_folders.makeFile(QStringLiteral("a.txt"), "a"),
                                m_folders.makeFile(QStringLiteral("b.txt"), "b")};
        signManually(*page, files);
        page->page->runCommandLine({QStringLiteral(" -RosReg "), files.first()});

        // A request refreshes the list first: a token pulled out is found gone, and the request waits in the window.
        QCOMPARE(page->boxTexts(), pulledOut ? boxes : boxes + boxes);
        QCOMPARE(page->page->keepsWindowForRequest(), pulledOut);
        if (!boxes.isEmpty())
            QCOMPARE(page->boxes.first().title, QStringLiteral("Нимбо.подпись"));
        QVERIFY(m_folders.outputs().isEmpty());
        QVERIFY(!QFile::exists(files.first() + ".sig"));
        QCOMPARE(page->page->attachedFiles(), QStringList{files.first()});
    }

    // A run on the token that stops at its third document: the token logged out after the second and the clerk
    // gives no PIN or a wrong one, or the token fails the signature. "Подписать вручную" writes nothing of the run and
    // its box and the log pane say so; the next press signs every document. A detached profile has written the
    // signatures of the first two beside them, and its box and the log pane name them.
    void tokenRunStoppedAtThird_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<int>("failingCall");
        QTest::addColumn<QString>("secondPin");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("logged");
        const QString login = QStringLiteral("Не удалось выполнить авторизацию на устройстве.\nНеверный PIN-код.");
        const QString noPin = QStringLiteral("Файл 3.txt не подписан: PIN-код не введён.");
        const QString signFailed = QStringLiteral("Не удалось подписать файл 3.txt");
        QTest::newRow("sign, PIN not given") << " -sign " << 0 << QString() << "Нимбо.подпись" << noPin << noPin;
        QTest::newRow("sign, wrong PIN") << " -sign " << 0 << "0000"
                                         << "Нимбо.подпись" << login << QString(login).replace('\n', ' ');
        QTest::newRow("sign, token fails")
            << " -sign " << 3 << QString() << "Ошибка" << signFailed << signFailed + ": Ошибка устройства.";
        QTest::newRow("RosReg, PIN not given") << " -RosReg " << 0 << QString() << "Нимбо.подпись" << noPin << noPin;
        QTest::newRow("RosReg, wrong PIN") << " -RosReg " << 0 << "0000"
                                           << "Нимбо.подпись" << login << QString(login).replace('\n', ' ');
    }

    void tokenRunStoppedAtThird()
    {
        QFETCH(QString, request);
        QFETCH(int, failingCall);
        QFETCH(QString, secondPin);
        QFETCH(QString, title);
        QFETCH(QString, failure);
        QFETCH(QString, logged);
        m_tokens.add(1, QStringLiteral("user2"), TokenPin);
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        Answers answers;
        auto page = newPage(answers);
        selectToken(*page);
        QVERIFY(ScriptedToken::install(failingCall, failingCall == 0 ? 2 : 0));
        // The page lists the certificates of the token object it now has.
        page->page->fillCertList();
        int pinAsked = 0;
        DialogSeam::setDialogAnswerFor<PinDialog>([&](PinDialog* dialog) {
            const QString pin = ++pinAsked == 2 ? secondPin : TokenPin;
            dialog->findChild<QLineEdit*>()->setText(pin);
            return pin.isEmpty() ? int(QDialog::Rejected) : int(QDialog::Accepted);
        });
        QStringList errors;
        QString noteLink;
        QObject::connect(page->page.get(), &CryptoUI::log, [&](const Message& line) {
            if (line.type == 2) {
                errors << line.text;
                noteLink = line.link;
            }
        });
        QStringList files;
        for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"})
            files << m_folders.makeFile(QString::fromLatin1(name), QByteArray("token ") + name);
        const bool manual = request == QLatin1String(" -sign ");
        page->page->runCommandLine(QStringList{request} + files);
        if (manual)
            page->widget<QPushButton>("pbCreate")->click();

        const QString written = manual ? NoneWritten
                                       : QStringLiteral(
                                           "Записаны файлы этой операции: 1.txt.sig, 2.txt.sig; остальные "
                                           "не записаны, документы остались прикреплены.");
        QCOMPARE(page->boxTexts(), QStringList{failure + '\n' + written});
        QCOMPARE(page->boxes.first().title, title);
        QCOMPARE(errors, (QStringList{logged, written}));
        QCOMPARE(noteLink, manual ? QString() : m_folders.in());
        QCOMPARE(page->page->attachedFiles(), files);
        QVERIFY(m_folders.outputs().isEmpty());
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY(QFile::exists(files.at(i)));
            const QString signature = files.at(i) + ".sig";
            QCOMPARE(QFile::exists(signature), !manual && i < 2);
            if (QFile::exists(signature))
                QCOMPARE(opensslVerify(testutil::readFile(signature), files.at(i)), testutil::readFile(files.at(i)));
        }
        if (!manual)
            return;

        page->boxes.clear();
        page->widget<QPushButton>("pbCreate")->click();
        QCOMPARE(page->boxTexts(), QStringList{"Файл(ы) подписаны успешно!"});
        for (const QString& file : qAsConst(files)) {
            const QString output = m_folders.out() + '/' + QFileInfo(file).fileName() + ".sig";
            QCOMPARE(opensslVerify(testutil::readFile(output)), testutil::readFile(file));
        }
    }

    // A token certificate that a revocation list on this machine names signs nothing on the token roads, and no PIN
    // is asked for it.
    void revokedTokenCertificateSignsNothing()
    {
        QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"}));
        m_tokens.add(1, QStringLiteral("qrevoked"), TokenPin);
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        Answers answers;
        answers.pin = TokenPin;
        auto page = newPage(answers);
        selectToken(*page);
        const QStringList files{m_folders.makeFile(QStringLiteral("a.txt"), "a")};
        signManually(*page, files);
        page->page->runCommandLine({QStringLiteral(" -RosReg "), files.first()});
        QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA")).removeRecursively();

        QCOMPARE(answers.warnings.size(), 2);
        for (const QString& warning : qAsConst(answers.warnings))
            QVERIFY2(warning.startsWith(QStringLiteral("<p>Подписание этим сертификатом невозможно.</p>"))
                         && warning.contains(QStringLiteral("Сертификат был отозван.")),
                     qPrintable(warning));
        QCOMPARE(answers.pinAsked, 0);
        QVERIFY(m_folders.outputs().isEmpty());
        QVERIFY(!QFile::exists(files.first() + ".sig"));
    }

    // The chosen token certificate leaves the list for a while (the token lost contact): it stays chosen and shown
    // as unavailable, signing asks the user instead of taking the provider certificate, and once the token is back
    // the choice is its certificate again and signs with it.
    void chosenTokenCertificateAwayAndBack()
    {
        m_tokens.add(1, QStringLiteral("user2"), TokenPin);
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        Answers answers;
        answers.pin = TokenPin;
        auto page = newPage(answers);
        selectToken(*page);
        auto* certs = page->widget<QComboBox>("editContainer");
        const QString chosen = certs->currentText();
        const QStringList files{m_folders.makeFile(QStringLiteral("a.txt"), "a")};

        QVERIFY(m_tokens.pull(1));
        // A request before the next refresh finds the token gone all the same.
        requestWaits(*page, files.first());
        QCOMPARE(answers.pinAsked, 0);
        QVERIFY(page->boxes.isEmpty());
        QCOMPARE(certs->currentText(), chosen);
        for (int refresh = 0; refresh < 2; ++refresh) {
            page->page->fillCertList();
            QCOMPARE(certs->currentText(), chosen);
            QVERIFY(certs->currentData(ElidingComboBox::UnavailableRole).toBool());
        }
        refusedUntilTokenIsBack(*page, answers, chosen, files);
    }

    // The certificate chosen in the last session is not there at the start (its token is not plugged in): it is
    // chosen, shown as unavailable, in place of the first one of the list; signing asks the user and signs nothing,
    // and once the token is plugged in its certificate is the choice again and signs.
    void rememberedCertificateAbsentAtStart()
    {
        m_tokens.add(1, QStringLiteral("user2"), TokenPin);
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        Answers answers;
        answers.pin = TokenPin;
        QString chosen;
        {
            auto page = newPage(answers);
            selectToken(*page);
            chosen = page->widget<QComboBox>("editContainer")->currentText();
        }

        QVERIFY(m_tokens.pull(1));
        auto page = newPage(answers);
        auto* certs = page->widget<QComboBox>("editContainer");
        QVERIFY(certs->itemText(0).contains(QStringLiteral("Иванов")));
        QCOMPARE(certs->currentText(), chosen);
        QVERIFY(certs->currentData(ElidingComboBox::UnavailableRole).toBool());
        QVERIFY(page->dialogs.isEmpty());
        const QStringList files{m_folders.makeFile(QStringLiteral("a.txt"), "a")};
        refusedUntilTokenIsBack(*page, answers, chosen, files);
    }
};

QTEST_MAIN(TestCryptoUISign)
#include "tst_cryptoui_sign.moc"
