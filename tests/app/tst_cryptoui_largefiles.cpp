// Documents far larger than the page may hold in memory, signed, encrypted, decrypted and verified from the
// operations page: the process's peak memory grows by a fraction of the document; openssl cms verifies and decrypts
// what the page writes, and makes what it decrypts and verifies.
#include "cryptouipage.h"
#include "signinfo.h"
#include "signingtest.h"
#include "storetest.h"
#include "testutil.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using cryptouitest::Page;
using testutil::openssl;
using testutil::pki;

namespace {

// Large enough that holding the document, or its output, shows in the peak; a sparse file takes no room.
const qint64 kDocumentSize = qint64(256) << 20;
// What a run may add to the peak: buffers, the engine's blocks and the page, never the document.
const qint64 kAllowedGrowth = qint64(96) << 20;
const qint64 kBlock = qint64(1) << 20;

// A sparse document with marks at its start, in its middle and at its end, so that lost or shifted blocks show.
bool makeDocument(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(kDocumentSize))
        return false;
    for (const qint64 at : {qint64(0), kDocumentSize / 2 + 17, kDocumentSize - 4096}) {
        QByteArray mark(4096, '\0');
        for (int i = 0; i < mark.size(); ++i)
            mark[i] = char((at >> 12) + i * 7 + 1);
        if (!file.seek(at) || file.write(mark) != mark.size())
            return false;
    }
    return true;
}

bool sameFiles(const QString& a, const QString& b)
{
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(kBlock) != fb.read(kBlock))
            return false;
    }
    return true;
}

qint64 statusBytes(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Measures how far the process's peak resident size rises above its size at the start.
class PeakGrowth
{
public:
    PeakGrowth()
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        m_reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        m_start = statusBytes("VmRSS");
    }
    bool measurable() const { return m_reset && m_start > 0; }
    qint64 growth() const { return statusBytes("VmHWM") - m_start; }

private:
    bool m_reset = false;
    qint64 m_start = -1;
};

// Every file in a folder, hidden ones too: a temporary output left behind shows.
QStringList allFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Attaches the document, presses the page's button with the output folder answered and returns how far the peak
// grew meanwhile; -1 when it cannot be measured here.
qint64 createFrom(Page& page, const QString& document, const QString& folder)
{
    DialogSeam::setOpenFileNamesAnswer(
        [document](const QString&, const QString&, const QString&) { return QStringList{document}; });
    page.page->attacheFile();
    DialogSeam::setExistingDirectoryAnswer([folder](const QString&, const QString&, const QString&) { return folder; });
    page.boxes.clear();
    const PeakGrowth peak;
    if (!peak.measurable())
        return -1;
    page.widget<QPushButton>("pbCreate")->click();
    return peak.growth();
}

}  // namespace

class TestCryptoUILargeFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_in;
    QString m_document;

