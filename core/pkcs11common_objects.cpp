// Object search, attribute reads, listings, deletion and the token certificate names.
#include "pkcs11common.h"
#include "utils.h"

#include <QtGlobal>

#include <cstdio>

namespace {

// The value buffers getAttributeValues hands to its caller.
class AttributeValues
{
public:
    // Holds no copy of the attribute array. It owns only the pValue buffers that
    // getAttributeValues allocated with new[], so build one only after a successful read, or the
    // destructor frees pointers it never got.
    AttributeValues(CK_ATTRIBUTE* attributes, CK_ULONG count) : m_attributes(attributes), m_count(count) {}
    ~AttributeValues() { release(); }
    AttributeValues(const AttributeValues&) = delete;
    AttributeValues& operator=(const AttributeValues&) = delete;

    // Each pointer is set to null after it is freed. A second release, such as the destructor
    // running after an explicit call, then deletes null and does nothing.
    void release()
    {
        for (CK_ULONG i = 0; i < m_count; ++i) {
            delete[] static_cast<CK_BYTE*>(m_attributes[i].pValue);
            m_attributes[i].pValue = nullptr;
        }
    }
    // The QByteArray copies ulValueLen bytes, so the result stays valid after the buffers are
    // freed.
    QByteArray bytes(CK_ULONG index) const
    {
        return QByteArray(static_cast<const char*>(m_attributes[index].pValue),
                          static_cast<int>(m_attributes[index].ulValueLen));
    }

private:
    CK_ATTRIBUTE* m_attributes;
    CK_ULONG m_count;
};

}  // namespace

// The value pointer is stored, not copied, so what it points to must outlive every call that uses
// the entry.
CK_ATTRIBUTE PKCS11common::attribute(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length)
{
    CK_ATTRIBUTE result;
    result.type = type;
    result.pValue = value;
    result.ulValueLen = length;
    return result;
}

// Handles are appended and output is never cleared. If the walk fails partway, the handles found
// before the failure stay in output.
CK_RV PKCS11common::findObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attrTemplate, CK_ULONG count,
                                std::list<CK_OBJECT_HANDLE>& output)
{
    if (!hasModule())
        return CKR_FUNCTION_FAILED;
    CK_RV rv = startSearch(session, attrTemplate, count);
    if (rv != CKR_OK)
        return rv;
    // The search is still open after a failed walk, which is why the failure branch below closes
    // it.
    rv = walkSearch(session, [&output](CK_OBJECT_HANDLE handle) { output.push_back(handle); });
    if (rv != CKR_OK) {
        qCritical("C_FindObjects failed");
        // Close the search anyway, or the session could start no other one.
        m_pFunctionList->C_FindObjectsFinal(session);
        return rv;
    }
    return finishSearch(session);
}

CK_RV PKCS11common::startSearch(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attrTemplate, CK_ULONG count)
{
    const CK_RV rv = checked(session, m_pFunctionList->C_FindObjectsInit(session, attrTemplate, count));
    if (rv != CKR_OK)
        qCritical("C_FindObjectsInit failed");
    return rv;
}

// One search step runs per loop pass. The loop ends with CKR_OK when a call finds nothing, or with
// the first failing code. The search stays open either way, so the caller must finish it.
CK_RV PKCS11common::walkSearch(CK_SESSION_HANDLE session, const std::function<void(CK_OBJECT_HANDLE)>& visit)
{
    for (;;) {
        CK_OBJECT_HANDLE handle = 0;
        CK_ULONG found = 0;
        // Asks for one handle per call, so a search with three matches makes four calls, and the
        // last one returns found == 0.
        const CK_RV rv = checked(session, m_pFunctionList->C_FindObjects(session, &handle, 1, &found));
        if (rv != CKR_OK || found == 0)
            return rv;
        visit(handle);
    }
}

CK_RV PKCS11common::finishSearch(CK_SESSION_HANDLE session)
{
    const CK_RV rv = checked(session, m_pFunctionList->C_FindObjectsFinal(session));
    if (rv != CKR_OK)
        qCritical("C_FindObjectsFinal failed");
    return rv;
}

