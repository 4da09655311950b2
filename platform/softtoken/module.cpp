// Standard PKCS#11 entry points of the software token.
#include "softtoken.h"

#include <algorithm>
#include <cstring>

namespace softtoken {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Enforced only when setPin sets a new PIN; getTokenInfo reports them.
const CK_ULONG MinPinLength = 4;
const CK_ULONG MaxPinLength = 32;

// Takes any parameters and ignores them. One template therefore fills every unsupported slot of
// the list, instantiated with each slot's parameter types.
template <typename... Args>
CK_RV notSupported(Args...)
{
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Checked against slots() afresh on each call.
bool slotKnown(CK_SLOT_ID slot)
{
    const std::vector<CK_SLOT_ID> all = slots();
    return std::find(all.begin(), all.end(), slot) != all.end();
}

// The checks a slot query starts with, in this order: library initialized, output given, slot known.
CK_RV checkSlotQuery(CK_SLOT_ID slot, const void* output)
{
    if (!module().initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!output)
        return CKR_ARGUMENTS_BAD;
    return slotKnown(slot) ? CKR_OK : CKR_SLOT_ID_INVALID;
}

// A call on a session, under the module lock and traced under `call`: the handle is checked first, then `body`
// gives the result from the session.
template <typename Body>
CK_RV sessionCall(const std::string& call, CK_SESSION_HANDLE handle, Body body)
{
    // The lock is held while body runs, so body must not call anything that takes the module lock
    // again; std::mutex is not recursive.
    Lock lock(module().mutex);
    Session* session = nullptr;
    const CK_RV rv = checkSession(handle, session);
    return trace(call, rv != CKR_OK ? rv : body(session));
}

// The argument is ignored; a second call without C_Finalize fails.
CK_RV initialize(void*)
{
    Lock lock(module().mutex);
    if (module().initialized)
        return trace("C_Initialize", CKR_CRYPTOKI_ALREADY_INITIALIZED);
    module().initialized = true;
    return trace("C_Initialize", CKR_OK);
}

CK_RV finalize(void* reserved)
{
    Lock lock(module().mutex);
    if (reserved)
        return trace("C_Finalize", CKR_ARGUMENTS_BAD);
    if (!module().initialized)
        return trace("C_Finalize", CKR_CRYPTOKI_NOT_INITIALIZED);
    // nextSession is left as it is, so handles issued before finalizing are not handed out again
    // after a new C_Initialize.
    module().initialized = false;
    module().sessions.clear();
    module().loggedIn.clear();
    return trace("C_Finalize", CKR_OK);
}

CK_RV getInfo(CK_INFO_PTR info)
{
    Lock lock(module().mutex);
    if (!module().initialized)
        return trace("C_GetInfo", CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!info)
        return trace("C_GetInfo", CKR_ARGUMENTS_BAD);
    // Fields not set below stay zero.
    std::memset(info, 0, sizeof *info);
    info->cryptokiVersion = {2, 20};
    padded(info->manufacturerID, sizeof info->manufacturerID, "Farlon software token");
    padded(info->libraryDescription, sizeof info->libraryDescription, "Software token for tests");
    info->libraryVersion = {1, 0};
    return trace("C_GetInfo", CKR_OK);
}

// Follows the two-call pattern. A null list asks for the count only. A list too short gets the
// needed count and CKR_BUFFER_TOO_SMALL, with nothing copied: three slots with tokens and *count 2
// leave *count at 3.
CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    Lock lock(module().mutex);
    // The trace line records whether a list was passed, which tells the count query apart from the
    // copy.
    const std::string call =
        std::string("C_GetSlotList present=") + (tokenPresent ? "1" : "0") + (list ? " list" : " null");
    if (!module().initialized)
        return trace(call, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!count)
        return trace(call, CKR_ARGUMENTS_BAD);
    std::vector<CK_SLOT_ID> result;
    // With tokenPresent set, only slots for which insertion yields a value are listed.
    for (CK_SLOT_ID slot : slots())
        if (!tokenPresent || insertion(slot))
            result.push_back(slot);
    if (!list) {
        *count = result.size();
        return trace(call, CKR_OK);
    }
    if (*count < result.size()) {
        *count = result.size();
        return trace(call, CKR_BUFFER_TOO_SMALL);
    }
    std::copy(result.begin(), result.end(), list);
    *count = result.size();
    return trace(call, CKR_OK);
}

CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    Lock lock(module().mutex);
    const std::string call = "C_GetSlotInfo slot=" + std::to_string(slot);
    const CK_RV rv = checkSlotQuery(slot, info);
    if (rv != CKR_OK)
        return trace(call, rv);
    std::memset(info, 0, sizeof *info);
    padded(info->slotDescription, sizeof info->slotDescription, "Software reader " + std::to_string(slot));
    padded(info->manufacturerID, sizeof info->manufacturerID, "Farlon");
    // Presence is looked up on each call, so this flag can differ between calls.
    info->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (insertion(slot) ? CKF_TOKEN_PRESENT : 0);
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    return trace(call, CKR_OK);
}

CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    Lock lock(module().mutex);
    const std::string call = "C_GetTokenInfo slot=" + std::to_string(slot);
    const CK_RV rv = checkSlotQuery(slot, info);
    if (rv != CKR_OK)
        return trace(call, rv);
    TokenConfig config;
    // Presence is checked before the slot's config is read, so an empty slot reports
    // CKR_TOKEN_NOT_PRESENT rather than a device error.
    if (!insertion(slot))
        return trace(call, CKR_TOKEN_NOT_PRESENT);
    if (!readConfig(slot, config))
        return trace(call, CKR_DEVICE_ERROR);
    std::memset(info, 0, sizeof *info);
    padded(info->label, sizeof info->label, config.label);
    padded(info->manufacturerID, sizeof info->manufacturerID, "Farlon");
    padded(info->model, sizeof info->model, config.model);
    padded(info->serialNumber, sizeof info->serialNumber, config.serial);
    // Every present token reports an initialised user PIN and a required login.
    info->flags = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulRwSessionCount = CK_UNAVAILABLE_INFORMATION;
    info->ulMaxPinLen = MaxPinLength;
    info->ulMinPinLen = MinPinLength;
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = {1, 0};
    info->firmwareVersion = {1, 0};
    // The clock field is filled from an empty string.
    padded(info->utcTime, sizeof info->utcTime, std::string());
    return trace(call, CKR_OK);
}

CK_RV getMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count)
{
    Lock lock(module().mutex);
    const std::string call = "C_GetMechanismList slot=" + std::to_string(slot);
    // count is the output checked here. list is never written, since the answer is always zero
    // mechanisms.
    const CK_RV rv = checkSlotQuery(slot, count);
    if (rv != CKR_OK)
        return trace(call, rv);
    // Signing goes through the makers' PKCS#7 extension only; no standard mechanism is offered.
    (void)list;
    *count = 0;
    return trace(call, CKR_OK);
}

CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, void*, CK_NOTIFY, CK_SESSION_HANDLE_PTR handle)
{
    Lock lock(module().mutex);
    const std::string call = "C_OpenSession slot=" + std::to_string(slot) + " flags=" + hex(flags);
    if (!module().initialized)
        return trace(call, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!handle)
        return trace(call, CKR_ARGUMENTS_BAD);
    // Without CKF_SERIAL_SESSION the call fails. CKF_RW_SESSION is not looked at, and every
    // session is reported as read-write.
    if (!(flags & CKF_SERIAL_SESSION))
        return trace(call, CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    if (!slotKnown(slot))
        return trace(call, CKR_SLOT_ID_INVALID);
    // The value identifies the token's current insertion and is stored in each session opened now.
    const std::optional<std::string> now = insertion(slot);
    if (!now)
        return trace(call, CKR_TOKEN_NOT_PRESENT);
    // Sessions left from an earlier insertion of the token are gone.
    for (const auto& entry : module().sessions)
        if (entry.second.slot == slot && entry.second.insertion != *now) {
            // The loop ends right after this call, since closeSlotSessions may change
            // module().sessions while it is being iterated.
            closeSlotSessions(slot);
            break;
        }
    Session session;
    session.slot = slot;
    session.insertion = *now;
    *handle = module().nextSession++;
    module().sessions.emplace(*handle, session);
    return trace(call + " session=" + std::to_string(*handle), CKR_OK);
}

CK_RV closeSession(CK_SESSION_HANDLE handle)
{
    Lock lock(module().mutex);
    const std::string call = "C_CloseSession session=" + std::to_string(handle);
    if (!module().initialized)
        return trace(call, CKR_CRYPTOKI_NOT_INITIALIZED);
    auto it = module().sessions.find(handle);
    if (it == module().sessions.end())
        return trace(call, CKR_SESSION_HANDLE_INVALID);
    const CK_SLOT_ID slot = it->second.slot;
    module().sessions.erase(it);
    // Closing a slot's last session also logs the slot out, because login state belongs to the
    // slot.
    const bool last = std::none_of(module().sessions.begin(), module().sessions.end(),
                                   [slot](const auto& entry) { return entry.second.slot == slot; });
    if (last)
        module().loggedIn.erase(slot);
    return trace(call, CKR_OK);
}

CK_RV closeAllSessions(CK_SLOT_ID slot)
{
    Lock lock(module().mutex);
    const std::string call = "C_CloseAllSessions slot=" + std::to_string(slot);
    if (!module().initialized)
        return trace(call, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!slotKnown(slot))
        return trace(call, CKR_SLOT_ID_INVALID);
    // Only the slot id is checked, so this works even when no token is present.
    closeSlotSessions(slot);
    return trace(call, CKR_OK);
}

CK_RV getSessionInfo(CK_SESSION_HANDLE handle, CK_SESSION_INFO_PTR info)
{
    const std::string call = "C_GetSessionInfo session=" + std::to_string(handle);
    return sessionCall(call, handle, [&](Session* session) -> CK_RV {
        if (!info)
            return CKR_ARGUMENTS_BAD;
        info->slotID = session->slot;
        // Login is tracked per slot, so every session of a slot reports the same state.
        info->state = isLoggedIn(session->slot) ? CKS_RW_USER_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
        info->flags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
        info->ulDeviceError = 0;
        return CKR_OK;
    });
}

// The PIN is hashed at once and the module keeps no copy of it.
CK_RV pinMatches(CK_SLOT_ID slot, const unsigned char* pin, CK_ULONG length)
{
    TokenConfig config;
    // Runs under the module lock that its callers hold. The config is read before the arguments
    // are checked, so an unreadable config reports CKR_DEVICE_ERROR even for a null PIN.
    if (!readConfig(slot, config))
        return CKR_DEVICE_ERROR;
    if (!pin && length)
        return CKR_ARGUMENTS_BAD;
    return pinHash(pin, length) == config.pinHash ? CKR_OK : CKR_PIN_INCORRECT;
}

// Only CKU_USER is accepted. A second login on any session of the same slot gets
// CKR_USER_ALREADY_LOGGED_IN.
CK_RV login(CK_SESSION_HANDLE handle, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length)
{
    const std::string call = "C_Login session=" + std::to_string(handle) + " user=" + std::to_string(user);
    return sessionCall(call, handle, [&](Session* session) -> CK_RV {
        if (user != CKU_USER)
            return CKR_USER_TYPE_INVALID;
        if (isLoggedIn(session->slot))
            return CKR_USER_ALREADY_LOGGED_IN;
        const CK_RV rv = pinMatches(session->slot, pin, length);
        if (rv == CKR_OK)
            module().loggedIn[session->slot] = true;
        return rv;
    });
}

CK_RV logout(CK_SESSION_HANDLE handle)
{
    const std::string call = "C_Logout session=" + std::to_string(handle);
    return sessionCall(call, handle, [&](Session* session) -> CK_RV {
        if (!isLoggedIn(session->slot))
            return CKR_USER_NOT_LOGGED_IN;
        // Logs out every session of the slot.
        module().loggedIn.erase(session->slot);
        return CKR_OK;
    });
}

// As the makers' modules answer: CKR_PIN_INCORRECT for a wrong old PIN, CKR_PIN_LEN_RANGE for a new PIN outside
// the length limits, CKR_PIN_INVALID for one holding control characters.
CK_RV setPin(CK_SESSION_HANDLE handle, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
             CK_ULONG newLength)
{
    const std::string call = "C_SetPIN session=" + std::to_string(handle);
    return sessionCall(call, handle, [&](Session* session) -> CK_RV {
        // The old PIN is checked first, so a wrong old PIN takes precedence over a bad new one; no
        // login is required.
        const CK_RV rv = pinMatches(session->slot, oldPin, oldLength);
        if (rv != CKR_OK)
            return rv;
        // For example a 3-byte new PIN gives CKR_PIN_LEN_RANGE, and "12\t45" gives CKR_PIN_INVALID
        // because of its tab (0x09).
        if (!newPin || newLength < MinPinLength || newLength > MaxPinLength)
            return CKR_PIN_LEN_RANGE;
        if (std::any_of(newPin, newPin + newLength, [](CK_UTF8CHAR c) { return c < 0x20 || c == 0x7F; }))
            return CKR_PIN_INVALID;
        TokenConfig config;
        // The config is read again so that its other fields are kept while only the hash changes.
        if (!readConfig(session->slot, config))
            return CKR_DEVICE_ERROR;
        config.pinHash = pinHash(newPin, newLength);
        return writeConfig(session->slot, config) ? CKR_OK : CKR_DEVICE_ERROR;
    });
}

// Every attribute is handled even after one fails, and the last failure seen is returned. With the
// second attribute unknown and the third's buffer too short, the result is CKR_BUFFER_TOO_SMALL.
CK_RV getAttributeValue(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count)
{
    const std::string call = "C_GetAttributeValue session=" + std::to_string(handle)
                             + " object=" + std::to_string(objectHandle) + " count=" + std::to_string(count);
    return sessionCall(call, handle, [&](Session* session) -> CK_RV {
        // A null array with count 0 returns CKR_OK once the object is found.
        if (!attributes && count)
            return CKR_ARGUMENTS_BAD;
        CK_RV rv = CKR_OK;
        const std::optional<TokenObject> object = sessionObject(*session, objectHandle);
        if (!object)
            return CKR_OBJECT_HANDLE_INVALID;
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_ATTRIBUTE& attribute = attributes[i];
            Bytes value;
            const CK_RV attributeRv = attributeValue(*object, attribute.type, value);
            if (attributeRv != CKR_OK) {
                // Only the failing attribute gets CK_UNAVAILABLE_INFORMATION; the others are still
                // served.
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = attributeRv;
            } else if (!attribute.pValue) {
                // A null pValue asks for the length only.
                attribute.ulValueLen = value.size();
            } else if (attribute.ulValueLen < value.size()) {
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_BUFFER_TOO_SMALL;
            } else {
                std::copy(value.begin(), value.end(), static_cast<unsigned char*>(attribute.pValue));
                attribute.ulValueLen = value.size();
            }
        }
        return rv;
    });
}

