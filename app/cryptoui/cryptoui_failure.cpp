// Failures of engine and token calls that end a run: the box, with the reason in its details and beside it in the
// log pane.
#include "cryptoui.h"

#include "dialogseam.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

// A failure as the log pane gives it: the text, the document's file name unless the text names it, and the reason.
QString failureText(const QString& text, const QString& fileName, const QString& reason)
{
    QString line = text;
    if (!fileName.isEmpty() && !text.contains(fileName))
        line += QLatin1Char(' ') + fileName;
    return reason.isEmpty() ? line : QCoreApplication::translate("CryptoUI", "%1: %2").arg(line, reason);
}

}  // namespace

void CryptoUI::showFailure(const QString& text, const QString& fileName, const QString& reason)
{
    QMessageBox box(QMessageBox::Critical, tr("Ошибка"), text, QMessageBox::Ok, this);
    box.setDetailedText(reason);
    DialogSeam::exec(&box);
    emit log(Message(failureText(text, fileName, reason), 2));
}
