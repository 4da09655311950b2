// Command-line requests from the first start and from later starts reach the operations page of the main window.
#include "appsettings.h"
#include "commandline.h"
#include "cryptouipage.h"
#include "elidingcombobox.h"
#include "fileattacheline2.h"
#include "mainwindow.h"
#include "operationguard.h"
#include "storetest.h"
#include "testutil.h"
#include "uistate.h"

#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <memory>

namespace {

// The certificate (DER) of the one signer of a detached signature, as `openssl cms -verify` found it.
QByteArray signerOf(const QString& signature, const QString& content)
{
    QTemporaryDir dir;
    const QString signer = dir.filePath(QStringLiteral("signer.pem"));
    const testutil::ProcessResult verified =
        testutil::openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", signature, "-content", content,
                           "-noverify", "-signer", signer, "-out", dir.filePath(QStringLiteral("out.bin"))});
    if (verified.exitCode != 0)
        return QByteArray();
    return testutil::openssl({"x509", "-in", signer, "-outform", "DER"}).out;
}

QString logText(MainWindow& window)
{
    return window.findChild<QTextBrowser*>(QStringLiteral("log"))->toPlainText();
}

}  // namespace

class TestCryptoUIRequests : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString makeFile(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        if (!testutil::writeFile(path, "document"))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The request of a start `client <switch> "<paths joined by ;>"`.
    static QStringList request(const QString& flag, const QStringList& paths)
    {
        return requestFromArguments({"client", flag, paths.join(';')}, QDir::currentPath());
    }

    // The text a later start's request reaches the window with.
    static QString message(const QStringList& request) { return messageText(requestMessage(request)); }

    // Message boxes are recorded by their text and answered with OK, every other dialog by its class and closed.
    void recordBoxes()
    {
        m_boxes.clear();
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                m_boxes << box->text();
                return int(QMessageBox::Ok);
            }
            m_boxes << QString::fromLatin1(dialog->metaObject()->className());
            return int(QDialog::Rejected);
        });
    }

    // The window of a request as a first start builds it, or of a start without one that then takes the request
    // from a later start.
    static std::unique_ptr<MainWindow> windowWithRequest(const QStringList& request, bool laterStart)
    {
        if (!laterStart)
            return std::make_unique<MainWindow>(request);
        auto window = std::make_unique<MainWindow>(QStringList());
        window->receiveMessage(message(request));
        return window;
    }

    QStringList m_boxes;

    static int visibleRows(CryptoUI* page)
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int count = 0;
        for (const FileAttacheLine2* row : page->findChildren<FileAttacheLine2*>())
            count += row->isVisibleTo(page) ? 1 : 0;
        return count;
    }

