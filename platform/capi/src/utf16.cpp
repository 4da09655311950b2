/*
 * Converts text between UTF-8, UTF-16 and windows-1251, and copies results out under the Win32
 * size-query rule. UTF-8 input is first decoded into code points by codePoints, where bad bytes
 * become U+FFFD, and toUtf16 and toCp1251 encode from those. toUtf8 goes the other way from a
 * null-terminated UTF-16 string, joining surrogate pairs. copyOut lets a caller pass a null buffer
 * to learn the size, then call again with room for the bytes.
 */
#include "capi_core.h"

#include <cstring>

namespace capi {

namespace {

// Appends the code point as UTF-8.
void putUtf8(std::string& out, char32_t c)
{
    // Up to 0x7F takes one byte, up to 0x7FF two, up to 0xFFFF three, and anything larger four.
    // For example, U+0416 gives 0xD0 0x96.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the UTF-8 text into code points; invalid bytes become U+FFFD.
std::u32string codePoints(const std::string& utf8)
{
    std::u32string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        // extra is the number of continuation bytes the lead byte announces: 110xxxxx means 1,
        // 1110xxxx means 2 and 11110xxx means 3. A stray continuation byte, or 0xF8 and above,
        // gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // A sequence cut off by the end of the text also takes the replacement path, one byte at a
        // time.
        if (extra < 0 || i + extra >= utf8.size() + (extra == 0 ? 1 : 0)) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // 0x3F >> extra keeps the payload bits of the lead byte: 5 bits for one continuation byte,
        // 4 for two and 3 for three.
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char n = static_cast<unsigned char>(utf8[i + k]);
            if ((n & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (n & 0x3F);
        }
        // Only the lead byte is replaced, and decoding resumes at the next byte, which is then
        // read again as a possible lead.
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        out += c;
        i += extra + 1;
    }
    return out;
}

}  // namespace

std::string toUtf8(LPCWSTR text)
{
    std::string out;
    if (!text)
        return out;
    for (size_t i = 0; text[i]; ++i) {
        char32_t c = text[i];
        // text[i + 1] is at worst the terminator, since text[i] is not. A high surrogate followed
        // by a low one joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        putUtf8(out, c);
    }
    return out;
}

std::u16string toUtf16(const std::string& utf8)
{
    std::u16string out;
    for (char32_t c : codePoints(utf8)) {
        // Code points above 0xFFFF split into a surrogate pair, the reverse of the join in toUtf8.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string toCp1251(const std::string& utf8)
{
    // windows-1251 bytes 0x80..0xBF (0x98 is unassigned).
    static const char16_t high[64] = {
        0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
        0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFF, 0x2122,
        0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
        0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
        0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};
    std::string out;
    for (char32_t c : codePoints(utf8)) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= 0x0410 && c <= 0x044F) {
            out += static_cast<char>(0xC0 + (c - 0x0410));
        } else {
            char byte = '?';
            // Other code points are looked up in high, where index i stands for byte 0x80 + i; a
            // code point not found becomes '?'.
            for (int i = 0; i < 64; ++i) {
                if (high[i] == c) {
                    byte = static_cast<char>(0x80 + i);
                    break;
                }
            }
            out += byte;
        }
    }
    return out;
}

std::string upperAscii(std::string text)
{
    // Only a-z change; the bytes of multibyte UTF-8 are above 0x7F and stay as they are.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// With pv null, only the needed size is stored. A buffer that is too small gets the needed size in
// *pcb and ERROR_MORE_DATA; for example, *pcb 10 with len 20 leaves *pcb at 20. Otherwise the
// bytes are copied and *pcb is set to their length.
BOOL copyOut(const void* data, size_t len, void* pv, DWORD* pcb)
{
    if (!pcb)
        return fail(ERROR_INVALID_PARAMETER);
    if (!pv) {
        *pcb = static_cast<DWORD>(len);
        return TRUE;
    }
    if (*pcb < len) {
        *pcb = static_cast<DWORD>(len);
        return fail(ERROR_MORE_DATA);
    }
    // memcpy is skipped for zero length, so data may be null then.
    if (len)
        std::memcpy(pv, data, len);
    *pcb = static_cast<DWORD>(len);
    return TRUE;
}

}  // namespace capi
