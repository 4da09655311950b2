// The dialog seam: a test answers message boxes and modal dialogs in the user's place.
#include "dialogseam.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

class TestDialogSeam : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { DialogSeam::reset(); }

    // A long path (a name too long for the disk, say) wraps inside the box instead of running past its edge; the
    // text itself is unchanged but for invisible break opportunities.
    void longPathsWrapInsideTheBox()
    {
        const QString path = QStringLiteral("/home/clerk/Документы/Отчёты за 2026 год/") + QString(300, QChar(0x0434))
                             + QStringLiteral(".txt.sig");
        const QString text =
            QStringLiteral("Не удалось записать в файл ") + path + QStringLiteral("\nСлишком длинное имя файла");
        const QString shown = DialogSeam::wrappable(text);
        QCOMPARE(QString(shown).remove(QChar(0x200B)), text);
        for (const QString& piece : shown.split(QRegularExpression(QStringLiteral("[\\s\\x{200B}]"))))
            QVERIFY2(piece.size() <= 32, qPrintable(piece));
        QVERIFY(shown.contains(QStringLiteral("Документы/") + QChar(0x200B)));
        QCOMPARE(DialogSeam::wrappable(QStringLiteral("Файл(ы) подписаны успешно!")),
                 QStringLiteral("Файл(ы) подписаны успешно!"));

        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), shown);
        box.setTextFormat(Qt::PlainText);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QVERIFY(box.frameGeometry().width() <= box.screen()->availableGeometry().width());
        const QRect needed =
            label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 100000), Qt::TextWordWrap, label->text());
        QVERIFY2(needed.width() <= label->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(needed.width()).arg(label->width())));
        QVERIFY(needed.height() <= label->height());
    }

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
