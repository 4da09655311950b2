/*
 * Returns a decoded message's current encoding through msgCopyOut's sizing protocol; an undecoded
 * message fails with CRYPT_E_MSG_ERROR.
 */
#include "msg_internal.h"

namespace capi {

BOOL msgGetEncodedMessage(HCRYPTMSG handle, void* pvData, DWORD* pcbData)
{
    CryptMsg* msg = msgFromHandle(handle);
    if (!msg)
        return FALSE;
    if (!msg->decoded)
        return fail(CRYPT_E_MSG_ERROR);
    return msgCopyOut(msg->der.data(), msg->der.size(), pvData, pcbData);
}

}  // namespace capi
