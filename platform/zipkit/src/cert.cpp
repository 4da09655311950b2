/*
 * Wraps an OpenSSL X509 that the object owns and frees. LoadFromBinary parses DER and replaces the
 * held certificate only on success, and the readers return empty text or zeroed fields when
 * nothing is held. The organisation text lives in a member, so its pointer lasts until the next
 * subjectO call.
 */
#include "CkCert.h"

#include "CkByteData.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>

CkCert::~CkCert()
{
    X509_free(m_cert);
}

bool CkCert::LoadFromBinary(const CkByteData& der)
{
    const unsigned char* p = der.getData();
    // d2i_X509 advances p past what it parsed; empty data is refused without calling it, and on
    // failure the earlier certificate stays.
    X509* cert = der.getSize() ? d2i_X509(nullptr, &p, static_cast<long>(der.getSize())) : nullptr;
    if (!cert)
        return false;
    X509_free(m_cert);
    m_cert = cert;
    return true;
}

const char* CkCert::subjectO()
{
    m_subjectO.clear();
    X509_NAME* subject = m_cert ? X509_get_subject_name(m_cert) : nullptr;
    const int pos = subject ? X509_NAME_get_index_by_NID(subject, NID_organizationName, -1) : -1;
    if (pos >= 0) {
        unsigned char* utf8 = nullptr;
        // ASN1_STRING_to_UTF8 allocates the buffer and returns a negative length on failure,
        // leaving the text empty.
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, pos)));
        if (length > 0)
            m_subjectO.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
        OPENSSL_free(utf8);
    }
    return m_subjectO.c_str();
}

void CkCert::get_ValidTo(SYSTEMTIME& outSysTime) const
{
    outSysTime = SYSTEMTIME();
    std::tm tm = {};
    if (!m_cert || ASN1_TIME_to_tm(X509_get0_notAfter(m_cert), &tm) != 1)
        return;
    // struct tm counts years from 1900 and months from 0, hence the added 1900 and 1.
    outSysTime.wYear = static_cast<WORD>(tm.tm_year + 1900);
    outSysTime.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    outSysTime.wDay = static_cast<WORD>(tm.tm_mday);
    outSysTime.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    outSysTime.wHour = static_cast<WORD>(tm.tm_hour);
    outSysTime.wMinute = static_cast<WORD>(tm.tm_min);
    outSysTime.wSecond = static_cast<WORD>(tm.tm_sec);
}
