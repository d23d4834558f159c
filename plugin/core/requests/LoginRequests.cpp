// Log-in, log-out and re-log-in.

#include <cstring>
#include <string>

#include <QGuiApplication>
#include <QScreen>

#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/PlayWidget.h"

namespace {

// Values of "LoginType". Each one selects which device keys readDeviceKeys and requireDeviceKeys
// use.
constexpr int kLoginByAddress = 0;
constexpr int kLoginBySerial = 1;
constexpr int kLoginByToken = 2;
// The foreground caption is cut to this many characters before it is searched for the title.
constexpr int kMaxCaption = 256;
// Stored in byReopenCell for a streaming channel that has no cell on the live page.
constexpr int kNoCell = 255;
const char* const kLoginFunction = "CPluginManage::onMainMsgLogin";

// What a log-in request asks for, read before anything is changed.
struct LoginKeys {
    // The defaults stand for any key the request lacks or that a type error stops reading before.
    int nLoginType = kLoginByAddress;
    QByteArray address;
    QByteArray serial;
    QByteArray token;
    QByteArray user;
    QByteArray password;
    QByteArray alarmStyle;
    int nPort = 0;
    QString title;
    int nBrowseType = 0;
    QString webType;
    bool bSampleRate16 = false;
    int nDefaultWndNum = -1;
};

bool isIntegral(const Json::Value& value)
{
    // A value must be an integer that fits int. Otherwise "LoginType" or "DefaultWndNum" is
    // ignored and the default stays.
    return value.isIntegral() && value.isConvertibleTo(Json::intValue);
}

// Reads the keys in order; a key of the wrong type ends the reading, and the log-in goes on
// with what was read.
void readDeviceKeys(const Json::Value& device, LoginKeys& keys)
{
    if (isIntegral(device["LoginType"]))
        keys.nLoginType = device["LoginType"].asInt();
    // Any type other than 0 to 2 reads no address or serial, but it still reads the user, password
    // and port.
    switch (keys.nLoginType) {
    case kLoginByAddress:
        // The address, serial, user and password are taken in the local 8-bit encoding; only the
        // token is taken as Latin-1.
        keys.address = jsonString(device, "IP").toLocal8Bit();
        break;
    case kLoginBySerial:
        keys.serial = jsonString(device, "SN").toLocal8Bit();
        break;
    case kLoginByToken:
        keys.serial = jsonString(device, "SN").toLocal8Bit();
        keys.token = jsonString(device, "tcsToken").toLatin1();
        printPluginLog(QStringLiteral("fasjnflk  token"), kLoginFunction);
        break;
    default:
        break;
    }
    keys.user = jsonString(device, "User").toLocal8Bit();
    keys.password = jsonString(device, "Password").toLocal8Bit();
    keys.nPort = jsonInt(device, "Port");
}

// The keys that name the device: without them the request is refused before the device
// logged in now is left.
void requireDeviceKeys(const Json::Value& request)
{
    // onMainMsgLogin calls this before it logs anything out, so a bad request leaves the current
    // log-in running. Which keys are required follows "LoginType", and an unreadable type counts
    // as address log-in.
    requireKeys(request, {"Device"});
    const Json::Value& device = request["Device"];
    if (!device.isObject())
        throw JsonKeyError("Device");
    const Json::Value& loginType = device["LoginType"];
    switch (isIntegral(loginType) ? loginType.asInt() : kLoginByAddress) {
    case kLoginByAddress:
        requireKeys(device, {"IP", "Port"});
        break;
    case kLoginBySerial:
        requireKeys(device, {"SN"});
        break;
    case kLoginByToken:
        requireKeys(device, {"SN", "tcsToken"});
        break;
    default:
        break;
    }
}

void readLoginKeys(const Json::Value& request, LoginKeys& keys)
{
    // A JsonKeyError only stops the reading. Everything read before it stays in keys, and the
    // title default below still applies.
    try {
        if (!request["Device"].isNull())
            readDeviceKeys(request["Device"], keys);
        if (request["Title"].isString())
            keys.title = QString::fromStdString(request["Title"].asString());
        if ((keys.nLoginType == kLoginBySerial || keys.nLoginType == kLoginByToken) &&
            request["AlarmStyle"].isString())
            keys.alarmStyle =
                QString::fromStdString(request["AlarmStyle"].asString()).toLocal8Bit();
        keys.nBrowseType = jsonInt(request, "Browse");
        if (request["WebType"].isString())
            keys.webType = QString::fromStdString(request["WebType"].asString());
        keys.bSampleRate16 = jsonBool(request, "SampleRate_16");
        if (isIntegral(request["DefaultWndNum"]))
            keys.nDefaultWndNum = request["DefaultWndNum"].asInt();
    } catch (const JsonKeyError&) {
        printPluginLog(QStringLiteral("something error happened"), kLoginFunction, LOG_ERROR);
    }
    if (keys.title.isEmpty()) {
        // A LoginType of 0 or below gets "Web Viewer", and any higher type gets "brisko".
        keys.title = keys.nLoginType <= kLoginByAddress ? QStringLiteral("Web Viewer")
                                                        : QStringLiteral("brisko");
    }
}

template <size_t N> std::string recordText(const char (&field)[N])
{
    // The length is capped at N, so a field without a terminator gives N characters rather than
    // reading past it.
    return std::string(field, strnlen(field, N));
}

// A page's text in a field of the device record; a text too long for it leaves the field
// empty, so that the log-in fails rather than uses a cut value.
template <size_t N> void setRecordText(char (&field)[N], const QByteArray& text, const char* what)
{
    if (!copyRecordText(field, text))
        printPluginLog(QStringLiteral("%1 does not fit the device record").arg(what),
                       kLoginFunction, LOG_WARNING);
}

// Browser kinds whose page is drawn in a child window of its own.
bool hasRenderChild(int nBrowseType)
{
    return nBrowseType == 0 || nBrowseType == 2 || nBrowseType == 6 || nBrowseType == 9;
}

// The grid for n cells: 1, 4, 9, 16, 25, 36 or 64 cells.
int splitModeFor(int nCells)
{
    // Some examples: 0 or 1 or 65 cells gives mode 0 (a single cell), 8 gives mode 2 (9 cells),
    // and 40 gives mode 6 (64 cells).
    if (nCells <= 1 || nCells > 64)
        return 0;
    if (nCells <= 4)
        return 1;
    if (nCells <= 9)
        return 2;
    if (nCells <= 16)
        return 3;
    if (nCells <= 25)
        return 4;
    if (nCells <= 36)
        return 5;
    return 6;
}

// The window id Sentamo passes ("0x0040012A"); 0 when it does not read as one or names no
// window. GUI thread.
WindowHandle windowFromText(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    bool ok = false;
    // The digits are read as hex after an optional "0x" and the surrounding spaces are trimmed.
    // Text that fails to parse, or that names no window, gives 0.
    const WindowHandle window = WindowHandle(digits.toULongLong(&ok, 16));
    return ok && NativeWindows::instance().isWindow(window) ? window : 0;
}

// The screen's horizontal dots per inch against 96, in percent; 1 without a screen.
int screenDpiRatio()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A screen at 96 dpi gives 100 and one at 144 dpi gives 150.
    return screen ? int(screen->logicalDotsPerInchX() * 100 / 96) : 1;
}

} // namespace