private slots:
    void init()
    {
        cryptouitest::Page::defaultEnvironment();
        DialogSeam::setDialogAnswer([](QDialog*) { return int(QDialog::Rejected); });
    }

    void cleanup()
    {
        DialogSeam::reset();
        delete CryptPluginWrapper::instance();
        openAppSettings()->clear();
    }

    void firstStartThenLaterStarts()
    {
        const QString a = makeFile("a b.txt");
        const QString b = makeFile("отчёт.txt");
        MainWindow window(request("-sign", {a, b}));
        auto* page = window.findChild<CryptoUI*>();
        QVERIFY(page);
        window.show();
        QCOMPARE(page->attachedFiles(), (QStringList{a, b}));
        QCOMPARE(visibleRows(page), 2);
        const auto* list = page->findChild<QComboBox*>("cbCryptoType");
        QCOMPARE(list->currentData().toString(), QString("Sign"));

        // A later start with a missing file: it is listed, without a row of its own.
        const QString missing = m_dir.filePath("missing.sig");
        window.receiveMessage(message({" -ised ", a, missing}));
        QCOMPARE(page->attachedFiles(), (QStringList{a, missing}));
        QCOMPARE(visibleRows(page), 1);
        QCOMPARE(list->currentData().toString(), QString("ised"));

        // A start without a request empties the list and changes nothing else.
        window.receiveMessage("message from other instance.");
        QVERIFY(page->attachedFiles().isEmpty());
        QCOMPARE(visibleRows(page), 0);
        QCOMPARE(list->currentData().toString(), QString("ised"));
    }

    // The certificate chosen in the last session is gone (a renewed one replaced it) or refused (revoked): a request
    // that would sign and end leaves its document in the window with its operation chosen, a first start keeps its
    // window for it, and nothing is signed until the user chooses another certificate and presses the button. A gone
    // certificate is shown as unavailable without a box; a refused one has said why in its box.
    void requestWithARefusedCertificateWaitsInTheWindow_data()
    {
        QTest::addColumn<bool>("laterStart");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("logged");
        const QString unavailable = QStringLiteral("Выбранный сертификат «%1» сейчас недоступен");
        const QString refused = QStringLiteral("Сертификатом «%1» подписать нельзя");
        QTest::newRow("gone, first start") << false << "user" << true << QStringList() << unavailable;
        QTest::newRow("gone, later start") << true << "user" << true << QStringList() << unavailable;
        QTest::newRow("revoked, first start")
            << false << "qrevoked" << false << QStringList{"CertWarningDialog"} << refused;
        QTest::newRow("revoked, later start")
            << true << "qrevoked" << false << QStringList{"CertWarningDialog"} << refused;
    }

    void requestWithARefusedCertificateWaitsInTheWindow()
    {
        QFETCH(bool, laterStart);
        QFETCH(QString, remembered);
        QFETCH(bool, gone);
        QFETCH(QStringList, boxes);
        QFETCH(QString, logged);
        openAppSettings()->setValue(QStringLiteral("certCheck"), false);
        storetest::clearStores();
        QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"}));
        QVERIFY(testutil::importPersonal(remembered));
        cryptouitest::forgetLastSession();
        QString chosen;
        {
            cryptouitest::Page page;
            chosen = page.widget<QComboBox>("editContainer")->currentText();
        }
        if (gone)
            storetest::clearStores();
        QVERIFY(testutil::importPersonal(QStringLiteral("user2")));

        const QString document = makeFile(QStringLiteral("doc.xml"));
        const QString signature = document + QStringLiteral(".sig");
        QFile::remove(signature);
        recordBoxes();
        auto window = windowWithRequest(request("-RosReg", {document}), laterStart);
        auto* page = window->findChild<CryptoUI*>();
        auto* certs = page->findChild<QComboBox*>("editContainer");
        QCOMPARE(m_boxes, boxes);
        QVERIFY(!QFile::exists(signature));
        QVERIFY(window->keepsWindowForRequest());
        QCOMPARE(page->attachedFiles(), QStringList{document});
        QCOMPARE(visibleRows(page), 1);
        QCOMPARE(page->findChild<QComboBox*>("cbCryptoType")->currentData().toString(), QString("RosReg"));
        QCOMPARE(certs->currentText(), chosen);
        QCOMPARE(certs->currentData(ElidingComboBox::UnavailableRole).toBool(), gone);
        QVERIFY2(logText(*window).contains(logged.arg(chosen)), qPrintable(logText(*window)));

        m_boxes.clear();
        certs->setCurrentIndex(certs->findText(QStringLiteral("Петров"), Qt::MatchContains));
        QVERIFY(!certs->currentData(ElidingComboBox::UnavailableRole).toBool());
        page->findChild<QPushButton*>("pbCreate")->click();
        QCOMPARE(m_boxes, QStringList{"Подпись сформирована успешно!"});
        QCOMPARE(signerOf(signature, document), testutil::readFile(testutil::pki(QStringLiteral("user2.cer"))));
    }

    // The settings choose what the operation list shows, not what a request may do: a request for a hidden
    // operation shows its page with its documents, says where it is shown again, and its button works; the list
    // shows the settings' choice again once the settings page changes it.
    void requestForAHiddenOperation()
    {
        openAppSettings()->setValue(QStringLiteral("certCheck"), false);
        storetest::clearStores();
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
        cryptouitest::forgetLastSession();
        UiStateSettings().setOperationShown("Sign", false);
        const QString document = makeFile(QStringLiteral("hidden.txt"));
        QTemporaryDir out;
        DialogSeam::setExistingDirectoryAnswer(
            [&out](const QString&, const QString&, const QString&) { return out.path(); });
        MainWindow window(request("-sign", {document}));
        auto* page = window.findChild<CryptoUI*>();
        auto* operations = page->findChild<QComboBox*>("cbCryptoType");
        QCOMPARE(operations->currentData().toString(), QString("Sign"));
        QCOMPARE(operations->currentText(), QString("Подписать вручную"));
        QCOMPARE(page->findChild<QStackedWidget*>("stackedWidget")->currentWidget()->objectName(), QString("sign"));
        QCOMPARE(page->attachedFiles(), QStringList{document});
        auto* button = page->findChild<QPushButton*>("pbCreate");
        QCOMPARE(button->text(), QString("Подписать"));
        QVERIFY(logText(window).contains(QStringLiteral("Операция «Подписать вручную» скрыта в настройках")));

        recordBoxes();
        button->click();
        QVERIFY2(m_boxes == QStringList{"Файл(ы) подписаны успешно!"}, qPrintable(m_boxes.join(" | ")));
        const QString signature = QDir(out.path()).filePath(QStringLiteral("hidden.txt.sig"));
        QVERIFY2(QFile::exists(signature), qPrintable(QDir(out.path()).entryList().join(", ")));

        // A tick on the settings page: the list is the settings' choice again.
        operations->setCurrentIndex(operations->findData(QStringLiteral("settings")));
        QList<QCheckBox*> ticks = page->findChildren<QCheckBox*>();
        for (QCheckBox* tick : ticks) {
            if (tick->text() == QStringLiteral("Росреестр"))
                tick->setChecked(false);
        }
        QCOMPARE(operations->findData(QStringLiteral("Sign")), -1);
        UiStateSettings().setOperationShown("Sign", true);
        UiStateSettings().setOperationShown("RosReg", true);
    }

    // The next start does not open on an operation a request showed though hidden (its list will not show it), but
    // on the one used before, whose button works.
    void nextStartAfterARequestForAHiddenOperation()
    {
        UiStateSettings().setOperationShown("Sign", false);
        UiStateSettings().setValue(UiState::LastItem, QStringLiteral("Crypt"));
        const QString document = makeFile(QStringLiteral("hidden.txt"));
        {
            MainWindow window(request("-sign", {document}));
            QCOMPARE(window.findChild<QComboBox*>("cbCryptoType")->currentData().toString(), QString("Sign"));
        }
        QCOMPARE(UiStateSettings().value(UiState::LastItem).toString(), QString("Crypt"));
        MainWindow next{QStringList()};
        QCOMPARE(next.findChild<QComboBox*>("cbCryptoType")->currentData().toString(), QString("Crypt"));
        QCOMPARE(next.findChild<QPushButton*>("pbCreate")->text(), QString("Зашифровать"));
    }

    void laterStartWaitsForTheRunningOperation()
    {
        const QString a = makeFile("a.txt");
        const QString b = makeFile("b.txt");
        MainWindow window(request("-crypt", {a}));
        auto* page = window.findChild<CryptoUI*>();
        {
            OperationGuard running(page);
            window.receiveMessage(message({" -sign ", b}));
            window.receiveMessage("message from other instance.");
            QCoreApplication::processEvents();
            QCOMPARE(page->attachedFiles(), QStringList{a});
        }
        // Both requests run in their order once the operation has returned.
        QTRY_VERIFY(page->attachedFiles().isEmpty());
        QCOMPARE(page->findChild<QComboBox*>("cbCryptoType")->currentData().toString(), QString("Sign"));
    }
};

QTEST_MAIN(TestCryptoUIRequests)
#include "tst_cryptoui_requests.moc"
