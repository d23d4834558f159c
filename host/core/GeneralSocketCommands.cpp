// The command path "/Cmd-WebLocalCtrl": one JSON request in the body, one short answer.
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include <QMutexLocker>
#include <QProcess>
#include <QSettings>
#include <QtDebug>

#include "CGIReqThreadTask.h"
#include "CSocketManage.h"
#include "ClientConnection.h"
#include "ForegroundWindow.h"
#include "GeneralSocket.h"
#include "HttpRequest.h"
#include "JsonFields.h"
#include "PluginServer.h"
#include "SessionCipher.h"
#include "common/JsonText.h"

namespace {

constexpr int kRetOk = 100;
constexpr int kRetNoWindow = 1003;
constexpr int kRetFailed = 1016;
constexpr int kRetUnsupported = 1020;
constexpr int kMaxStyle = 63;
constexpr int kMaxVersionText = 63;
constexpr int kMaxTitle = 127;
constexpr int kMaxSdkInfo = 1023;
// A display that accepts the connection and never answers is given up after this long.
constexpr int kWindowWaitMs = 3000;

// dealWebLocalCtrl's results.
constexpr int kAnswered = 1;
constexpr int kAnsweredElsewhere = 2; // by the relay task or the window search
constexpr int kBadRequest = -2;

Json::Value answerTo(int mainType, int subType, int ret)
{
    Json::Value answer;
    answer["MainRsp"] = mainType;
    answer["SubRsp"] = subType;
    answer["Ret"] = ret;
    return answer;
}

std::string cut(const std::string& text, int maxCharacters)
{
    return QString::fromStdString(text).left(maxCharacters).toStdString();
}

// Whether a plug-in runs for the session: its process is the plug-in link's child
// "Lorimex_<id>". Asked on the main thread, where the link lives.
bool pluginRunning(int nSessionID)
{
    PluginServer* link = PluginServer::getInstance();
    bool running = false;
    QMetaObject::invokeMethod(
        link,
        [link, nSessionID, &running] {
            const QString name = QStringLiteral("Lorimex_%1").arg(nSessionID);
            for (QProcess* process :
                 link->findChildren<QProcess*>(name, Qt::FindDirectChildrenOnly))
                running = running || process->state() == QProcess::Running;
        },
        Qt::BlockingQueuedConnection);
    return running;
}

Json::Value keyObject(const char* key)
{
    Json::Value object;
    object["key"] = key;
    object["iv"] = "";
    return object;
}

} // namespace

bool GeneralSocket::parseCtrlJson(const QByteArray& text, CtrlRequest& request)
{
    if (!JsonText::parseObject(text, request.json))
        return false;
    request.text = text;
    request.hasId = request.json.isMember("Id");
    return JsonFields::readInt(request.json, "MainType", request.mainType) &&
           JsonFields::readInt(request.json, "SubType", request.subType) &&
           JsonFields::readInt(request.json, "Id", request.id);
}

int GeneralSocket::dealWebLocalCtrl(int socket, const HttpRequest& request)
{
    const QByteArray body = request.body();
    const int brace = body.indexOf('{');
    CtrlRequest ctrl;
    if (request.headLength < 0 || brace < 0 || !parseCtrlJson(body.mid(brace), ctrl)) {
        CSocketManage::sendTextReply({}, 400, socket);
        return kBadRequest;
    }

    QByteArray answer;
    switch (ctrl.mainType) {
    case 1:
        answer = versionInfo(ctrl, false);
        break;
    case 12:
        answer = placeWindow(ctrl);
        break;
    case 26:
        answer = commandCipher(ctrl);
        break;
    case 27:
        answer = newKey(ctrl);
        break;
    case 31:
        if (findBrowserWindowLater(socket, ctrl))
            return kAnsweredElsewhere;
        break;
    case 32:
        answer = keyForOwnSession(ctrl, identityOf(socket, request));
        break;
    case 33:
        answer = versionInfo(ctrl, true);
        break;
    case 35:
        answer = sdkInfo(ctrl);
        break;
    case 99:
        answer = webSocketPort(ctrl);
        break;
    case 202:
        CGIReqThreadTask::start(ctrl.text, socket, identityOf(socket, request).key());
        return kAnsweredElsewhere;
    default:
        answer = JsonText::compact(answerTo(ctrl.mainType, ctrl.subType, kRetUnsupported));
        break;
    }

    if (answer.isEmpty()) {
        CSocketManage::sendTextReply({}, 400, socket);
        return kBadRequest;
    }
    CSocketManage::sendTextReply(answer, 200, socket);
    return kAnswered;
}

