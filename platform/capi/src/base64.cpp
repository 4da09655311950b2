// Base64 and PEM text: CryptBinaryToStringA and CryptStringToBinaryA.
#include "capi_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int alphabetValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The length of the Base64 text of len bytes in lines of 64 characters, each ended by eol (also the last); no
// line ends when eol is empty.
size_t encodedLength(DWORD len, const std::string& eol)
{
    const size_t flat = (static_cast<size_t>(len) + 2) / 3 * 4;
    return flat + (flat + 63) / 64 * eol.size();
}

// Writes that text to out (encodedLength bytes); returns the end of what was written.
char* encodeTo(const BYTE* data, DWORD len, const std::string& eol, char* out)
{
    size_t column = 0;
    for (DWORD i = 0; i < len; i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < len ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < len ? data[i + 2] : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        *out++ = kAlphabet[(v >> 18) & 0x3F];
        *out++ = kAlphabet[(v >> 12) & 0x3F];
        *out++ = i + 1 < len ? kAlphabet[(v >> 6) & 0x3F] : '=';
        *out++ = i + 2 < len ? kAlphabet[v & 0x3F] : '=';
        column += 4;
        if (column == 64 || len - i <= 3) {
            std::memcpy(out, eol.data(), eol.size());
            out += eol.size();
            column = 0;
        }
    }
    return out;
}

// Strict Base64: the alphabet, blanks anywhere, '=' padding only at the end; false on anything else. The bytes go
// straight to out (at most capacity of them; out may be null), and *size gets their number.
bool decode(const char* text, size_t len, BYTE* out, size_t capacity, size_t* size)
{
    size_t count = 0;
    uint32_t acc = 0;
    int bits = 0;
    int pad = 0;
    size_t symbols = 0;
    for (size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isBlank(c))
            continue;
        if (c == '=') {
            ++pad;
            continue;
        }
        const int v = alphabetValue(c);
        if (v < 0 || pad)
            return false;
        ++symbols;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (out && count < capacity)
                out[count] = static_cast<BYTE>((acc >> bits) & 0xFF);
            ++count;
        }
    }
    if (symbols == 0 || symbols % 4 == 1 || pad > 2 || (pad && (symbols + static_cast<size_t>(pad)) % 4 != 0))
        return false;
    *size = count;
    return true;
}

// The Base64 body between a "-----BEGIN ...-----" line and the matching "-----END ...-----" line: its place in
// the text, and in *skip where the header starts.
bool findHeaderBody(const char* text, size_t len, size_t* body, size_t* bodyLen, DWORD* skip)
{
    const std::string_view s(text, len);
    const size_t begin = s.find("-----BEGIN ");
    if (begin == std::string_view::npos)
        return false;
    const size_t labelEnd = s.find("-----", begin + 11);
    if (labelEnd == std::string_view::npos)
        return false;
    const std::string label(s.substr(begin + 11, labelEnd - begin - 11));
    if (label.find_first_of("\r\n") != std::string::npos)
        return false;
    *body = labelEnd + 5;
    const size_t end = s.find("-----END " + label + "-----", *body);
    if (end == std::string_view::npos)
        return false;
    *bodyLen = end - *body;
    *skip = static_cast<DWORD>(begin);
    return true;
}

}  // namespace

