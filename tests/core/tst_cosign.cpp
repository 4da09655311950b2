// Co-signing and countersigning through the engine, checked by openssl with the GOST engine.
#include "armor.h"
#include "cryptpluginimpl.h"
#include "tst_sign_support.h"

#include <QtTest>

using namespace testutil;

namespace {

// Picks the openssl digest flag for dgst verification: only the name "user512" gets the 512-bit
// GOST 2012 digest, and every other signer name falls back to the 256-bit one.
const char* digestOption(const QString& name)
{
    return name == "user512" ? "-md_gost12_512" : "-md_gost12_256";
}

}  // namespace

// Runs CryptPluginImpl's cosign, cosignDetached, cosignWithCert and countersign on messages made
// by openssl and by the engine itself, then checks the results with the signtest helpers and
// openssl. The certificates imported in initTestCase are shared by every test and released only in
// cleanupTestCase.
class TestCosign : public QObject
{
    Q_OBJECT

private:
    // Scratch directory for every file handed to openssl. Tests reuse the same file names here, so
    // each test overwrites what the previous one left.
    QTemporaryDir m_dir;
    // Imported certificate contexts keyed by test certificate name. They are owned by the test
    // object and freed in cleanupTestCase, so tests must not free them.
    QMap<QString, PCCERT_CONTEXT> m_certs;

