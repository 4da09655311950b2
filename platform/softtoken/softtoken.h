// Software PKCS#11 token: internal interfaces shared by the files of the module.
//
// Tokens live in the folder named by $SOFTTOKEN_DIR, one sub-folder per slot named by the slot number:
//   <slot>/token.conf   "key=value" lines: label, model, serial, type, class, pin-sha256
//   <slot>/present      exists while the token is in its reader; its text names the insertion
//   <slot>/<hex id>[.<anything>].cer   a certificate object (CKA_VALUE = the file's bytes, CKA_ID = the hex id)
//   <slot>/<hex id>[.<anything>].key   a private key object (PKCS#8 PEM), visible after login only
// $SOFTTOKEN_TRACE, when set, names a file to which every call is appended as one line (never a PIN).
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace softtoken {

using Bytes = std::vector<unsigned char>;

struct TokenConfig
{
    std::string label;
    std::string model;
    std::string serial;
    uint32_t type = 0;
    uint32_t tokenClass = 0;
    std::string pinHash;
};

struct TokenObject
{
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_CLASS objectClass = 0;
    Bytes id;
    std::string path;
};

struct Session
{
    CK_SLOT_ID slot = 0;
    std::string insertion;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t foundPos = 0;
    bool finding = false;
};

// Whole module state; every entry point holds `mutex` while it runs.
struct Module
{
    std::mutex mutex;
    bool initialized = false;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    std::map<CK_SLOT_ID, bool> loggedIn;
    std::map<std::string, CK_OBJECT_HANDLE> handles;
    CK_SESSION_HANDLE nextSession = 1;
    CK_OBJECT_HANDLE nextHandle = 1;
};

Module& module();

// Token folders.
std::vector<CK_SLOT_ID> slots();
std::string slotDir(CK_SLOT_ID slot);
// The insertion text of the token in the slot; nothing when no token is present.
std::optional<std::string> insertion(CK_SLOT_ID slot);
bool readConfig(CK_SLOT_ID slot, TokenConfig& config);
bool writeConfig(CK_SLOT_ID slot, const TokenConfig& config);
// Objects of the token in the slot, with handles that stay the same for the life of the module.
std::vector<TokenObject> objects(CK_SLOT_ID slot);
bool readFile(const std::string& path, Bytes& data);

// Sessions. Checks a session handle against its token: a removed token closes the slot's sessions and answers
// CKR_DEVICE_REMOVED, a token put back since the session was opened answers CKR_SESSION_HANDLE_INVALID.
CK_RV checkSession(CK_SESSION_HANDLE handle, Session*& session);
void closeSlotSessions(CK_SLOT_ID slot);
bool isLoggedIn(CK_SLOT_ID slot);
// The object with this handle as the session sees it (private objects only after login).
std::optional<TokenObject> sessionObject(const Session& session, CK_OBJECT_HANDLE handle);
// Attribute value of an object; CKR_ATTRIBUTE_SENSITIVE or CKR_ATTRIBUTE_TYPE_INVALID when it cannot be read.
CK_RV attributeValue(const TokenObject& object, CK_ATTRIBUTE_TYPE type, Bytes& value);

// PIN: lower-case hex SHA-256 of its bytes. The caller's copy is the caller's to wipe.
std::string pinHash(const unsigned char* pin, CK_ULONG length);
// Copies a text into a blank-padded fixed field.
void padded(unsigned char* field, size_t size, const std::string& text);

// GOST operations through OpenSSL and its GOST engine.
// CMS SignedData (DER) over data with the certificate and its key; CKR_OK or the reason it failed
// (CKR_ATTRIBUTE_VALUE_INVALID when the certificate value is no certificate).
CK_RV cmsSign(const Bytes& certDer, const Bytes& keyPem, const unsigned char* data, CK_ULONG length, bool detached,
              Bytes& signature);
// Readable certificate description as the maker's module words it; false when the certificate cannot be read.
bool rutokenInfoText(const Bytes& certDer, std::string& text);
bool jacartaInfoText(const Bytes& certDer, std::string& text);
// Subject name (DER) of a certificate; empty for a value that is no certificate.
Bytes certSubject(const Bytes& certDer);

// Shared bodies of the makers' extension entries (the caller holds the mutex and traces).
CK_RV pkcs7Sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_OBJECT_HANDLE cert,
                CK_BYTE_PTR* signature, CK_ULONG_PTR signatureLength, CK_OBJECT_HANDLE key,
                CK_OBJECT_HANDLE_PTR certificates, CK_ULONG certificateCount, CK_ULONG flags);
CK_RV certificateInfo(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert, bool jacarta, CK_CHAR_PTR* info,
                      CK_ULONG_PTR infoLength);
CK_RV freeBuffer(CK_BYTE_PTR buffer);

// Trace lines: "<call> <arguments> -> 0x<rv>"; returns rv.
CK_RV trace(const std::string& call, CK_RV rv);
std::string hex(CK_ULONG value);

// The standard function list of the module.
CK_FUNCTION_LIST* functionList();

// What an exported list getter answers: the list, or CKR_ARGUMENTS_BAD for a null output.
template <typename List>
CK_RV handOutList(List* list, List** output)
{
    if (!output)
        return CKR_ARGUMENTS_BAD;
    *output = list;
    return CKR_OK;
}

}  // namespace softtoken
