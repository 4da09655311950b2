// The one way the program asks the user anything (message boxes, its own modal dialogs, file and folder dialogs),
// so tests can answer in the user's place.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace DialogSeam {

// Answers a modal dialog instead of the user: gets the dialog (already set up, never shown) and returns what
// exec() would have returned. A message box answer may click one of the box's buttons (clickButton) first.
using DialogAnswer = std::function<int(QDialog* dialog)>;
// Answers a file question (caption, start folder, filter) instead of the dialog; filter is empty for folders.
using FileNameAnswer = std::function<QString(const QString& caption, const QString& dir, const QString& filter)>;
using FileNamesAnswer = std::function<QStringList(const QString& caption, const QString& dir, const QString& filter)>;

// dialog->exec() unless an answer is set for it. Every modal dialog and message box of the program runs through here. A
// plain-text message box is shown with its text made wrappable, so a long path wraps instead of being cut at the
// box's edge; the answer of a test sees the text as given.
int exec(QDialog* dialog);

// The text with invisible break opportunities (zero-width spaces) after the separators of a path and in every run
// of more than a few dozen characters without one.
QString wrappable(const QString& text);

// Message boxes in the style of the QMessageBox static functions, run through exec().
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// The QFileDialog static functions unless an answer is set. The save dialog is the program's own (SaveFileDialog),
// run through exec(): Enter takes a new name, and a name that is already a file is taken only after the program's
// own question, once, whose default answer "Нет" keeps the file; the toolkit never asks.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QFileDialog::Options options = QFileDialog::Options());
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);

// The program is ending: a box or a question is not work to wait for. Every dialog open now is closed as if
// cancelled (a message box answers with no button), and from now on exec() returns QDialog::Rejected and the file
// questions an empty name without showing anything. reset() takes it back.
void closeAll();
bool closing();
// How many dialogs wait in exec() now, nested ones counted each.
int openCount();

// For tests: an empty function brings the real dialog back.
void setDialogAnswer(DialogAnswer answer);
// For tests: answers the dialogs of the class named (subclasses included) before the answer above sees them; the
// nearest class with an answer wins. An empty function takes the class's answer back.
void setDialogAnswerFor(const char* className, DialogAnswer answer);
// The same by type: DialogSeam::setDialogAnswerFor<PinDialog>([](PinDialog* pin) { ... }).
template <class T>
void setDialogAnswerFor(std::function<int(T*)> answer)
{
    DialogAnswer untyped;
    if (answer)
        untyped = [answer](QDialog* dialog) { return answer(static_cast<T*>(dialog)); };
    setDialogAnswerFor(T::staticMetaObject.className(), std::move(untyped));
}
void setSaveFileNameAnswer(FileNameAnswer answer);
void setOpenFileNameAnswer(FileNameAnswer answer);
void setOpenFileNamesAnswer(FileNamesAnswer answer);
void setExistingDirectoryAnswer(FileNameAnswer answer);
// Clears every answer.
void reset();

// For answers: clicks the message box button with this text (or standard button) as the user would; returns
// whether there was one. The box's clickedButton() is then that button.
bool clickButton(QMessageBox* box, const QString& text);
bool clickButton(QMessageBox* box, QMessageBox::StandardButton button);
// For answers: shows the dialog and types the key into it as the user would, into the widget that has the focus (so
// Enter takes the default button and Escape the escape answer); returns what exec() would have returned, or
// KeyLeftOpen, after closing the dialog, when the key did not close it.
constexpr int KeyLeftOpen = -1;
int pressKey(QDialog* dialog, Qt::Key key);

}  // namespace DialogSeam