    // openssl cms -sign: a signer with signed attributes and a signing time.
    QByteArray opensslSigned(const QByteArray& data)
    {
        // openssl reads its input from disk, so the content goes to a file first. The DER output
        // keeps the content attached (-nodetach), which plain cosign needs. An empty array on
        // failure lets callers test isEmpty instead of the exit code.
        writeFile(m_dir.filePath("data.txt"), data);
        const ProcessResult s = openssl({"cms", "-sign", "-binary", "-nodetach", "-in", m_dir.filePath("data.txt"),
                                         "-signer", pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"});
        return s.exitCode == 0 ? s.out : QByteArray();
    }

    // The countersignature verifies over the parent's signature value with the countersigner's public key.
    bool countersignatureVerifies(const QByteArray& counter, const QByteArray& parent, const QString& signer)
    {
        // Takes a field from the parent SignerInfo and from the countersignature with
        // fieldContent. Then openssl dgst checks the countersignature as a raw signature over the
        // parent bytes, using the public key extracted from the signer's certificate. Any failing
        // openssl step yields false, which the countersign test also relies on for its negative
        // check.
        writeFile(m_dir.filePath("parent.bin"), signtest::fieldContent(parent, 0x04));
        writeFile(m_dir.filePath("cs.bin"), signtest::fieldContent(counter, 0x04));
        writeFile(m_dir.filePath("pub.pem"), openssl({"x509", "-in", pki(signer + ".pem"), "-pubkey", "-noout"}).out);
        return openssl({"dgst", digestOption(signer), "-verify", m_dir.filePath("pub.pem"), "-signature",
                        m_dir.filePath("cs.bin"), m_dir.filePath("parent.bin")})
                   .exitCode
               == 0;
    }

private slots:
    void initTestCase()
    {
        // Every file the tests write goes into this directory, so a missing directory stops the
        // whole run here.
        QVERIFY(m_dir.isValid());
        // Imports the four test certificates used as signers, cosigners and countersigners. A null
        // context fails the test case with the certificate name as the message.
        for (const char* name : {"user", "user2", "user512", "user2001"}) {
            m_certs[name] = signtest::importedCert(name);
            QVERIFY2(m_certs[name], name);
        }
    }

    void cleanupTestCase()
    {
        for (PCCERT_CONTEXT c : m_certs)
            CertFreeCertificateContext(c);
    }

    // Each row gives the form the openssl DER is presented in and, for armoured rows, the label
    // written around it. The same form must come back from cosign.
    void cosignKeepsFormAndSigners_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("label");
        QTest::newRow("der") << int(MessageForm::Der) << QString();
        QTest::newRow("armour") << int(MessageForm::Armored) << "PKCS7 SIGNED";
        QTest::newRow("openssl's PEM") << int(MessageForm::Armored) << "CMS";
        QTest::newRow("bare base64, one line") << int(MessageForm::Base64) << QString();
    }

    void cosignKeepsFormAndSigners()
    {
        QFETCH(int, form);
        QFETCH(QString, label);
        const QByteArray data = "co-signed content\n";
        const QByteArray original = opensslSigned(data);
        QVERIFY(!original.isEmpty());
        QByteArray input = original;
        // Wraps the DER as a single base64 line between the row's label markers, or turns it into
        // bare base64, so that the engine sees each input form it must recognise.
        if (form == int(MessageForm::Armored))
            input = "-----BEGIN " + label.toLatin1() + "-----\n" + original.toBase64() + "\n-----END "
                    + label.toLatin1() + "-----\n";
        else if (form == int(MessageForm::Base64))
            input = original.toBase64();

        CryptPluginImpl engine;
        QVERIFY(engine.setPersonalCert(m_certs["user2"]));
        // cosign signs with the personal certificate set on the line before, here user2.
        const QByteArray out = engine.cosign(input);
        QVERIFY(!out.isEmpty());

        // readSignedMessage reports the form it recognised and returns the DER, so the engine's
        // output form can be compared with the row's input form.
        MessageForm found;
        const QByteArray der = readSignedMessage(out, &found);
        QCOMPARE(int(found), form);
        if (label == QLatin1String("CMS")) {
            // openssl's PEM comes back as openssl writes it: its label, lines of 64 characters, "\n" line ends.
            QByteArray pem = "-----BEGIN CMS-----\n";
            // Example: a base64 text of 1000 characters gives 15 full lines of 64 and a last line
            // of 40, each ending in a bare newline.
            const QByteArray text = der.toBase64();
            for (int pos = 0; pos < text.size(); pos += 64)
                pem += text.mid(pos, 64) + "\n";
            QCOMPARE(out, pem + "-----END CMS-----\n");
        } else {
            // For every other form the output must equal what writeSignedMessage produces from the
            // same DER. Any change in that writer's line length or line ends shows up here.
            QCOMPARE(writeSignedMessage(der, MessageForm(form)), out);
        }
        // Armour that is not openssl's comes back under the engine's own label, with spaces inside
        // the dashes and CRLF line ends, even though the input label had no spaces.
        if (form == int(MessageForm::Armored) && label != QLatin1String("CMS"))
            QVERIFY(out.startsWith("----- BEGIN PKCS7 SIGNED -----\r\n"));
        // Bare base64 is broken with CRLF, and the first break at index 64 means lines of 64
        // characters.
        if (form == int(MessageForm::Base64)) {
            QVERIFY(!out.startsWith("-----") && out.contains("\r\n"));
            QCOMPARE(out.indexOf("\r\n"), 64);
        }

        // The openssl signer must survive byte for byte as the first SignerInfo, and the engine's
        // signer is appended as the second.
        const QList<QByteArray> signers = signtest::signerInfos(der);
        QCOMPARE(signers.size(), 2);
        QCOMPARE(signers[0], signtest::signerInfos(original)[0]);
        // Only the openssl signer carries signed attributes, including the OID checked here. The
        // engine's cosigner is added with an empty attribute list.
        const QList<QStringList> attrs = signtest::signedAttrOids(signtest::print(m_dir, der));
        QCOMPARE(attrs.size(), 2);
        QVERIFY(attrs[0].contains("1.2.840.113549.1.9.5"));
        QCOMPARE(attrs[1], QStringList());
        // signtest::verify runs openssl on the combined message. Its output must be exactly the
        // original content, which shows the content stayed attached through cosign.
        const ProcessResult v = signtest::verify(m_dir, der);
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QCOMPARE(v.out, data);
    }

    // Builds three signers in order: sign by user with a comment, cosign by the personal user2001,
    // then cosignWithCert by user512. Each step must leave the earlier SignerInfos unchanged, and
    // cosignWithCert must leave user512 as the engine's signer certificate.
    void cosignOwnMessages()
    {
        CryptPluginImpl engine;
        const QByteArray data = "our own";
        SignParams params;
        params.comment = "Согласовано";
        const QByteArray first = engine.sign(data, params, m_certs["user"]);
        QVERIFY(engine.setPersonalCert(m_certs["user2001"]));
        const QByteArray two = engine.cosign(first);
        QVERIFY(!two.isEmpty());
        const QByteArray three = engine.cosignWithCert(two, m_certs["user512"]);
        QVERIFY(!three.isEmpty());
        QCOMPARE(engine.getSignerCert(), m_certs["user512"]);

        const QList<QByteArray> signers = signtest::signerInfos(three);
        QCOMPARE(signers.size(), 3);
        QCOMPARE(signers.mid(0, 2), signtest::signerInfos(two));
        QCOMPARE(signers[0], signtest::signerInfos(first)[0]);
        const QString printed = signtest::print(m_dir, three);
        QCOMPARE(printed.count("serialNumber: 8194"), 2);  // user: signer and certificate
        QVERIFY(printed.indexOf("(1.2.643.2.2.9)") > 0 && printed.indexOf("(1.2.643.7.1.1.2.3)") > 0);
        QCOMPARE(signtest::verify(m_dir, three).out, data);
    }

    void cosignDetachedStaysDetached()
    {
        CryptPluginImpl engine;
        const QByteArray data(20000, 'c');
        SignParams params;
        params.detached = true;
        // With params.detached the signature carries no content, so cosignDetached must be given
        // the content alongside it.
        const QByteArray sig = engine.sign(data, params, m_certs["user"]);
        QVERIFY(engine.setPersonalCert(m_certs["user512"]));
        // Armouring first checks that cosignDetached accepts an armoured signature and answers in
        // the same armour.
        const QByteArray armoured = engine.armor(sig, "PKCS7 SIGNED");
        const QByteArray out = engine.cosignDetached(data, armoured);
        QVERIFY(out.startsWith("----- BEGIN PKCS7 SIGNED -----"));
        MessageForm form;
        const QByteArray der = readSignedMessage(out, &form);
        // With 20000 bytes of content, a signed message this small cannot contain that content.
        QVERIFY(der.size() < data.size());
        QVERIFY(signtest::print(m_dir, der).contains("eContent: <ABSENT>"));
        QCOMPARE(signtest::signerInfos(der).size(), 2);
        QCOMPARE(signtest::signerInfos(der)[0], signtest::signerInfos(sig)[0]);
        // Verification needs the content passed separately. One extra byte must make it fail,
        // which shows the signatures cover the actual content.
        const ProcessResult v = signtest::verify(m_dir, der, data);
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QVERIFY(signtest::verify(m_dir, der, data + "x").exitCode != 0);

        // Without its content a detached signature gets no further signer from cosign.
        QTest::ignoreMessage(QtCriticalMsg, "CMSG_CTRL_ADD_SIGNER failed.");
        QVERIFY(engine.cosign(sig).isEmpty());
    }

    // Rows name messages from other software in openssl's PEM form, one with signed attributes and
    // one without.
    void otherSoftwaresMessages_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("2012-512, signed attributes") << "tc26_cms/signed_a111.pem";
        QTest::newRow("2012-256, no signed attributes") << "tc26_cms/signed_a121.pem";
    }

