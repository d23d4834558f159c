#include "StreamDetection.h"

#include <csignal>
#include <mutex>
#include <set>
#include <stdexcept>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QtDebug>

#include "common/SaveWhole.h"
#include "host/autotest/requests/AutoTestKeys.h"
#include "host/autotest/requests/AutoTestRequest.h"

namespace StreamDetection {

namespace {

constexpr int kMaxErrorInfo = 63;

struct Key {
    const char* iniKey;
    const char* requestKey;
    bool isText;
};

// In the order they are written.
const Key kKeys[] = {
    {"DevInfo/DevIP", "DeviceIP", true},
    {"DevInfo/Port", "Port", false},
    {"DevInfo/UserName", "UserName", true},
    {"DevInfo/Password", "Password", true},
    {"DevInfo/Encrypt", "Encrypt", false},
    {"DevInfo/EncryptKey", "EncryptKey", true},
    {"DevInfo/RecordTime", "RecordTime", false},
    {"DevInfo/Stream", "Stream", false},
    {"Encode/CodeTypeEn", "CodeTypeEn", false},
    {"Encode/CodeType", "CodeType", true},
    {"Encode/FpsEn", "FpsEn", false},
    {"Encode/Fps", "Fps", false},
    {"Encode/ResolutionEn", "ResolutionEn", false},
    {"Encode/Width", "Width", false},
    {"Encode/Height", "Height", false},
    {"Encode/IFrameIntervalEn", "IFrameIntervalEn", false},
    {"Encode/IFrameInterval", "IFrameInterval", false},
    {"Encode/VideoEn", "VideoEn", false},
    {"Encode/AudioEn", "AudioEn", false},
};

// A text key must be there as text; a number key may be absent (0) but not of another type.
QVariant valueOf(const Json::Value& request, const Key& key)
{
    if (!key.isText)
        return AutoTestKeys::integer(request, key.requestKey).value_or(0);
    const std::optional<QString> text = AutoTestKeys::text(request, key.requestKey);
    if (!text)
        throw std::invalid_argument(std::string("key ") + key.requestKey + " is missing");
    return *text;
}

QString errorInfoOf(const QString& iniPath)
{
    const QSettings ini(iniPath, QSettings::IniFormat);
    const QVariant value =
        ini.value(QStringLiteral("Result/ErrorInfo"), QStringLiteral("Head Or Section Error"));
    // A tool that writes the file itself may leave commas unquoted: the text is still one.
    const QString text = value.type() == QVariant::StringList
                             ? value.toStringList().join(QStringLiteral(", "))
                             : value.toString();
    return text.left(kMaxErrorInfo);
}

// The settings text with the values of DevInfo's Password and EncryptKey taken out; never
// longer than `text`.
QByteArray withoutSecrets(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    bool inDevInfo = false;
    for (QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            inDevInfo = trimmed == "[DevInfo]";
            continue;
        }
        const int equals = line.indexOf('=');
        if (!inDevInfo || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        if (key == "Password" || key == "EncryptKey")
            line.truncate(equals + 1);
    }
    return lines.join('\n');
}

// The tools that run now and their settings files: a stop of Sentamo while one runs ends the
// tool and takes the secrets out of its file, as its end would have.
struct RunningTool {
    qint64 pid;
    QString iniPath;
    bool operator<(const RunningTool& other) const { return pid < other.pid; }
};
std::mutex g_runningMutex;
std::set<RunningTool> g_running;

void endRunningTools()
{
    const std::lock_guard<std::mutex> lock(g_runningMutex);
    for (const RunningTool& tool : g_running) {
        ::kill(pid_t(tool.pid), SIGKILL);
        clearSecrets(tool.iniPath);
    }
}

// Notes a tool from its start to its end.
class ToolRecord
{
public:
    ToolRecord(qint64 pid, const QString& iniPath) : m_tool{pid, iniPath}
    {
        static std::once_flag registered;
        std::call_once(registered, [] { qAddPostRoutine(endRunningTools); });
        if (pid <= 0)
            return; // never started: nothing to end, and 0 would name the whole group
        const std::lock_guard<std::mutex> lock(g_runningMutex);
        g_running.insert(m_tool);
    }
    ~ToolRecord()
    {
        const std::lock_guard<std::mutex> lock(g_runningMutex);
        g_running.erase(m_tool);
    }
    ToolRecord(const ToolRecord&) = delete;
    ToolRecord& operator=(const ToolRecord&) = delete;

private:
    const RunningTool m_tool;
};

} // namespace

QString iniPathIn(const QString& appFolder)
{
    return appFolder + QStringLiteral("/OprEn.ini");
}

bool writeSettings(const QString& iniPath, const Json::Value& request)
{
    QVector<QVariant> values;
    for (const Key& key : kKeys)
        values.append(valueOf(request, key)); // all read before anything is written
    // Owner-only before the password goes in, not only after.
    QFile::setPermissions(iniPath, QFile::ReadOwner | QFile::WriteOwner);
    bool written = false;
    {
        QSettings ini(iniPath, QSettings::IniFormat);
        for (int i = 0; i < values.size(); ++i)
            ini.setValue(QLatin1String(kKeys[i].iniKey), values.at(i));
        ini.sync();
        written = ini.status() == QSettings::NoError;
    }
    QFile::setPermissions(iniPath, QFile::ReadOwner | QFile::WriteOwner);
    return written;
}

bool clearSecrets(const QString& iniPath)
{
    // Written over in place, never beside: that would need room that a full disk lacks.
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray text = file.readAll();
    const QByteArray cleared = withoutSecrets(text);
    if (cleared == text)
        return true;
    if (file.seek(0) && file.write(cleared) == cleared.size() && file.flush() &&
        file.resize(cleared.size()) && closeWhole(file))
        return true;
    file.close();
    QFile::resize(iniPath, 0); // the settings go with the secrets: the next run writes them all
    return false;
}

void runTool(const QString& program, const QString& iniPath, int finishWaitMs, Json::Value& answer)
{
    QProcess tool;
    tool.start(program, {iniPath}, QIODevice::ReadWrite);
    tool.waitForStarted(kStartWaitMs);
    const ToolRecord running(tool.processId(), iniPath);
    if (tool.waitForFinished(finishWaitMs)) {
        qDebug().noquote() << QString::fromLocal8Bit(tool.readAllStandardOutput());
        if (tool.exitStatus() == QProcess::CrashExit) {
            answer["Ret"] = AUTOTEST_TOOL_CRASHED;
            answer["ExitCode"] = tool.exitCode();
        } else if (tool.exitCode() == 0) {
            answer["Ret"] = AUTOTEST_OK;
        } else {
            answer["Result"] = errorInfoOf(iniPath).toStdString();
            answer["Ret"] = AUTOTEST_TOOL_SUCCESS + tool.exitCode();
        }
    } else {
        answer["Ret"] = AUTOTEST_TOOL_TIMEOUT; // also when it never started
    }
    tool.closeReadChannel(QProcess::StandardOutput);
    tool.closeReadChannel(QProcess::StandardError);
    tool.closeWriteChannel();
    tool.kill();
    tool.waitForFinished(kStartWaitMs);
}

void detect(const QString& appFolder, const Json::Value& request, Json::Value& answer)
{
    const QString iniPath = iniPathIn(appFolder);
    if (!QFileInfo(iniPath).isFile()) {
        answer["Ret"] = AUTOTEST_NO_INPUT_FILE;
        return;
    }
    // The tool would run with the settings of an earlier detection.
    if (!writeSettings(iniPath, request)) {
        answer["Ret"] = AUTOTEST_WRITE_FAILED;
        return;
    }
    const int recordTime = request["RecordTime"].isInt() ? request["RecordTime"].asInt() : 0;
    if (recordTime < kMinRecordTime || recordTime > kMaxRecordTime) {
        clearSecrets(iniPath);
        answer["Ret"] = AUTOTEST_BAD_REQUEST;
        return;
    }
    runTool(appFolder + QStringLiteral("/Fluxprobe"), iniPath, (recordTime + kMarginSeconds) * 1000,
            answer);
    clearSecrets(iniPath);
}

} // namespace StreamDetection
