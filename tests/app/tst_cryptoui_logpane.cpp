// Names from outside in the log pane: an archive entry and a certificate file named with markup read as the text
// they are, with no link and no colour of their own.
#include "cryptouipage.h"
#include "logwidget.h"
#include "storetest.h"
#include "testutil.h"
#include "ziphelpers.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

using namespace testutil;
using cryptouitest::Page;

namespace {

// A file name that, taken as markup, would show a link to a system file and a green success line (a name holds no
// "/", so its tags stay open).
const QString kCraftedName = QStringLiteral(
    "<a href=\"file:passwd\">счёт<font color=\"#229922\"> Файл(ы) "
    "расшифрованы успешно!");

// The pane's first line holding a text: the line, and whether any part of it is a link or has a colour other than
// the line's.
struct PaneLine
{
    QString text;
    bool linkOrOwnColour = false;
};

PaneLine lineWith(LogWidget& pane, const QString& needle)
{
    QTextBlock block = pane.findChild<QTextBrowser*>("log")->document()->begin();
    while (block.isValid() && !block.text().contains(needle))
        block = block.next();
    if (!block.isValid())
        return PaneLine{};
    PaneLine line{block.text(), false};
    QString colour;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        if (colour.isEmpty())
            colour = format.foreground().color().name();
        line.linkOrOwnColour =
            line.linkOrOwnColour || format.isAnchor() || format.foreground().color().name() != colour;
    }
    return line;
}

// An envelope for the PKI recipients made by openssl.
QByteArray opensslEncrypt(const QByteArray& data, const QString& folder, const QStringList& recipients)
{
    writeFile(folder + "/plain.in", data);
    QStringList args = {"cms", "-encrypt", "-binary", "-gost89", "-in", folder + "/plain.in", "-outform", "DER"};
    for (const QString& name : recipients)
        args << pki(name + ".pem");
    return openssl(args).out;
}

}  // namespace

class TestCryptoUILogPane : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No network: the chain checks find no download and the accreditation look-up is skipped.
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=root.crl"}));
        QVERIFY(importPersonal("user"));
    }

    void certificateFileName()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(kCraftedName + ".cer");
        QVERIFY(writeFile(path, readFile(pki("user.cer"))));
        Page page;
        LogWidget pane;
        QObject::connect(page.page.get(), &CryptoUI::log, &pane, &LogWidget::append);
        DialogSeam::setOpenFileNameAnswer([&](const QString&, const QString&, const QString&) { return path; });
        page.widget<QPushButton>("pbAddCryptoCert")->click();

        const PaneLine line = lineWith(pane, QStringLiteral("Добавлен сертификат из файла "));
        QVERIFY2(line.text.endsWith(QStringLiteral("Добавлен сертификат из файла ") + path + ". "),
                 qPrintable(line.text));
        QVERIFY(!line.linkOrOwnColour);
    }

    void archiveEntryName()
    {
        QTemporaryDir in, out;
        QByteArray archive = zipList({ZipEntry(kCraftedName + ".txt", "содержимое накладной")});
        const int content = archive.indexOf(QStringLiteral("содержимое").toUtf8());
        QVERIFY(content > 0);
        archive[content] = archive[content] ^ 1;  // the entry no longer matches its CRC
        const QString envelope = in.filePath("package.zip.enc");
        QVERIFY(writeFile(envelope, opensslEncrypt(archive, in.path(), {"user"})));

        Page page;
        LogWidget pane;
        QObject::connect(page.page.get(), &CryptoUI::log, &pane, &LogWidget::append);
        QVERIFY(page.selectOperation("Decrypt"));
        page.widget<QCheckBox>("cbDecryptCheckSign")->setChecked(true);
        page.widget<QCheckBox>("cbDecryptSaveFile")->setChecked(true);
        DialogSeam::setOpenFileNamesAnswer(
            [&](const QString&, const QString&, const QString&) { return QStringList{envelope}; });
        page.page->attacheFile();
        DialogSeam::setExistingDirectoryAnswer(
            [&](const QString&, const QString&, const QString&) { return out.path(); });
        page.widget<QPushButton>("pbCreate")->click();

        const PaneLine line = lineWith(pane, QStringLiteral("повреждён"));
        QVERIFY2(line.text.contains(QStringLiteral("файл ") + kCraftedName + ".txt не совпадает"),
                 qPrintable(line.text));
        QVERIFY(!line.linkOrOwnColour);
        QCOMPARE(page.boxTexts().size(), 1);
        QVERIFY(page.boxTexts().first().contains(kCraftedName));
    }
};

QTEST_MAIN(TestCryptoUILogPane)
#include "tst_cryptoui_logpane.moc"
