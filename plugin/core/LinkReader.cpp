#include "LinkReader.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "plugin/base/LightWeightLog.h"

namespace {

constexpr int kReadBytes = 64 * 1024;

} // namespace

LinkReader::LinkReader(int descriptor, QObject* parent)
    : QObject(parent), m_fd(descriptor), m_buffer(kReadBytes, Qt::Uninitialized)
{
    m_pReadable = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_pReadable, &QSocketNotifier::activated, this, &LinkReader::onReadable);
}

void LinkReader::drain()
{
    while (readOnce()) {
    }
}

void LinkReader::onReadable()
{
    readOnce();
}

bool LinkReader::readOnce()
{
    if (m_bStopped)
        return false;
    const ssize_t got = ::read(m_fd, m_buffer.data(), size_t(m_buffer.size()));
    if (got < 0 && errno == EINTR)
        return true;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (got <= 0) {
        stop();
        return false;
    }
    const PipeFrameReader::Status status =
        m_frames.feed(QByteArray::fromRawData(m_buffer.constData(), int(got)), m_pending);
    handOn();
    if (status != PipeFrameReader::Status::Ok) {
        // Past a broken header nothing tells where the next frame starts.
        printPluginLog(QStringLiteral("broken frame from the host, closing the link"),
                       "LinkReader::readOnce", LOG_ERROR);
        stop();
        return false;
    }
    return true;
}

void LinkReader::readDuringWait(const std::function<bool(const QByteArray&)>& answerNow,
                                const std::function<void(const QByteArray&)>& refuse)
{
    // Read, not handed on: handOn() waits while a handler runs, and only then the handler is
    // known to be waiting.
    const bool handingOn = m_bHandingOn;
    m_bHandingOn = true;
    readOnce();
    while (hasUnoffered()) {
        const QByteArray message = m_pending.at(m_nOffered);
        if (answerNow(message)) {
            m_pending.removeAt(m_nOffered);
        } else if (m_nOffered >= kMaxKeptDuringWait) {
            m_pending.removeAt(m_nOffered);
            refuse(message);
        } else {
            ++m_nOffered;
        }
    }
    m_bHandingOn = handingOn;
    // Outside a hand-on (a wait of a posted task) nobody else hands the rest on.
    if (!m_bHandingOn && !m_pending.isEmpty())
        QMetaObject::invokeMethod(this, &LinkReader::handOn, Qt::QueuedConnection);
}

void LinkReader::handOn()
{
    // A handler that waited in an event loop of its own would read again meanwhile; what that
    // read brings waits its turn behind what came before it.
    if (m_bHandingOn)
        return;
    m_bHandingOn = true;
    while (!m_pending.isEmpty()) {
        m_nOffered = std::max(0, m_nOffered - 1);
        emit messageReceived(QString::fromUtf8(m_pending.takeFirst()));
    }
    m_bHandingOn = false;
}

void LinkReader::stop()
{
    m_bStopped = true;
    m_pReadable->setEnabled(false);
    ::shutdown(m_fd, SHUT_RDWR);
}
