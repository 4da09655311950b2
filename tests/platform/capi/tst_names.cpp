// X.500 name strings (CertStrToNameW, CertNameToStrW) and certificate names (CertGetNameStringW).
#include "testutil.h"

#include <wincrypt.h>

#include <QtTest>

#include <vector>

namespace {

// Both encoding flags go to the decoding and printing calls and to certificate creation; strToName
// encodes with X509_ASN_ENCODING alone.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Returns a pointer into the QString's own null-terminated UTF-16 buffer, so it is valid only
// while that string lives unchanged. Two calls on the same string point into the same buffer,
// which lets strToName subtract them to get an offset.
LPCWSTR w(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// Encodes with the two-call size pattern: the first call with a null buffer only reports the byte
// count, and the second fills a buffer of that size. An empty result always means failure; an
// empty name still encodes to bytes, as the "empty name" row checks. Error code and position are
// captured only when the first call fails.
QByteArray strToName(const QString& text, DWORD* error = nullptr, int* errorAt = nullptr)
{
    DWORD size = 0;
    LPCWSTR bad = nullptr;
    // Cleared so that a code left by an earlier call cannot pass for this call's error.
    SetLastError(0);
    if (!CertStrToNameW(X509_ASN_ENCODING, w(text), CERT_X500_NAME_STR, nullptr, nullptr, &size, &bad)) {
        if (error)
            *error = GetLastError();
        if (errorAt)
            *errorAt = bad ? int(bad - w(text)) : -1;
        return QByteArray();
    }
    // The second call must get at least the size the first reported. It then writes back the count
    // actually used, which the resize below keeps.
    QByteArray out(int(size), '\0');
    if (!CertStrToNameW(X509_ASN_ENCODING, w(text), CERT_X500_NAME_STR, nullptr, reinterpret_cast<BYTE*>(out.data()),
                        &size, &bad))
        return QByteArray();
    out.resize(int(size));
    return out;
}

// Prints a DER name with the count-then-fill pattern: n includes the terminating zero. A zero
// count yields the "<failed>" marker, which no expected string equals, so a failed print shows up
// in the comparison. The fill call's result is not checked; the text is read up to the first zero.
QString nameToStr(const QByteArray& der, DWORD type = CERT_X500_NAME_STR)
{
    // The blob field is a non-const pointer, hence the const_cast on the QByteArray's read-only
    // data.
    CERT_NAME_BLOB blob{DWORD(der.size()), reinterpret_cast<BYTE*>(const_cast<char*>(der.constData()))};
    DWORD n = CertNameToStrW(kEnc, &blob, type, nullptr, 0);
    if (n == 0)
        return QStringLiteral("<failed>");
    std::vector<WCHAR> buf(n);
    CertNameToStrW(kEnc, &blob, type, buf.data(), n);
    return QString::fromUtf16(buf.data());
}

// Decodes the name into CERT_NAME_INFO and lists each attribute's value type, RDN by RDN and then
// attribute by attribute inside an RDN. A multi-valued RDN such as "CN=a + O=b" therefore adds two
// entries. A decode failure gives an empty list.
QList<uint> valueTypes(const QByteArray& der)
{
    QList<uint> types;
    DWORD size = 0;
    const auto* p = reinterpret_cast<const BYTE*>(der.constData());
    if (!CryptDecodeObject(kEnc, X509_NAME, p, DWORD(der.size()), 0, nullptr, &size))
        return types;
    QByteArray buf(int(size), '\0');
    CryptDecodeObject(kEnc, X509_NAME, p, DWORD(der.size()), 0, buf.data(), &size);
    // The RDN and attribute arrays live inside buf itself, so info is used only while buf exists.
    const auto* info = reinterpret_cast<const CERT_NAME_INFO*>(buf.constData());
    for (DWORD r = 0; r < info->cRDN; ++r)
        for (DWORD a = 0; a < info->rgRDN[r].cRDNAttr; ++a)
            types << info->rgRDN[r].rgRDNAttr[a].dwValueType;
    return types;
}

// count gets the first call's length, which includes the terminator. An attribute the name lacks
// therefore gives count 1 and an empty string rather than "<failed>". The 0xFFFF fill leaves every
// unwritten slot non-zero, so a missing terminator would show as extra characters. "<size
// changed>" flags a fill call that reports a length different from the sizing call.
QString nameString(PCCERT_CONTEXT cert, DWORD type, DWORD flags, void* para, DWORD* count = nullptr)
{
    DWORD n = CertGetNameStringW(cert, type, flags, para, nullptr, 0);
    if (count)
        *count = n;
    if (n == 0)
        return QStringLiteral("<failed>");
    std::vector<WCHAR> buf(n, 0xFFFF);
    DWORD m = CertGetNameStringW(cert, type, flags, para, buf.data(), n);
    if (m != n)
        return QStringLiteral("<size changed>");
    return QString::fromUtf16(buf.data());
}

}  // namespace

// Each _data slot fills rows that QtTest feeds to the slot of the same name without the suffix.
class TestNames : public QObject
{
    Q_OBJECT

private slots:
    void strToNameRoundTrip_data();
    void strToNameRoundTrip();
    void strToNameRefuses_data();
    void strToNameRefuses();
    void valueTypesByAttribute();
    void sizingProtocol();
    void certificateNames();
};

// The output column shows the normalisation the printer applies. Keys come back upper-case, ';'
// and stray blanks become ", ", ST prints as S, and dotted OIDs gain the "OID." prefix. A value
// holding '<' or '>' comes back quoted, while '|' and parentheses do not.
void TestNames::strToNameRoundTrip_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("cyrillic") << "CN=Иванов Иван Иванович, O=ООО Ромашка, C=RU"
                              << "CN=Иванов Иван Иванович, O=ООО Ромашка, C=RU";
    QTest::newRow("semicolons and blanks") << "  cn = A ;o=B;  C=RU  "
                                           << "CN=A, O=B, C=RU";
    // Inside quotes a doubled quote stands for one quote character, and the comma and the blanks
    // around "x" stay part of the values; the printer keeps the quoting as written.
    QTest::newRow("quoted") << "O=\"ООО \"\"Рога, копыта\"\"\", CN=\" x \""
                            << "O=\"ООО \"\"Рога, копыта\"\"\", CN=\" x \"";
    QTest::newRow("keys") << "S=Obl, ST=Obl2, STREET=Lenina 1, L=Msk, T=Boss, G=Ivan, SN=Ivanov, "
                             "SERIALNUMBER=42, DC=example, E=a@b.ru, OU=IT"
                          << "S=Obl, S=Obl2, STREET=Lenina 1, L=Msk, T=Boss, G=Ivan, SN=Ivanov, "
                             "SERIALNUMBER=42, DC=example, E=a@b.ru, OU=IT";
    QTest::newRow("oids") << "OID.1.2.643.3.131.1.1=007701234567, 1.2.643.100.3=12345678901, 1.2.3.4=x"
                          << "OID.1.2.643.3.131.1.1=007701234567, OID.1.2.643.100.3=12345678901, OID.1.2.3.4=x";
    QTest::newRow("multi-valued") << "CN=a + O=b, C=RU"
                                  << "CN=a + O=b, C=RU";
    QTest::newRow("empty value") << "CN=, O=x"
                                 << "CN=, O=x";
    QTest::newRow("html and regex") << "CN=<b>.*</b>, O=a|b(c)"
                                    << "CN=\"<b>.*</b>\", O=a|b(c)";
    QTest::newRow("empty name") << ""
                                << "";
}