WindowHandle CPluginManage::GetBrowserWndID(const QString& title)
{
    const NativeWindows& windows = NativeWindows::instance();
    const WindowHandle foreground = windows.foregroundWindow();
    // The log-in takes the foreground window, provided its caption contains the page's title.
    const QString caption = windows.caption(foreground).left(kMaxCaption);
    printPluginLog(QStringLiteral("Name=%1 Hwnd=%2 WindName=%3")
                       .arg(caption)
                       .arg(qulonglong(foreground))
                       .arg(title),
                   "GetBrowserWndID");
    // An empty text is in every caption: it names no window.
    return foreground != 0 && !title.isEmpty() && caption.contains(title) ? foreground : 0;
}

int CPluginManage::deviceChannelCount() const
{
    // A count above kMaxChannels is capped, and a negative one gives 0, so the result can safely
    // bound table loops.
    return qBound(0, m_devInfo.nChannelNum, kMaxChannels);
}

bool CPluginManage::isDeviceChannel(int nChannel) const
{
    return nChannel >= 0 && nChannel < deviceChannelCount();
}

void CPluginManage::onMainMsgLogin(const Json::Value& request)
{
    Json::Value answer = answerFor(request);
    // An answer to a request without "MsgID" carries none. The same test chooses between a bool
    // and 0/1 for "adjustBytool".
    if (!request.isMember("MsgID"))
        answer.removeMember("MsgID");
    requireDeviceKeys(request);
    LoginKeys keys;
    readLoginKeys(request, keys);

    WindowHandle browser = 0;
    WindowHandle client = 0;
    int dpiRatio = 1;
    returnToMainThreadSync([&] {
        // A window id passed as text takes precedence over the search by caption. All the GUI
        // reads happen in one blocking call.
        if (!m_strWndHandle.isEmpty()) {
            printPluginLog(QStringLiteral("WndHandle %1").arg(m_strWndHandle), kLoginFunction);
            browser = windowFromText(m_strWndHandle);
        } else {
            browser = GetBrowserWndID(keys.title);
        }
        if (browser != 0 && hasRenderChild(keys.nBrowseType))
            client = PlayWidget::ErgodicAllChild(browser, keys.nBrowseType, 0);
        dpiRatio = screenDpiRatio();
    });

    // Without a browser window, nothing about the current log-in or the device record changes, and
    // the answer carries kRetNoBrowserWindow.
    int ret = kRetNoBrowserWindow;
    if (browser != 0) {
        m_bSampleRate16 = keys.bSampleRate16;
        m_strWebType = keys.webType;
        // The running log-in is ended before the record is zeroed, because logoutDev needs the
        // handles and the login id that clearDeviceRecord erases.
        if (m_devInfo.lLoginID > 0)
            logoutDev();
        clearDeviceRecord();
        m_devInfo.nLoginType = keys.nLoginType;
        setRecordText(m_devInfo.szIP, keys.address, "IP");
        setRecordText(m_devInfo.szSerialNo, keys.serial, "SN");
        setRecordText(m_devInfo.szCloudToken, keys.token, "tcsToken");
        setRecordText(m_devInfo.szUser, keys.user, "User");
        setRecordText(m_devInfo.szPassword, keys.password, "Password");
        setRecordText(m_devInfo.szAlarmStyle, keys.alarmStyle, "AlarmStyle");
        m_devInfo.nPort = keys.nPort;

        ret = loginDev();
        if (ret != kRetSuccess) {
            answer["ErrorCode"] = m_nLastLoginError;
            // Only when loginDev returns 1012 is the device record's cloud error text added.
            if (ret == 1012)
                answer["CloudErrCode"] = recordText(m_devInfo.szCloudError);
        } else {
            m_bSingleCamera = m_devInfo.nDevType == 0 || m_devInfo.nChannelNum == 1;
            // A count outside 1 to kMaxChannels would overrun the channel tables. Such a log-in is
            // ended at once, and the window is not shown.
            if (m_devInfo.nChannelNum < 1 || m_devInfo.nChannelNum > kMaxChannels) {
                logoutDev();
                printPluginLog(QStringLiteral("WebDevInfoAbnorma"), kLoginFunction, LOG_ERROR);
                ret = kRetBadChannelCount;
            } else {
                printPluginLog(QStringLiteral("channel num=%1").arg(m_devInfo.nChannelNum),
                               kLoginFunction);
                showLiveWindow(browser, client, keys.title, keys.nBrowseType, keys.nDefaultWndNum);
            }
        }
    }

    // "adjustBytool" tells whether a child render window was found.
    const bool adjusted = client != 0;
    if (request.isMember("MsgID"))
        answer["adjustBytool"] = adjusted;
    else
        answer["adjustBytool"] = adjusted ? 1 : 0;
    answer["Id"] = m_nSessionID;
    answer["DPIRadio"] = dpiRatio;
    answer["Ret"] = ret;
    sendJson(answer);
}