private slots:
    void initTestCase()
    {
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        storetest::clearStores();
        QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=root.crl"}));
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
        m_document = m_in.filePath(QStringLiteral("архив.bin"));
        QVERIFY(makeDocument(m_document));
    }

    void cleanup() { DialogSeam::reset(); }

    void signsAttachedInLittleMemory()
    {
        QTemporaryDir out;
        signingtest::Answers answers;
        auto page = signingtest::newPage(answers, out.path());
        page->page->runCommandLine({QStringLiteral(" -sign "), m_document});
        page->widget<QCheckBox>("cbDeatachedSign")->setChecked(false);
        page->widget<QRadioButton>("rb_Der_2")->setChecked(true);

        const PeakGrowth peak;
        QVERIFY(peak.measurable());
        page->widget<QPushButton>("pbCreate")->click();
        const qint64 growth = peak.growth();

        QCOMPARE(page->boxTexts(), QStringList{"Файл(ы) подписаны успешно!"});
        QCOMPARE(allFiles(out.path()), QStringList{"архив.bin.sig"});
        QVERIFY2(growth < kAllowedGrowth, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth >> 20)));
        const QString content = out.filePath(QStringLiteral("content.bin"));
        const testutil::ProcessResult verified =
            openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", out.filePath("архив.bin.sig"), "-CAfile",
                     pki("root.pem"), "-out", content});
        QVERIFY2(verified.exitCode == 0, verified.err.constData());
        QVERIFY(sameFiles(content, m_document));
    }

    void encryptsInLittleMemory()
    {
        QTemporaryDir out;
        Page page;
        QVERIFY(page.selectOperation("Crypt"));
        page.page->setSettings();
        DialogSeam::setOpenFileNameAnswer(
            [](const QString&, const QString&, const QString&) { return pki("user.cer"); });
        page.widget<QPushButton>("pbAddCryptoCert")->click();
        const QList<QTreeWidgetItem*> rows = page.widget<QTreeWidget>("tree_2")->findItems("user", Qt::MatchExactly);
        QCOMPARE(rows.size(), 1);
        rows.first()->setSelected(true);
        page.widget<QRadioButton>("rb_Der3")->setChecked(true);
        const qint64 growth = createFrom(page, m_document, out.path());
        QVERIFY(growth >= 0);

        QCOMPARE(page.boxTexts(), QStringList{"Файл(ы) зашифрованы успешно!"});
        QCOMPARE(allFiles(out.path()), QStringList{"архив.bin.enc"});
        QVERIFY2(growth < kAllowedGrowth, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth >> 20)));
        const QString plain = out.filePath(QStringLiteral("plain.bin"));
        const testutil::ProcessResult decrypted =
            openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", out.filePath("архив.bin.enc"), "-recip",
                     pki("user.pem"), "-inkey", pki("user.key"), "-out", plain});
        QVERIFY2(decrypted.exitCode == 0, decrypted.err.constData());
        QVERIFY(sameFiles(plain, m_document));
    }

    // An envelope made by openssl decrypts into the chosen folder.
    void decryptsInLittleMemory()
    {
        QTemporaryDir out;
        const QString envelope = m_in.filePath(QStringLiteral("архив.bin.enc"));
        const testutil::ProcessResult encrypted = openssl({"cms", "-encrypt", "-binary", "-gost89", "-in", m_document,
                                                           "-outform", "DER", "-out", envelope, pki("user.pem")});
        QVERIFY2(encrypted.exitCode == 0, encrypted.err.constData());
        Page page;
        QVERIFY(page.selectOperation("Decrypt"));
        page.widget<QCheckBox>("cbDecryptCheckSign")->setChecked(false);
        const qint64 growth = createFrom(page, envelope, out.path());
        QVERIFY(growth >= 0);
        QFile::remove(envelope);

        QCOMPARE(page.boxTexts(), QStringList{"Операция завершена!"});
        QCOMPARE(allFiles(out.path()), QStringList{"архив.bin"});
        QVERIFY2(growth < kAllowedGrowth, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth >> 20)));
        QVERIFY(sameFiles(out.filePath(QStringLiteral("архив.bin")), m_document));
    }

    // An attached signature made by openssl is verified, and the content it holds kept beside it.
    void verifiesAttachedInLittleMemory()
    {
        QTemporaryDir folder;
        const QString signature = folder.filePath(QStringLiteral("архив.bin.sig"));
        const testutil::ProcessResult signedByOpenssl =
            openssl({"cms", "-sign", "-binary", "-nodetach", "-in", m_document, "-outform", "DER", "-out", signature,
                     "-signer", pki("user.pem"), "-inkey", pki("user.key")});
        QVERIFY2(signedByOpenssl.exitCode == 0, signedByOpenssl.err.constData());
        Page page;
        QStringList statuses;
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            if (auto* report = qobject_cast<SignInfo*>(dialog))
                statuses << report->findChild<QLabel*>("labelStatusText")->text();
            else if (auto* box = qobject_cast<QMessageBox*>(dialog))
                page.boxes.append(cryptouitest::Box{box->windowTitle(), box->text()});
            return int(QDialog::Accepted);
        });
        page.page->findChild<QCheckBox*>("cbSaveFile")->setChecked(true);

        const PeakGrowth peak;
        QVERIFY(peak.measurable());
        page.page->runCommandLine({QStringLiteral("-checksign"), signature});
        const qint64 growth = peak.growth();

        QCOMPARE(page.boxTexts(), QStringList());
        QCOMPARE(statuses.size(), 1);
        QVERIFY2(statuses.first().contains(QStringLiteral("Подпись корректна")), qPrintable(statuses.first()));
        QCOMPARE(allFiles(folder.path()), (QStringList{"архив.bin", "архив.bin.sig"}));
        QVERIFY2(growth < kAllowedGrowth, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growth >> 20)));
        QVERIFY(sameFiles(folder.filePath(QStringLiteral("архив.bin")), m_document));
    }
};

QTEST_MAIN(TestCryptoUILargeFiles)
#include "tst_cryptoui_largefiles.moc"