    void otherSoftwaresMessages()
    {
        QFETCH(QString, file);
        const QByteArray input = readFile(interop(file));
        QVERIFY(input.startsWith("-----BEGIN CMS-----"));
        MessageForm form;
        const QByteArray original = readSignedMessage(input, &form);
        QCOMPARE(int(form), int(MessageForm::Armored));

        CryptPluginImpl engine;
        QVERIFY(engine.setPersonalCert(m_certs["user2"]));
        const QByteArray cosigned = engine.cosign(input);
        // For such input the engine keeps openssl's PEM label and newline line ends.
        QVERIFY(cosigned.startsWith("-----BEGIN CMS-----\n"));
        const QList<QByteArray> cosigners = signtest::signerInfos(readSignedMessage(cosigned, &form));
        QCOMPARE(cosigners.size(), 2);
        QCOMPARE(cosigners[0], signtest::signerInfos(original)[0]);
        QVERIFY(engine.setPersonalCert(m_certs["user512"]));
        // Countersigns signer index 0, the foreign signer. The countersignature must verify
        // against that signer, and the user2 cosigner at index 1 must stay byte-identical.
        const QByteArray out = engine.countersign(cosigned, 0);
        const QByteArray der = readSignedMessage(out, &form);
        const QList<QByteArray> signers = signtest::signerInfos(der);
        QCOMPARE(signers.size(), 2);
        QCOMPARE(signtest::countersignatures(signers[0]).size(), 1);
        QVERIFY(countersignatureVerifies(signtest::countersignatures(signers[0])[0], signers[0], "user512"));
        QCOMPARE(signers[1], cosigners[1]);

        // The chain of the outside root is not ours to judge here: openssl checks the signatures only.
        writeFile(m_dir.filePath("interop.der"), der);
        const ProcessResult v =
            openssl({"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", m_dir.filePath("interop.der")});
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QVERIFY(v.out.contains("SignedData."));
    }