void CPluginManage::showLiveWindow(WindowHandle browser, WindowHandle client, const QString& title,
                                   int browseType, int defaultWndNum)
{
    int split = splitModeFor(m_devInfo.nChannelNum);
    // A default cell count only applies when it is smaller than the channel count. With 16
    // channels, a default of 4 gives mode 1, while a default of 20 keeps mode 3.
    if (defaultWndNum > 0 && defaultWndNum < m_devInfo.nChannelNum)
        split = splitModeFor(defaultWndNum);
    PlayWidget* window = nullptr;
    returnToMainThreadSync([&] {
        window = PlayWidget::getInstance();
        window->AttachBrowseWnd(browser, client, title, browseType);
        window->SetTheme(m_strWebType);
        window->SetLoginInfo(m_devInfo.lLoginID, m_bSingleCamera);
        window->SetPageIndex(PlayWidget::PAGE_LIVE);
        window->ChangeSplit(split);
    });
    // The connections are made after the window exists. Qt::UniqueConnection keeps repeated
    // log-ins from delivering each signal more than once.
    connect(window, &PlayWidget::curWndIndexSig, this, &CPluginManage::sendWndStatusEvent,
            Qt::UniqueConnection);
    connect(window, &PlayWidget::changePTZELectPage, this, &CPluginManage::onChangePTZELectPage,
            Qt::UniqueConnection);
    m_playback.strCurDownloadFile.clear();
}

