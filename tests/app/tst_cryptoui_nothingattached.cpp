// Every operation of the page pressed with nothing attached, on each road of the certificate choice (a store
// certificate, a certificate on either software-token flavour): it ends in its own box before any PIN or folder
// question, and never in success.
#include "appsettings.h"
#include "cryptoui.h"
#include "inoutfolders.h"
#include "operation.h"
#include "signingtest.h"
#include "storetest.h"
#include "tokentest.h"

#include <QComboBox>
#include <QPushButton>

using cryptouitest::Page;
using signingtest::Answers;

namespace {

// Picks one certificate road per row by its combo data, presses the create button once for every
// operation in CryptoUI::operationTable() that has a run or runAndClose handler, and records each
// press as one line of box texts, dialog names and folder, file and PIN question counts. The
// expected list is built from the same table, so a new operation needs no change here, and the
// NotOnToken flag decides which box a token road expects. The folder, file and PIN hooks only
// count, and the output folder must stay empty afterwards.
const QString TokenPin = QStringLiteral("12345678");
const QString NothingAttached = QStringLiteral("Сначала необходимо выбрать файлы.");
const QString NothingToCheck = QStringLiteral("Сначала необходимо выбрать файлы для проверки подписи.");
const QString NotOnToken = QStringLiteral("Невозможно выполнить операцию для данного сертификата");

}  // namespace

class TestCryptoUINothingAttached : public QObject
{
    Q_OBJECT

    testutil::InOutFolders m_folders;
    // Holds the software tokens a row makes; init resets it, so a token made for one row is gone
    // in the next.
    tokentest::Tokens m_tokens;

private slots:
    void initTestCase()
    {
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        storetest::clearStores();
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    }

    void init()
    {
        QVERIFY(m_folders.reset());
        m_tokens.reset();
    }

    // Clears the app settings each row writes, such as the last operation chosen, so the next row
    // starts from the same page.
    void cleanup() { openAppSettings()->clear(); }

    void everyOperationOnEveryRoad_data()
    {
        QTest::addColumn<int>("tokenKey");
        QTest::addColumn<QByteArray>("moduleVariable");
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<QStringList>("tokenOptions");
        QTest::newRow("store certificate") << 0 << QByteArray() << QByteArray() << QStringList();
        QTest::newRow("Rutoken") << 1 << QByteArray("NIMBO_RUTOKEN_MODULE") << qgetenv("SOFTTOKEN_RUTOKEN")
                                 << QStringList();
        QTest::newRow("JaCarta") << 2 << QByteArray("NIMBO_JACARTA_MODULE") << qgetenv("SOFTTOKEN_JACARTA")
                                 << QStringList{"--model", "JaCarta GOST"};
    }

    void everyOperationOnEveryRoad()
    {
        QFETCH(int, tokenKey);
        QFETCH(QByteArray, moduleVariable);
        QFETCH(QByteArray, module);
        QFETCH(QStringList, tokenOptions);
        // qputenv lasts for the whole process, so both module variables are first pointed at
        // missing files: this undoes the previous row's setting and leaves only the chosen flavour
        // with a real module.
        qputenv("NIMBO_RUTOKEN_MODULE", "/nonexistent/librtpkcs11ecp.so");
        qputenv("NIMBO_JACARTA_MODULE", "/nonexistent/libjcPKCS11-2.so");
        if (tokenKey != 0) {
            m_tokens.add(1, QStringLiteral("user2"), TokenPin, tokenOptions);
            qputenv(moduleVariable.constData(), module);
        }
        Answers answers;
        answers.pin = TokenPin;
        // answers.pin is what a PIN question would be given, and answers.pinAsked counts such
        // questions.
        auto page = signingtest::newPage(answers, m_folders.out());
        int folderAsked = 0;
        int fileAsked = 0;
        DialogSeam::setExistingDirectoryAnswer([&](const QString&, const QString&, const QString&) {
            ++folderAsked;
            return m_folders.out();
        });
        DialogSeam::setOpenFileNameAnswer([&](const QString&, const QString&, const QString&) {
            ++fileAsked;
            return QString();
        });
        auto* certs = page->widget<QComboBox>("editContainer");
        certs->setCurrentIndex(certs->findData(tokenKey));
        QCOMPARE(certs->currentData().toInt(), tokenKey);

        // What each press showed: its boxes, then any other dialog, folder, file or PIN question.
        QStringList seen;
        QStringList expected;
        // Entries with neither handler have nothing the button could start and are left out of
        // both lists.
        for (const Operation& operation : CryptoUI::operationTable()) {
            if (!operation.run && !operation.runAndClose)
                continue;
            const QString key = QLatin1String(operation.key);
            QVERIFY2(page->selectOperation(key), operation.key);
            // Reset before each press, so a line holds only what this press caused.
            page->boxes.clear();
            page->dialogs.clear();
            folderAsked = fileAsked = answers.pinAsked = 0;
            page->widget<QPushButton>("pbCreate")->click();
            seen
                << key + ": " + page->boxTexts().join(" | ") + " | dialogs " + page->dialogs.join(", ")
                       + QString(" | folder %1, file %2, PIN %3").arg(folderAsked).arg(fileAsked).arg(answers.pinAsked);
            // The token rule is tested first, so a NotOnToken operation on a token road expects
            // the token box even if it is one of the two check operations. Every expected line has
            // an empty dialog list, hence the two spaces after "dialogs".
            const QString box = tokenKey != 0 && operation.has(Operation::NotOnToken) ? NotOnToken
                                : key == "CheckSign" || key == "CheckCert"            ? NothingToCheck
                                                                                      : NothingAttached;
            expected << key + ": " + box + " | dialogs  | folder 0, file 0, PIN 0";
        }
        // Comparing once after the loop means every operation is pressed even when an earlier one
        // misbehaves.
        QCOMPARE(seen, expected);
        QVERIFY(m_folders.outputs().isEmpty());
    }
};

QTEST_MAIN(TestCryptoUINothingAttached)
#include "tst_cryptoui_nothingattached.moc"
