/*
 * Dispatches the page's firmware-customising requests by SubType: choosing and unpacking a
 * program, reading and writing configuration items, packing, listing languages and replacing a
 * logo. handleDiyFirmwareRequest parses a message and builds an answer echoing MainType, SubType
 * and MsgID. It queues handleRequest with whenIdle, so a request waits for any running job of its
 * session. File requests run as one job in startFileWork. Choices open a chooser through
 * startDiyChooser and run their slow part as a session job, whose finish callback sends the answer
 * kept in a shared pointer.
 */
#include "DiyFirmwareRequests.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include "CDiyFirmware.h"
#include "DiyRequestParts.h"
#include "common/JsonText.h"
#include "common/LogLine.h"
#include "common/LogMask.h"

namespace {

// The function name written on this file's log lines.
const QString kRequestFunc = QStringLiteral("WebSocketServerThread::onMainMsgDiyFirmware");

// Any SubType not listed here, 5 included, gets the bare echo answer with no Ret.
enum DiySubType {
    DIY_PICK_PROGRAM = 1,
    DIY_READ_CONFIG = 2,
    DIY_WRITE_CONFIG = 3,
    DIY_PACK = 4,
    DIY_LANGUAGES = 6,
    DIY_REPLACE_LOGO = 7,
};

QString textOf(const Json::Value& value)
{
    // A missing or non-string member gives an empty string, so a request without Name looks up or
    // writes the name "".
    return value.isString() ? QString::fromStdString(value.asString()) : QString();
}

// Configuration documents may hold device passwords: the log gets their size only.
QString loggable(const Json::Value& message)
{
    // Messages without JsonData are logged whole.
    if (!message.isMember("JsonData"))
        return messageForLog(message);
    Json::Value shown = message;
    const QByteArray data = JsonText::compact(message["JsonData"]);
    // A copy is logged, so the real message keeps its JsonData.
    shown["JsonData"] = QStringLiteral("<%1 bytes>").arg(data.size()).toStdString();
    return messageForLog(shown);
}

int writeConfig(CDiyFirmware& firmware, const Json::Value& request, int nSessionID)
{
    QString name = textOf(request["Name"]);
    const Json::Value& data = request["JsonData"];
    // Only parsed again: the compact form, which is no larger than the page sent it.
    const QString json = QString::fromUtf8(JsonText::compact(data));
    DIY_FIRMWARE_INFO info;
    // The session must exist before any path is formed.
    if (firmware.getSessionInfo(nSessionID, info) != DIY_OK)
        return DIY_NO_SESSION;
    QString folder = info.szProducePath;
    // Recorders keep their app download link beside their logos.
    if (name == QLatin1String("AppDowloadLink") &&
        (info.nDevType == DIY_DEV_DVR || info.nDevType == DIY_DEV_NVR)) {
        folder += QStringLiteral("/logo");
        name = QStringLiteral("AppDowloadLink.custom");
        if (data.isNull()) {
            // A null JsonData deletes the link file. The answer is 100 whether or not a file was
            // there to remove.
            QFile::remove(folder + QLatin1Char('/') + name);
            return DIY_OK;
        }
    }
    return CDiyFirmware::writeCustomConfig(folder, name, json);
}

void listLanguages(CDiyFirmware& firmware, int nSessionID, Json::Value& answer)
{
    const QString languages = firmware.getMultiLanguage(nSessionID);
    // No session, no custom folder or no string files all give DIY_FAILED.
    if (languages.isEmpty()) {
        diyLog(kRequestFunc, LOG_NORMAL, QStringLiteral("MultiLanguage is empty"));
        answer["Ret"] = DIY_FAILED;
        return;
    }
    Json::Value list(Json::arrayValue);
    for (const QString& language : languages.split(QLatin1Char(' ')))
        list.append(language.toStdString());
    answer["MultiLanguage"] = list;
    answer["Ret"] = DIY_OK;
}

void readConfig(CDiyFirmware& firmware, const Json::Value& request, int nSessionID,
                Json::Value& answer)
{
    const QString name = textOf(request["Name"]);
    const QString data =
        firmware.getCustomConfig(name, JsonText::intOr(request, "Channel", 0), nSessionID);
    answer["JsonName"] = name.toStdString();
    // An empty result means no session, no match or an unparseable item, all answered as 300002.
    // JsonData carries the item as a text string, not as nested JSON.
    answer["Ret"] = data.isEmpty() ? DIY_BAD_JSON : DIY_OK;
    answer["JsonData"] = data.toStdString();
}

// Writes the version and program information: 100, or the failure to answer at once. The
// produce folder comes out in `produce`.
int preparePacking(CDiyFirmware& firmware, const QString& version, int nSessionID, QString& produce)
{
    // The steps run in order, and each runs only if the one before it succeeded: version, program
    // information, then the session record re-read for the produce path.
    int rc = firmware.writeDiyVersion(version, nSessionID);
    if (rc == DIY_OK)
        rc = firmware.writeProgramInfo(nSessionID);
    DIY_FIRMWARE_INFO info;
    if (rc == DIY_OK &&
        (firmware.getSessionInfo(nSessionID, info) != DIY_OK || info.szProducePath.isEmpty()))
        rc = DIY_NO_SESSION;
    // Set even on failure; it is read only when no Ret was set, which happens only on success.
    produce = info.szProducePath;
    return rc;
}

// Lets the user choose where the package of `produce` goes, and packs it there.
void startPacking(const DiyRequestServer& server, const QString& produce, int nSessionID,
                  const Json::Value& answer)
{
    // The produce path is cut after its last '_' and given a yyyyMMddhhmmss stamp. For example,
    // ".../Cam_7" is proposed as ".../Cam_" plus 14 digits plus ".zip".
    const QString proposed =
        produce.left(produce.lastIndexOf(QLatin1Char('_')) + 1) +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) +
        QStringLiteral(".zip");
    // The chooser opens in the folder that holds the produce folder.
    const QString startFolder = produce.left(produce.lastIndexOf(QLatin1Char('/')));
    startDiyChooser(server, nSessionID, answer, "ZipFilePath",
                    {QStringLiteral("101"), QStringLiteral("1"), startFolder, proposed,
                     QStringLiteral(".Zip(*.zip)")},
                    QStringLiteral("WebSocketServerThread::onPackChooserFinished"),
                    [server, nSessionID, produce](const QString& path, Json::Value packed,
                                                  const DiyAnswerSender& send) {
                        // An empty path means no destination was chosen, and the answer is
                        // DIY_FAILED without packing.
                        if (path.isEmpty()) {
                            packed["Ret"] = DIY_FAILED;
                            send(packed);
                            return;
                        }
                        // A program of many files takes a while to pack; other pages are served
                        // meanwhile.
                        const auto answer = std::make_shared<Json::Value>(std::move(packed));
                        CDiyFirmware::getInstance()->sessionWork().startJob(
                            server.pServer, nSessionID,
                            [produce, path, answer] {
                                // The session work's stop flag lets the zip end early when its
                                // work is stopped.
                                const std::atomic<bool>& stop =
                                    CDiyFirmware::getInstance()->sessionWork().stopping();
                                (*answer)["Ret"] = CDiyFirmware::zipDirectory(produce, path, &stop)
                                                       ? DIY_OK
                                                       : DIY_FAILED;
                            },
                            [send, answer] { send(*answer); });
                    });
}

