/*
 * Routes every question to the user through one place. exec() first tries test answers registered
 * per dialog class, walking up the class's ancestors, then the general answer, and only then shows
 * the dialog. The message box helpers and file helpers all pass through exec() or their own file
 * answers. All state lives at file level: the answer functions, a closing flag that closeAll()
 * sets and reset() clears, and a count of waiting dialogs kept by a scope guard in each entry
 * point. Once closing is set, every entry point returns a cancel value before counting or showing
 * anything.
 */
#include "dialogseam.h"

#include "savefiledialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QHash>
#include <QKeyEvent>
#include <QMetaObject>
#include <QTextDocument>

namespace DialogSeam {

namespace {
// The general answer, tried after the per-class answers; an empty function means there is none.
DialogAnswer s_dialogAnswer;
// Keyed by the class name QMetaObject reports, so a key must match className() exactly, namespace
// included.
QHash<QByteArray, DialogAnswer> s_classAnswers;
FileNameAnswer s_saveFileNameAnswer;
FileNameAnswer s_openFileNameAnswer;
FileNamesAnswer s_openFileNamesAnswer;
FileNameAnswer s_existingDirectoryAnswer;
bool s_closing = false;
int s_open = 0;

// Counts a dialog waiting for its answer for the length of a scope.
class OpenDialog
{
public:
    OpenDialog() { ++s_open; }
    ~OpenDialog() { --s_open; }
    // A copy would run the destructor without the constructor and push the count below the real
    // number of waiting dialogs.
    OpenDialog(const OpenDialog&) = delete;
    OpenDialog& operator=(const OpenDialog&) = delete;
};

// The box is built on the stack and run through exec(), so test answers and the closing flag reach
// the static-style helpers too.
QMessageBox::StandardButton showBox(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // The texts of these boxes are plain: a file name or a server text in them never becomes markup.
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    const int result = exec(&box);
    // A clicked button wins over exec()'s return value, so an answer that calls clickButton() may
    // return anything. With no click the integer is cast; a box rejected by closeAll() returns
    // QDialog::Rejected, which is 0, the value of NoButton.
    if (box.clickedButton())
        return box.standardButton(box.clickedButton());
    return static_cast<QMessageBox::StandardButton>(result);
}
}  // namespace

int exec(QDialog* dialog)
{
    if (s_closing)
        return QDialog::Rejected;
    const OpenDialog open;
    // Walks from the dialog's own class up through its base classes, so a class answer also
    // catches every subclass. The emptiness test skips the walk when no class answers exist.
    for (const QMetaObject* type = dialog->metaObject(); type && !s_classAnswers.isEmpty(); type = type->superClass()) {
        const DialogAnswer answer = s_classAnswers.value(type->className());
        if (answer)
            return answer(dialog);
    }
    if (s_dialogAnswer)
        return s_dialogAnswer(dialog);
    // Only plain text, or auto text that Qt would not take for markup, is rewritten; rich text is
    // left as it is.
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (box
        && (box->textFormat() == Qt::PlainText
            || (box->textFormat() == Qt::AutoText && !Qt::mightBeRichText(box->text()))))
        box->setText(wrappable(box->text()));
    return dialog->exec();
}

QString wrappable(const QString& text)
{
    // U+200B is invisible, but the text layout may break a line at it.
    const QChar breakHere(0x200B);
    const int longestRun = 32;
    QString result;
    // Reserves about one extra character per eight for the inserted breaks.
    result.reserve(text.size() + text.size() / 8);
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        result += c;
        // An existing space or zero-width space already allows a break, so the run restarts and
        // nothing is added.
        if (c.isSpace() || c == breakHere) {
            run = 0;
            continue;
        }
        const bool separator =
            c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('.');
        // No break goes after the last character of a word, before a space or the end, where it
        // would serve nothing.
        const bool last = i + 1 == text.size() || text.at(i + 1).isSpace();
        // The high half of a surrogate pair gets no break and is not counted, so a pair is never
        // split. Example: "a/b" becomes a, /, U+200B, b. Forty letters in a row get one break
        // after the 32nd, because the run restarts there and the 40th letter is last.
        if (!last && !c.isHighSurrogate() && (separator || ++run >= longestRun)) {
            result += breakHere;
            run = 0;
        }
    }
    return result;
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

// The guard counts the question even when an answer replies. When the real dialog is shown, exec()
// adds its own count, so openCount() rises by two while it waits.
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QFileDialog::Options options)
{
    if (s_closing)
        return {};
    const OpenDialog open;
    if (s_saveFileNameAnswer)
        return s_saveFileNameAnswer(caption, dir, filter);
    SaveFileDialog dialog(parent, caption, dir, filter, options);
    if (exec(&dialog) != QDialog::Accepted)
        return QString();
    // value(0) yields an empty string if the dialog was accepted with no selection.
    return dialog.selectedFiles().value(0);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (s_closing)
        return {};
    const OpenDialog open;
    if (s_openFileNameAnswer)
        return s_openFileNameAnswer(caption, dir, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (s_closing)
        return {};
    const OpenDialog open;
    if (s_openFileNamesAnswer)
        return s_openFileNamesAnswer(caption, dir, filter);
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    if (s_closing)
        return {};
    const OpenDialog open;
    // A folder question has no filter, so its answer gets an empty one.
    if (s_existingDirectoryAnswer)
        return s_existingDirectoryAnswer(caption, dir, QString());
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

void closeAll()
{
    // The flag goes up before any rejection, so code that reacts to a closing dialog by asking
    // again gets a cancel at once instead of a new dialog.
    s_closing = true;
    // A message box without an Escape button ignores a close, but not a rejection.
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Only visible top-level QDialogs are rejected; the exec() each one waits in then returns
    // QDialog::Rejected.
    for (QWidget* window : windows) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
}

bool closing()
{
    return s_closing;
}

int openCount()
{
    return s_open;
}

void setDialogAnswer(DialogAnswer answer)
{
    s_dialogAnswer = std::move(answer);
}

// The characters are copied into the QByteArray key, so the caller's string need not outlive the
// call.
void setDialogAnswerFor(const char* className, DialogAnswer answer)
{
    if (answer)
        s_classAnswers.insert(className, std::move(answer));
    else
        s_classAnswers.remove(className);
}

void setSaveFileNameAnswer(FileNameAnswer answer)
{
    s_saveFileNameAnswer = std::move(answer);
}

void setOpenFileNameAnswer(FileNameAnswer answer)
{
    s_openFileNameAnswer = std::move(answer);
}

void setOpenFileNamesAnswer(FileNamesAnswer answer)
{
    s_openFileNamesAnswer = std::move(answer);
}

void setExistingDirectoryAnswer(FileNameAnswer answer)
{
    s_existingDirectoryAnswer = std::move(answer);
}

// The open count is left alone: dialogs still waiting decrement it when their scopes end.
void reset()
{
    s_dialogAnswer = nullptr;
    s_classAnswers.clear();
    s_saveFileNameAnswer = nullptr;
    s_openFileNameAnswer = nullptr;
    s_openFileNamesAnswer = nullptr;
    s_existingDirectoryAnswer = nullptr;
    s_closing = false;
}

// Compares the whole text exactly, so the text must be given as the button holds it; only the
// first match is clicked.
bool clickButton(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

bool clickButton(QMessageBox* box, QMessageBox::StandardButton standardButton)
{
    // button() gives null when the box lacks that standard button, which is reported as false.
    QAbstractButton* button = box->button(standardButton);
    if (!button)
        return false;
    button->click();
    return true;
}

int pressKey(QDialog* dialog, Qt::Key key)
{
    // The dialog must be shown and active for a focus widget to exist and for the key to reach it.
    dialog->show();
    QApplication::setActiveWindow(dialog);
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The press may already have closed the dialog, in which case no release is sent.
    if (dialog->isVisible()) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
    // A hidden dialog was closed by the key, and result() holds what exec() would have returned.
    // Otherwise the dialog is hidden without done(), leaving its result untouched, and KeyLeftOpen
    // tells the caller.
    if (!dialog->isVisible())
        return dialog->result();
    dialog->hide();
    return KeyLeftOpen;
}

}  // namespace DialogSeam
