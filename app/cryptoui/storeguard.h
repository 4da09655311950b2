// Closes a certificate store when it goes out of scope.
#pragma once

#include <wincrypt.h>

class StoreGuard
{
public:
    explicit StoreGuard(HCERTSTORE store);
    // A failed close is only logged (critical channel).
    ~StoreGuard();
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;

private:
    HCERTSTORE m_store;
};
