// A certificate loaded from DER, for reading its subject organisation and end of validity.
#pragma once

#include <windows.h>

#include <string>

class CkByteData;
typedef struct x509_st X509;

class CkCert
{
public:
    CkCert() = default;
    ~CkCert();
    CkCert(const CkCert&) = delete;
    CkCert& operator=(const CkCert&) = delete;

    bool LoadFromBinary(const CkByteData& der);
    // The subject's O attribute as UTF-8; empty when there is none or nothing is loaded.
    const char* subjectO();
    // The end of validity in UTC; all fields 0 when nothing is loaded.
    void get_ValidTo(SYSTEMTIME& outSysTime) const;

private:
    X509* m_cert = nullptr;
    std::string m_subjectO;
};
