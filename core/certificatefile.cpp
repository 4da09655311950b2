#include "certificatefile.h"

#include "capihandles.h"
#include "certificatedecoder.h"
#include "cryptpluginimpl_msgutil.h"
#include "dertlv.h"
#include "strictder.h"

#include <QObject>
#include <QtDebug>

#include <functional>

namespace certificatefile {

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

QByteArray bytes(const BYTE* data, DWORD size)
{
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

// The elements inside the constructed element at `pos` of `der`; empty when they do not fill it exactly.
QList<DerTlv> children(const QByteArray& der, int pos)
{
    DerTlv parent;
    if (!readDerTlv(der, pos, der.size(), &parent))
        return {};
    QList<DerTlv> list;
    for (int at = parent.content(); at < parent.end();) {
        DerTlv child;
        if (!readDerTlv(der, at, parent.end(), &child))
            return {};
        list << child;
        at = child.end();
    }
    return list;
}

QByteArray element(const QByteArray& der, const DerTlv& tlv)
{
    return der.mid(tlv.start, tlv.end() - tlv.start);
}

// The fields of a certificate in the order and form X.509 gives them: the signed part (version, serial number,
// signature algorithm, issuer, validity, subject, public key, then the optional unique identifiers and extensions,
// each at most once and in order; the version written only when it is not the first, and the third where there are
// extensions), the signature algorithm, the same as inside, and the signature in whole octets.
bool wellFormed(const QByteArray& cert)
{
    const QList<DerTlv> outer = children(cert, 0);
    if (outer.size() != 3 || outer.at(0).tag != 0x30 || outer.at(1).tag != 0x30 || outer.at(2).tag != 0x03
        || outer.at(2).length < 1 || cert.at(outer.at(2).content()) != 0)
        return false;
    const QList<DerTlv> tbs = children(cert, outer.at(0).start);
    int version = 0;
    int at = 0;
    if (!tbs.isEmpty() && tbs.first().tag == 0xA0) {
        const QList<DerTlv> explicitVersion = children(cert, tbs.first().start);
        if (explicitVersion.size() != 1 || explicitVersion.first().tag != 0x02 || explicitVersion.first().length != 1)
            return false;
        version = cert.at(explicitVersion.first().content());
        if (version != 1 && version != 2)
            return false;
        at = 1;
    }
    const uchar required[] = {0x02, 0x30, 0x30, 0x30, 0x30, 0x30};
    if (tbs.size() < at + 6)
        return false;
    for (uchar tag : required) {
        if (tbs.at(at++).tag != tag)
            return false;
    }
    if (element(cert, tbs.at(at - 5)) != element(cert, outer.at(1)))
        return false;
    uchar last = 0;
    for (; at < tbs.size(); ++at) {
        const uchar tag = tbs.at(at).tag;
        if ((tag != 0x81 && tag != 0x82 && tag != 0xA3) || tag <= last)
            return false;
        if (version < (tag == 0xA3 ? 2 : 1))
            return false;
        last = tag;
    }
    return true;
}

// The certificate's encoding and the values of its extensions, each in strict DER.
bool strictlyEncoded(PCCERT_CONTEXT cert)
{
    const QByteArray encoded = bytes(cert->pbCertEncoded, cert->cbCertEncoded);
    if (!isStrictDer(encoded) || !wellFormed(encoded))
        return false;
    const CERT_INFO* info = cert->pCertInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        if (!isStrictDer(bytes(info->rgExtension[i].Value.pbData, info->rgExtension[i].Value.cbData)))
            return false;
    }
    return true;
}

bool validPublicKey(PCCERT_CONTEXT cert)
{
    // Any GOST provider of the machine reads every GOST key.
    HCRYPTPROV raw = 0;
    for (DWORD type : {DWORD(PROV_GOST_2012_256), DWORD(PROV_GOST_2012_512), DWORD(PROV_GOST_2001_DH)}) {
        if (CryptAcquireContextW(&raw, nullptr, nullptr, type, CRYPT_VERIFYCONTEXT))
            break;
    }
    if (!raw) {
        qCritical("CryptAcquireContext failed. Last error = 0x%X", GetLastError());
        return false;
    }
    const ProvHandle provider(raw);
    HCRYPTKEY key = 0;
    if (!CryptImportPublicKeyInfo(provider.get(), kEncoding, &cert->pCertInfo->SubjectPublicKeyInfo, &key)) {
        qCritical("CryptImportPublicKeyInfo failed. Last error = 0x%X", GetLastError());
        return false;
    }
    CryptDestroyKey(key);
    return true;
}

// The value of the certificate's extension with the OID, empty when it has none.
QByteArray extensionValue(PCCERT_CONTEXT cert, const char* oid)
{
    const CERT_INFO* info = cert->pCertInfo;
    const PCERT_EXTENSION extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
    return extension ? bytes(extension->Value.pbData, extension->Value.cbData) : QByteArray();
}

// The key identifier of the subject key identifier extension (an OCTET STRING) or of the authority key identifier
// extension (its [0] field); empty when there is none.
QByteArray keyIdentifier(PCCERT_CONTEXT cert, bool authority)
{
    const QByteArray value =
        extensionValue(cert, authority ? szOID_AUTHORITY_KEY_IDENTIFIER2 : szOID_SUBJECT_KEY_IDENTIFIER);
    DerTlv tlv;
    if (value.isEmpty() || !readDerTlv(value, 0, value.size(), &tlv))
        return QByteArray();
    if (!authority)
        return tlv.tag == 0x04 ? value.mid(tlv.content(), tlv.length) : QByteArray();
    const QList<DerTlv> fields = children(value, 0);
    return !fields.isEmpty() && fields.first().tag == 0x80 ? value.mid(fields.first().content(), fields.first().length)
                                                           : QByteArray();
}

// Hands each certificate of the stores an issuer may be in to `visit` until it returns false.
void forEachStoreCertificate(const std::function<bool(PCCERT_CONTEXT)>& visit)
{
    for (DWORD location : {DWORD(CERT_SYSTEM_STORE_CURRENT_USER), DWORD(CERT_SYSTEM_STORE_LOCAL_MACHINE)}) {
        for (const char16_t* name : {u"Root", u"CA", u"My", u"AddressBook"}) {
            const StoreHandle store(
                CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, name));
            PCCERT_CONTEXT candidate = nullptr;
            while (store && (candidate = CertEnumCertificatesInStore(store.get(), candidate))) {
                if (!visit(candidate)) {
                    CertFreeCertificateContext(candidate);
                    return;
                }
            }
        }
    }
}