// An empty template matches every object; a wanted attribute the object lacks fails the match.
bool matches(const TokenObject& object, const std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>>& wanted)
{
    for (const auto& attribute : wanted) {
        Bytes value;
        if (attributeValue(object, attribute.first, value) != CKR_OK || value != attribute.second)
            return false;
    }
    return true;
}

CK_RV findObjectsInit(CK_SESSION_HANDLE handle, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    const std::string call = "C_FindObjectsInit session=" + std::to_string(handle) + " count=" + std::to_string(count);
    return sessionCall(call, handle, [&](Session* session) -> CK_RV {
        if (!attributes && count)
            return CKR_ARGUMENTS_BAD;
        // Only one search per session at a time; C_FindObjectsFinal must end the previous one
        // first.
        if (session->finding)
            return CKR_OPERATION_ACTIVE;
        std::vector<std::pair<CK_ATTRIBUTE_TYPE, Bytes>> wanted;
        for (CK_ULONG i = 0; i < count; ++i) {
            const auto* value = static_cast<const unsigned char*>(attributes[i].pValue);
            // A null value is allowed only with length 0, which gives an empty wanted value.
            if (!value && attributes[i].ulValueLen)
                return CKR_ATTRIBUTE_VALUE_INVALID;
            wanted.emplace_back(attributes[i].type, Bytes(value, value + attributes[i].ulValueLen));
        }
        // Results left over from an earlier search are dropped.
        session->found.clear();
        session->foundPos = 0;
        const bool loggedIn = isLoggedIn(session->slot);
        // The result list is taken now, so later changes to the token do not alter this search.
        // Private keys stay hidden until the slot is logged in.
        for (const TokenObject& object : objects(session->slot))
            if ((loggedIn || object.objectClass != CKO_PRIVATE_KEY) && matches(object, wanted))
                session->found.push_back(object.handle);
        session->finding = true;
        return CKR_OK;
    });
}

