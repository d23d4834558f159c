#pragma once

#include <atomic>
#include <exception>
#include <memory>

#include <QByteArray>
#include <QString>

namespace vmime::net {
class session;
class store;
class folder;
} // namespace vmime::net

// A POP3 mailbox through libvmime, used from one thread. Every network wait gives up after
// `timeoutMs`, or at once when the stop flag is set or the connection was given up.
class Pop3Mailbox
{
public:
    enum Security { SECURITY_TLS = 0, SECURITY_STARTTLS = 1, SECURITY_PLAIN = 2 };
    enum Status { POP3_OK, POP3_NETWORK_ERROR, POP3_AUTH_ERROR, POP3_TLS_ERROR };
    // An alarm mail with its snapshots stays far below this.
    static constexpr int kMaxMailBytes = 32 * 1024 * 1024;

    Pop3Mailbox(const std::atomic<bool>& stop, int timeoutMs);
    ~Pop3Mailbox();

    // Connects and logs in. TLS checks the server's certificate against the system's
    // certificate authorities.
    Status connectToHost(const QString& host, int port, const QString& user,
                         const QString& password, int security);
    bool isConnected() const;
    // The number of mails (STAT), or -1. Failed otherwise than by the server's refusal, the
    // connection is closed.
    int messageCount();
    // Mail `number` (from 1) as it is stored on the server (RETR), or a null array. A mail that
    // does not come whole (no answer in time, a broken connection, more than kMaxMailBytes)
    // is not taken, and the connection is closed.
    QByteArray retrieve(int number);
    // QUIT and close; nothing is removed from the server. Every object of the mail library is
    // ended, whatever an earlier step threw.
    void disconnectFromHost();
    QString lastError() const { return m_strLastError; }

private:
    // Notes why an exchange failed, and gives the connection up unless the server only
    // refused the command.
    void exchangeFailed(const std::exception& e);
    // Closes the connection without waiting for any more answers on it.
    void dropConnection();

    const std::atomic<bool>& m_stop;
    const int m_nTimeoutMs;
    std::atomic<bool> m_bGivenUp{false};
    std::shared_ptr<vmime::net::session> m_session;
    std::shared_ptr<vmime::net::store> m_store;
    std::shared_ptr<vmime::net::folder> m_folder;
    QString m_strLastError;
};
