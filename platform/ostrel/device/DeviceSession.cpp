/*
 * Serves one TCP connection of a simulated device. onReadyRead feeds socket bytes to the wire
 * reader and passes each complete message on. Requests go to handleRequest, which runs fixed
 * checks and then the handler that handlers() maps from the "op" text. Data messages go to the
 * task whose handle equals the message id. Handlers return a JSON reply and may register a
 * SessionTask under the request's handle, and tasks send back through sendEvent and sendData.
 * Live-stream replies can be held back and released in the order the device counts them.
 */
#include "DeviceSession.h"

#include "MediaBlocks.h"
#include "SessionTasks.h"
#include "SimulatedDevice.h"
#include "platform/ostrel/Ostrel.h"

using namespace OstrelWire;

namespace {

// 256 KiB low-water mark for unsent socket bytes; onBytesWritten emits drained() below it.
constexpr qint64 kDrainedBelow = 256 * 1024;

Json::Value result(int ret)
{
    Json::Value reply;
    reply["ret"] = ret;
    return reply;
}

// "text" is added only on success, so a failed query carries just "ret".
Json::Value textResult(int ret, const std::string& text)
{
    Json::Value reply = result(ret);
    if (ret == OSTREL_OK)
        reply["text"] = text;
    return reply;
}

QByteArray bytesOf(const std::vector<uint8_t>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size()));
}

// A block whose fourth byte is 0xFC counts as a key block, and onPlayback records its index for
// PlaybackSender; blocks of three bytes or fewer never count.
bool isKeyBlock(const QByteArray& block)
{
    return block.size() > 3 && uchar(block[3]) == 0xFC;
}

} // namespace

// The session is a child of the device and the socket a child of the session, so deleting a
// session also deletes its socket. LowDelayOption turns off Nagle's algorithm, so small replies
// leave at once.
DeviceSession::DeviceSession(SimulatedDevice& device, QTcpSocket* socket)
    : QObject(&device), m_device(device), m_pSocket(socket)
{
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, &DeviceSession::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &DeviceSession::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, [this] { emit ended(this); });
}

const std::map<std::string, DeviceSession::Handler>& DeviceSession::handlers()
{
    // Built once, on the first call, and shared by all sessions; an op missing from it gets
    // OSTREL_ERR_UNSUPPORTED in handleRequest.
    static const std::map<std::string, Handler> table{
        {"login", &DeviceSession::onLogin},
        {"logout", &DeviceSession::onLogout},
        {"alarm-on", &DeviceSession::onAlarmOn},
        {"realplay", &DeviceSession::onRealPlay},
        {"keyframe", &DeviceSession::onKeyFrame},
        {"stop", &DeviceSession::onStop},
        {"playback", &DeviceSession::onPlayback},
        {"playctl", &DeviceSession::onPlayControl},
        {"download", &DeviceSession::onDownload},
        {"upgrade", &DeviceSession::onUpgrade},
        {"upgrade-online", &DeviceSession::onUpgradeOnline},
        {"getconfig", &DeviceSession::onGetConfig},
        {"setconfig", &DeviceSession::onSetConfig},
        {"getjson", &DeviceSession::onGetJson},
        {"operation", &DeviceSession::onOperation},
        {"chnability", &DeviceSession::onChannelAbility},
        {"ability", &DeviceSession::onAbility},
        {"sendfile", &DeviceSession::onSendFile},
        {"talk", &DeviceSession::onTalk},
    };
    return table;
}