// The output is parsed again and must give the same bytes. Normalisation may therefore change only
// spelling, never the encoding; for example, ST and S must encode the same attribute.
void TestNames::strToNameRoundTrip()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QByteArray der = strToName(input);
    QVERIFY(!der.isEmpty());
    QCOMPARE(nameToStr(der), output);
    // The written text reads back to the same encoding.
    QCOMPARE(strToName(output), der);
}

// Each row gives text that must be refused, the expected last error and the reported offset. In
// "CN=Иванов, Иван, C=RU" the part after the first comma has no '=': "CN=" takes 3 units, the
// surname 6, then ',' and a blank, so "Иван" starts at 11.
void TestNames::strToNameRefuses_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<uint>("error");
    QTest::addColumn<int>("errorAt");
    const uint x500 = uint(CRYPT_E_INVALID_X500_STRING);
    QTest::newRow("comma inside unquoted value") << "CN=Иванов, Иван, C=RU" << x500 << 11;
    QTest::newRow("no equals sign") << "CN" << x500 << 0;
    QTest::newRow("unknown key") << "CN=a, XX=b" << x500 << 6;
    QTest::newRow("bad oid") << "1..2=b" << x500 << 0;
    QTest::newRow("unterminated quote") << "CN=\"abc" << x500 << 0;
    QTest::newRow("text after quote") << "CN=\"a\" b, C=RU" << x500 << 0;
    // A value that fails its string type gets the type's own error code instead of the generic
    // X.500 one, and its position is reported as 0.
    QTest::newRow("country not printable") << "C=Россия" << uint(CRYPT_E_INVALID_PRINTABLE_STRING) << 0;
    QTest::newRow("mail not ascii") << "E=почта@example.ru" << uint(CRYPT_E_INVALID_IA5_STRING) << 0;
    QTest::newRow("inn not numeric") << "OID.1.2.643.3.131.1.1=12a4" << uint(CRYPT_E_INVALID_NUMERIC_STRING) << 0;
}