void startLogoChoice(const DiyRequestServer& server, int logoType, int nSessionID,
                     const Json::Value& answer)
{
    startDiyChooser(server, nSessionID, answer, "LogoPath",
                    {QStringLiteral("8"), QStringLiteral("1"), QString::number(logoType)},
                    QStringLiteral("WebSocketServerThread::onLogoChooserFinished"),
                    [server, logoType, nSessionID](const QString& path, Json::Value replaced,
                                                   const DiyAnswerSender& send) {
                        // With no picture chosen, the logo answer carries DIY_NO_CHOICE_LOGO and
                        // nothing is read.
                        if (path.isEmpty()) {
                            replaced["Ret"] = DIY_NO_CHOICE_LOGO;
                            send(replaced);
                            return;
                        }
                        // The user's picture may be of any size, or a file that does not end: it is
                        // decoded and copied on a worker.
                        const auto checked = std::make_shared<Json::Value>(std::move(replaced));
                        CDiyFirmware::getInstance()->sessionWork().startJob(
                            server.pServer, nSessionID,
                            [path, logoType, nSessionID, checked] {
                                CDiyFirmware& firmware = *CDiyFirmware::getInstance();
                                int rc = CDiyFirmware::checkLogoFormat(path, logoType,
                                                                       firmware.logoCheckLimit());
                                // Only a logo the format check accepts is installed. Ret carries
                                // the check's code or dealWithLogo's.
                                if (rc == kLogoAccepted)
                                    rc = firmware.dealWithLogo(path, logoType, nSessionID);
                                (*checked)["Ret"] = rc;
                            },
                            [send, checked] { send(*checked); });
                    });
}

// The unpack runs on a worker: an archive of many images, or a slow tool, holds up no other
// session. The answer goes when it has ended.
void startProgramChoice(const DiyRequestServer& server, int nSessionID, const Json::Value& answer)
{
    startDiyChooser(
        server, nSessionID, answer, "ProgramPath", {QStringLiteral("6"), QStringLiteral("1")},
        QStringLiteral("WebSocketServerThread::onProgramChooserFinished"),
        [server, nSessionID](const QString& path, Json::Value chosen, const DiyAnswerSender& send) {
            // Unlike the other choices, an empty path is handed to unpackChosenProgram as it is.
            CDiyFirmware& firmware = *CDiyFirmware::getInstance();
            const auto unpacked = std::make_shared<Json::Value>(std::move(chosen));
            firmware.sessionWork().startJob(
                server.pServer, nSessionID,
                [&firmware, path, nSessionID, unpacked] {
                    unpackChosenProgram(firmware, path, nSessionID, *unpacked);
                },
                [send, unpacked] { send(*unpacked); });
        });
}

