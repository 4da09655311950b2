// A Rutoken object of the software token whose signatures go wrong on cue, put in place of the page's own: one
// signature comes out empty (the device failed), or the token logs out after one (as a token does that lost power or
// was logged out by another program between two documents).
#pragma once

#include "cryptpluginwrapper.h"
#include "pkcs11rutoken.h"
#include "types.h"

class ScriptedToken : public PKCS11rutoken
{
public:
    // Calls count from 1; 0 never comes.
    ScriptedToken(int failingCall, int logOutAfterCall) : m_failingCall(failingCall), m_logOutAfter(logOutAfterCall) {}

    // Replaces the token object the page uses; false when the module does not load.
    static bool install(int failingCall, int logOutAfterCall)
    {
        PKCS11* none = nullptr;
        CryptPluginWrapper::instance()->setPkcs11(RUTOKEN, none);
        PKCS11* token = new ScriptedToken(failingCall, logOutAfterCall);
        if (token->load() != CKR_OK) {
            delete token;
            return false;
        }
        CryptPluginWrapper::instance()->setPkcs11(RUTOKEN, token);
        return true;
    }

    CK_RV pkcs7Sign(std::wstring certName, std::vector<char> data, std::vector<char>& output, bool detached) override
    {
        ++m_calls;
        if (m_calls == m_failingCall) {
            output.clear();
            return CKR_DEVICE_ERROR;
        }
        const CK_RV rv = PKCS11rutoken::pkcs7Sign(certName, data, output, detached);
        if (m_calls == m_logOutAfter) {
            for (CK_SLOT_ID slot : getSlotList())
                logout(slot);
        }
        return rv;
    }

private:
    int m_failingCall;
    int m_logOutAfter;
    int m_calls = 0;
};
