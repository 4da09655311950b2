// The one way the program asks the user through standard file dialogs, so tests can answer in the user's place.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace DialogSeam {

// Answers a save-file question (caption, start folder, filter) instead of the dialog.
using SaveFileNameAnswer = std::function<QString(const QString& caption, const QString& dir, const QString& filter)>;

// QFileDialog::getSaveFileName unless an answer is set.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
// For tests: an empty function brings the dialog back.
void setSaveFileNameAnswer(SaveFileNameAnswer answer);

}  // namespace DialogSeam