// What a request's file work found, for its answer.
struct FileWork {
    // Shared by the job and its finish callback, which run at different times.
    Json::Value answer;
    QString produce; // SubType 4: the folder to pack once the version is written
};

// Requests that read or write the session's files (a configuration item may be megabytes,
// and its folders hold many files) run on a worker and are answered when done.
void startFileWork(const DiyRequestServer& server, int subType, const Json::Value& request,
                   Json::Value answer, int nSessionID)
{
    CDiyFirmware& firmware = *CDiyFirmware::getInstance();
    const auto work = std::make_shared<FileWork>();
    work->answer = std::move(answer);
    firmware.sessionWork().startJob(
        server.pServer, nSessionID,
        [&firmware, subType, request, nSessionID, work] {
            Json::Value& answer = work->answer;
            switch (subType) {
            case DIY_READ_CONFIG:
                readConfig(firmware, request, nSessionID, answer);
                break;
            case DIY_WRITE_CONFIG:
                answer["Ret"] = writeConfig(firmware, request, nSessionID);
                break;
            case DIY_PACK: {
                // A successful preparation leaves Ret unset, which tells the finish callback to
                // start packing.
                const int rc = preparePacking(firmware, textOf(request["NewVersion"]), nSessionID,
                                              work->produce);
                if (rc != DIY_OK)
                    answer["Ret"] = rc;
                break;
            }
            // handleRequest sends only the four file SubTypes here, so this case is the language
            // list.
            default:
                listLanguages(firmware, nSessionID, answer);
                break;
            }
        },
        [server, nSessionID, work] {
            // A package is answered once the user chose where it goes, and it is packed.
            if (!work->answer.isMember("Ret")) {
                // The session may have closed while the job ran; then the package is simply not
                // started.
                if (server.hasSession(nSessionID))
                    startPacking(server, work->produce, nSessionID, work->answer);
                return;
            }
            sendDiyAnswer(server, nSessionID, work->answer, kRequestFunc);
        },
        CDiySessionWork::Kind::Quick);
}

void handleRequest(const DiyRequestServer& server, const Json::Value& request, Json::Value answer,
                   int nSessionID)
{
    // A missing SubType reads as 0 and falls to the echo answer.
    const int subType = JsonText::intOr(request, "SubType", 0);
    switch (subType) {
    case DIY_PICK_PROGRAM:
        startProgramChoice(server, nSessionID, answer);
        return;
    case DIY_READ_CONFIG:
    case DIY_WRITE_CONFIG:
    case DIY_PACK:
    case DIY_LANGUAGES:
        startFileWork(server, subType, request, std::move(answer), nSessionID);
        return;
    case DIY_REPLACE_LOGO:
        startLogoChoice(server, JsonText::intOr(request, "LogoType", 0), nSessionID, answer);
        return;
    default:
        // Unknown requests are still answered, so the page gets a reply for its MsgID.
        sendDiyAnswer(server, nSessionID, answer, kRequestFunc);
        return;
    }
}

} // namespace

void sendDiyAnswer(const DiyRequestServer& server, int nSessionID, const Json::Value& answer,
                   const QString& func)
{
    // Answers for a session that has gone are dropped without a log line.
    if (!server.hasSession(nSessionID))
        return;
    diyLog(func, LOG_NORMAL, QStringLiteral("ReqMsg:%1").arg(loggable(answer)));
    server.sendPlainText(nSessionID, JsonText::compact(answer));
}

void handleDiyFirmwareRequest(const DiyRequestServer& server, const QByteArray& msg, int nSessionID)
{
    Json::Value request;
    // A message that is not a JSON object, or one from an unknown session, gets no answer at all.
    if (!JsonText::parseObject(msg, request) || !server.hasSession(nSessionID))
        return;
    Json::Value answer(Json::objectValue);
    // The request is not const here, so missing members become null in both the request and the
    // answer.
    answer["Msg"] = request["MainType"];
    answer["SubMsg"] = request["SubType"];
    answer["MsgID"] = request["MsgID"];
    diyLog(kRequestFunc, LOG_NORMAL,
           QStringLiteral("DIYMsg nSessionID:%1 Msg:%2").arg(nSessionID).arg(loggable(request)));

    // Requests of a session whose unpack runs wait for it; they answer on its new record.
    CDiyFirmware::getInstance()->sessionWork().whenIdle(nSessionID, [=] {
        // The session is checked again because it may close while earlier work finishes.
        if (server.hasSession(nSessionID))
            handleRequest(server, request, answer, nSessionID);
    });
}