// Written without sessionCall because its trace line includes the number found, which is known
// only after copying.
CK_RV findObjects(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE_PTR found, CK_ULONG maximum, CK_ULONG_PTR count)
{
    Lock lock(module().mutex);
    const std::string call = "C_FindObjects session=" + std::to_string(handle);
    Session* session = nullptr;
    const CK_RV rv = checkSession(handle, session);
    if (rv != CKR_OK)
        return trace(call, rv);
    if (!found || !count)
        return trace(call, CKR_ARGUMENTS_BAD);
    if (!session->finding)
        return trace(call, CKR_OPERATION_NOT_INITIALIZED);
    *count = 0;
    // Resumes at foundPos: with five matches and maximum 2, successive calls return 2, 2, 1 and
    // then 0.
    while (*count < maximum && session->foundPos < session->found.size())
        found[(*count)++] = session->found[session->foundPos++];
    return trace(call + " found=" + std::to_string(*count), CKR_OK);
}

CK_RV findObjectsFinal(CK_SESSION_HANDLE handle)
{
    const std::string call = "C_FindObjectsFinal session=" + std::to_string(handle);
    return sessionCall(call, handle, [&](Session* session) -> CK_RV {
        if (!session->finding)
            return CKR_OPERATION_NOT_INITIALIZED;
        // Ending the search lets a new C_FindObjectsInit start.
        session->finding = false;
        session->found.clear();
        return CKR_OK;
    });
}

CK_RV destroyObject(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE objectHandle)
{
    const std::string call =
        "C_DestroyObject session=" + std::to_string(handle) + " object=" + std::to_string(objectHandle);
    return sessionCall(call, handle, [&](Session* session) -> CK_RV {
        if (!isLoggedIn(session->slot))
            return CKR_USER_NOT_LOGGED_IN;
        const std::optional<TokenObject> object = sessionObject(*session, objectHandle);
        if (!object)
            return CKR_OBJECT_HANDLE_INVALID;
        // The object is its backing file; once the file is deleted, its path is dropped from
        // module().handles.
        if (std::remove(object->path.c_str()) != 0)
            return CKR_DEVICE_ERROR;
        module().handles.erase(object->path);
        return CKR_OK;
    });
}

CK_RV decryptInit(CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key)
{
    const std::string call = "C_DecryptInit session=" + std::to_string(handle)
                             + " mechanism=" + (mechanism ? hex(mechanism->mechanism) : std::string("null"))
                             + " key=" + std::to_string(key);
    // Once the session is valid, every mechanism is answered with CKR_MECHANISM_INVALID rather
    // than CKR_FUNCTION_NOT_SUPPORTED.
    return sessionCall(call, handle, [](Session*) -> CK_RV { return CKR_MECHANISM_INVALID; });
}

