// Signals turned into an event of the loop through a pipe, the one thing a signal handler may safely do.
#include "terminationrequest.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    const int saved = errno;
    if (::write(s_pipe[1], &byte, 1) < 0) {
        // The pipe is full: a request is already waiting.
    }
    errno = saved;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

TerminationRequest::TerminationRequest(QObject* parent) : QObject(parent)
{
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("The program cannot take the session's request to end: no pipe");
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationRequest::onReadable);
    setHandler(onSignal);
}

TerminationRequest::~TerminationRequest()
{
    if (!m_notifier)
        return;
    setHandler(SIG_DFL);
    delete m_notifier;
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

void TerminationRequest::onReadable()
{
    char bytes[16];
    while (::read(s_pipe[0], bytes, sizeof(bytes)) > 0) {
    }
    qDebug("The session asked the program to end.");
    m_requested = true;
    emit requested();
}