int CPluginManage::loginDev()
{
    CTQConnect* connection = CTQConnect::GetInstance();
    // The alarm callback is set only for the "Tool" alarm style.
    if (std::strcmp(m_devInfo.szAlarmStyle, "Tool") == 0)
        connection->SetMessageCallback(&CPluginManage::AlarmMessageCallback, this);
    int code = kRetFailed;
    m_devInfo.lLoginID = connection->ConnectDevice(&m_devInfo, &code);
    // A login id below 1 is a failure. That id is kept as m_nLastLoginError, and the code from
    // ConnectDevice is returned.
    if (m_devInfo.lLoginID < 1) {
        m_nLastLoginError = m_devInfo.lLoginID;
        return code;
    }
    // Device events are matched against this id, and logoutDev clears it before disconnecting.
    m_nEventLoginId = m_devInfo.lLoginID;
    printPluginLog(QStringLiteral("loginDev----------devType:%1").arg(m_devInfo.nDevType),
                   "CPluginManage::loginDev");
    return kRetSuccess;
}

void CPluginManage::logoutDev()
{
    const char* const function = "CPluginManage::logoutDev";
    // Talk, live streams, playback, downloads and color setting all end before the device
    // connection they depend on is closed.
    endTalkSession();
    printPluginLog(QStringLiteral("stop preview begin"), function);
    for (int i = 0; i < kMaxChannels; ++i) {
        if (m_devInfo.lRealHandle[i] > 0)
            closeLiveChannel(i);
    }
    printPluginLog(QStringLiteral("stop preview end"), function);
    stopAllPlayback();
    printPluginLog(QStringLiteral("PlaybackStop end"), function);
    stopDownloads();
    endColorSetSession();
    if (m_devInfo.lLoginID > 0) {
        // A disconnect reported from now on belongs to a log-in the page has left.
        m_nEventLoginId = 0;
        CTQConnect::GetInstance()->DisconnectDevice(m_devInfo.lLoginID);
        m_devInfo.lLoginID = 0;
    }
}

void CPluginManage::clearDeviceRecord()
{
    // Credentials and tokens stay no longer than the log-in that needs them.
    std::memset(&m_devInfo, 0, sizeof m_devInfo);
    // The memset also zeroes the elect tables and the stream handles, so the handles have to be
    // closed before this runs, as onMainMsgLogin and onMainMsgLogout do.
    for (int i = 0; i < kMaxChannels; ++i)
        resetElectPtz(i);
    m_bResumePending = false;
}

