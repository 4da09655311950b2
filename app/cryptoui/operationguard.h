// Holds the operations page's lock for a scope while a worker runs: the page's inputs are disabled, the
// certificate-list refresh pauses, and second-start requests and closing the window wait until the worker has
// returned. Nothing is held while another worker runs.
#pragma once

class CryptoUI;

class OperationGuard
{
public:
    explicit OperationGuard(CryptoUI* page);
    ~OperationGuard();
    OperationGuard(const OperationGuard&) = delete;
    OperationGuard& operator=(const OperationGuard&) = delete;

    // True when this guard holds the lock: the worker may run.
    explicit operator bool() const { return m_page != nullptr; }

private:
    CryptoUI* m_page;
};