bool signedBy(PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer)
{
    return CryptVerifyCertificateSignatureEx(0, kEncoding, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                             const_cast<CERT_CONTEXT*>(cert), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                             const_cast<CERT_CONTEXT*>(issuer), 0, nullptr);
}

// The name of an issuer at hand that does not verify the certificate's signature when none of them does (the
// certificate itself among them when it names itself as its issuer); empty when one verifies it or none is at hand.
QString issuerDenying(PCCERT_CONTEXT cert)
{
    CERT_INFO* info = cert->pCertInfo;
    QString denying;
    if (CertCompareCertificateName(kEncoding, &info->Subject, &info->Issuer)) {
        if (signedBy(cert, cert))
            return QString();
        denying = msgutil::nameText(info->Issuer);
    }
    const QByteArray authorityKey = keyIdentifier(cert, true);
    bool verified = false;
    forEachStoreCertificate([&](PCCERT_CONTEXT candidate) {
        const bool issuer = CertCompareCertificateName(kEncoding, &candidate->pCertInfo->Subject, &info->Issuer)
                            || (!authorityKey.isEmpty() && keyIdentifier(candidate, false) == authorityKey);
        if (!issuer)
            return true;
        verified = signedBy(cert, candidate);
        if (!verified && denying.isEmpty())
            denying = msgutil::nameText(candidate->pCertInfo->Subject);
        return !verified;
    });
    return verified ? QString() : denying;
}

}  // namespace

QString fault(const QByteArray& data, PCCERT_CONTEXT cert)
{
    const int certificates = certificatedecoder::certificateCount(data);
    if (certificates > 1)
        return QObject::tr("файл содержит несколько сертификатов (%1), а нужен файл только с одним сертификатом")
            .arg(certificates);
    // A PEM text holds that one certificate's block and no other (a key beside it, say).
    if (data.count("-----BEGIN ") > 1
        || certificatedecoder::der(data) != bytes(cert->pbCertEncoded, cert->cbCertEncoded) || !strictlyEncoded(cert))
        return QObject::tr(
            "файл содержит не только сертификат, или сертификат записан с отступлениями от правил DER и X.509");
    if (!validPublicKey(cert))
        return QObject::tr("его открытый ключ не является допустимым ключом своего набора параметров");
    const QString issuer = issuerDenying(cert);
    if (!issuer.isEmpty())
        return QObject::tr("его подпись не проверяется ключом издателя (%1): сертификат изменён после выпуска")
            .arg(issuer);
    return QString();
}

}  // namespace certificatefile
