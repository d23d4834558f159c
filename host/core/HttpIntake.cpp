#include "HttpIntake.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QThread>
#include <QtDebug>

#include "AcceptGate.h"
#include "CSocketManage.h"
#include "ClientConnection.h"
#include "DescriptorLimit.h"
#include "SendLimits.h"
#include "TextReply.h"

namespace {

constexpr int kReceiveChunk = 64 * 1024;
// Accept failures that go away only when descriptors or memory come free again.
constexpr int kAcceptBackoffMs = 100;

bool isResourceShortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int openReserve()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

HttpIntake::HttpIntake(int listener, Handler handler)
    : m_nListener(listener), m_nReserve(openReserve()), m_handler(std::move(handler))
{
}

HttpIntake::~HttpIntake()
{
    if (m_nReserve >= 0)
        ::close(m_nReserve);
    for (const Reading& reading : m_reading)
        closeConnection(reading.socket);
    for (const Replying& replying : m_replying)
        closeConnection(replying.socket);
    for (const Draining& draining : m_draining)
        closeConnection(draining.socket);
}

void HttpIntake::run(const std::atomic<bool>& stop)
{
    std::vector<pollfd> descriptors;
    while (!stop) {
        descriptors.clear();
        const bool mayAccept = placesTaken() < kMaxReading || canShed();
        descriptors.push_back({m_nListener, short(mayAccept ? POLLIN : 0), 0});
        for (const Reading& reading : m_reading)
            descriptors.push_back({reading.socket, POLLIN, 0});
        for (const Replying& replying : m_replying)
            descriptors.push_back({replying.socket, POLLOUT, 0});
        for (const Draining& draining : m_draining)
            descriptors.push_back({draining.socket, POLLIN, 0});

        const int ready =
            ::poll(descriptors.data(), nfds_t(descriptors.size()), msUntilNextDeadline());
        if (stop)
            break;
        if (ready < 0 && errno != EINTR) {
            qWarning("GeneralSocket: poll failed: %s", strerror(errno));
            QThread::msleep(kAcceptBackoffMs);
            continue;
        }

        // The lists and the descriptors are in the same order; new connections, replies and
        // drains come last, so those begun in this round are not in this poll's results.
        auto descriptor = descriptors.begin() + 1;
        const size_t replyingBefore = m_replying.size();
        const size_t drainingBefore = m_draining.size();
        for (auto it = m_reading.begin(); it != m_reading.end(); ++descriptor) {
            const bool finished =
                (ready > 0 && descriptor->revents != 0 && readFrom(*it)) || finishIfLate(*it);
            it = finished ? m_reading.erase(it) : std::next(it);
        }
        auto it = m_replying.begin();
        for (size_t i = 0; i < replyingBefore; ++i, ++descriptor) {
            const bool writable = ready > 0 && descriptor->revents != 0;
            const bool finished = writable ? pushReply(*it) : it->stalled.hasExpired();
            if (finished && !writable)
                closeConnection(it->socket); // the peer took nothing for too long
            it = finished ? m_replying.erase(it) : std::next(it);
        }
        auto drained = m_draining.begin();
        for (size_t i = 0; i < drainingBefore; ++i, ++descriptor) {
            bool finished = ready > 0 && descriptor->revents != 0 && drain(*drained);
            if (!finished && drained->deadline.hasExpired()) {
                closeConnection(drained->socket);
                finished = true;
            }
            drained = finished ? m_draining.erase(drained) : std::next(drained);
        }
        const pollfd& listener = descriptors.front();
        if (ready > 0 && listener.events != 0 && listener.revents != 0)
            acceptOne();
    }
}

int HttpIntake::placesTaken() const
{
    return int(m_reading.size() + m_replying.size() + m_draining.size());
}

bool HttpIntake::canShed() const
{
    return !m_draining.empty() || std::any_of(m_reading.begin(), m_reading.end(), isSheddable);
}

void HttpIntake::shedOne()
{
    if (!m_draining.empty()) {
        closeConnection(m_draining.front().socket); // its answer is out already
        m_draining.pop_front();
        return;
    }
    // The list is in the order of arrival: of those that brought as few, the oldest goes.
    auto shed = m_reading.end();
    for (auto it = m_reading.begin(); it != m_reading.end(); ++it)
        if (isSheddable(*it) && (shed == m_reading.end() || recentBytes(*it) < recentBytes(*shed)))
            shed = it;
    // Finished as if its time were up.
    shed->reader.end();
    handOn(*shed);
    m_reading.erase(shed);
}

bool HttpIntake::isSheddable(const Reading& reading)
{
    return reading.sheddable.hasExpired() && recentBytes(reading) < kKeepPlaceBytes;
}

qint64 HttpIntake::msUntilSheddable(const Reading& reading)
{
    if (!reading.sheddable.hasExpired())
        return reading.sheddable.remainingTime();
    // What it brought counts no longer once its window, or the one after, has passed.
    const qint64 age = reading.window.elapsed();
    return (age < kShedAfterMs ? kShedAfterMs : 2 * kShedAfterMs) - age;
}

void HttpIntake::countBytes(Reading& reading, qint64 bytes)
{
    const qint64 age = reading.window.elapsed();
    if (age >= kShedAfterMs) {
        reading.previousWindowBytes = age < 2 * kShedAfterMs ? reading.windowBytes : 0;
        reading.windowBytes = 0;
        reading.window.start();
    }
    reading.windowBytes += bytes;
}

qint64 HttpIntake::recentBytes(const Reading& reading)
{
    const qint64 age = reading.window.elapsed();
    if (age >= 2 * kShedAfterMs)
        return 0;
    return age >= kShedAfterMs ? reading.windowBytes
                               : reading.windowBytes + reading.previousWindowBytes;
}

void HttpIntake::acceptOne()
{
    // One per wake-up, as the next poll comes anyway: asking again until the backlog is empty
    // cost a failing call for nearly every connection.
    sockaddr_storage peerAddress{};
    socklen_t peerSize = sizeof peerAddress;
    const int client = ::accept4(m_nListener, reinterpret_cast<sockaddr*>(&peerAddress), &peerSize,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED)
            return;
        qWarning("GeneralSocket: accept failed: %s", strerror(error));
        if ((error == EMFILE || error == ENFILE) && m_nReserve >= 0)
            refuseOneWithReserve();
        else if (isResourceShortage(error))
            QThread::msleep(kAcceptBackoffMs);
        return;
    }
    if (isInHeadroom(client)) {
        refuseAsBusy(client);
        return;
    }
    const PeerOwner::Peer peer = AcceptGate::screen(client, peerAddress);
    if (peer == PeerOwner::Peer::OtherUser)
        return; // answered and closed already, without taking a place
    // The listener is looked at only while there is room or a place can be made.
    while (placesTaken() >= kMaxReading && canShed())
        shedOne();
    m_reading.push_back(
        {client, peer, HttpRequestReader(), QDeadlineTimer(HttpRequestReader::kFirstWaitMs),
         QDeadlineTimer(HttpRequestReader::kDeadlineMs), QDeadlineTimer(kShedAfterMs)});
    m_reading.back().window.start();
    // Most clients have sent their request by the time they are accepted: reading it now saves
    // a round through poll.
    if (readFrom(m_reading.back()))
        m_reading.pop_back();
}

