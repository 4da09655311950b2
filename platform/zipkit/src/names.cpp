/*
 * Decides how entry-name bytes become UTF-8. isValidUtf8 checks a byte string against the UTF-8
 * rules, and cp866ToUtf8 maps every byte through cp866Char and encodes the result with appendUtf8.
 * The archive code converts only names that are neither flagged as UTF-8 nor valid UTF-8.
 */
#include "names.h"

namespace zipkit {

namespace {

// Characters of the bytes 0xB0 to 0xDF (box drawing) and 0xF0 to 0xFF of code page 866.
const char16_t kBoxDrawing[48] = {0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563,
                                  0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
                                  0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
                                  0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
                                  0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580};
const char16_t kTail[16] = {0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
                            0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0};

// Bytes below 0x80 map to themselves and the two letter ranges are computed, e.g. 0x85 gives
// 0x0410 + 5 = 0x0415; the rest come from the two tables.
char16_t cp866Char(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte < 0xB0)
        return static_cast<char16_t>(0x0410 + (byte - 0x80));  // А..Я, а..п
    if (byte < 0xE0)
        return kBoxDrawing[byte - 0xB0];
    if (byte < 0xF0)
        return static_cast<char16_t>(0x0440 + (byte - 0xE0));  // р..я
    return kTail[byte - 0xF0];
}

// Every code page 866 character is below U+10000, so one to three bytes suffice; e.g. 0x0415
// becomes 0xD0 0x95.
void appendUtf8(std::string& out, char16_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

bool isValidUtf8(const std::string& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        size_t extra;
        unsigned int cp;
        // Leads C2 to DF, E0 to EF and F0 to F4 start sequences of two, three and four bytes; 80
        // to C1 (continuations and two-byte overlongs) and F5 up are refused.
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead needs `extra` bytes after it; when i + extra reaches n the sequence would run
        // past the end.
        if (i + extra >= n)
            return false;
        // Each continuation must have the form 10xxxxxx, and its six low bits extend cp.
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF)
            || cp > 0x10FFFF)
            return false;
        // Only a full, checked sequence is skipped; e.g. D0 95 gives cp 0x415 and moves i by 2,
        // while ED A0 80 gives 0xD800 and is refused above.
        i += extra + 1;
    }
    return true;
}

std::string cp866ToUtf8(const std::string& bytes)
{
    std::string out;
    // Cyrillic letters take two bytes each, so twice the input size fits most names without
    // regrowth.
    out.reserve(bytes.size() * 2);
    for (char b : bytes)
        appendUtf8(out, cp866Char(static_cast<unsigned char>(b)));
    return out;
}

}  // namespace zipkit
