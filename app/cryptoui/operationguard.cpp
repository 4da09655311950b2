// The operations page's lock while a worker runs.
#include "operationguard.h"

#include "cryptoui.h"

#include <QTimer>

bool CryptoUI::beginOperation()
{
    if (m_operationRunning)
        return false;
    m_operationRunning = true;
    m_writtenOutputs.clear();
    m_run.clear();
    // Documents of the request refused for their names are failures of this run, named in its summary.
    m_unreadableInRun = m_unreadableNames;
    m_unreadableNames.clear();
    for (const QString& name : qAsConst(m_unreadableInRun))
        m_run.addFailure(name, unreadableNameReason());
    m_holdBoxes = !m_unreadableInRun.isEmpty();
    certListTimer->stop();
    setInputsEnabled(false);
    emit operationStarted();
    return true;
}

void CryptoUI::endOperation()
{
    m_operationRunning = false;
    certListTimer->start();
    setInputsEnabled(true);
    emit operationFinished();
}

OperationGuard::OperationGuard(CryptoUI* page) : m_page(page->beginOperation() ? page : nullptr) {}

OperationGuard::~OperationGuard()
{
    if (m_page)
        m_page->endOperation();
}
