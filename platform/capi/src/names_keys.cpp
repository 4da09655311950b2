// X.500 name string keys.
#include "names_keys.h"

#include <cstring>

namespace capi {

namespace {

// One row of the key table: the key text in upper case and its dotted OID.
struct Key
{
    const char* name;
    const char* oid;
};

// The first key of an OID is the one written; the others are read only.
const Key kKeys[] = {
    {"CN", szOID_COMMON_NAME},
    {"SN", szOID_SUR_NAME},
    {"SERIALNUMBER", szOID_DEVICE_SERIAL_NUMBER},
    {"C", szOID_COUNTRY_NAME},
    {"L", szOID_LOCALITY_NAME},
    {"S", szOID_STATE_OR_PROVINCE_NAME},
    {"ST", szOID_STATE_OR_PROVINCE_NAME},
    {"STREET", szOID_STREET_ADDRESS},
    {"O", szOID_ORGANIZATION_NAME},
    {"OU", szOID_ORGANIZATIONAL_UNIT_NAME},
    {"T", szOID_TITLE},
    {"TITLE", szOID_TITLE},
    {"G", szOID_GIVEN_NAME},
    {"GN", szOID_GIVEN_NAME},
    {"GIVENNAME", szOID_GIVEN_NAME},
    {"E", szOID_RSA_emailAddr},
    {"DC", szOID_DOMAIN_COMPONENT},
};

bool isDottedOid(const std::string& text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return false;
    int arcs = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (text[i - 1] == '.')
                return false;
            ++arcs;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return arcs >= 2;
}

}  // namespace

std::string x500KeyOid(const std::u16string& key)
{
    std::string ascii;
    for (char16_t c : key) {
        // Any non-ASCII character makes the key unknown. ASCII letters are upper-cased so keys
        // match in any case.
        if (c > 0x7F)
            return std::string();
        ascii.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    for (const Key& k : kKeys) {
        if (ascii == k.name)
            return k.oid;
    }
    // The OID. prefix is matched after upper-casing, so oid.2.5.4.3 works too. A bare dotted OID
    // is accepted as well.
    if (ascii.compare(0, 4, "OID.") == 0)
        ascii.erase(0, 4);
    return isDottedOid(ascii) ? ascii : std::string();
}

std::u16string x500KeyOfOid(const std::string& oid)
{
    // The first row for an OID wins, so the state is written as S and the title as T.
    for (const Key& k : kKeys) {
        if (oid == k.oid)
            return std::u16string(k.name, k.name + std::strlen(k.name));
    }
    const std::string text = "OID." + oid;
    return std::u16string(text.begin(), text.end());
}

}  // namespace capi
