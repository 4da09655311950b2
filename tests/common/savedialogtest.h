// The clerk at the program's save dialog, with the keyboard: a name typed over the proposed one, then Enter.
#pragma once

#include "dialogseam.h"
#include "savefiledialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace savedialogtest {

// Types name key by key over the proposed one (which the name field holds selected), unless it is empty, and
// presses Enter. Returns what exec() would have returned; QDialog::Rejected when the dialog stayed open, as the
// clerk then leaves it with Escape.
inline int typeAndEnter(SaveFileDialog* dialog, const QString& name)
{
    if (!name.isEmpty()) {
        dialog->show();
        QApplication::setActiveWindow(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        field->setFocus();
        field->selectAll();
        for (const QChar c : name)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    const int result = DialogSeam::pressKey(dialog, Qt::Key_Return);
    return result == DialogSeam::KeyLeftOpen ? int(QDialog::Rejected) : result;
}

}  // namespace savedialogtest