CK_FUNCTION_LIST makeList()
{
    CK_FUNCTION_LIST list;
    // memset clears the whole table before the entries are assigned below.
    std::memset(&list, 0, sizeof list);
    list.version = {2, 20};
    list.C_Initialize = initialize;
    list.C_Finalize = finalize;
    list.C_GetInfo = getInfo;
    // Points at the exported entry below, so the list can hand itself out again.
    list.C_GetFunctionList = C_GetFunctionList;
    list.C_GetSlotList = getSlotList;
    list.C_GetSlotInfo = getSlotInfo;
    list.C_GetTokenInfo = getTokenInfo;
    list.C_GetMechanismList = getMechanismList;
    list.C_GetMechanismInfo = notSupported;
    list.C_InitToken = notSupported;
    list.C_InitPIN = notSupported;
    list.C_SetPIN = setPin;
    list.C_OpenSession = openSession;
    list.C_CloseSession = closeSession;
    list.C_CloseAllSessions = closeAllSessions;
    list.C_GetSessionInfo = getSessionInfo;
    list.C_GetOperationState = notSupported;
    list.C_SetOperationState = notSupported;
    list.C_Login = login;
    list.C_Logout = logout;
    list.C_CreateObject = notSupported;
    list.C_CopyObject = notSupported;
    list.C_DestroyObject = destroyObject;
    list.C_GetObjectSize = notSupported;
    list.C_GetAttributeValue = getAttributeValue;
    list.C_SetAttributeValue = notSupported;
    list.C_FindObjectsInit = findObjectsInit;
    list.C_FindObjects = findObjects;
    list.C_FindObjectsFinal = findObjectsFinal;
    list.C_EncryptInit = notSupported;
    list.C_Encrypt = notSupported;
    list.C_EncryptUpdate = notSupported;
    list.C_EncryptFinal = notSupported;
    list.C_DecryptInit = decryptInit;
    list.C_Decrypt = notSupported;
    list.C_DecryptUpdate = notSupported;
    list.C_DecryptFinal = notSupported;
    list.C_DigestInit = notSupported;
    list.C_Digest = notSupported;
    list.C_DigestUpdate = notSupported;
    list.C_DigestKey = notSupported;
    list.C_DigestFinal = notSupported;
    list.C_SignInit = notSupported;
    list.C_Sign = notSupported;
    list.C_SignUpdate = notSupported;
    list.C_SignFinal = notSupported;
    list.C_SignRecoverInit = notSupported;
    list.C_SignRecover = notSupported;
    list.C_VerifyInit = notSupported;
    list.C_Verify = notSupported;
    list.C_VerifyUpdate = notSupported;
    list.C_VerifyFinal = notSupported;
    list.C_VerifyRecoverInit = notSupported;
    list.C_VerifyRecover = notSupported;
    list.C_DigestEncryptUpdate = notSupported;
    list.C_DecryptDigestUpdate = notSupported;
    list.C_SignEncryptUpdate = notSupported;
    list.C_DecryptVerifyUpdate = notSupported;
    list.C_GenerateKey = notSupported;
    list.C_GenerateKeyPair = notSupported;
    list.C_WrapKey = notSupported;
    list.C_UnwrapKey = notSupported;
    list.C_DeriveKey = notSupported;
    list.C_SeedRandom = notSupported;
    list.C_GenerateRandom = notSupported;
    list.C_GetFunctionStatus = notSupported;
    list.C_CancelFunction = notSupported;
    list.C_WaitForSlotEvent = notSupported;
    return list;
}

}  // namespace

CK_FUNCTION_LIST* functionList()
{
    // Built once, on first use, and every caller receives the same table.
    static CK_FUNCTION_LIST list = makeList();
    return &list;
}

}  // namespace softtoken

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    return softtoken::handOutList(softtoken::functionList(), list);
}
