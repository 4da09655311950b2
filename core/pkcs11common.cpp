// Module, session and login handling shared by the token makers' implementations.
#include "pkcs11common.h"

#include <QFile>
#include <QtGlobal>

#include <dlfcn.h>
#include <string.h>

namespace {

// Wipes a PIN copy once the call that needed it is done.
void wipe(std::string& secret)
{
    // The empty case is skipped because there is no byte to take the address of; explicit_bzero
    // zeroes the buffer even though the string is cleared right after.
    if (!secret.empty())
        explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

// Points into the string's own buffer, so the PIN must stay alive and unchanged until the module
// call returns; callers wipe it only afterwards.
CK_UTF8CHAR_PTR pinBytes(std::string& pin)
{
    return reinterpret_cast<CK_UTF8CHAR_PTR>(&pin[0]);
}

}  // namespace

bool PKCS11common::openModule(const QString& path)
{
    // RTLD_NOW resolves every symbol at load, so a module lacking one fails here instead of at its
    // first call; RTLD_LOCAL keeps its symbols out of the global namespace.
    m_hModule = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hModule) {
        qCritical("Can't load library: ");
        qCritical("%s", qUtf8Printable(path));
        return false;
    }
    return true;
}

void* PKCS11common::moduleSymbol(const char* name) const
{
    return m_hModule ? dlsym(m_hModule, name) : nullptr;
}

// Steps run in order: open the library, take its function table, then C_Initialize with no
// arguments. It returns false at the first step that fails; after a failed C_Initialize the
// library and table stay in place for unload to release.
bool PKCS11common::loadModule(const QString& path, const char* noGetterText)
{
    if (!openModule(path)
        || !takeFunctionList("C_GetFunctionList", &m_pFunctionList, noGetterText, "C_GetFunctionList failed"))
        return false;
    if (m_pFunctionList->C_Initialize(nullptr) != CKR_OK) {
        qCritical("m_pFunctionList->C_Initialize failed");
        return false;
    }
    return true;
}

bool PKCS11common::hasModule() const
{
    if (!m_pFunctionList) {
        qCritical("m_pFunctionList = 0");
        return false;
    }
    return true;
}

// One session is cached per slot, so a repeated call returns CKR_OK without calling the module.
// PKCS#11 requires CKF_SERIAL_SESSION on every C_OpenSession; CKF_RW_SESSION allows objects to be
// changed or destroyed.
CK_RV PKCS11common::openSession(CK_SLOT_ID slot)
{
    if (m_sessions.count(slot))
        return CKR_OK;
    if (!hasModule())
        return CKR_FUNCTION_FAILED;
    CK_SESSION_HANDLE session = 0;
    const CK_RV rv =
        m_pFunctionList->C_OpenSession(slot, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) {
        qCritical("C_OpenSession failed");
        return rv;
    }
    m_sessions[slot] = session;
    return CKR_OK;
}

bool PKCS11common::hasExtensions() const
{
    // Only pkcs7Sign is checked, as the sign that the extension calls were loaded.
    if (!m_extensions.pkcs7Sign) {
        qCritical("m_pFunctionListEx = 0");
        return false;
    }
    return true;
}

CK_RV PKCS11common::ensureSession(CK_SLOT_ID slot)
{
    return m_sessions.count(slot) ? CKR_OK : openSession(slot);
}

// Maps a display name from the last certificate listing to its slot and object, then reads the
// certificate's value again. An empty or changed value means the slot no longer holds the token
// that was listed, so the call fails instead of using another token's object.
CK_RV PKCS11common::certificateSession(const std::wstring& certName, CertLocation& location, CK_SESSION_HANDLE& session)
{
    const CertLocation* found = certLocation(certName);
    if (!found) {
        qCritical("Cert not found");
        return CKR_FUNCTION_FAILED;
    }
    location = *found;
    CK_RV rv = ensureSession(location.slot);
    if (rv != CKR_OK)
        return rv;
    session = m_sessions[location.slot];
    const QByteArray value = objectValue(session, location.cert, &rv);
    if (rv != CKR_OK)
        return rv;
    if (value.isEmpty() || value != location.value) {
        qCritical("Cert not found");
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

// Forgets the slot's session and login state without calling the module; the next use of the slot
// opens a fresh session.
void PKCS11common::dropSlot(CK_SLOT_ID slot)
{
    m_sessions.erase(slot);
    m_loggedIn.erase(slot);
}

// Returns rv unchanged. For errors meaning the session or token is gone, it also drops the slot
// holding that session; the loop stops at the first match because dropSlot erases the entry the
// iterator points at.
CK_RV PKCS11common::checked(CK_SESSION_HANDLE session, CK_RV rv)
{
    if (rv != CKR_SESSION_HANDLE_INVALID && rv != CKR_SESSION_CLOSED && rv != CKR_DEVICE_REMOVED
        && rv != CKR_TOKEN_NOT_PRESENT)
        return rv;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
        if (it->second == session) {
            dropSlot(it->first);
            break;
        }
    return rv;
}

// Uses the two-call pattern, asking for the count first and then filling the list, and lists only
// slots with a token present. On any module failure the previous list is returned unchanged; only
// the count given back by the second call is copied.
std::list<CK_SLOT_ID> PKCS11common::getSlotList()
{
    if (!hasModule())
        return m_slotList;
    CK_ULONG count = 0;
    CK_RV rv = m_pFunctionList->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) {
        qCritical("m_pFunctionList->C_GetSlotList failed");
        return m_slotList;
    }
    if (count == 0) {
        m_slotList.clear();
        return m_slotList;
    }
    std::vector<CK_SLOT_ID> ids(count);
    rv = m_pFunctionList->C_GetSlotList(CK_TRUE, ids.data(), &count);
    if (rv != CKR_OK) {
        qCritical("m_pFunctionList->C_GetSlotList failed");
        return m_slotList;
    }
    m_slotList.assign(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count));
    return m_slotList;
}

