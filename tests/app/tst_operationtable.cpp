// The operation table as the one source of the command-line switches: the desktop entries offer exactly its
// switches, each switch finds its own row, and what a row's request does fits the workers it has.
#include "cryptoui.h"
#include "operation.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// What a desktop entry template says about its actions: the Actions list of its main group, and the switch each
// action group's Exec line passes to the action wrapper. Faults of form are named in problems.
struct DesktopActions
{
    QStringList listed;
    QMap<QString, QString> switches;
    QStringList problems;
};

DesktopActions readDesktopActions(const QString& path)
{
    DesktopActions actions;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        actions.problems << QStringLiteral("not readable");
        return actions;
    }
    const QRegularExpression actionGroup(QStringLiteral("^\\[Desktop Action (.+)\\]$"));
    const QRegularExpression exec(QStringLiteral("^Exec=@BINDIR@/nimbo-client-action (\\S+) %F$"));
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            const QRegularExpressionMatch match = actionGroup.match(line);
            group = match.hasMatch() ? match.captured(1) : QString();
            if (!group.isEmpty() && actions.switches.contains(group))
                actions.problems << QStringLiteral("action %1 twice").arg(group);
            if (!group.isEmpty())
                actions.switches.insert(group, QString());
        } else if (group.isEmpty() && line.startsWith(QLatin1String("Actions="))) {
            actions.listed = line.mid(8).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        } else if (!group.isEmpty() && line.startsWith(QLatin1String("Exec="))) {
            const QRegularExpressionMatch match = exec.match(line);
            if (match.hasMatch())
                actions.switches[group] = match.captured(1);
            else
                actions.problems << QStringLiteral("action %1: %2").arg(group, line);
        }
    }
    for (auto it = actions.switches.cbegin(); it != actions.switches.cend(); ++it) {
        if (it.value().isEmpty())
            actions.problems << QStringLiteral("action %1 without a switch").arg(it.key());
    }
    return actions;
}

QStringList tableSwitches()
{
    QStringList switches;
    for (const Operation& operation : CryptoUI::operationTable())
        switches += operation.switchList();
    return switches;
}

}  // namespace

class TestOperationTable : public QObject
{
    Q_OBJECT

private slots:
    void desktopEntriesOfferTheTableSwitches_data()
    {
        QTest::addColumn<QString>("path");
        const QDir folder(qEnvironmentVariable("DESKTOP_DIR"));
        const QStringList templates = folder.entryList({QStringLiteral("*.desktop.in")}, QDir::Files, QDir::Name);
        QVERIFY2(!templates.isEmpty(), qPrintable(folder.path()));
        for (const QString& name : templates)
            QTest::newRow(qPrintable(name)) << folder.filePath(name);
    }

    // Every action the entry lists has its group and every group is listed; the actions together start the program
    // with each switch of the table once, and with no other.
    void desktopEntriesOfferTheTableSwitches()
    {
        QFETCH(QString, path);
        const DesktopActions actions = readDesktopActions(path);
        QVERIFY2(actions.problems.isEmpty(), qPrintable(actions.problems.join(QLatin1String("; "))));
        QStringList listed = actions.listed;
        QStringList groups = actions.switches.keys();
        listed.sort();
        groups.sort();
        QCOMPARE(listed, groups);
        QStringList offered = actions.switches.values();
        QStringList expected = tableSwitches();
        offered.sort();
        expected.sort();
        QCOMPARE(offered, expected);
    }

    // A request finds the row of its switch, written alone or in its blanks, whatever other switch it contains.
    void eachSwitchFindsItsRow()
    {
        for (const Operation& operation : CryptoUI::operationTable()) {
            for (const QString& name : operation.switchList()) {
                const QByteArray shown = name.toLatin1();
                QVERIFY2(switchOperation(name) == &operation, shown);
                QVERIFY2(requestedOperation(name) == &operation, shown);
                QVERIFY2(requestedOperation(QLatin1Char(' ') + name + QLatin1Char(' ')) == &operation, shown);
            }
        }
    }

    // What a row's switch does fits its workers: a run has its worker, a run that closes the program the worker
    // that says whether it made its output, and a request that only makes its operation current keeps the window
    // in which the user goes on.
    void requestsFitTheirWorkers()
    {
        using Request = Operation::Request;
        for (const Operation& operation : CryptoUI::operationTable()) {
            const QByteArray key(operation.key);
            QVERIFY2(!(operation.run && operation.runAndClose), key);
            QVERIFY2((operation.runAndClose != nullptr) == (operation.request == Request::RunAndClose), key);
            if (operation.switchList().isEmpty())
                continue;
            if (operation.request == Request::Run || operation.request == Request::RunRequest)
                QVERIFY2(operation.run, key);
            if (operation.request == Request::Select)
                QVERIFY2(operation.keepsWindow, key);
        }
    }
};

QTEST_GUILESS_MAIN(TestOperationTable)
#include "tst_operationtable.moc"