void DeviceSession::onReadyRead()
{
    const QByteArray bytes = m_pSocket->readAll();
    m_reader.append(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    Message message;
    // Handles every complete message already buffered; a partial message stays in m_reader until
    // more bytes arrive.
    for (;;) {
        switch (m_reader.next(message)) {
        case Reader::Result::NeedMore:
            return;
        case Reader::Result::Invalid:
            drop(); // a peer that breaks the framing is not talked to any further
            return;
        case Reader::Result::Message:
            break;
        }
        if (message.type == Request) {
            handleRequest(message);
        } else if (message.type == Data && m_bLoggedIn) {
            if (SessionTask* task = m_tasks.value(int(message.id)))
                task->onData(bytesOf(message.binary));
        }
        // After logout or drop, no further buffered message is handled.
        if (m_bClosing)
            return;
    }
}

void DeviceSession::handleRequest(const Message& message)
{
    Json::Value request;
    Json::Value reply;
    QByteArray replyBinary;
    // A body that does not parse, or that lacks "op", leaves op empty and is answered with
    // OSTREL_ERR_PROTOCOL.
    const std::string op = parse(message.json, request) ? textOf(request, "op") : std::string();
    const auto handler = handlers().find(op);
    const bool stream = op == "realplay";
    const int channel = intOf(request, "channel", SimulatedDevice::kAnyChannel);
    // The checks run in this order: protocol, login, takeFailure, unknown op, held-back stream,
    // handler. A nonzero takeFailure code therefore answers even an op that has no handler, and
    // before login only "login" gets that far.
    if (op.empty()) {
        reply = result(OSTREL_ERR_PROTOCOL);
    } else if (!m_bLoggedIn && op != "login") {
        reply = result(OSTREL_ERR_NO_RIGHT);
    } else if (const int failure = m_device.takeFailure(op, channel)) {
        reply = result(failure);
    } else if (handler == handlers().end()) {
        reply = result(OSTREL_ERR_UNSUPPORTED);
    } else if (stream && m_device.takeLateStream(channel, m_lateStream.answeredBefore)) {
        m_lateStream.id = message.id;
        m_lateStream.request = request;
        answerLateStream(); // its turn may have come before it arrived
        return;
    } else {
        reply = (this->*handler->second)(request, bytesOf(message.binary), replyBinary);
    }
    send(Reply, message.id, reply, replyBinary);
    // Every realplay reply counts as answered, error replies included, and it may release a
    // held-back stream whose turn has now come.
    if (stream) {
        m_device.noteStreamAnswered();
        answerLateStream();
    }
    // m_bClosing is set by onLogout or drop; disconnectFromHost closes only after pending writes,
    // including the reply just sent, have gone out.
    if (m_bClosing)
        m_pSocket->disconnectFromHost();
}

void DeviceSession::answerLateStream()
{
    // An id of 0 means no stream is waiting.
    if (m_lateStream.id == 0 || m_device.streamsAnswered() < m_lateStream.answeredBefore)
        return;
    QByteArray none;
    // The held request goes through the same onRealPlay as a direct one, with no request binary.
    const Json::Value reply = onRealPlay(m_lateStream.request, QByteArray(), none);
    send(Reply, m_lateStream.id, reply, none);
    // The slot is cleared, and the reply is then counted like any other realplay reply.
    m_lateStream = LateStream();
    m_device.noteStreamAnswered();
}

void DeviceSession::send(uint32_t type, uint32_t id, const Json::Value& json,
                         const QByteArray& binary)
{
    // Messages for a socket that is not connected, such as after drop(), are discarded silently.
    if (m_pSocket->state() != QAbstractSocket::ConnectedState)
        return;
    const std::vector<uint8_t> bytes =
        encode(type, id, json.isNull() ? std::string() : toText(json),
               reinterpret_cast<const uint8_t*>(binary.constData()), size_t(binary.size()));
    m_pSocket->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

void DeviceSession::sendEvent(int handle, const Json::Value& event)
{
    // Events and data carry the task's handle as message id, the same number incoming Data
    // messages use to find their task in m_tasks.
    send(Event, uint32_t(handle), event, QByteArray());
}

void DeviceSession::sendData(int handle, const QByteArray& data)
{
    send(Data, uint32_t(handle), Json::Value(), data);
}

void DeviceSession::onBytesWritten()
{
    // Emitted on every write that leaves the backlog below the mark, so receivers may get it many
    // times in a row.
    if (backlog() < kDrainedBelow)
        emit drained();
}

void DeviceSession::drop()
{
    // abort() discards unsent bytes and closes at once; m_bClosing makes onReadyRead stop.
    m_bClosing = true;
    m_pSocket->abort();
}

void DeviceSession::addTask(SessionTask* task)
{
    // Handlers check handleIsFree before creating a task, so each handle maps to a single task.
    m_tasks.insert(task->handle(), task);
}

bool DeviceSession::handleIsFree(const Json::Value& request) const
{
    const int handle = intOf(request, "handle");
    // A handle must be positive and not already open on this session.
    return handle > 0 && !m_tasks.contains(handle);
}

Json::Value DeviceSession::onLogin(const Json::Value& request, const QByteArray&, QByteArray&)
{
    // A second login on the same session is refused.
    if (m_bLoggedIn)
        return result(OSTREL_ERR_PARAMETER);
    std::string cloudError;
    const int code = m_device.checkLogin(request, cloudError);
    if (code != OSTREL_OK) {
        Json::Value reply = result(code);
        // "cloudError" appears only when checkLogin filled it.
        if (!cloudError.empty())
            reply["cloudError"] = cloudError;
        return reply;
    }
    m_bLoggedIn = true;
    // The user and client are kept only for status().
    m_user = textOf(request, "user");
    m_client = member(request, "client");
    Json::Value reply = result(OSTREL_OK);
    reply["info"] = m_device.deviceInfo();
    return reply;
}

Json::Value DeviceSession::onLogout(const Json::Value&, const QByteArray&, QByteArray&)
{
    m_bClosing = true;
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onAlarmOn(const Json::Value&, const QByteArray&, QByteArray&)
{
    m_bAlarms = true;
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onRealPlay(const Json::Value& request, const QByteArray&, QByteArray&)
{
    const int channel = intOf(request, "channel", -1);
    const int streamType = intOf(request, "stream", -1);
    std::shared_ptr<const Clip> clip = m_device.clip(channel, streamType);
    // The clip check comes first, so `channel` indexes the spec only after m_device.clip has
    // accepted it.
    if (!handleIsFree(request) || !clip)
        return result(OSTREL_ERR_PARAMETER);
    const bool audio = m_device.spec().channels[channel].audio;
    addTask(new LiveSender(*this, intOf(request, "handle"), channel, streamType, clip, audio));
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onKeyFrame(const Json::Value& request, const QByteArray&, QByteArray&)
{
    // Counted even when no task reacts.
    ++m_nKeyFrameRequests;
    // Every open task is asked; each one decides whether the channel and stream concern it.
    for (SessionTask* task : m_tasks)
        task->requestKeyFrame(intOf(request, "channel"), intOf(request, "stream"));
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onStop(const Json::Value& request, const QByteArray&, QByteArray&)
{
    SessionTask* task = m_tasks.take(intOf(request, "handle"));
    if (!task)
        return result(OSTREL_ERR_HANDLE);
    // The task leaves the map now, and the event loop deletes it later.
    task->deleteLater();
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onPlayback(const Json::Value& request, const QByteArray&, QByteArray&)
{
    if (!handleIsFree(request))
        return result(OSTREL_ERR_PARAMETER);
    // The clip of the first match serves all matches, and their blocks are joined into one
    // playback in the order returned.
    const QVector<RecordingSpec> found = m_device.recordings(request);
    if (found.isEmpty())
        return result(OSTREL_ERR_NO_FILE);
    std::shared_ptr<const Clip> clip =
        m_device.clip(found.first().channel, intOf(request, "stream"));
    if (!clip)
        return result(OSTREL_ERR_PARAMETER);
    QVector<QByteArray> blocks;
    QVector<int> keys;
    for (const RecordingSpec& recording : found) {
        // One picture among the matches makes the whole request unsupported.
        if (recording.isPicture())
            return result(OSTREL_ERR_UNSUPPORTED);
        for (const QByteArray& block : MediaBlocks::recording(*clip, recording)) {
            if (isKeyBlock(block))
                keys.append(blocks.size());
            blocks.append(block);
        }
    }
    addTask(new PlaybackSender(*this, intOf(request, "handle"), blocks, clip->stream.fps, keys));
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onPlayControl(const Json::Value& request, const QByteArray&, QByteArray&)
{
    SessionTask* task = m_tasks.value(intOf(request, "handle"));
    if (!task)
        return result(OSTREL_ERR_HANDLE);
    // The task decides which actions and parameters it accepts; refusal becomes
    // OSTREL_ERR_PARAMETER.
    return result(task->control(intOf(request, "action", -1), intOf(request, "param"))
                      ? OSTREL_OK
                      : OSTREL_ERR_PARAMETER);
}

Json::Value DeviceSession::onDownload(const Json::Value& request, const QByteArray&, QByteArray&)
{
    // "file" must not be empty; the matching itself is done by m_device.recordings.
    if (!handleIsFree(request) || textOf(request, "file").empty())
        return result(OSTREL_ERR_PARAMETER);
    const QVector<RecordingSpec> found = m_device.recordings(request);
    if (found.isEmpty())
        return result(OSTREL_ERR_NO_FILE);
    // Only the first match is downloaded.
    const RecordingSpec& recording = found.first();
    QByteArray content;
    if (recording.isPicture()) {
        // A picture is sent as the channel's picture from the media store; a video is sent as its
        // recording blocks joined into one buffer.
        content = m_device.media().picture(recording.channel);
    } else {
        std::shared_ptr<const Clip> clip =
            m_device.clip(recording.channel, intOf(request, "stream"));
        if (!clip)
            return result(OSTREL_ERR_PARAMETER);
        for (const QByteArray& block : MediaBlocks::recording(*clip, recording))
            content.append(block);
    }
    addTask(
        new DownloadSender(*this, intOf(request, "handle"), content, m_device.takeDownloadCut()));
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onUpgrade(const Json::Value& request, const QByteArray&, QByteArray&)
{
    const int size = intOf(request, "size", -1);
    if (!handleIsFree(request))
        return result(OSTREL_ERR_PARAMETER);
    // The handle is checked first, so a taken handle answers OSTREL_ERR_PARAMETER even when the
    // size is bad; a size of 0 or less, including an absent size, is refused.
    if (size <= 0)
        return result(OSTREL_ERR_UPGRADE_REFUSED);
    addTask(new UpgradeTask(*this, intOf(request, "handle"),
                            QString::fromStdString(textOf(request, "name")), size, false));
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onUpgradeOnline(const Json::Value& request, const QByteArray&,
                                           QByteArray&)
{
    const FirmwareSpec& newest = m_device.spec().newestFirmware;
    const QString firmware = QString::fromStdString(textOf(request, "firmware"));
    if (!handleIsFree(request))
        return result(OSTREL_ERR_PARAMETER);
    // The request must name exactly the newest firmware, and an empty name is refused, so a device
    // whose newest firmware name is empty refuses every online upgrade.
    if (firmware.isEmpty() || firmware != newest.name)
        return result(OSTREL_ERR_UPGRADE_REFUSED);
    // The size comes from the device file, not from the request.
    addTask(new UpgradeTask(*this, intOf(request, "handle"), firmware, newest.size, true));
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onGetConfig(const Json::Value& request, const QByteArray&,
                                       QByteArray& reply)
{
    // config fills the reply's binary part with the block; a missing "command" is passed as -1.
    return result(m_device.data().config(intOf(request, "command", -1), reply));
}

Json::Value DeviceSession::onSetConfig(const Json::Value& request, const QByteArray& block,
                                       QByteArray&)
{
    return result(m_device.data().storeConfig(intOf(request, "command", -1), block));
}

Json::Value DeviceSession::onGetJson(const Json::Value& request, const QByteArray&, QByteArray&)
{
    std::string text;
    const int ret =
        m_device.data().jsonConfig(textOf(request, "name"), intOf(request, "channel", -1), text);
    return textResult(ret, text);
}

Json::Value DeviceSession::onOperation(const Json::Value& request, const QByteArray&, QByteArray&)
{
    std::string text;
    Json::Value announcement;
    const int ret =
        m_device.data().operation(textOf(request, "name"), intOf(request, "channel", -1),
                                  textOf(request, "input"), text, announcement);
    // A new announcement replaces any earlier one that sendfile has not used yet.
    if (!announcement.isNull())
        m_fileAnnouncement = announcement;
    return textResult(ret, text);
}

Json::Value DeviceSession::onChannelAbility(const Json::Value& request, const QByteArray&,
                                            QByteArray&)
{
    std::string text;
    const int ret = m_device.data().channelAbility(textOf(request, "name"),
                                                   intOf(request, "channel", -1), text);
    return textResult(ret, text);
}

Json::Value DeviceSession::onAbility(const Json::Value& request, const QByteArray&, QByteArray&)
{
    Json::Value reply = result(OSTREL_OK);
    // The reply always has OSTREL_OK, and "value" is a bool.
    reply["value"] = m_device.data().ability(textOf(request, "path"));
    return reply;
}

Json::Value DeviceSession::onSendFile(const Json::Value& request, const QByteArray&, QByteArray&)
{
    const int size = intOf(request, "size", -1);
    // A size of 0 is accepted.
    if (!handleIsFree(request) || size < 0)
        return result(OSTREL_ERR_PARAMETER);
    if (m_fileAnnouncement.isNull())
        return result(OSTREL_ERR_UNSUPPORTED); // no "OPFile" said what is coming
    addTask(new FileReceiver(*this, intOf(request, "handle"), m_fileAnnouncement, size,
                             m_device.takeTransferRefusal()));
    // One announcement serves one transfer, so the next sendfile needs a new "OPFile" operation.
    m_fileAnnouncement = Json::Value();
    return result(OSTREL_OK);
}

Json::Value DeviceSession::onTalk(const Json::Value& request, const QByteArray&, QByteArray&)
{
    if (!handleIsFree(request))
        return result(OSTREL_ERR_PARAMETER);
    // There are three cases. Without "channel", the device's talk flag decides and the task gets
    // -2. A channel of 0 or more decides by that channel. A negative channel passes when any
    // channel talks: with talk flags false and true, it passes on the second.
    const bool withChannel = !member(request, "channel").isNull();
    const int channel = intOf(request, "channel", -1);
    bool allowed = m_device.spec().talk;
    if (withChannel && channel >= 0) {
        allowed = m_device.data().channelTalks(channel);
    } else if (withChannel) {
        allowed = false;
        for (int i = 0; i < m_device.spec().channels.size() && !allowed; ++i)
            allowed = m_device.data().channelTalks(i);
    }
    if (!allowed)
        return result(OSTREL_ERR_UNSUPPORTED);
    addTask(new TalkEcho(*this, intOf(request, "handle"), withChannel ? channel : -2));
    return result(OSTREL_OK);
}

// Tasks appear in ascending handle order, the order in which QMap iterates.
Json::Value DeviceSession::status() const
{
    Json::Value status;
    status["user"] = m_user;
    status["alarms"] = m_bAlarms;
    status["client"] = m_client;
    status["keyFrameRequests"] = m_nKeyFrameRequests;
    Json::Value tasks(Json::arrayValue);
    for (const SessionTask* task : m_tasks)
        tasks.append(task->status());
    status["tasks"] = tasks;
    return status;
}
