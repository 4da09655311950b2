// Token folders, objects and sessions of the software token.
#include "softtoken.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace softtoken {

Module& module()
{
    // This function-local static is the one Module shared by the whole process for its lifetime.
    static Module state;
    return state;
}

static std::string rootDir()
{
    // When SOFTTOKEN_DIR is unset, the root is empty. slots() and insertion() check for that case,
    // but slotDir would then produce "/<slot>".
    const char* dir = std::getenv("SOFTTOKEN_DIR");
    return dir ? std::string(dir) : std::string();
}

static bool parseSlot(const std::string& name, CK_SLOT_ID& slot)
{
    // Only all-digit names of one to nine characters are accepted, so stoul never sees a value too
    // large for it. For example, "12" gives slot 12, while "12a" and "" are rejected.
    if (name.empty() || name.size() > 9 || !std::all_of(name.begin(), name.end(), ::isdigit))
        return false;
    slot = std::stoul(name);
    return true;
}

std::vector<CK_SLOT_ID> slots()
{
    std::vector<CK_SLOT_ID> result;
    const std::string root = rootDir();
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec))
        return result;
    // The error_code overloads make an unreadable root or entry yield fewer slots rather than
    // throw.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        CK_SLOT_ID slot;
        if (entry.is_directory(ec) && parseSlot(entry.path().filename().string(), slot))
            result.push_back(slot);
    }
    // Directory iteration order is unspecified, so slots are sorted ascending.
    std::sort(result.begin(), result.end());
    return result;
}

std::string slotDir(CK_SLOT_ID slot)
{
    return rootDir() + "/" + std::to_string(slot);
}

bool readFile(const std::string& path, Bytes& data)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Reads the whole file as raw bytes. An empty file still succeeds, leaving data empty.
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::optional<std::string> insertion(CK_SLOT_ID slot)
{
    Bytes text;
    // An empty "present" file still counts as inserted, with empty insertion text. checkSession
    // compares this text to spot a token that was removed and put back.
    if (rootDir().empty() || !readFile(slotDir(slot) + "/present", text))
        return std::nullopt;
    return std::string(text.begin(), text.end());
}

bool readConfig(CK_SLOT_ID slot, TokenConfig& config)
{
    // Lines are split at the first '=' (so "label=a=b" gives "a=b"), and lines without '=' or with
    // unknown keys are ignored. A repeated key keeps its last value, and missing keys leave the
    // caller's fields unchanged. A non-numeric type or class parses as 0. The function returns
    // true whenever the file opens.
    std::ifstream in(slotDir(slot) + "/token.conf");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "label")
            config.label = value;
        else if (key == "model")
            config.model = value;
        else if (key == "serial")
            config.serial = value;
        else if (key == "type")
            config.type = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "class")
            config.tokenClass = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "pin-sha256")
            config.pinHash = value;
    }
    return true;
}

bool writeConfig(CK_SLOT_ID slot, const TokenConfig& config)
{
    const std::string path = slotDir(slot) + "/token.conf";
    // Writing to a .tmp file and then renaming it over token.conf means readers see either the old
    // or the new file, never a partial one. The inner block closes the stream before the rename.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << "label=" << config.label << "\nmodel=" << config.model << "\nserial=" << config.serial
            << "\ntype=" << config.type << "\nclass=" << config.tokenClass << "\npin-sha256=" << config.pinHash << "\n";
        if (!out.flush())
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

static bool parseId(const std::string& text, Bytes& id)
{
    // Each pair of hex digits becomes one byte, so "0A1b" gives {0x0A, 0x1B}. Empty text, odd
    // lengths and non-hex characters are rejected.
    if (text.empty() || text.size() % 2 != 0)
        return false;
    id.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            return false;
        id.push_back(static_cast<unsigned char>(std::stoul(pair, nullptr, 16)));
    }
    return true;
}

std::vector<TokenObject> objects(CK_SLOT_ID slot)
{
    std::vector<TokenObject> result;
    std::error_code ec;
    std::vector<fs::path> files;
    // A missing or unreadable slot folder yields no objects instead of throwing.
    for (const auto& entry : fs::directory_iterator(slotDir(slot), ec))
        if (entry.is_regular_file(ec))
            files.push_back(entry.path());
    // Sorting fixes the order in which new files receive handles, so the same folder contents get
    // the same handle numbering.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        TokenObject object;
        const std::string ext = file.extension().string();
        if (ext == ".cer")
            object.objectClass = CKO_CERTIFICATE;
        else if (ext == ".key")
            object.objectClass = CKO_PRIVATE_KEY;
        else
            continue;
        const std::string name = file.filename().string();
        // The id is the name up to the first '.', while the class comes from the last extension.
        // "01ab.sign.key" is a key with id {0x01, 0xAB}, but "01ab.cer.bak" is skipped.
        if (!parseId(name.substr(0, name.find('.')), object.id))
            continue;
        object.path = file.string();
        // Handles are keyed by full path, taken from nextHandle on first sight and never removed,
        // so a file that is deleted and recreated gets its old handle back. Because this changes
        // Module state, callers must hold the mutex.
        auto known = module().handles.find(object.path);
        if (known == module().handles.end())
            known = module().handles.emplace(object.path, module().nextHandle++).first;
        object.handle = known->second;
        result.push_back(object);
    }
    return result;
}