void HttpIntake::refuseOneWithReserve()
{
    ::close(m_nReserve);
    const int client = ::accept4(m_nListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0)
        refuseAsBusy(client);
    m_nReserve = openReserve();
}

void HttpIntake::refuseAsBusy(int client)
{
    refuseAtOnce(client, CSocketManage::textReply(QByteArray(), 503));
}

bool HttpIntake::readFrom(Reading& reading)
{
    m_receiveBuffer.resize(size_t(qMin(reading.reader.room(), kReceiveChunk)));
    ssize_t n;
    do {
        n = ::recv(reading.socket, m_receiveBuffer.data(), m_receiveBuffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (n <= 0) {
        reading.reader.end(); // closed by the peer, or broken
    } else {
        reading.reader.take(QByteArray(m_receiveBuffer.data(), int(n)));
        countBytes(reading, n);
    }
    if (reading.reader.status() == HttpRequestReader::Status::Reading)
        return false;
    handOn(reading);
    return true;
}

bool HttpIntake::finishIfLate(Reading& reading)
{
    const bool silent = !reading.reader.hasBytes();
    if (!reading.whole.hasExpired() && !(silent && reading.firstByte.hasExpired()))
        return false;
    reading.reader.end();
    handOn(reading);
    return true;
}

int HttpIntake::msUntilNextDeadline() const
{
    qint64 wait = -1;
    auto soonest = [&wait](qint64 left) { wait = wait < 0 ? left : qMin(wait, left); };
    for (const Reading& reading : m_reading) {
        soonest(reading.whole.remainingTime());
        if (!reading.reader.hasBytes())
            soonest(reading.firstByte.remainingTime());
    }
    for (const Replying& replying : m_replying)
        soonest(replying.stalled.remainingTime());
    for (const Draining& draining : m_draining)
        soonest(draining.deadline.remainingTime());
    // Every place taken: the listener is looked at again once a place can be made.
    if (placesTaken() >= kMaxReading && !canShed()) {
        for (const Reading& reading : m_reading)
            soonest(qMax<qint64>(0, msUntilSheddable(reading)));
    }
    return int(wait);
}

void HttpIntake::handOn(Reading& reading)
{
    if (reading.reader.status() == HttpRequestReader::Status::Refused) {
        startReply(reading.socket,
                   std::make_unique<TextReply>(QByteArray(), reading.reader.refusal()), true);
        return;
    }
    std::unique_ptr<OutgoingReply> reply =
        m_handler({reading.socket, reading.peer, std::move(reading.reader)});
    if (reply)
        startReply(reading.socket, std::move(reply), false);
    // else the handler owns the connection now
}

void HttpIntake::startReply(int socket, std::unique_ptr<OutgoingReply> reply, bool drainAfter)
{
    Replying replying{socket, std::move(reply), QDeadlineTimer(kWriteStallMs), drainAfter};
    if (!pushReply(replying))
        m_replying.push_back(std::move(replying));
}

bool HttpIntake::pushReply(Replying& replying)
{
    // Writable, or errors to learn about: either way the peer has not stalled.
    replying.stalled.setRemainingTime(kWriteStallMs);
    const OutgoingReply::Progress progress = replying.reply->push(replying.socket);
    if (progress == OutgoingReply::Progress::Pending)
        return false;
    if (progress == OutgoingReply::Progress::Sent && replying.drainAfter) {
        // Closing on bytes not read yet would reset the connection before the client has
        // read its answer.
        ::shutdown(replying.socket, SHUT_WR);
        m_draining.push_back({replying.socket, QDeadlineTimer(kDrainMs)});
        return true;
    }
    // No other thread uses the connection, so there is nobody for a shutdown to wake.
    ::close(replying.socket);
    return true;
}

bool HttpIntake::drain(Draining& draining)
{
    m_receiveBuffer.resize(kReceiveChunk);
    ssize_t n;
    do {
        n = ::recv(draining.socket, m_receiveBuffer.data(), m_receiveBuffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        return false;
    ::close(draining.socket);
    return true;
}
