// Marks a worker of the operations page as running.
#include "operationguard.h"

#include "cryptoui.h"

#include <QTimer>

OperationGuard::OperationGuard(CryptoUI* page) : m_page(page)
{
    if (m_page->runningOperations++ == 0)
        m_page->certListTimer->stop();
}

OperationGuard::~OperationGuard()
{
    if (--m_page->runningOperations == 0) {
        m_page->certListTimer->start();
        emit m_page->operationFinished();
    }
}
