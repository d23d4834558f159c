// A stand-in for the video plug-in in Sentamo's own tests: connects to the local server named
// by its second argument and answers frames:
//   "MainType" 32    the session key answer (key from STANDIN_KEY, else a fixed one)
//   "MainType" 1000  a payload of exactly "Size" bytes
//   "MainType" 1001  its arguments, process id, and the content and mode of the
//                    device-library settings file it read at start (which Sentamo removes)
//   "MainType" 1002  a malformed frame header
//   "MainType" 1003  "Count" payloads of "Size" bytes each, as fast as they go
//   "MainType" 1004  nothing, and from then on it reads no more
//   anything else    the same bytes back
// STANDIN_CONNECT_AFTER_FILE: connect only once that file exists.
// STANDIN_SILENT_SESSION: the plug-in of that session id never connects.
#include <cstdio>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include "common/JsonText.h"
#include "common/PipeFrame.h"

namespace {

// What the settings file named by the fifth argument held when the stand-in started.
struct SdkInfoFile {
    QByteArray content;
    int mode = -1;
};

SdkInfoFile readSdkInfoFile(const QString& path)
{
    SdkInfoFile read;
    QFile file(path);
    struct stat status {
    };
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &status) != 0)
        return read;
    read.content = file.readAll();
    read.mode = int(status.st_mode & 07777);
    return read;
}

QByteArray answerFor(const QByteArray& payload, const QStringList& arguments,
                     const SdkInfoFile& sdkInfo)
{
    Json::Value request;
    if (!JsonText::parseObject(payload, request))
        return payload;
    Json::Value answer;
    answer["Msg"] = request["MainType"];
    answer["SubMsg"] = request["SubType"];
    answer["MsgID"] = request["MsgID"];
    answer["Ret"] = 100;
    switch (JsonText::intOr(request, "MainType", 0)) {
    case 32:
        answer["key"]["key"] =
            qEnvironmentVariable("STANDIN_KEY", QStringLiteral("Stand-in key 16!")).toStdString();
        answer["key"]["iv"] = "";
        return JsonText::compact(answer);
    case 1000:
        return QByteArray(JsonText::intOr(request, "Size", 0), 'x');
    case 1001:
        for (const QString& argument : arguments)
            answer["Args"].append(argument.toStdString());
        answer["Pid"] = Json::Int64(QCoreApplication::applicationPid());
        answer["SdkInfo"] = sdkInfo.content.toStdString();
        answer["SdkInfoMode"] = sdkInfo.mode;
        return JsonText::compact(answer);
    default:
        return payload;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 3)
        return 2;
    const SdkInfoFile sdkInfo = readSdkInfoFile(arguments.value(4));

    QLocalSocket socket;
    PipeFrameReader reader;
    QObject::connect(&socket, &QLocalSocket::disconnected, &app, &QCoreApplication::quit);
    QObject::connect(&socket, &QLocalSocket::readyRead, [&] {
        QList<QByteArray> payloads;
        if (reader.feed(socket.readAll(), payloads) != PipeFrameReader::Status::Ok)
            app.exit(4);
        for (const QByteArray& payload : payloads) {
            Json::Value request;
            const int mainType = JsonText::parseObject(payload, request)
                                     ? JsonText::intOr(request, "MainType", 0)
                                     : 0;
            if (mainType == 1002) {
                socket.write("zzzzzzzz");
                continue;
            }
            if (mainType == 1004) {
                socket.setReadBufferSize(1);
                QObject::disconnect(&socket, &QLocalSocket::readyRead, nullptr, nullptr);
                return;
            }
            if (mainType == 1003) {
                const QByteArray frame =
                    encodePipeFrame(QByteArray(JsonText::intOr(request, "Size", 0), 'y'));
                for (int i = JsonText::intOr(request, "Count", 0); i > 0; --i)
                    socket.write(frame);
                continue;
            }
            socket.write(encodePipeFrame(answerFor(payload, arguments, sdkInfo)));
        }
    });

    if (arguments.at(0) == qEnvironmentVariable("STANDIN_SILENT_SESSION"))
        return app.exec();
    const QString gate = qEnvironmentVariable("STANDIN_CONNECT_AFTER_FILE");
    QTimer gateTimer;
    auto connectWhenOpen = [&] {
        if (!gate.isEmpty() && !QFile::exists(gate))
            return;
        gateTimer.stop();
        socket.connectToServer(arguments.at(1));
        if (!socket.waitForConnected(10000))
            app.exit(3);
    };
    QObject::connect(&gateTimer, &QTimer::timeout, connectWhenOpen);
    gateTimer.start(10);
    return app.exec();
}
