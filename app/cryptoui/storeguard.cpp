// Closes a certificate store when it goes out of scope.
#include "storeguard.h"

#include <QtGlobal>

StoreGuard::StoreGuard(HCERTSTORE store) : m_store(store) {}

StoreGuard::~StoreGuard()
{
    if (!CertCloseStore(m_store, 0))
        qCritical("CertCloseStore error 0x%X", static_cast<unsigned>(GetLastError()));
}
