#include "Pop3Mailbox.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/security/cert/X509Certificate.hpp>
#include <vmime/security/cert/certificateException.hpp>
#include <vmime/security/cert/defaultCertificateVerifier.hpp>
#include <vmime/vmime.hpp>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace {

// Takes a fetched mail up to kMaxMailBytes: a server that sends more, or never ends, would
// otherwise take all of Sentamo's memory.
class BoundedMailText : public vmime::utility::outputStream
{
public:
    void flush() override {}
    const std::string& text() const { return m_text; }

protected:
    void writeImpl(const vmime::byte_t* const data, const size_t count) override
    {
        if (m_text.size() + count > size_t(Pop3Mailbox::kMaxMailBytes))
            throw std::length_error("mail larger than the check takes");
        m_text.append(reinterpret_cast<const char*>(data), count);
    }

private:
    std::string m_text;
};

void installPlatformOnce()
{
    static std::once_flag once;
    std::call_once(once,
                   [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
}

// Gives up when the server keeps silent too long, or at once when the check is stopped or the
// connection was given up.
class StoppableTimeout : public vmime::net::timeoutHandler
{
public:
    StoppableTimeout(const std::atomic<bool>& stop, const std::atomic<bool>& givenUp, int timeoutMs)
        : m_stop(stop), m_givenUp(givenUp), m_nTimeoutMs(timeoutMs), m_deadline(timeoutMs)
    {
    }
    bool isTimeOut() override { return m_stop || m_givenUp || m_deadline.hasExpired(); }
    void resetTimeOut() override { m_deadline.setRemainingTime(m_nTimeoutMs); }
    bool handleTimeOut() override { return false; }

private:
    const std::atomic<bool>& m_stop;
    const std::atomic<bool>& m_givenUp;
    const int m_nTimeoutMs;
    QDeadlineTimer m_deadline;
};

class StoppableTimeoutFactory : public vmime::net::timeoutHandlerFactory
{
public:
    StoppableTimeoutFactory(const std::atomic<bool>& stop, const std::atomic<bool>& givenUp,
                            int timeoutMs)
        : m_stop(stop), m_givenUp(givenUp), m_nTimeoutMs(timeoutMs)
    {
    }
    std::shared_ptr<vmime::net::timeoutHandler> create() override
    {
        return vmime::make_shared<StoppableTimeout>(m_stop, m_givenUp, m_nTimeoutMs);
    }

private:
    const std::atomic<bool>& m_stop;
    const std::atomic<bool>& m_givenUp;
    const int m_nTimeoutMs;
};

// Runs one step of ending a connection; what it throws does not keep the next steps from
// running.
template <typename Step> void endingStep(Step step)
{
    try {
        step();
    } catch (const std::exception&) {
        // The connection is dropped either way.
    }
}

// The certificate authorities the system trusts.
std::shared_ptr<vmime::security::cert::defaultCertificateVerifier> systemVerifier()
{
    std::vector<std::shared_ptr<vmime::security::cert::X509Certificate>> authorities;
    const QDir folder(QStringLiteral("/etc/ssl/certs"));
    for (const QString& name : folder.entryList({QStringLiteral("*.pem")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray pem = file.readAll();
        auto certificate = vmime::security::cert::X509Certificate::import(
            reinterpret_cast<const vmime::byte_t*>(pem.constData()), size_t(pem.size()));
        if (certificate)
            authorities.push_back(certificate);
    }
    auto verifier = vmime::make_shared<vmime::security::cert::defaultCertificateVerifier>();
    verifier->setX509RootCAs(authorities);
    return verifier;
}

} // namespace

Pop3Mailbox::Pop3Mailbox(const std::atomic<bool>& stop, int timeoutMs)
    : m_stop(stop), m_nTimeoutMs(timeoutMs)
{
    installPlatformOnce();
}

Pop3Mailbox::~Pop3Mailbox()
{
    disconnectFromHost();
}

Pop3Mailbox::Status Pop3Mailbox::connectToHost(const QString& host, int port, const QString& user,
                                               const QString& password, int security)
{
    disconnectFromHost();
    try {
        m_session = vmime::net::session::create();
        const vmime::utility::url url(security == SECURITY_TLS ? "pop3s" : "pop3",
                                      host.toStdString(), port);
        m_store = m_session->getStore(url);
        m_store->setProperty("options.sasl", false);
        m_store->setProperty("options.apop", false);
        m_store->setProperty("auth.username", user.toStdString());
        m_store->setProperty("auth.password", password.toStdString());
        m_store->setProperty("connection.tls", security == SECURITY_STARTTLS);
        m_store->setProperty("connection.tls.required", security == SECURITY_STARTTLS);
        if (security != SECURITY_PLAIN)
            m_store->setCertificateVerifier(systemVerifier());
        m_store->setTimeoutHandlerFactory(
            vmime::make_shared<StoppableTimeoutFactory>(m_stop, m_bGivenUp, m_nTimeoutMs));
        m_store->connect();
        m_folder = m_store->getDefaultFolder();
        return POP3_OK;
    } catch (const vmime::exceptions::authentication_error& e) {
        m_strLastError = QString::fromStdString(e.response());
        dropConnection();
        return POP3_AUTH_ERROR;
    } catch (const vmime::exceptions::tls_exception& e) {
        m_strLastError = QString::fromLocal8Bit(e.what());
        dropConnection();
        return POP3_TLS_ERROR;
    } catch (const vmime::security::cert::certificateException& e) {
        m_strLastError = QString::fromLocal8Bit(e.what());
        dropConnection();
        return POP3_TLS_ERROR;
    } catch (const vmime::exception& e) {
        m_strLastError = QString::fromLocal8Bit(e.what());
        dropConnection();
        return POP3_NETWORK_ERROR;
    }
}

bool Pop3Mailbox::isConnected() const
{
    return m_store && m_store->isConnected();
}

int Pop3Mailbox::messageCount()
{
    if (!m_folder)
        return -1;
    try {
        // Opening the mailbox asks the server (STAT); reopening asks again.
        if (m_folder->isOpen())
            m_folder->close(false);
        m_folder->open(vmime::net::folder::MODE_READ_ONLY);
        return int(m_folder->getMessageCount());
    } catch (const std::exception& e) {
        exchangeFailed(e);
        return -1;
    }
}

QByteArray Pop3Mailbox::retrieve(int number)
{
    if (!m_folder || !m_folder->isOpen())
        return QByteArray();
    try {
        BoundedMailText raw;
        m_folder->getMessage(size_t(number))->extract(raw);
        return QByteArray(raw.text().data(), int(raw.text().size()));
    } catch (const std::exception& e) {
        exchangeFailed(e);
        return QByteArray();
    }
}

void Pop3Mailbox::exchangeFailed(const std::exception& e)
{
    m_strLastError = QString::fromLocal8Bit(e.what());
    // Any failure but a refusal (no answer in time, a broken or garbled answer, the rest of a
    // mail too large still on its way) leaves the connection out of step with the server.
    if (!dynamic_cast<const vmime::exceptions::command_error*>(&e))
        dropConnection();
}

void Pop3Mailbox::dropConnection()
{
    m_bGivenUp = true;
    disconnectFromHost();
}

void Pop3Mailbox::disconnectFromHost()
{
    // Each step runs whatever the one before threw: a store left connected because its
    // folder's close failed would, on its way out, still reach for that folder after it is gone.
    endingStep([this] {
        if (m_folder && m_folder->isOpen())
            m_folder->close(false);
    });
    endingStep([this] {
        if (m_store && m_store->isConnected())
            m_store->disconnect();
    });
    // The store goes before its folder, which holds it only weakly: a store on its way out
    // lets go of the folders it still knows, while they are still there.
    m_store.reset();
    m_folder.reset();
    m_session.reset();
    m_bGivenUp = false;
}
