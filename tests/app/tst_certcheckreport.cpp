// The certificate check report takes the height of its text, notice and links included, up to the screen's; a
// taller report scrolls inside a window that stays on the screen.
#include "certcheckreport.h"

#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

// Checks how the report window sizes itself against its text, using one Findings value per data
// row.
class TestCertCheckReport : public QObject
{
    Q_OBJECT

private slots:
    void sizeFollowsTheText_data()
    {
        QTest::addColumn<bool>("qualified");
        QTest::addColumn<int>("ruleLines");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("qualified") << true << 0 << false;
        QTest::newRow("not qualified, with the notice") << false << 3 << false;
        // Sixty rule lines are meant to overflow any screen, so only this row expects a vertical
        // scroll bar.
        QTest::newRow("taller than the screen") << false << 60 << true;
    }

    void sizeFollowsTheText()
    {
        QFETCH(bool, qualified);
        QFETCH(int, ruleLines);
        QFETCH(bool, scrolls);
        CertCheckReport::Findings findings;
        findings.certificatePath = QStringLiteral("/home/user/Петрова.cer");
        findings.endDate = QDate(2028, 12, 12);
        findings.chainReport = QStringLiteral("Цепочка сертификатов не полная.");
        findings.qualified = qualified;
        findings.issuerLabel = QStringLiteral("ООО Тест УЦ inter@example.ru");
        QStringList rules;
        for (int i = 0; i < ruleLines; ++i)
            rules << QStringLiteral("У сертификата отсутствует дополнение CertificatePolicies (2.5.29.32)");
        // Joined with newlines, so ruleLines is the number of rule lines in the report; zero gives
        // an empty rule report.
        findings.ruleReport = rules.join(QLatin1Char('\n'));

        CertCheckReport report(findings, QStringLiteral("http://127.0.0.1:1/cert-replace-63-fz/"));
        report.show();
        QVERIFY(QTest::qWaitForWindowExposed(&report));
        auto* label = report.findChild<QLabel*>("labelReport");
        QScrollBar* bar = report.findChild<QScrollArea*>("scrollReport")->verticalScrollBar();
        // QTRY_COMPARE retries while layout settles; equality means the label is tall enough for
        // all its wrapped text at its current width.
        QTRY_COMPARE(label->height(), label->heightForWidth(label->width()));
        // frameGeometry counts the window decorations, so the whole window, not just its contents,
        // must fit the screen's available area.
        QVERIFY(report.frameGeometry().height() <= report.screen()->availableGeometry().height());
        // The maximum is above zero only when the label is taller than the scroll area's viewport.
        QCOMPARE(bar->maximum() > 0, scrolls);
        if (!qualified)
            QVERIFY(label->text().contains(QStringLiteral("Заменить сертификат на квалифицированный")));
        if (scrolls) {
            // After scrolling to the end, the label's last row must be visible, proving the scroll
            // range reaches the bottom of the text.
            bar->setValue(bar->maximum());
            const QRect shown = label->visibleRegion().boundingRect();
            QCOMPARE(shown.bottom(), label->rect().bottom());
        }
    }
};

QTEST_MAIN(TestCertCheckReport)
#include "tst_certcheckreport.moc"
