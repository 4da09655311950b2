// The operations page's lock while a worker runs.
#include "operationguard.h"

#include "cryptoui.h"
#include "cryptoui_steps.h"

#include <QTimer>

bool CryptoUI::beginOperation()
{
    if (m_steps->running())
        return false;
    // Documents of the request refused for their names are failures of this run, named in its summary.
    m_steps->beginRun(m_unreadableNames, unreadableNameReason());
    m_unreadableNames.clear();
    certListTimer->stop();
    setInputsEnabled(false);
    emit operationStarted();
    return true;
}

void CryptoUI::endOperation()
{
    m_steps->endRun();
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
