// Holds the operations page's lock while a worker runs: the page's inputs are disabled, the certificate-list refresh
// pauses, and second-start requests and closing the window wait until the last worker has returned.
#pragma once

class CryptoUI;

class OperationGuard
{
public:
    explicit OperationGuard(CryptoUI* page);
    ~OperationGuard();
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

private:
    CryptoUI* m_page;
};
