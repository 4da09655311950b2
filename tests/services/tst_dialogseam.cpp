// The dialog seam: a test answers message boxes and modal dialogs in the user's place.
#include "dialogseam.h"
#include "savedialogtest.h"
#include "savefiledialog.h"
#include "testutil.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Two dialogs of our own, one derived from the other, as the program's dialog classes are.
class FormDialog : public QDialog
{
    Q_OBJECT
};

class DerivedFormDialog : public FormDialog
{
    Q_OBJECT
};

}  // namespace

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

    // A test answers a dialog by its class, whatever its title: the nearest class with an answer wins over the
    // general answer, which gets every other dialog.
    void dialogsAreAnsweredByTheirClass()
    {
        QStringList seen;
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            seen << QStringLiteral("general ") + dialog->objectName();
            return 1;
        });
        DialogSeam::setDialogAnswerFor<FormDialog>([&](FormDialog* dialog) {
            seen << QStringLiteral("form ") + dialog->objectName();
            return 2;
        });
        FormDialog form;
        form.setObjectName(QStringLiteral("form"));
        DerivedFormDialog derived;
        derived.setObjectName(QStringLiteral("derived"));
        QMessageBox box;
        box.setObjectName(QStringLiteral("box"));
        QCOMPARE(DialogSeam::exec(&form), 2);
        QCOMPARE(DialogSeam::exec(&derived), 2);
        QCOMPARE(DialogSeam::exec(&box), 1);

        DialogSeam::setDialogAnswerFor<DerivedFormDialog>([&](DerivedFormDialog* dialog) {
            seen << QStringLiteral("derived ") + dialog->objectName();
            return 3;
        });
        QCOMPARE(DialogSeam::exec(&derived), 3);
        QCOMPARE(DialogSeam::exec(&form), 2);
        DialogSeam::setDialogAnswerFor<FormDialog>(nullptr);
        QCOMPARE(DialogSeam::exec(&form), 1);
        QCOMPARE(seen, (QStringList{"form form", "form derived", "general box", "derived derived", "form form",
                                    "general form"}));

        DialogSeam::reset();
        DialogSeam::setDialogAnswer([](QDialog*) { return 4; });
        QCOMPARE(DialogSeam::exec(&derived), 4);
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

    // The save dialog takes Enter as the user types it: a new name is taken at once, a folder is opened; a name that
    // is already a file is taken only after one question of the program's own, whose default "Нет" (Enter again)
    // keeps the file and leaves the dialog open. The toolkit asks nothing.
    void saveDialogTakesEnter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("asked");
        QTest::newRow("new name") << "новый.sig" << false << "новый.sig" << false;
        QTest::newRow("proposed name, Enter again") << "" << false << "" << true;
        QTest::newRow("proposed name, Да") << "" << true << "акт.sig" << true;
        QTest::newRow("other file typed, Enter again") << "другой.sig" << false << "" << true;
        QTest::newRow("other file typed, Да") << "другой.sig" << true << "другой.sig" << true;
        QTest::newRow("folder") << "папка" << false << "" << false;
    }

    void saveDialogTakesEnter()
    {
        QFETCH(QString, typed);
        QFETCH(bool, replace);
        QFETCH(QString, chosen);
        QFETCH(bool, asked);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString proposed = dir.filePath(QStringLiteral("акт.sig"));
        for (const char* name : {"акт.sig", "другой.sig"})
            QVERIFY(testutil::writeFile(dir.filePath(QString::fromUtf8(name)), "older"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("папка")));

        QStringList questions;
        DialogSeam::setDialogAnswerFor<SaveFileDialog>(
            [&](SaveFileDialog* dialog) { return savedialogtest::typeAndEnter(dialog, typed); });
        DialogSeam::setDialogAnswerFor<QMessageBox>([&](QMessageBox* box) {
            questions << box->text();
            if (box->defaultButton() != box->button(QMessageBox::No))
                questions << QStringLiteral("the default is not No");
            if (replace) {
                DialogSeam::clickButton(box, QMessageBox::Yes);
                return 0;
            }
            return DialogSeam::pressKey(box, Qt::Key_Return);
        });
        const QString answer = DialogSeam::getSaveFileName(
            nullptr, QStringLiteral("Файл с таким именем уже существует. Перезаписать файл?"), proposed, " *.*");

        QCOMPARE(answer, chosen.isEmpty() ? QString() : dir.filePath(chosen));
        const QString existing = dir.filePath(typed.isEmpty() ? QStringLiteral("акт.sig") : typed);
        QCOMPARE(questions, asked ? QStringList{QStringLiteral("Файл %1 уже существует.\nЗаменить его?").arg(existing)}
                                  : QStringList());
    }

    // Once the program ends, the boxes waiting are closed with no button chosen (a Yes/No question too, which has no
    // Escape answer), and nothing asked later is shown or answered: a box gives no button, a file question no name.
    // Nested waits are counted while they last.
    void closingEndsEveryQuestion()
    {
        QMessageBox::StandardButton outer = QMessageBox::Yes;
        QMessageBox::StandardButton inner = QMessageBox::Yes;
        QStringList chosen{QStringLiteral("x")};
        int openInside = 0;
        QTimer::singleShot(100, [&] {
            QTimer::singleShot(100, [&] {
                openInside = DialogSeam::openCount();
                DialogSeam::closeAll();
            });
            inner = DialogSeam::question(nullptr, QStringLiteral("Вопрос"), QStringLiteral("Заменить файл?"));
            chosen = DialogSeam::getOpenFileNames(nullptr, QString(), QString(), QString());
        });
        outer = DialogSeam::information(nullptr, QStringLiteral("Готово"), QStringLiteral("Подпись сформирована"));
        QCOMPARE(openInside, 2);
        QCOMPARE(inner, QMessageBox::NoButton);
        QCOMPARE(outer, QMessageBox::NoButton);
        QVERIFY(chosen.isEmpty());
        QCOMPARE(DialogSeam::openCount(), 0);

        bool answered = false;
        DialogSeam::setDialogAnswer([&](QDialog*) {
            answered = true;
            return int(QMessageBox::Yes);
        });
        QCOMPARE(DialogSeam::question(nullptr, QString(), QStringLiteral("Удалить исходные файлы?")),
                 QMessageBox::NoButton);
        QVERIFY(!answered);
        QVERIFY(DialogSeam::getExistingDirectory(nullptr, QString(), QStringLiteral("/")).isEmpty());
        QVERIFY(DialogSeam::closing());
        DialogSeam::reset();
        QVERIFY(!DialogSeam::closing());
    }
};

QTEST_MAIN(TestDialogSeam)
#include "tst_dialogseam.moc"