// "MainType" 1 (version and preview count) and 33 (the version file's logging switch).
QByteArray GeneralSocket::versionInfo(const CtrlRequest& request, bool withLogSwitch) const
{
    std::string style;
    if (!JsonFields::readText(request.json, "WebStyle", style))
        return {};
    style = cut(style, kMaxStyle);
    QSettings version(m_webFolders.versionFile(QString::fromStdString(style)),
                      QSettings::IniFormat);
    version.setIniCodec("UTF-8");

    Json::Value answer = answerTo(request.mainType, request.subType, kRetOk);
    if (withLogSwitch) {
        answer["PrintLogEn"] = version.value(QStringLiteral("Enable/PrintLogEn"), 1).toInt();
    } else {
        answer["Version"] = version.value(QStringLiteral("Tool/version"))
                                .toString()
                                .left(kMaxVersionText)
                                .toStdString();
        answer["WebStyle"] = style;
        answer["ExeVersion"] = "V2";
        answer["AutoPreviewNum"] =
            version.value(QStringLiteral("AutoPreview/PreviewNum"), 8).toInt();
    }
    return JsonText::compact(answer);
}

// "MainType" 12: forwarded to the session's plug-in, which does not answer it.
QByteArray GeneralSocket::placeWindow(const CtrlRequest& request)
{
    if (!request.hasId || !pluginRunning(request.id))
        return JsonText::compact(answerTo(request.mainType, request.subType, kRetFailed));
    Json::Value forwarded = request.json;
    forwarded["Potocol"] = "HTTP";
    emit sigSendGeneralSocketMsg(JsonText::styled(forwarded), request.id);
    return JsonText::compact(answerTo(request.mainType, request.subType, kRetOk));
}

// "MainType" 26: SubType 0 decrypts "data" with the command key, any other SubType encrypts.
QByteArray GeneralSocket::commandCipher(const CtrlRequest& request) const
{
    std::string data;
    if (!JsonFields::readText(request.json, "data", data))
        return {};
    const QByteArray input = QByteArray::fromStdString(data);
    QByteArray output;
    const char* key = m_settings.commandKey.constData();
    const int ret = request.subType == 0 ? aesDecrypt(input, output, m_cmdIv, key)
                                         : aesEncrypt(input, output, m_cmdIv, key);
    Json::Value answer = answerTo(request.mainType, request.subType, ret);
    answer["data"] = output.toStdString();
    return JsonText::styled(answer);
}

// "MainType" 27: a fresh key, applied nowhere.
QByteArray GeneralSocket::newKey(const CtrlRequest& request) const
{
    char key[33] = {};
    makeRandomKey(key);
    Json::Value answer = answerTo(request.mainType, request.subType, kRetOk);
    answer["key"] = keyObject(key);
    return JsonText::styled(answer);
}

// "MainType" 31: names the browser window for the next browser web-socket session. The display
// is asked on a thread of its own, which answers: one that does not answer holds up no other
// request, and is answered 1003 once given up. False, with nothing sent, for keys of the wrong
// type.
bool GeneralSocket::findBrowserWindowLater(int socket, const CtrlRequest& request)
{
    std::string title;
    int browseType = 0;
    if (!JsonFields::readText(request.json, "Title", title) ||
        !JsonFields::readInt(request.json, "BrowseType", browseType))
        return false;
    const QString wanted = QString::fromStdString(cut(title, kMaxTitle));
    const int mainType = request.mainType;
    const int subType = request.subType;
    const auto answer = [this, socket, mainType, subType, browseType, wanted] {
        CSocketManage::sendTextReply(browserWindow(mainType, subType, browseType, wanted), 200,
                                     socket);
        setWndId(QString()); // a window found is meant for this answer only
        closeConnection(socket);
        --m_nWindowQueries;
    };
    // Each query holds a thread and a display connection while the display is slow: past the
    // bound a query is answered at once as if no window were found.
    if (m_nWindowQueries.fetch_add(1) < kMaxWindowQueries) {
        try {
            std::thread(answer).detach();
            return true;
        } catch (const std::system_error&) {
        }
    }
    --m_nWindowQueries;
    CSocketManage::sendTextReply(JsonText::compact(answerTo(mainType, subType, kRetNoWindow)), 200,
                                 socket);
    closeConnection(socket);
    return true;
}