// Reads in two passes. The first call, with null pValue, only fills each ulValueLen. The second
// call fills buffers of those sizes. On success the caller owns the buffers and frees them through
// AttributeValues. If the first call fails, nothing was allocated. If the second call fails, the
// buffers are freed here.
CK_RV PKCS11common::getAttributeValues(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attrTemplate,
                                       CK_ULONG count)
{
    if (!hasModule())
        return CKR_FUNCTION_FAILED;
    for (CK_ULONG i = 0; i < count; ++i)
        attrTemplate[i].pValue = nullptr;
    CK_RV rv = checked(session, m_pFunctionList->C_GetAttributeValue(session, object, attrTemplate, count));
    if (rv != CKR_OK) {
        qCritical("C_GetAttributeValue 1 failed");
        return rv;
    }
    for (CK_ULONG i = 0; i < count; ++i)
        attrTemplate[i].pValue = new CK_BYTE[attrTemplate[i].ulValueLen];
    rv = checked(session, m_pFunctionList->C_GetAttributeValue(session, object, attrTemplate, count));
    if (rv != CKR_OK) {
        // The temporary frees the buffers, and its destructor then finds only null pointers.
        AttributeValues(attrTemplate, count).release();
        qCritical("C_GetAttributeValue 2 failed");
        return rv;
    }
    return CKR_OK;
}

// Empty unless exactly one certificate on the slot has this CKA_ID. No match and an ID shared by
// two certificates both give empty.
QByteArray PKCS11common::certificateValue(CK_SLOT_ID slot, QByteArray id)
{
    if (!hasModule() || ensureSession(slot) != CKR_OK)
        return QByteArray();
    const CK_SESSION_HANDLE session = m_sessions[slot];
    CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE search[] = {attribute(CKA_CLASS, &objectClass, sizeof objectClass),
                             attribute(CKA_ID, id.data(), static_cast<CK_ULONG>(id.size()))};
    std::list<CK_OBJECT_HANDLE> found;
    // The return code is ignored. A failed search leaves found empty, and the size check below
    // catches that.
    findObjects(session, search, 2, found);
    if (found.size() != 1) {
        qCritical("Cert search failed");
        return QByteArray();
    }
    return objectValue(session, found.front());
}

// When given, rv receives the read's code. The buffer is freed by AttributeValues after bytes has
// copied it.
QByteArray PKCS11common::objectValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_RV* rv)
{
    CK_ATTRIBUTE value = attribute(CKA_VALUE, nullptr, 0);
    const CK_RV read = getAttributeValues(session, object, &value, 1);
    if (rv)
        *rv = read;
    if (read != CKR_OK)
        return QByteArray();
    AttributeValues values(&value, 1);
    return values.bytes(0);
}

// Destroys only when exactly one object of the class has the ID. Zero matches or several return
// CKR_FUNCTION_FAILED and destroy nothing.
CK_RV PKCS11common::destroyObjectById(CK_SLOT_ID slot, CK_OBJECT_CLASS objectClass, QByteArray id)
{
    if (!hasModule() || ensureSession(slot) != CKR_OK)
        return CKR_FUNCTION_FAILED;
    const CK_SESSION_HANDLE session = m_sessions[slot];
    CK_ATTRIBUTE search[] = {attribute(CKA_CLASS, &objectClass, sizeof objectClass),
                             attribute(CKA_ID, id.data(), static_cast<CK_ULONG>(id.size()))};
    std::list<CK_OBJECT_HANDLE> found;
    const CK_RV rv = findObjects(session, search, 2, found);
    if (rv != CKR_OK)
        return rv;
    if (found.size() != 1) {
        qCritical("Object search failed");
        return CKR_FUNCTION_FAILED;
    }
    return checked(session, m_pFunctionList->C_DestroyObject(session, found.front()));
}

QList<QPair<QString, QByteArray>> PKCS11common::listCertificates(CK_SLOT_ID slot)
{
    return listObjects(slot, CertificateText);
}

QList<QPair<QString, QByteArray>> PKCS11common::listPrivKeys(CK_SLOT_ID slot)
{
    return listObjects(slot, PrivateKeyText);
}