CK_RV PKCS11common::login(CK_SLOT_ID slot, std::string pin)
{
    if (pin.empty()) {
        qCritical("User pin is empty");
        return CKR_FUNCTION_FAILED;
    }
    if (!hasModule()) {
        wipe(pin);
        return CKR_FUNCTION_FAILED;
    }
    CK_RV rv = ensureSession(slot);
    if (rv != CKR_OK) {
        wipe(pin);
        return rv;
    }
    const CK_SESSION_HANDLE session = m_sessions[slot];
    rv = checked(session, m_pFunctionList->C_Login(session, CKU_USER, pinBytes(pin), pin.size()));
    wipe(pin);
    // CKR_USER_ALREADY_LOGGED_IN counts as logged in but is returned as is, so the caller can tell
    // the cases apart.
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        m_loggedIn[slot] = true;
        return rv;
    }
    qCritical("C_Login failed");
    // checked may have dropped the session because the token vanished; only a slot that is still
    // open is marked as logged out.
    if (m_sessions.count(slot))
        m_loggedIn[slot] = false;
    return rv;
}

CK_RV PKCS11common::logout(CK_SLOT_ID slot)
{
    if (!hasModule())
        return CKR_FUNCTION_FAILED;
    auto it = m_sessions.find(slot);
    if (it == m_sessions.end())
        return CKR_OK;
    const CK_SESSION_HANDLE session = it->second;
    // Login state is forgotten before the call, so the slot reads as logged out even when C_Logout
    // fails.
    m_loggedIn.erase(slot);
    return checked(session, m_pFunctionList->C_Logout(session));
}

bool PKCS11common::isLoggedIn(CK_SLOT_ID slot)
{
    auto it = m_loggedIn.find(slot);
    return it != m_loggedIn.end() && it->second;
}

// Logs in with the old PIN first, accepting a session that is already logged in, then calls
// C_SetPIN with both PINs. Both copies here are wiped on every path.
CK_RV PKCS11common::changePin(CK_SLOT_ID slot, std::string oldPin, std::string newPin)
{
    if (oldPin.empty() || newPin.empty()) {
        qCritical("Invalid input args");
        wipe(oldPin);
        wipe(newPin);
        return CKR_FUNCTION_FAILED;
    }
    CK_RV rv = hasModule() ? ensureSession(slot) : CKR_FUNCTION_FAILED;
    if (rv == CKR_OK) {
        rv = login(slot, oldPin);
        if (rv == CKR_USER_ALREADY_LOGGED_IN)
            rv = CKR_OK;
    }
    // The login call may have dropped the session, and m_sessions[slot] below would otherwise add
    // an entry for it.
    if (rv == CKR_OK && !m_sessions.count(slot))
        rv = CKR_FUNCTION_FAILED;
    if (rv == CKR_OK) {
        const CK_SESSION_HANDLE session = m_sessions[slot];
        rv = checked(session, m_pFunctionList->C_SetPIN(session, pinBytes(oldPin), oldPin.size(), pinBytes(newPin),
                                                        newPin.size()));
    }
    wipe(oldPin);
    wipe(newPin);
    return rv;
}

std::list<CK_MECHANISM_TYPE> PKCS11common::mechanismList(CK_SLOT_ID slot)
{
    if (!hasModule())
        return {};
    CK_ULONG count = 0;
    // A failure or an empty mechanism list yields an empty result.
    if (m_pFunctionList->C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count == 0)
        return {};
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    if (m_pFunctionList->C_GetMechanismList(slot, mechanisms.data(), &count) != CKR_OK)
        return {};
    return std::list<CK_MECHANISM_TYPE>(mechanisms.begin(), mechanisms.begin() + static_cast<std::ptrdiff_t>(count));
}

CK_RV PKCS11common::unload()
{
    CK_RV last = CKR_OK;
    if (m_pFunctionList) {
        // Each slot with a cached session is logged out and has all its sessions closed. A
        // not-logged-in answer is expected and not reported.
        for (const auto& entry : m_sessions) {
            last = m_pFunctionList->C_Logout(entry.second);
            if (last != CKR_OK && last != CKR_USER_NOT_LOGGED_IN)
                qCritical("m_pFunctionList->C_Logout failed");
            last = m_pFunctionList->C_CloseAllSessions(entry.first);
            if (last != CKR_OK)
                qCritical("m_pFunctionList->C_CloseAllSessions failed");
        }
    }
    m_sessions.clear();
    m_loggedIn.clear();
    if (m_pFunctionList) {
        last = m_pFunctionList->C_Finalize(nullptr);
        if (last != CKR_OK)
            qCritical("m_pFunctionList->C_Finalize failed");
        m_pFunctionList = nullptr;
    }
    m_extensions = ExtensionCalls();
    releaseExtensions();
    if (m_hModule) {
        if (dlclose(m_hModule) != 0)
            qCritical("FreeLibrary(hModule) failed");
        m_hModule = nullptr;
    }
    // last holds only the result of the most recent module call; whatever it says, unload returns
    // CKR_OK.
    if (last != CKR_OK)
        qCritical("Unloading failed!");
    return CKR_OK;
}