QByteArray GeneralSocket::browserWindow(int mainType, int subType, int browseType,
                                        const QString& title)
{
    const unsigned long window = GetBrowserWndID(browseType, title);
    if (window == 0)
        return JsonText::compact(answerTo(mainType, subType, kRetNoWindow));

    const QString id = QString::asprintf("0x%08lX", window);
    setWndId(id);
    qDebug() << "m_strWndID" << id;
    emit sendEmbedBrwoseWndID(id);
    return JsonText::compact(answerTo(mainType, subType, kRetOk));
}

unsigned long GeneralSocket::GetBrowserWndID(int browseType, const QString& title) const
{
    Q_UNUSED(browseType)
    const std::optional<ForegroundWindow> found = ForegroundWindow::queryWithin(kWindowWaitMs);
    if (!found) {
        qDebug() << "the display did not answer within" << kWindowWaitMs << "ms";
        return 0;
    }
    const ForegroundWindow& window = *found;
    qDebug().noquote() << QStringLiteral("Name=%1 Hwnd=%2 WindName=%3")
                              .arg(window.title)
                              .arg(window.handle)
                              .arg(title);
    // An empty text is in every title: it names no window.
    return window.handle != 0 && !title.isEmpty() && window.title.contains(title) ? window.handle
                                                                                  : 0;
}

QString GeneralSocket::wndId() const
{
    QMutexLocker lock(&m_wndMutex);
    return m_strWndID;
}

void GeneralSocket::setWndId(const QString& value)
{
    QMutexLocker lock(&m_wndMutex);
    m_strWndID = value;
}

// "MainType" 32: from now on the asking client's session is encrypted: the one its "Id" names,
// else its newest. Another client's session keeps its key: a page that could change it would
// make that page's answers unreadable.
QByteArray GeneralSocket::keyForOwnSession(const CtrlRequest& request, const ClientIdentity& asking)
{
    CSocketManage* registry = CSocketManage::getInstance();
    char key[33] = {};
    makeRandomKey(key);
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        const int id = ownSessionOf(request, asking);
        const int socket = id < 0 ? -1 : registry->sessionSocket(id);
        const auto current = socket < 0 ? nullptr : registry->record(socket);
        if (!current)
            return JsonText::styled(answerTo(request.mainType, request.subType, kRetFailed));
        auto record = std::make_shared<CUserLoginInfo>(*current);
        record->setKey(key, std::strlen(key));
        std::fill(std::begin(record->iv), std::end(record->iv), 0);
        record->encrypted = true;
        registry->setRecord(socket, record);
    }
    Json::Value answer = answerTo(request.mainType, request.subType, kRetOk);
    answer["key"] = keyObject(key);
    return JsonText::styled(answer);
}

int GeneralSocket::ownSessionOf(const CtrlRequest& request, const ClientIdentity& asking) const
{
    if (request.hasId && m_sessionOwners.contains(request.id))
        return m_sessionOwners.value(request.id) == asking ? request.id : -1;
    for (auto it = m_sessionOwners.constEnd(); it != m_sessionOwners.constBegin();) {
        --it;
        if (it.value() == asking)
            return it.key();
    }
    return -1;
}

// "MainType" 35: the device-library settings for the next browser web-socket session.
QByteArray GeneralSocket::sdkInfo(const CtrlRequest& request)
{
    emit sigInitSDKInfo(QString::fromUtf8(request.text).left(kMaxSdkInfo));
    return JsonText::compact(answerTo(request.mainType, request.subType, kRetOk));
}

// "MainType" 99: where the browser web-socket server listens.
QByteArray GeneralSocket::webSocketPort(const CtrlRequest& request) const
{
    Json::Value answer = answerTo(request.mainType, request.subType, kRetOk);
    answer["port"] = CSocketManage::getInstance()->webSocketPort();
    return JsonText::compact(answer);
}
