// The dialog seam: a test answers message boxes and modal dialogs in the user's place.
#include "dialogseam.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QtTest>

class TestDialogSeam : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { DialogSeam::reset(); }

    // The box's text is plain: a file name in it never becomes markup.
    void answerSeesTheBoxAndClicksAButton()
    {
        QString seenText;
        Qt::TextFormat seenFormat = Qt::AutoText;
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            seenText = box->text();
            seenFormat = box->textFormat();
            DialogSeam::clickButton(box, QStringLiteral("&No"));
            return 0;
        });
        const auto answer =
            DialogSeam::question(nullptr, QStringLiteral("Нимбо.подпись"), QStringLiteral("Перезаписать?"));
        QCOMPARE(seenText, QStringLiteral("Перезаписать?"));
        QCOMPARE(seenFormat, Qt::PlainText);
        QCOMPARE(answer, QMessageBox::No);
    }

    void customButtonsAreReadFromTheClickedButton()
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Предупреждение"), QStringLiteral("текст"));
        QPushButton* go = box.addButton(QStringLiteral("Продолжить"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
        bool clicked = false;
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            clicked = DialogSeam::clickButton(qobject_cast<QMessageBox*>(dialog), QStringLiteral("Продолжить"));
            return 0;
        });
        DialogSeam::exec(&box);
        QVERIFY(clicked);
        QCOMPARE(box.clickedButton(), qobject_cast<QAbstractButton*>(go));
    }

    void fileAnswersReceiveTheQuestion()
    {
        QString seenCaption;
        DialogSeam::setExistingDirectoryAnswer([&](const QString& caption, const QString&, const QString& filter) {
            seenCaption = caption;
            return filter.isEmpty() ? QStringLiteral("/tmp/out") : QString();
        });
        DialogSeam::setOpenFileNamesAnswer([](const QString&, const QString& dir, const QString&) {
            return QStringList{dir + QStringLiteral("/a.txt"), dir + QStringLiteral("/b.txt")};
        });
        QCOMPARE(DialogSeam::getExistingDirectory(nullptr, QStringLiteral("Выберите папку"), QStringLiteral("/")),
                 QStringLiteral("/tmp/out"));
        QCOMPARE(seenCaption, QStringLiteral("Выберите папку"));
        QCOMPARE(DialogSeam::getOpenFileNames(nullptr, QString(), QStringLiteral("/d"), QString()),
                 (QStringList{QStringLiteral("/d/a.txt"), QStringLiteral("/d/b.txt")}));
    }
};

QTEST_MAIN(TestDialogSeam)
#include "tst_dialogseam.moc"
