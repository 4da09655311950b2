// Marks a worker of the operations page as running: the certificate-list refresh pauses and second-start
// requests wait until the last worker has returned.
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
