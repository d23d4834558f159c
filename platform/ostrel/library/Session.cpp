/*
 * Carries one device log-in from connecting to logging out. `login` opens the socket, first asking
 * the cloud for the address when requested, then starts a reader thread and sends the log-in
 * request before entering the session in the library. The reader thread routes each incoming
 * message: replies go to the waiting request with the same id, data and events go to a registered
 * child handle, and id-0 events become alarms. `request` parks a `Pending` entry under `m_mutex`,
 * sends under `m_sendMutex` and waits on that entry's own condition. `lose` runs when the reader
 * ends and fails every waiter; `close` closes the children, logs out, stops the reader and drains
 * the events queue.
 */
#include "Session.h"

#include <cstring>

#include "Cloud.h"
#include "Socket.h"
#include "Timeouts.h"

using namespace OstrelWire;

namespace {

void fillDeviceInfo(const Json::Value& info, OSTREL_DEVICE_INFO* out)
{
    out->nBuildYear = intOf(info, "buildYear");
    out->nBuildMonth = intOf(info, "buildMonth");
    out->nBuildDay = intOf(info, "buildDay");
    out->nDeviceType = intOf(info, "type");
    out->nVideoChannels = intOf(info, "videoChannels");
    out->nExtraChannels = intOf(info, "extraChannels");
    out->nAlarmInputs = intOf(info, "alarmInputs");
    out->nAlarmOutputs = intOf(info, "alarmOutputs");
    copyText(out->szSerialNumber, sizeof out->szSerialNumber, textOf(info, "serial"));
    copyText(out->szDeviceModel, sizeof out->szDeviceModel, textOf(info, "model"));
    copyText(out->szSoftwareVersion, sizeof out->szSoftwareVersion, textOf(info, "version"));
}

// Sets the error as the last error and, when a pointer is given, in *errorOut too, then returns 0
// so that `login` can return it as "no log-in".
int fail(int error, int* errorOut)
{
    setLastError(error);
    if (errorOut)
        *errorOut = error;
    return 0;
}

} // namespace

int Session::login(const LoginRequest& request, OSTREL_DEVICE_INFO* info, int* error)
{
    // Cleared first, so every failure path leaves the fields empty, except `szCloudError` where it
    // is filled.
    if (info)
        std::memset(info, 0, sizeof *info);
    std::string host = request.target;
    int port = request.port;
    // Through the cloud, `target` is the serial number, and the lookup supplies the real host and
    // port.
    if (request.viaCloud) {
        const CloudAnswer found = lookUpDevice(request.target, request.token);
        if (found.ret != OSTREL_OK) {
            if (info)
                copyText(info->szCloudError, sizeof info->szCloudError, found.error);
            return fail(found.ret, error);
        }
        host = found.host;
        port = found.port;
    }

    const int fd = Socket::connectTo(host, port, kReceiveTimeoutMs);
    if (fd < 0)
        return fail(OSTREL_ERR_NETWORK, error);
    // 0 means no handle is left; no Session owns `fd` yet, so it is closed here.
    const int handle = Library::instance().newHandle();
    if (handle == 0) {
        Socket::close(fd);
        return fail(OSTREL_ERR_RESOURCE, error);
    }
    auto session = std::make_shared<Session>(handle, fd, host, port);
    // Started before the log-in request, because its reply only reaches `request` through
    // `readLoop` and `answer`.
    session->start();

    Json::Value message;
    message["op"] = "login";
    // A non-empty token replaces the user and password; these are then not sent.
    if (request.token.empty()) {
        message["user"] = request.user;
        message["password"] = request.password;
    } else {
        message["token"] = request.token;
    }
    message["client"] = Library::instance().clientDescription();
    const Reply reply = session->request(message, kReceiveTimeoutMs);
    if (reply.ret < 0) {
        // `m_bLeaving` is set before the reader stops, so the `lose` it runs posts no disconnect
        // callback for a log-in the caller never received.
        session->preLogout();
        session->stopReader();
        if (info)
            copyText(info->szCloudError, sizeof info->szCloudError,
                     textOf(reply.json, "cloudError"));
        // A device that hangs up at once refused the connection.
        return fail(reply.ret == OSTREL_ERR_NOT_CONNECTED ? OSTREL_ERR_NETWORK : reply.ret, error);
    }
    if (info)
        fillDeviceInfo(member(reply.json, "info"), info);
    // Entered in the library only after a good answer, so `openChild` cannot find a session that
    // is not logged in.
    Library::instance().add(session);
    if (error)
        *error = OSTREL_OK;
    return handle;
}