void TestNames::strToNameRefuses()
{
    QFETCH(QString, input);
    QFETCH(uint, error);
    QFETCH(int, errorAt);
    DWORD code = 0;
    // -2 is a value strToName never writes, since it writes an offset or -1, so the comparison
    // also proves the position was set.
    int at = -2;
    QVERIFY(strToName(input, &code, &at).isEmpty());
    QCOMPARE(uint(code), error);
    QCOMPARE(at, errorAt);
}

// The expected list has one entry per attribute in written order: eight attributes, eight types.
// The openssl dump then has to show the same string tags, with the digit-only values as
// NUMERICSTRING and the mail as IA5STRING. The \s* in the patterns allows for openssl's padding
// before the colon.
void TestNames::valueTypesByAttribute()
{
    QByteArray der = strToName(
        "CN=Иванов, O=Romashka, C=RU, E=a@b.ru, OID.1.2.643.3.131.1.1=007701234567, "
        "1.2.643.100.1=1027700000000, 1.2.643.100.3=12345678901, T=Главный бухгалтер");
    QCOMPARE(valueTypes(der), QList<uint>({CERT_RDN_BMP_STRING, CERT_RDN_PRINTABLE_STRING, CERT_RDN_PRINTABLE_STRING,
                                           CERT_RDN_IA5_STRING, CERT_RDN_NUMERIC_STRING, CERT_RDN_NUMERIC_STRING,
                                           CERT_RDN_NUMERIC_STRING, CERT_RDN_BMP_STRING}));
    // openssl reads the same name.
    auto r = testutil::openssl({"asn1parse", "-inform", "DER"}, der);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.contains("BMPSTRING"));
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.contains(QRegularExpression("NUMERICSTRING\\s*:007701234567")), r.out.constData());
    QVERIFY2(out.contains(QRegularExpression("IA5STRING\\s*:a@b.ru")), r.out.constData());
}

