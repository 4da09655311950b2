// Requests the page cannot carry out at once: they wait in the window with their documents instead of ending in a
// box that leaves nothing to do.
#include "cryptoui.h"

#include "elidingcombobox.h"
#include "operation.h"
#include "ui_cryptoUI.h"

bool CryptoUI::keepsWindowForRequest() const
{
    // True once waitForCertificateChoice has kept the window for a request; nothing shown here
    // sets it back to false.
    return m_keepsWindowForRequest;
}

void CryptoUI::waitForCertificateChoice(const Operation& operation)
{
    // The combo's UnavailableRole separates a certificate that cannot be reached right now from
    // one that may not sign. It decides which of the two log messages is written.
    const bool unavailable = ui->editContainer->currentData(ElidingComboBox::UnavailableRole).toBool();
    qDebug("The request waits in the window: the chosen certificate is %s.", unavailable ? "unavailable" : "refused");
    // The requested operation is selected and the window is flagged as kept before the message is
    // logged.
    selectOperation(QLatin1String(operation.key));
    m_keepsWindowForRequest = true;
    // The message names the operation's own button text when it has one, and otherwise the default
    // Сформировать.
    const QString button =
        operation.buttonText ? QCoreApplication::translate("CryptoUI", operation.buttonText) : tr("Сформировать");
    const QString certificate = ui->editContainer->currentText();
    emit log(Message(unavailable ? tr("Выбранный сертификат «%1» сейчас недоступен: файлы запроса добавлены, но "
                                      "ничего не подписано. Подключите носитель с ним или выберите другой "
                                      "сертификат и нажмите «%2».")
                                       .arg(certificate, button)
                                 : tr("Сертификатом «%1» подписать нельзя: файлы запроса добавлены, но ничего не "
                                      "подписано. Выберите другой сертификат и нажмите «%2».")
                                       .arg(certificate, button),
                     1));
}

void CryptoUI::showHiddenOperation(const Operation& operation)
{
    // The key is stored and passed to fillCryptoTypeComboBox, so the list includes this operation
    // for the request even though the settings hide it.
    m_requestedHiddenKey = QLatin1String(operation.key);
    fillCryptoTypeComboBox(m_requestedHiddenKey);
    const QString name = QCoreApplication::translate("CryptoUI", operation.text);
    emit log(Message(tr("Операция «%1» скрыта в настройках и показана для этого запроса. Чтобы она всегда была в "
                        "списке, отметьте её на странице «Настройки».")
                         .arg(name),
                     1));
}
