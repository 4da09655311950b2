// The session's request to end the program (SIGTERM when the user logs out, SIGINT from a terminal), delivered on
// the event loop so that the window closes as "Выход" does and keeps its settings.
#pragma once

#include <QObject>

class QSocketNotifier;

class TerminationRequest : public QObject
{
    Q_OBJECT

public:
    // One at a time: the signals are taken over until it is destroyed.
    explicit TerminationRequest(QObject* parent = nullptr);
    ~TerminationRequest() override;

    // Whether the session has asked the program to end since this object was made.
    bool wasRequested() const { return m_requested; }

signals:
    void requested();

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
    bool m_requested = false;
};