Session::Session(int handle, int fd, std::string address, int port)
    : HandleObject(handle), m_fd(fd), m_address(std::move(address)), m_nPort(port)
{
}

Session::~Session()
{
    stopReader();
    Socket::close(m_fd);
}

void Session::start()
{
    m_reader = std::thread(&Session::readLoop, this);
}

// The shutdown wakes a `receiveMessage` blocked in poll or recv. A thread cannot join itself, so
// it detaches when called from the reader. Calling it again only repeats the shutdown.
void Session::stopReader()
{
    Socket::shutdown(m_fd);
    if (!m_reader.joinable())
        return;
    if (m_reader.get_id() == std::this_thread::get_id())
        m_reader.detach();
    else
        m_reader.join();
}

void Session::readLoop()
{
    Reader reader;
    Message message;
    // With a time-out of 0 there is no limit between messages, so a quiet device is waited for
    // without end. Any false result, whether end, error, bad frame or a stalled or overlong
    // message, ends the loop.
    while (Socket::receiveMessage(m_fd, reader, message, 0, kReceiveTimeoutMs, kMessageTimeoutMs))
        route(std::move(message));
    lose();
}

void Session::route(Message&& message)
{
    switch (message.type) {
    case OstrelWire::Reply:
        answer(std::move(message));
        break;
    case OstrelWire::Data:
        // For data, the id is the child handle. `child` returns null for handles not registered on
        // this session, so their data is dropped.
        if (std::shared_ptr<HandleObject> target = child(int(message.id)))
            target->onData(std::move(message.binary));
        break;
    case OstrelWire::Event: {
        Json::Value event;
        if (!parse(message.json, event))
            break;
        // Id 0 marks an event for the log-in itself; any other id names a child handle.
        if (message.id == 0)
            deliverAlarm(event);
        else if (std::shared_ptr<HandleObject> target = child(int(message.id)))
            target->onEvent(event);
        break;
    }
    default:
        break;
    }
}

void Session::answer(Message&& message)
{
    Session::Reply reply;
    // A reply without an integer "ret" counts as a protocol error, not as success.
    if (!parse(message.json, reply.json) || !member(reply.json, "ret").isInt())
        reply.ret = OSTREL_ERR_PROTOCOL;
    else
        reply.ret = intOf(reply.json, "ret");
    reply.binary = std::move(message.binary);

    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_pending.find(message.id);
    if (it == m_pending.end())
        return; // the caller gave up waiting
    // `done` is set before the notify, so the waiter's predicate sees it even if it wakes for
    // another reason.
    it->second.done = true;
    it->second.reply = std::move(reply);
    it->second.replied.notify_one();
}

void Session::deliverAlarm(const Json::Value& event)
{
    // Alarms are dropped until enabled, once leaving, and for any event other than "alarm".
    if (!m_bAlarms || m_bLeaving || textOf(event, "event") != "alarm")
        return;
    OSTREL_ALARM_INFO alarm{};
    alarm.nChannel = intOf(event, "channel");
    alarm.nEvent = intOf(event, "code");
    alarm.nStatus = intOf(event, "status");
    copyText(alarm.szTime, sizeof alarm.szTime, textOf(event, "time"));
    copyText(alarm.szSerialNumber, sizeof alarm.szSerialNumber, textOf(event, "serial"));
    copyText(alarm.szDescription, sizeof alarm.szDescription, textOf(event, "description"));
    const int login = handle();
    // Numbers the alarms from 1 for each log-in. The task copies the alarm, log-in and sequence,
    // so it does not touch this Session when it runs.
    const int sequence = ++m_nAlarmSequence;
    Library::instance().events().post([alarm, login, sequence] {
        Library::instance().messageCallback().invoke(
            [&](OSTREL_MessageCallback callback, void* user) {
                callback(login, reinterpret_cast<const char*>(&alarm), int(sizeof alarm), user,
                         OSTREL_MESSAGE_ALARM, sequence);
            });
    });
}

// Membership is checked under `m_mutex`, but the library lookup runs after the lock is released,
// so `m_mutex` is never held while the library is asked.
std::shared_ptr<HandleObject> Session::child(int handle) const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_children.count(handle) == 0)
            return nullptr;
    }
    return Library::instance().find(handle);
}

