// Qt's own texts and dates read in Russian whatever the session's locale (the tests run under LC_ALL=C.UTF-8).
#include "russiantexts.h"
#include "testutil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestRussianTexts : public QObject
{
    Q_OBJECT

private:
    // Gathers the text of every button below the widget, searching all levels of children. Buttons
    // with empty text are skipped, and every '&' is removed so that mnemonics do not affect
    // comparisons.
    static QStringList buttonTexts(const QWidget* widget)
    {
        QStringList texts;
        for (const QAbstractButton* button : widget->findChildren<QAbstractButton*>())
            if (!button->text().isEmpty())
                texts << button->text().remove(QLatin1Char('&'));
        return texts;
    }

private slots:
    // Installed once for the whole run; if it returns false, the whole test case fails.
    void initTestCase() { QVERIFY(installRussianQtTexts()); }

    void fileDialogAndOverwriteQuestion()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString existing = dir.filePath(QStringLiteral("отчёт.xml"));
        QVERIFY(testutil::writeFile(existing, "<a/>"));

        QFileDialog dialog(nullptr, QStringLiteral("Сохранить"), dir.path());
        // Qt's own dialog is forced, so its buttons and labels come from Qt's translated texts and
        // can be found by object name.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* dialogButtonBox = dialog.findChild<QDialogButtonBox*>();
        const QStringList dialogButtons = buttonTexts(dialogButtonBox);
        QVERIFY2(dialogButtons.contains(QStringLiteral("Сохранить")), qPrintable(dialogButtons.join(',')));
        QVERIFY2(dialogButtons.contains(QStringLiteral("Отмена")), qPrintable(dialogButtons.join(',')));
        QStringList labels;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            labels << label->text().remove(QLatin1Char('&'));
        QVERIFY2(labels.contains(QStringLiteral("Имя файла:")), qPrintable(labels.join(',')));

        QString question;
        QStringList questionButtons;
        // The timer fires only once the event loop runs, which first happens inside the modal
        // overwrite question. It records that box's text and buttons and then answers No.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            question = box->text();
            questionButtons = buttonTexts(box);
            box->button(QMessageBox::No)->click();
        });
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("отчёт.xml"));
        // Saving under the name of an existing file raises the overwrite question before the click
        // returns.
        dialogButtonBox->button(QDialogButtonBox::Save)->click();
        QVERIFY2(question.contains(QStringLiteral("отчёт.xml")) && question.contains(QStringLiteral("существует")),
                 qPrintable(question));
        questionButtons.sort();
        QCOMPARE(questionButtons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
        // Because the question was answered No, the file dialog stays open.
        QVERIFY(dialog.isVisible());
    }

    void datesReadInRussian()
    {
        // QLocale() is the application's default locale, so the install must have made Russian the
        // default; the month appears in the genitive case.
        QCOMPARE(QLocale().toString(QDate(2019, 12, 5), QStringLiteral("d MMMM yyyy")),
                 QStringLiteral("5 декабря 2019"));
        // The inputs have the layout of the preprocessor's __DATE__, with a space-padded day. Text
        // that does not parse is returned unchanged.
        const QList<QPair<QString, QString>> cases = {
            {QStringLiteral("Dec  5 2019"), QStringLiteral("5 декабря 2019")},
            {QStringLiteral("Mar 21 2024"), QStringLiteral("21 марта 2024")},
            {QStringLiteral("May  1 2026"), QStringLiteral("1 мая 2026")},
            {QStringLiteral("not a date"), QStringLiteral("not a date")},
        };
        for (const auto& c : cases)
            QCOMPARE(russianCompilerDate(c.first), c.second);
    }
};

QTEST_MAIN(TestRussianTexts)
#include "tst_russiantexts.moc"
