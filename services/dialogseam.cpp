#include "dialogseam.h"

#include <QFileDialog>

namespace DialogSeam {

namespace {
SaveFileNameAnswer s_saveFileNameAnswer;
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (s_saveFileNameAnswer)
        return s_saveFileNameAnswer(caption, dir, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

void setSaveFileNameAnswer(SaveFileNameAnswer answer)
{
    s_saveFileNameAnswer = std::move(answer);
}

}  // namespace DialogSeam