// Pairs a display text with the raw CKA_ID. Certificates show "ID <hex> | <subject>" and private
// keys show "ID <hex>". For example, ID bytes 01 AB give "ID 01ab".
QList<QPair<QString, QByteArray>> PKCS11common::listObjects(CK_SLOT_ID slot, ObjectText kind)
{
    QList<QPair<QString, QByteArray>> result;
    if (!hasModule() || ensureSession(slot) != CKR_OK)
        return result;
    const CK_SESSION_HANDLE session = m_sessions[slot];
    CK_OBJECT_CLASS objectClass = kind == CertificateText ? CKO_CERTIFICATE : CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search = attribute(CKA_CLASS, &objectClass, sizeof objectClass);
    if (startSearch(session, &search, 1) != CKR_OK)
        return result;
    const CK_RV rv = walkSearch(session, [&](CK_OBJECT_HANDLE handle) {
        CK_ATTRIBUTE values[] = {attribute(CKA_ID, nullptr, 0), attribute(CKA_SUBJECT, nullptr, 0)};
        // Only certificates need the second entry, CKA_SUBJECT. Keys read a count of 1, so only
        // CKA_ID is read.
        const CK_ULONG count = kind == CertificateText ? 2 : 1;
        // An object whose attributes cannot be read is left out of the list, and the walk goes on.
        if (getAttributeValues(session, handle, values, count) != CKR_OK)
            return;
        AttributeValues read(values, count);
        const QByteArray id = read.bytes(0);
        const QString hexId = QString::fromLatin1(id.toHex());
        if (kind == CertificateText)
            result.append(
                qMakePair(QStringLiteral("ID %1 | %2").arg(hexId, visibleText(nameToString(read.bytes(1)))), id));
        else
            result.append(qMakePair(QStringLiteral("ID %1").arg(hexId), id));
    });
    if (rv != CKR_OK)
        qCritical("C_FindObjects failed");
    // The search is closed even after a failed walk so the session can start another one. Its code
    // is ignored, and whatever was listed before the failure is returned.
    finishSearch(session);
    return result;
}

// The first call, with a null buffer, returns the size needed in characters including the
// terminating null. The second call writes the text. For example, a name that renders as "CN=A"
// gives size 5, and written - 1 keeps the 4 visible characters.
QString PKCS11common::nameToString(QByteArray name)
{
    CERT_NAME_BLOB blob;
    blob.cbData = static_cast<DWORD>(name.size());
    blob.pbData = reinterpret_cast<BYTE*>(name.data());
    const DWORD size = CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, nullptr, 0);
    if (size == 0)
        return QString();
    std::u16string text(size, u'\0');
    const DWORD written = CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, &text[0], size);
    if (written == 0)
        return QString();
    return QString::fromUtf16(text.data(), static_cast<int>(written) - 1);
}

// Walks only the slots present now. Entries in m_certNames are added or overwritten and never
// removed here. A failure on any slot returns at once, after the names from earlier slots have
// already been appended to output.
CK_RV PKCS11common::enumerateCertificates(std::list<TokenCertEntry>& output)
{
    if (!hasModule())
        return CKR_FUNCTION_FAILED;
    const std::list<CK_SLOT_ID> present = getSlotList();
    int number = 1;
    for (CK_SLOT_ID slot : present) {
        CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
        CK_ATTRIBUTE search = attribute(CKA_CLASS, &objectClass, sizeof objectClass);
        std::list<CK_OBJECT_HANDLE> certificates;
        // A token put back since the last listing: its old session fails once and is dropped, a new one lists it.
        CK_RV rv = CKR_OK;
        // A second attempt runs only when the first search failed and checked dropped the slot's
        // session. ensureSession then opens a new session. A failure that leaves the session in
        // place ends the loop at once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            rv = ensureSession(slot);
            if (rv != CKR_OK)
                return rv;
            rv = findObjects(m_sessions[slot], &search, 1, certificates);
            if (rv == CKR_OK || m_sessions.count(slot))
                break;
        }
        if (rv != CKR_OK)
            return rv;
        const CK_SESSION_HANDLE session = m_sessions[slot];
        // Numbers count the present slots in order, starting at 1, whether or not a slot holds
        // certificates.
        std::wstring text = slotPrefix(number++, slot);
        for (CK_OBJECT_HANDLE cert : certificates) {
            text += cnPart(certificateInfoText(session, cert));
            output.push_back(TokenCertEntry{text, slot});
            // The value read now is what certificateSession later compares against, to notice when
            // a handle has come to name another object.
            m_certNames[text] = CertLocation{slot, cert, objectValue(session, cert)};
        }
    }
    return CKR_OK;
}

