// The operations page's lock while a worker runs.
#include "operationguard.h"

#include "cryptoui.h"
#include "cryptoui_steps.h"
#include "ui_cryptoUI.h"

#include <QTimer>

bool CryptoUI::beginOperation()
{
    if (m_steps->running())
        return false;
    // Documents of the request refused for their names are failures of this run, named in its summary.
    m_steps->beginRun(m_unreadableNames, unreadableNameReason());
    m_unreadableNames.clear();
    certListTimer->stop();
    m_focusBeforeRun = window()->focusWidget();
    setInputsEnabled(false);
    emit operationStarted();
    return true;
}

void CryptoUI::endOperation()
{
    m_steps->endRun();
    certListTimer->start();
    setInputsEnabled(true);
    restoreFocusAfterRun();
    emit operationFinished();
}

void CryptoUI::restoreFocusAfterRun()
{
    // The inputs disabled for the run lost the keys to whatever came next in the window (after a box, the first
    // widget that takes them): they go back where they were, else to the operation's button.
    QWidget* target = m_focusBeforeRun;
    m_focusBeforeRun.clear();
    const auto takesKeys = [this](const QWidget* widget) {
        return widget && widget->window() == window() && widget->isVisible() && widget->isEnabled()
               && widget->focusPolicy() != Qt::NoFocus;
    };
    if (!takesKeys(target))
        target = ui->pbCreate;
    if (takesKeys(target))
        target->setFocus(Qt::OtherFocusReason);
}

OperationGuard::OperationGuard(CryptoUI* page) : m_page(page->beginOperation() ? page : nullptr) {}

OperationGuard::~OperationGuard()
{
    if (m_page)
        m_page->endOperation();
}
