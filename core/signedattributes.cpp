/*
 * Encodes the optional comment and signing time into member byte arrays and lists them as signed
 * attributes.
 */
#include "signedattributes.h"

#include "cryptpluginimpl_msgutil.h"

#include <QtDebug>

namespace {

const char kCommentOid[] = "1.2.643.2.45.1.1.1";

}  // namespace

void SignedAttributes::add(const char* oid, QByteArray* value)
{
    // The blob points into the array, so the array must outlive the attribute list.
    m_blobs[m_count] = {static_cast<DWORD>(value->size()), reinterpret_cast<BYTE*>(value->data())};
    m_attrs[m_count] = {const_cast<LPSTR>(oid), 1, &m_blobs[m_count]};
    ++m_count;
}

bool SignedAttributes::fill(const SignParams& params)
{
    if (!params.comment.isEmpty()) {
        CERT_NAME_VALUE value;
        value.dwValueType = CERT_RDN_BMP_STRING;
        // QString size counts UTF-16 units of two bytes each: "Ok" gives 4 bytes.
        value.Value.cbData = static_cast<DWORD>(params.comment.size() * 2);
        value.Value.pbData = reinterpret_cast<BYTE*>(const_cast<ushort*>(params.comment.utf16()));
        DWORD size = 0;
        // The first call, with no buffer, only reports the size to allocate.
        if (!CryptEncodeObject(msgutil::Encoding, X509_NAME_VALUE, &value, nullptr, &size)) {
            qCritical("First call to CryptEncodeObject failed. Last error = 0x%X", GetLastError());
            return false;
        }
        m_comment.resize(static_cast<int>(size));
        if (!CryptEncodeObject(msgutil::Encoding, X509_NAME_VALUE, &value, reinterpret_cast<BYTE*>(m_comment.data()),
                               &size)) {
            qCritical("Second call to CryptEncodeObject failed. Last error = 0x%X", GetLastError());
            return false;
        }
        // The second call may report fewer bytes than the first.
        m_comment.resize(static_cast<int>(size));
        add(kCommentOid, &m_comment);
    }
    if (params.addSignTime) {
        m_signingTime = msgutil::signingTimeNow();
        if (m_signingTime.isEmpty()) {
            qCritical("CryptEncodeObject of the signing time failed. Last error = 0x%X", GetLastError());
            return false;
        }
        add(szOID_RSA_signingTime, &m_signingTime);
    }
    return true;
}