    // Rows choose which of the two signers is countersigned and by whom. The last row countersigns
    // signer 0 with the same certificate that made it.
    void countersign_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("countersigner");
        QTest::newRow("signer 0 by 512") << 0 << "user512";
        QTest::newRow("signer 1 by user") << 1 << "user";
        QTest::newRow("own signature") << 0 << "user";
    }

    void countersign()
    {
        QFETCH(int, index);
        QFETCH(QString, countersigner);
        CryptPluginImpl engine;
        const QByteArray data = "countersigned";
        QVERIFY(engine.setPersonalCert(m_certs["user2"]));
        // Builds a two-signer message: user signs, then the personal certificate user2 cosigns.
        const QByteArray two = engine.cosign(engine.sign(data, SignParams(), m_certs["user"]));
        QCOMPARE(signtest::signerInfos(two).size(), 2);

        QVERIFY(engine.setPersonalCert(m_certs[countersigner]));
        const QByteArray out = engine.countersign(two, index);
        QVERIFY(!out.isEmpty());
        const QList<QByteArray> before = signtest::signerInfos(two);
        const QList<QByteArray> after = signtest::signerInfos(out);
        QCOMPARE(after.size(), 2);
        // Example: with index 0, after[1] must equal before[1]; only the chosen signer gains a
        // countersignature.
        QCOMPARE(after[1 - index], before[1 - index]);
        const QList<QByteArray> counters = signtest::countersignatures(after[index]);
        QCOMPARE(counters.size(), 1);
        QVERIFY(signtest::fieldContent(counters[0], 0xA0).isEmpty());
        QVERIFY(countersignatureVerifies(counters[0], after[index], countersigner));
        // The same countersignature must not verify over the other signer. This catches a
        // countersignature computed over the wrong SignerInfo.
        QVERIFY(!countersignatureVerifies(counters[0], after[1 - index], countersigner));
        const ProcessResult v = signtest::verify(m_dir, out);
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QCOMPARE(v.out, data);
    }

    // A single-signer message has only index 0. Both 1 and -1 must fail with the same logged
    // error, and getLastError must then hold the localized text with the error code.
    void countersignPastTheEnd()
    {
        CryptPluginImpl engine;
        QVERIFY(engine.setPersonalCert(m_certs["user"]));
        const QByteArray sig = engine.sign("one signer", SignParams(), nullptr);
        QTest::ignoreMessage(QtCriticalMsg, "CryptMsgCountersign failed. Last error = 0x80091008");
        QVERIFY(engine.countersign(sig, 1).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, "CryptMsgCountersign failed. Last error = 0x80091008");
        QVERIFY(engine.countersign(sig, -1).isEmpty());
        // The reason the page shows beside its box.
        QCOMPARE(engine.getLastError(), QStringLiteral("Ошибка добавления заверяющей подписи: в сообщении нет подписи "
                                                       "с таким номером (код 0x80091008)"));
    }

    // The context is built from the bytes of user2.cer alone, so no private key is linked to it.
    // cosignWithCert must log a key-acquisition failure, return empty and leave a last-error text.
    void cosignWithCertWithoutKey()
    {
        const QByteArray der = readFile(pki("user2.cer"));
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                           reinterpret_cast<const BYTE*>(der.constData()), der.size());
        CryptPluginImpl engine;
        const QByteArray sig = engine.sign("x", SignParams(), m_certs["user"]);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("CryptAcquireCertificatePrivateKey"));
        QVERIFY(engine.cosignWithCert(sig, cert).isEmpty());
        QVERIFY(!engine.getLastError().isEmpty());
        // This context was created here rather than taken from m_certs, so the test frees it
        // itself.
        CertFreeCertificateContext(cert);
    }

    // Without a setPersonalCert call, cosign and countersign fail at different control steps, each
    // logged with its own message.
    void noPersonalCertificate()
    {
        CryptPluginImpl engine;
        const QByteArray sig = engine.sign("x", SignParams(), m_certs["user"]);
        QTest::ignoreMessage(QtCriticalMsg, "CMSG_CTRL_ADD_SIGNER failed.");
        QVERIFY(engine.cosign(sig).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, "CMSG_CTRL_ADD_CERT failed.");
        QVERIFY(engine.countersign(sig, 0).isEmpty());
    }

    // Each row pairs an unusable input with the log line that cosign, countersign and
    // cosignDetached must each emit. The patterns are anchored regular expressions, so the plain
    // pattern does not match a message that carries an error code.
    void badInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("cosignLine");
        QTest::addColumn<QString>("countersignLine");
        QTest::addColumn<QString>("detachedLine");
        writeFile(m_dir.filePath("plain.txt"), "secret");
        // An enveloped message is readable CMS that is not signed, so it gets past decoding and
        // fails at a later control step than the garbage rows.
        const QByteArray enveloped = openssl({"cms", "-encrypt", "-binary", "-in", m_dir.filePath("plain.txt"),
                                              "-outform", "DER", "-gost89", pki("user.pem")})
                                         .out;
        QVERIFY(!enveloped.isEmpty());
        const QByteArray signedMsg = opensslSigned("truncate me");
        const QString update = "^CryptMsgUpdate failed\\.$";
        const QString updateCode = "^CryptMsgUpdate failed\\. Last error = 0x[0-9A-F]+$";
        const QString detachedUpdate = "^MsgUpdate failed\\. Error = 0x[0-9A-F]+$";
        QTest::newRow("garbage") << QByteArray("this is no signature at all") << update << updateCode << detachedUpdate;
        QTest::newRow("empty") << QByteArray() << update << updateCode << detachedUpdate;
        // Half of a real signed message is cut off, so decoding meets incomplete data.
        QTest::newRow("truncated DER") << signedMsg.left(signedMsg.size() / 2) << update << updateCode
                                       << detachedUpdate;
        // Armour markers around text that is not valid base64.
        QTest::newRow("armour of garbage") << QByteArray("-----BEGIN PKCS7-----\n!!!!\n-----END PKCS7-----\n") << update
                                           << updateCode << detachedUpdate;
        QTest::newRow("enveloped") << enveloped << "^CMSG_CTRL_ADD_SIGNER failed\\.$"
                                   << "^CMSG_CTRL_ADD_CERT failed\\.$"
                                   << "^CryptMsgControl failed\\. Error = 0x[0-9A-F]+$";
    }

    // Runs all three operations on the same input with the personal user certificate set. Each
    // must return empty and log exactly its row's line.
    void badInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, cosignLine);
        QFETCH(QString, countersignLine);
        QFETCH(QString, detachedLine);
        CryptPluginImpl engine;
        QVERIFY(engine.setPersonalCert(m_certs["user"]));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(cosignLine));
        QVERIFY(engine.cosign(input).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(countersignLine));
        QVERIFY(engine.countersign(input, 0).isEmpty());
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(detachedLine));
        QVERIFY(engine.cosignDetached("content", input).isEmpty());
    }
};

QTEST_MAIN(TestCosign)
#include "tst_cosign.moc"