QByteArray PKCS11common::namedCertificate(const std::wstring& certName) const
{
    const CertLocation* location = certLocation(certName);
    return location ? location->value : QByteArray();
}

const PKCS11common::CertLocation* PKCS11common::certLocation(const std::wstring& name) const
{
    auto it = m_certNames.find(name);
    return it == m_certNames.end() ? nullptr : &it->second;
}

// Finds the private key with the certificate's CKA_ID on the same slot, then decrypts with
// CKM_GOSTR3410. It makes two C_Decrypt calls: the first, with a null buffer, gets the length, and
// the second fills the buffer.
CK_RV PKCS11common::decrypt(std::wstring certName, std::vector<char> data, std::vector<char>& output)
{
    if (!hasModule())
        return CKR_FUNCTION_FAILED;
    CertLocation location{};
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = certificateSession(certName, location, session);
    if (rv != CKR_OK)
        return rv;
    CK_ATTRIBUTE idValue = attribute(CKA_ID, nullptr, 0);
    rv = getAttributeValues(session, location.cert, &idValue, 1);
    if (rv != CKR_OK)
        return rv;
    AttributeValues id(&idValue, 1);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    // idValue still points into the buffer owned by id, which lives until the function returns, so
    // this search entry stays valid.
    CK_ATTRIBUTE search[] = {attribute(CKA_CLASS, &keyClass, sizeof keyClass), idValue};
    std::list<CK_OBJECT_HANDLE> keys;
    rv = findObjects(session, search, 2, keys);
    if (keys.size() != 1) {
        qCritical("Private key search failed");
        // A failed search reports its own code. Zero keys, or more than one, with a successful
        // search give CKR_FUNCTION_FAILED.
        return rv != CKR_OK ? rv : CKR_FUNCTION_FAILED;
    }
    CK_MECHANISM mechanism = {CKM_GOSTR3410, nullptr, 0};
    rv = checked(session, m_pFunctionList->C_DecryptInit(session, &mechanism, keys.front()));
    if (rv != CKR_OK) {
        qCritical("C_DecryptInit failed");
        return rv;
    }
    CK_ULONG length = 0;
    auto* input = reinterpret_cast<CK_BYTE_PTR>(data.data());
    rv = checked(session, m_pFunctionList->C_Decrypt(session, input, data.size(), nullptr, &length));
    if (rv != CKR_OK) {
        qCritical("C_Decrypt failed");
        return rv;
    }
    std::vector<char> plain(length);
    rv = checked(session, m_pFunctionList->C_Decrypt(session, input, data.size(),
                                                     reinterpret_cast<CK_BYTE_PTR>(plain.data()), &length));
    if (rv != CKR_OK) {
        qCritical("C_Decrypt failed");
        return rv;
    }
    // Only the length set by the second call is copied. The plaintext goes in front of anything
    // already in output.
    output.insert(output.begin(), plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(length));
    return CKR_OK;
}

// Reads each private key's CKA_ID and frees it without using it. A walk failure is only printed,
// and the result is the code from closing the search.
CK_RV PKCS11common::scanPrivKeys(CK_SLOT_ID slot)
{
    if (!hasModule())
        return CKR_FUNCTION_FAILED;
    CK_RV rv = ensureSession(slot);
    if (rv != CKR_OK)
        return rv;
    const CK_SESSION_HANDLE session = m_sessions[slot];
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search = attribute(CKA_CLASS, &keyClass, sizeof keyClass);
    rv = startSearch(session, &search, 1);
    if (rv != CKR_OK)
        return rv;
    rv = walkSearch(session, [&](CK_OBJECT_HANDLE handle) {
        CK_ATTRIBUTE id = attribute(CKA_ID, nullptr, 0);
        if (getAttributeValues(session, handle, &id, 1) == CKR_OK)
            AttributeValues(&id, 1).release();
    });
    if (rv != CKR_OK)
        std::printf("C_FindObjects failed, rc = 0x%lx\n", rv);
    return finishSearch(session);
}
