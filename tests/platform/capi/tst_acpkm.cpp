// The CTR-ACPKM key meshing of the content ciphers against the examples of the standard (R 1323565.1.017-2018):
// a section size put in force on the engine's cipher holds, and meshes the keys as the standard does.
#include "envelope_content.h"
#include "gostengine.h"

#include <QtTest>

namespace {

const QByteArray kKey = QByteArray::fromHex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");

// Encrypts (or decrypts) data in pieces of `piece` bytes with the cipher, after setting the section size.
QByteArray run(int nid, const QByteArray& iv, size_t section, const QByteArray& data, bool encrypt, int piece)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(data.size(), '\0');
    bool ok = EVP_CipherInit_ex(ctx, EVP_get_cipherbynid(nid), nullptr,
                                reinterpret_cast<const unsigned char*>(kKey.constData()),
                                reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0)
                  == 1
              && capi::setAcpkmSectionSize(ctx, section);
    for (int at = 0; ok && at < data.size(); at += piece) {
        const int len = qMin(piece, data.size() - at);
        int written = 0;
        ok = EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()) + at, &written,
                              reinterpret_cast<const unsigned char*>(data.constData()) + at, len)
                 == 1
             && written == len;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok ? out : QByteArray();
}

}  // namespace

class TestAcpkm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(ensureGostEngine()); }
    void standardExamples_data();
    void standardExamples();
};

void TestAcpkm::standardExamples_data()
{
    QTest::addColumn<int>("nid");
    QTest::addColumn<QByteArray>("iv");
    QTest::addColumn<int>("section");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("encrypted");
    const QByteArray plain = QByteArray::fromHex(
        "1122334455667700ffeeddccbbaa998800112233445566778899aabbcceeff0a"
        "112233445566778899aabbcceeff0a002233445566778899aabbcceeff0a0011"
        "33445566778899aabbcceeff0a001122445566778899aabbcceeff0a00112233"
        "5566778899aabbcceeff0a0011223344");
    // Kuznyechik, N = 256 bits: 112 bytes in three and a half sections.
    QTest::newRow("Kuznyechik") << NID_kuznyechik_ctr_acpkm << QByteArray::fromHex("1234567890abcef00000000000000000")
                                << 32 << plain
                                << QByteArray::fromHex(
                                       "f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4"
                                       "4bceeb8f646f4c55001706275e85e800587c4df568d094393e4834afd0805046"
                                       "cf30f57686aeece11cfc6c316b8a896edffd07ec813636460c4f3b743423163e"
                                       "6409a9c282fac8d469d221e7fbd6de5d");
    // Magma, N = 128 bits: 56 bytes in three and a half sections.
    QTest::newRow("Magma") << NID_magma_ctr_acpkm << QByteArray::fromHex("1234567800000000") << 16 << plain.left(56)
                           << QByteArray::fromHex(
                                  "2ab81deeeb1e4cab68e104c4bd6b94eac72c67af6c2e5b6b0eafb61770f1b32e"
                                  "a1ae71149eed1382abd467180672ec6f84a2f15b3fca72c1");
}

void TestAcpkm::standardExamples()
{
    QFETCH(int, nid);
    QFETCH(QByteArray, iv);
    QFETCH(int, section);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, encrypted);
    // Whole, and in pieces that end inside blocks and sections.
    for (int piece : {plain.size(), 7, 16, 33}) {
        QCOMPARE(run(nid, iv, section, plain, true, piece).toHex(), encrypted.toHex());
        QCOMPARE(run(nid, iv, section, encrypted, false, piece).toHex(), plain.toHex());
    }
}

QTEST_MAIN(TestAcpkm)
#include "tst_acpkm.moc"