void Session::addChild(int handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_children.insert(handle);
}

void Session::removeChild(int handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_children.erase(handle);
}

// Encoding happens outside the lock. `m_sendMutex` keeps frames from different threads from mixing
// on the socket.
bool Session::send(uint32_t type, uint32_t id, const std::string& json, const uint8_t* binary,
                   size_t binarySize)
{
    const std::vector<uint8_t> bytes = encode(type, id, json, binary, binarySize);
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_bLost)
        return false;
    if (Socket::sendAll(m_fd, bytes.data(), bytes.size(), kReceiveTimeoutMs))
        return true;
    // A shutdown, not a close, so `m_fd` stays valid for the reader, which then runs `lose`.
    Socket::shutdown(m_fd); // the reader sees the end and reports the loss
    return false;
}

Session::Reply Session::request(const Json::Value& message, int timeoutMs, const uint8_t* binary,
                                size_t binarySize)
{
    Reply reply;
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Ids start at 1. The entry exists before sending, so an answer that comes at once finds
        // it.
        id = m_nNextRequest++;
        m_pending[id];
    }
    const bool sent = send(OstrelWire::Request, id, toText(message), binary, binarySize);

    std::unique_lock<std::mutex> lock(m_mutex);
    Pending& pending = m_pending[id];
    // A failed send is reported as not connected once the loss is known, and as a network error
    // otherwise.
    if (!sent)
        reply.ret = m_bLost ? OSTREL_ERR_NOT_CONNECTED : OSTREL_ERR_NETWORK;
    else if (!pending.replied.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return pending.done; })) {
        reply.ret = OSTREL_ERR_NETWORK;
        // A device that does not answer while it is being left is not waited for again: the
        // end of the connection fails the other requests of the log-out at once.
        if (m_bLeaving)
            Socket::shutdown(m_fd);
    } else
        reply = std::move(pending.reply);
    // Erased in every case; a reply arriving later finds no entry and `answer` drops it.
    m_pending.erase(id);
    return reply;
}

// Takes an id but parks no entry, so `answer` discards the device's reply.
void Session::notify(const Json::Value& message)
{
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        id = m_nNextRequest++;
    }
    send(OstrelWire::Request, id, toText(message), nullptr, 0);
}

bool Session::sendData(int handle, const uint8_t* data, size_t size)
{
    return send(OstrelWire::Data, uint32_t(handle), std::string(), data, size);
}

void Session::lose()
{
    // Only the first call does the work.
    if (m_bLost.exchange(true))
        return;
    std::set<int> children;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every waiting request is woken with `OSTREL_ERR_NOT_CONNECTED`; each caller erases its
        // own entry.
        for (auto& entry : m_pending) {
            entry.second.done = true;
            entry.second.reply.ret = OSTREL_ERR_NOT_CONNECTED;
            entry.second.replied.notify_one();
        }
        // Copied so that `onSessionLost` runs without `m_mutex` held.
        children = m_children;
    }
    for (int handle : children) {
        if (std::shared_ptr<HandleObject> object = Library::instance().find(handle))
            object->onSessionLost();
    }
    // A session that is logging out, or whose log-in failed, reports no disconnect.
    if (m_bLeaving)
        return;
    const int login = handle();
    const std::string address = m_address;
    const int port = m_nPort;
    Library::instance().events().post([login, address, port] {
        Library::instance().disconnectCallback().invoke(
            [&](OSTREL_DisconnectCallback callback, void* user) {
                callback(login, address.c_str(), port, user);
            });
    });
}

void Session::close()
{
    // Set first, so children closed below only notify the device, and `lose` stays silent.
    m_bLeaving = true;
    std::set<int> children;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The swap empties `m_children`, so `child` routes nothing more and each child's
        // `removeChild` finds nothing.
        children.swap(m_children);
    }
    for (int handle : children) {
        if (std::shared_ptr<HandleObject> object = Library::instance().take(handle))
            object->close();
    }
    if (!m_bLost) {
        Json::Value message;
        message["op"] = "logout";
        // The result is ignored. A time-out here shuts the socket down, as `request` does while
        // leaving.
        request(message, kLogoutTimeoutMs);
    }
    stopReader();
    // No alarm of this log-in reaches the caller once the log-out has returned.
    Library::instance().events().drain();
}
