// The registry requisites dialog: digits typed after a click into the middle of a masked field land in it, and the
// dialog refuses to send with a required field empty or short, saying which.
#include "appsettings.h"
#include "dialogseam.h"
#include "requisitesdialog.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class TestRequisitesDialog : public QObject
{
    Q_OBJECT

private:
    // Texts of the message boxes that the dialog raised through DialogSeam during the current
    // test.
    QStringList m_boxes;

    // A click at the right end of a field, as a user aiming at an empty part of the mask would.
    static void clickRightEnd(QLineEdit* field)
    {
        // The x position is 4 pixels in from the right edge and the y position is half the height,
        // which puts the click past any typed characters.
        QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(field->width() - 4, field->height() / 2));
    }

private slots:
    void init()
    {
        // Clears the settings so that no stored requisites are loaded into the fields.
        openAppSettings()->clear();
        m_boxes.clear();
        // Every dialog shown through the seam is answered Ok at once, so nothing waits for the
        // user. Only message boxes are recorded, and init empties the list so each test sees only
        // its own boxes.
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                m_boxes << box->text();
            return int(QMessageBox::Ok);
        });
    }

    void cleanup()
    {
        DialogSeam::reset();
        openAppSettings()->clear();
    }

    void typingLandsAfterAClickIntoTheMask()
    {
        RequisitesDialog dialog(RequisitesDialog::PageRequest);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* inn = dialog.findChild<QLineEdit*>("leInn");
        auto* ogrn = dialog.findChild<QLineEdit*>("leOgrn");

        clickRightEnd(inn);
        // In an empty masked field a click at the far right puts the cursor at 0, so the first
        // digit typed becomes the first character.
        QCOMPARE(inn->cursorPosition(), 0);
        QTest::keyClicks(inn, "770");
        clickRightEnd(inn);
        // After "770" the same click puts the cursor at 3, right after the typed digits, so
        // "1234567" completes the ten-digit INN.
        QCOMPARE(inn->cursorPosition(), 3);
        QTest::keyClicks(inn, "1234567");
        QCOMPARE(inn->text(), QStringLiteral("7701234567"));

        // Clicks among the typed digits stay where they are.
        ogrn->setText("1027700000000");
        QTest::mouseClick(ogrn, Qt::LeftButton, Qt::NoModifier, QPoint(ogrn->width() - 4, ogrn->height() / 2));
        // The field is full with 13 digits, so the click at the right end leaves the cursor after
        // the last digit.
        QCOMPARE(ogrn->cursorPosition(), 13);
    }

    void refusesMissingOrShortFields_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("problem");
        // A name made only of spaces counts as empty.
        QTest::newRow("no name") << QStringList{"  ", "7701234567", "1027700000000"}
                                 << "Заполните поле «Полное наименование оператора связи».";
        // Six digits are refused because the INN needs exactly ten.
        QTest::newRow("short INN") << QStringList{"ООО Связь", "770123", "1027700000000"}
                                   << "ИНН оператора связи должен состоять из 10 цифр.";
        // An empty OGRN gets the 13-digit message, not a fill-in message.
        QTest::newRow("no OGRN") << QStringList{"ООО Связь", "7701234567", ""}
                                 << "ОГРН оператора связи должен состоять из 13 цифр.";
        QTest::newRow("complete") << QStringList{"ООО Связь", "7701234567", "1027700000000"} << QString();
    }

    void refusesMissingOrShortFields()
    {
        QFETCH(QStringList, typed);
        QFETCH(QString, problem);
        RequisitesDialog dialog(RequisitesDialog::PageRequest);
        dialog.show();
        dialog.findChild<QLineEdit*>("leOrgName")->setText(typed[0]);
        dialog.findChild<QLineEdit*>("leInn")->setText(typed[1]);
        dialog.findChild<QLineEdit*>("leOgrn")->setText(typed[2]);
        // Pressing accept runs the validation. In each refused case exactly one box is expected,
        // naming the first problem.
        dialog.findChild<QPushButton*>("pbAccept")->click();
        if (problem.isEmpty()) {
            QVERIFY(m_boxes.isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        } else {
            // On refusal the dialog stays open, and result() is still Rejected because the dialog
            // was never accepted.
            QCOMPARE(m_boxes, QStringList{problem});
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
    }
};

QTEST_MAIN(TestRequisitesDialog)
#include "tst_requisitesdialog.moc"