// Also runs when the link to Sentamo closes. Never answered.
void CPluginManage::onMainMsgLogout(const Json::Value&)
{
    const char* const function = "CPluginManage::onMainMsgLogout";
    // Hidden at once, while the streams are still being stopped. A page that never logged in
    // has no window: building its 64 cells only to delete them would hold up the end.
    returnToMainThreadAsync([] {
        if (PlayWidget* window = PlayWidget::existingInstance())
            window->onWidgetStatuChange(1, 0, 0, 0, 0);
    });
    printPluginLog(QStringLiteral("logout nSessionID=%1").arg(m_nSessionID), function);
    printPluginLog(QStringLiteral("killTimer"), function);
    stopPlaybackTimers();
    // The order is streams and device first, then playback data and the record, and the window is
    // released last on the GUI thread.
    logoutDev();
    printPluginLog(QStringLiteral("release data begin"), function);
    releasePlaybackData();
    printPluginLog(QStringLiteral("release data end"), function);
    clearDeviceRecord();
    returnToMainThreadSync([] { PlayWidget::releaseInstance(); });
}

void CPluginManage::onMainMsgRelogin(const Json::Value& request)
{
    const char* const function = "CPluginManage::onMainMsgRelogin";
    Json::Value answer = answerFor(request);
    QByteArray address;
    const bool hasAddress = request.isMember("IPAddress");
    int ret = kRetSuccess;
    try {
        // A "IPAddress" of the wrong type fails the request with nothing changed.
        address = jsonString(request, "IPAddress").toLocal8Bit();
    } catch (const JsonKeyError&) {
        ret = kRetFailed;
    }
    // The address must leave room for the terminator. With a 16-byte field, 15 characters are
    // accepted and 16 are refused.
    if (hasAddress && address.size() >= int(sizeof m_devInfo.szIP))
        ret = kRetFailed;

    if (ret == kRetSuccess) {
        returnToMainThreadSync([this] {
            PlayWidget* window = PlayWidget::getInstance();
            // Before the log-out, each streaming channel records its live cell and a flag: bit 0
            // is set, and bit 1 is the low bit of its stream type. For example, cell 3 with stream
            // type 1 gives cell 3 and flag 3. logoutDev does not clear these fields.
            for (int i = 0; i < kMaxChannels; ++i) {
                if (m_devInfo.lRealHandle[i] <= 0)
                    continue;
                const int cell = window->GetWndIndexByChannel(PlayWidget::PAGE_LIVE, i);
                m_devInfo.byReopenCell[i] = (unsigned char)(cell < 0 ? kNoCell : cell);
                m_devInfo.byReopenFlag[i] =
                    (unsigned char)(1 | ((window->GetStreamType(i) & 1) << 1));
            }
        });
        if (m_devInfo.lLoginID > 0)
            logoutDev();
        // Only the address is replaced; the rest of the record, credentials included, is reused
        // for the new log-in.
        if (hasAddress)
            copyRecordText(m_devInfo.szIP, address);
        ret = loginDev();
        if (ret == kRetSuccess) {
            // As in onMainMsgLogin, a channel count outside 1 to kMaxChannels ends the new log-in
            // at once.
            if (m_devInfo.nChannelNum < 1 || m_devInfo.nChannelNum > kMaxChannels) {
                logoutDev();
                ret = kRetBadChannelCount;
            } else {
                m_bSingleCamera = m_devInfo.nDevType == 0 || m_devInfo.nChannelNum == 1;
                returnToMainThreadSync([this] {
                    PlayWidget::getInstance()->SetLoginInfo(m_devInfo.lLoginID, m_bSingleCamera);
                });
            }
        }
    } else {
        printPluginLog(QStringLiteral("IPAddress refused"), function, LOG_WARNING);
    }
    answer["Ret"] = ret;
    answer["Id"] = m_nSessionID;
    // The serial number is read from the record after the attempt, whether it succeeded or not.
    answer["SerialNo"] = recordText(m_devInfo.szSerialNo);
    sendJson(answer);
}
