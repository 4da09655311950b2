// Holds the operations page's lock while a worker runs.
#include "operationguard.h"

#include "cryptoui.h"

#include <QTimer>

OperationGuard::OperationGuard(CryptoUI* page) : m_page(page)
{
    if (m_page->runningOperations++ == 0) {
        m_page->m_writtenOutputs.clear();
        m_page->m_run.clear();
        // Documents of the request refused for their names are failures of this run, named in its summary.
        m_page->m_unreadableInRun = m_page->m_unreadableNames;
        m_page->m_unreadableNames.clear();
        for (const QString& name : qAsConst(m_page->m_unreadableInRun))
            m_page->m_run.addFailure(name, CryptoUI::unreadableNameReason());
        m_page->m_holdBoxes = !m_page->m_unreadableInRun.isEmpty();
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
