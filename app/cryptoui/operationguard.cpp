// Holds the operations page's lock while a worker runs.
#include "operationguard.h"

#include "cryptoui.h"

#include <QTimer>

OperationGuard::OperationGuard(CryptoUI* page) : m_page(page)
{
    if (m_page->runningOperations++ == 0) {
        m_page->m_writtenOutputs.clear();
        m_page->m_run.clear();
        m_page->m_holdBoxes = false;
        m_page->certListTimer->stop();
        m_page->setInputsEnabled(false);
        emit m_page->operationStarted();
    }
}

OperationGuard::~OperationGuard()
{
    if (--m_page->runningOperations == 0) {
        m_page->certListTimer->start();
        m_page->setInputsEnabled(true);
        emit m_page->operationFinished();
    }
}