BOOL CryptBinaryToStringA(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPSTR pszString, DWORD* pcchString)
{
    if (!pcchString || (!pbBinary && cbBinary))
        return capi::fail(static_cast<DWORD>(E_INVALIDARG));
    const DWORD format = dwFlags & 0x0FFFFFFF;
    std::string eol = "\r\n";
    if (dwFlags & CRYPT_STRING_NOCRLF)
        eol.clear();
    else if (dwFlags & CRYPT_STRING_NOCR)
        eol = "\n";
    // The text is written straight into the caller's buffer: a large message is not held a second time.
    std::string prefix, suffix, lineEnd = eol;
    switch (format) {
    case CRYPT_STRING_BASE64:
        break;
    case CRYPT_STRING_BASE64HEADER:
        lineEnd = eol.empty() ? std::string("\r\n") : eol;
        prefix = "-----BEGIN CERTIFICATE-----" + lineEnd;
        suffix = "-----END CERTIFICATE-----" + eol;
        break;
    default:
        return capi::fail(static_cast<DWORD>(E_INVALIDARG));
    }
    const size_t length = prefix.size() + encodedLength(cbBinary, lineEnd) + suffix.size();
    if (length >= 0xFFFFFFFFu)
        return capi::fail(static_cast<DWORD>(CRYPT_E_BAD_LEN));
    const auto needed = static_cast<DWORD>(length + 1);
    if (!pszString) {
        *pcchString = needed;
        return TRUE;
    }
    if (*pcchString < needed) {
        *pcchString = needed;
        return capi::fail(ERROR_MORE_DATA);
    }
    char* end = pszString;
    end = std::copy(prefix.begin(), prefix.end(), end);
    end = encodeTo(pbBinary, cbBinary, lineEnd, end);
    end = std::copy(suffix.begin(), suffix.end(), end);
    *end = '\0';
    *pcchString = needed - 1;
    return TRUE;
}

BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags)
{
    if (!pszString || !pcbBinary)
        return capi::fail(static_cast<DWORD>(E_INVALIDARG));
    const size_t rawLen = cchString ? cchString : std::strlen(pszString);
    size_t len = rawLen;
    // Terminating zeros counted in the length belong to no form.
    while (len && pszString[len - 1] == '\0')
        --len;
    // The binary is decoded straight into the caller's buffer (a sizing call only counts it).
    BYTE* out = pbBinary;
    const size_t capacity = pbBinary ? *pcbBinary : 0;
    size_t size = 0;
    size_t body = 0;
    size_t bodyLen = 0;
    DWORD skip = 0;
    DWORD used = 0;
    bool ok = false;
    bool binary = false;
    const bool header = dwFlags == CRYPT_STRING_BASE64HEADER || dwFlags == CRYPT_STRING_BASE64REQUESTHEADER
                        || dwFlags == CRYPT_STRING_BASE64X509CRLHEADER || dwFlags == CRYPT_STRING_BASE64_ANY
                        || dwFlags == CRYPT_STRING_ANY;
    const bool bare =
        dwFlags == CRYPT_STRING_BASE64 || dwFlags == CRYPT_STRING_BASE64_ANY || dwFlags == CRYPT_STRING_ANY;
    if (!header && !bare && dwFlags != CRYPT_STRING_BINARY)
        return capi::fail(static_cast<DWORD>(E_INVALIDARG));
    if (header && findHeaderBody(pszString, len, &body, &bodyLen, &skip)
        && decode(pszString + body, bodyLen, out, capacity, &size)) {
        ok = true;
        used = dwFlags == CRYPT_STRING_BASE64_ANY || dwFlags == CRYPT_STRING_ANY ? CRYPT_STRING_BASE64HEADER : dwFlags;
    } else if (bare && decode(pszString, len, out, capacity, &size)) {
        ok = true;
        skip = 0;
        used = CRYPT_STRING_BASE64;
    } else if (dwFlags == CRYPT_STRING_ANY || dwFlags == CRYPT_STRING_BINARY) {
        ok = true;
        binary = true;
        skip = 0;
        size = rawLen;
        used = CRYPT_STRING_BINARY;
    }
    if (!ok)
        return capi::fail(static_cast<DWORD>(ERROR_INVALID_DATA));
    if (pbBinary && *pcbBinary < size) {
        *pcbBinary = static_cast<DWORD>(size);
        return capi::fail(ERROR_MORE_DATA);
    }
    if (pbBinary && binary && size)
        std::memcpy(pbBinary, pszString, size);
    *pcbBinary = static_cast<DWORD>(size);
    if (pdwSkip)
        *pdwSkip = skip;
    if (pdwFlags)
        *pdwFlags = used;
    return TRUE;
}
