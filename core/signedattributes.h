// The signed attributes a signing asks for, encoded for CRYPT_SIGN_MESSAGE_PARA and CMSG_SIGNER_ENCODE_INFO.
#pragma once

#include "signparams.h"

#include <wincrypt.h>

#include <QByteArray>

class SignedAttributes
{
public:
    SignedAttributes() = default;
    SignedAttributes(const SignedAttributes&) = delete;
    SignedAttributes& operator=(const SignedAttributes&) = delete;

    // The comment (1.2.643.2.45.1.1.1, a BMPString) when there is one, then the signing time (the present moment)
    // when asked for. False, logged, when one cannot be encoded.
    bool fill(const SignParams& params);
    DWORD count() const { return m_count; }
    // Null when there are none; valid while this object lives.
    PCRYPT_ATTRIBUTE list() { return m_count ? m_attrs : nullptr; }

private:
    void add(const char* oid, QByteArray* value);

    QByteArray m_comment;
    QByteArray m_signingTime;
    CRYPT_ATTR_BLOB m_blobs[2] = {};
    CRYPT_ATTRIBUTE m_attrs[2] = {};
    DWORD m_count = 0;
};