void closeSlotSessions(CK_SLOT_ID slot)
{
    auto& sessions = module().sessions;
    for (auto it = sessions.begin(); it != sessions.end();)
        it = it->second.slot == slot ? sessions.erase(it) : std::next(it);
    // Closing a slot's sessions also drops its login state, so a later session must log in again.
    module().loggedIn.erase(slot);
}

CK_RV checkSession(CK_SESSION_HANDLE handle, Session*& session)
{
    if (!module().initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    // session is written only when the result is CKR_OK.
    auto it = module().sessions.find(handle);
    if (it == module().sessions.end())
        return CKR_SESSION_HANDLE_INVALID;
    const CK_SLOT_ID slot = it->second.slot;
    const std::optional<std::string> now = insertion(slot);
    if (!now) {
        closeSlotSessions(slot);
        return CKR_DEVICE_REMOVED;
    }
    // Different insertion text means the token was taken out and put back, so every session of the
    // slot is closed, not only this one.
    if (*now != it->second.insertion) {
        closeSlotSessions(slot);
        return CKR_SESSION_HANDLE_INVALID;
    }
    session = &it->second;
    return CKR_OK;
}

bool isLoggedIn(CK_SLOT_ID slot)
{
    auto it = module().loggedIn.find(slot);
    return it != module().loggedIn.end() && it->second;
}

std::optional<TokenObject> sessionObject(const Session& session, CK_OBJECT_HANDLE handle)
{
    // The slot folder is rescanned on every lookup. A private key seen without login answers the
    // same nullopt as an unknown handle.
    for (const TokenObject& object : objects(session.slot))
        if (object.handle == handle) {
            if (object.objectClass == CKO_PRIVATE_KEY && !isLoggedIn(session.slot))
                return std::nullopt;
            return object;
        }
    return std::nullopt;
}

template <typename T>
static Bytes valueBytes(T value)
{
    // The value is copied in the host's native byte order and size, for example 1 byte for
    // CK_BBOOL or sizeof(CK_ULONG) for a class.
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

CK_RV attributeValue(const TokenObject& object, CK_ATTRIBUTE_TYPE type, Bytes& value)
{
    // On any error result, value is left untouched.
    const bool key = object.objectClass == CKO_PRIVATE_KEY;
    switch (type) {
    case CKA_CLASS:
        value = valueBytes<CK_OBJECT_CLASS>(object.objectClass);
        return CKR_OK;
    case CKA_ID:
        value = object.id;
        return CKR_OK;
    case CKA_TOKEN:
        value = valueBytes<CK_BBOOL>(CK_TRUE);
        return CKR_OK;
    case CKA_PRIVATE:
        value = valueBytes<CK_BBOOL>(key ? CK_TRUE : CK_FALSE);
        return CKR_OK;
    case CKA_VALUE:
        if (key)
            return CKR_ATTRIBUTE_SENSITIVE;
        return readFile(object.path, value) ? CKR_OK : CKR_DEVICE_ERROR;
    case CKA_SUBJECT: {
        if (key)
            return CKR_ATTRIBUTE_TYPE_INVALID;
        Bytes der;
        if (!readFile(object.path, der))
            return CKR_DEVICE_ERROR;
        // certSubject returns empty bytes when the file is not a certificate, so this still
        // answers CKR_OK, with an empty value.
        value = certSubject(der);
        return CKR_OK;
    }
    case CKA_CERTIFICATE_TYPE:
        if (key)
            return CKR_ATTRIBUTE_TYPE_INVALID;
        value = valueBytes<CK_CERTIFICATE_TYPE>(CKC_X_509);
        return CKR_OK;
    case CKA_KEY_TYPE:
        if (!key)
            return CKR_ATTRIBUTE_TYPE_INVALID;
        value = valueBytes<CK_KEY_TYPE>(CKK_GOSTR3410);
        return CKR_OK;
    case CKA_SENSITIVE:
        if (!key)
            return CKR_ATTRIBUTE_TYPE_INVALID;
        value = valueBytes<CK_BBOOL>(CK_TRUE);
        return CKR_OK;
    default:
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
}

std::string pinHash(const unsigned char* pin, CK_ULONG length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A digest failure gives an empty string. Otherwise the 32 SHA-256 bytes become 64 lower-case
    // hex characters.
    if (!EVP_Digest(pin, length, digest, &size, EVP_sha256(), nullptr))
        return std::string();
    std::ostringstream text;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[3];
        // The buffer holds two hex digits plus the terminating NUL that snprintf writes.
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text << pair;
    }
    return text.str();
}

void padded(unsigned char* field, size_t size, const std::string& text)
{
    // The field is blank-filled and gets no NUL, and longer text is cut to size. For example,
    // "abc" in a 5-byte field becomes "abc  ".
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace softtoken
