#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/ChildProcess.h"

// A private Dovecot on loopback holding one POP3 mailbox (tests/fixtures/mail/pop3_peer.py).
class MailPeer
{
public:
    ~MailPeer();
    // On `port`, or on a free port when it is 0.
    bool start(const QString& user, const QString& password, int port = 0);
    int port() const { return m_peer.port(); }
    // Puts `mail` into the mailbox; the number of mails it then holds, or -1.
    int deliver(const QByteArray& mail);
    void stop();

private:
    PythonPeer m_peer;
    QTemporaryDir m_outbox;
    int m_nSent = 0;
};

// A device's alarm mail: a base64 text part with the event, the time and the device's
// address, and an optional JPEG attachment.
QByteArray alarmMail(const QString& event, const QString& time, const QString& address,
                     const QString& attachmentName = QString(),
                     const QByteArray& attachment = QByteArray());

// Every line the host's test services logged below `logRoot`.
QByteArray autoLog(const QString& logRoot);
