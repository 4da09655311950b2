// The signed data that CryptPlugin::verify hands back for attached signatures in DER and in BER, the report's
// hash line against openssl dgst, and the signing time read from the signer attributes.
#include "cryptpluginimpl.h"
#include "tst_chain_support.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace testutil;

class TestVerifyContent : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    CryptPluginImpl* m_engine = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        chaintest::offline();
        QVERIFY(chaintest::putAll({"ROOT=root.cer", "CA=root.crl"}));
        m_engine = new CryptPluginImpl;
        QVERIFY(m_engine->init());
    }

    void cleanupTestCase() { delete m_engine; }

    void attachedContent_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("size");
        QTest::newRow("DER") << QStringList() << 70000;
        QTest::newRow("BER from a streaming signer") << QStringList{"-stream"} << 70000;
        QTest::newRow("DER, one byte") << QStringList() << 1;
    }

    void attachedContent()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, size);
        QByteArray data(size, '\0');
        for (int i = 0; i < size; ++i)
            data[i] = static_cast<char>(i % 251);
        writeFile(m_dir.filePath("in.bin"), data);
        const ProcessResult signedByOpenssl =
            openssl(QStringList{"cms", "-sign", "-binary", "-nodetach", "-in", m_dir.filePath("in.bin"), "-signer",
                                pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"}
                    + extra);
        QCOMPARE(signedByOpenssl.exitCode, 0);

        QByteArray content = "stale";
        const VerifyReport report = m_engine->verify(signedByOpenssl.out, content, false);
        QVERIFY2(!report.contains("SignError"), qPrintable(report.value("SignError").join('|')));
        QCOMPARE(content, data);
        const ProcessResult dgst = openssl({"dgst", "-md_gost12_256", "-r", m_dir.filePath("in.bin")});
        const QStringList print = report.value("PrintData_0");
        QVERIFY(print.contains("hash;" + QString::fromLatin1(dgst.out.left(64))));
        // openssl adds a signing time: it is read from the signer attributes in every encoding.
        const QStringList times = print.filter(QRegularExpression(QStringLiteral("^Время создания;\\d{4}-")));
        QCOMPARE(times.size(), 1);
    }
};

QTEST_MAIN(TestVerifyContent)
#include "tst_verifycontent.moc"