// Checks the size out-parameter. After a failed call with a one-byte-short buffer, ERROR_MORE_DATA
// is set and the needed size is written back.
void TestNames::sizingProtocol()
{
    const QString text = "CN=Тест, C=RU";
    DWORD size = 0;
    QVERIFY(CertStrToNameW(X509_ASN_ENCODING, w(text), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr));
    QByteArray buf(int(size), '\0');
    DWORD shortSize = size - 1;
    QVERIFY(!CertStrToNameW(X509_ASN_ENCODING, w(text), CERT_X500_NAME_STR, nullptr,
                            reinterpret_cast<BYTE*>(buf.data()), &shortSize, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_MORE_DATA));
    QCOMPARE(shortSize, size);

    // A short output buffer gets the text cut, with its zero.
    QByteArray der = strToName(text);
    CERT_NAME_BLOB blob{DWORD(der.size()), reinterpret_cast<BYTE*>(der.data())};
    // The printed form equals the input here, so the count is its length plus the zero: "CN=" 3 +
    // 4 letters + ", " 2 + "C=RU" 4 = 13, giving 14.
    QCOMPARE(CertNameToStrW(kEnc, &blob, CERT_X500_NAME_STR, nullptr, 0), DWORD(text.size() + 1));
    WCHAR small[5];
    // With room for 5 WCHARs, four characters and the terminating zero are written and 5 is
    // returned.
    QCOMPARE(CertNameToStrW(kEnc, &blob, CERT_X500_NAME_STR, small, 5), DWORD(5));
    QCOMPARE(QString::fromUtf16(small), QString("CN=Т"));
    // Bytes that are no name.
    QByteArray junk("\x30\x05\x31\x03\x30", 5);
    CERT_NAME_BLOB bad{DWORD(junk.size()), reinterpret_cast<BYTE*>(junk.data())};
    QCOMPARE(CertNameToStrW(kEnc, &bad, CERT_X500_NAME_STR, nullptr, 0), DWORD(0));
    // An absent name (a recipient known only by its serial) is the empty text.
    CERT_NAME_BLOB empty{0, nullptr};
    WCHAR none[4] = {u'x', u'x', 0, 0};
    QCOMPARE(CertNameToStrW(kEnc, &empty, CERT_X500_NAME_STR, none, 4), DWORD(1));
    QCOMPARE(none[0], WCHAR(0));
}

// Loads user.cer and queries subject and issuer attributes by OID, then the display, mail and full
// RDN forms. The OIDs are writable char arrays because the API's para argument is a non-const
// pointer. The issuer is also printed directly from its CERT_INFO blob.
void TestNames::certificateNames()
{
    QByteArray der = testutil::readFile(testutil::pki("user.cer"));
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(kEnc, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
    QVERIFY(cert);
    char cn[] = "2.5.4.3", o[] = "2.5.4.10", mail[] = "1.2.840.113549.1.9.1", inn[] = "1.2.643.3.131.1.1";
    QCOMPARE(nameString(cert, CERT_NAME_ATTR_TYPE, 0, cn), QString("Иванов Иван Иванович"));
    QCOMPARE(nameString(cert, CERT_NAME_ATTR_TYPE, 0, o), QString("ООО Ромашка"));
    // The attribute named inn is absent from the subject. The call still succeeds: an empty string
    // with count 1, the terminator alone.
    DWORD count = 0;
    QCOMPARE(nameString(cert, CERT_NAME_ATTR_TYPE, 0, inn, &count), QString());
    QCOMPARE(count, DWORD(1));
    // CERT_NAME_ISSUER_FLAG moves the lookup from the subject to the issuer name.
    QCOMPARE(nameString(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, o), QString("ООО Тест УЦ"));
    QCOMPARE(nameString(cert, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG, mail), QString("ca@example.ru"));
    QCOMPARE(nameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr), QString("Иванов Иван Иванович"));
    QCOMPARE(nameString(cert, CERT_NAME_EMAIL_TYPE, 0, nullptr), QString("ivanov@example.ru"));
    // For the RDN form, para points at the string-type DWORD, so it needs a variable whose address
    // can be passed.
    DWORD x500 = CERT_X500_NAME_STR;
    QCOMPARE(nameString(cert, CERT_NAME_RDN_TYPE, 0, &x500),
             QString("CN=Иванов Иван Иванович, O=ООО Ромашка, T=Бухгалтер, C=RU, E=ivanov@example.ru"));
    // The issuer bytes are copied out of CERT_INFO and printed by nameToStr with the same X.500
    // string form.
    QCOMPARE(nameToStr(QByteArray(reinterpret_cast<char*>(cert->pCertInfo->Issuer.pbData),
                                  int(cert->pCertInfo->Issuer.cbData))),
             QString("CN=Тестовый корневой УЦ, O=ООО Тест УЦ, C=RU, E=ca@example.ru"));
    CertFreeCertificateContext(cert);
}

// QTEST_MAIN builds main() to run every private slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestNames)
#include "tst_names.moc"
