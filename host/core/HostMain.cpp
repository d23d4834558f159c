#include "HostMain.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QDir>
#include <QWidget>

#include "CLogWriter.h"
#include "DescriptorLimit.h"
#include "GeneralSocket.h"
#include "PluginLink.h"
#include "PluginServer.h"
#include "SingleInstanceGuard.h"
#include "StopSignals.h"
#include "WebSocketServerThread.h"
#include "common/LogLine.h"
#include "common/MaskedDebugOutput.h"
#include "host/firmware/CDiyFirmware.h"

Q_DECLARE_METATYPE(std::function<void(void)>)
Q_DECLARE_METATYPE(PluginLink*)

namespace {

constexpr unsigned long kServerStopWaitMs = 5000;
// Together with the server's wait, a stop takes well under 10 s however the jobs do.
constexpr int kFirmwareStopWaitMs = 3000;

void registerMetaTypes()
{
    qRegisterMetaType<std::function<void(void)>>("std::function<void(void)>");
    qRegisterMetaType<quintptr>("HWND");
    qRegisterMetaType<PluginLink*>();
}

// The servers and the plug-in link meet only here, in this order; the hand-made server's
// thread starts once the browser web-socket server's connections are made.
void connectServers(PluginServer* link, WebSocketServerThread* webSocket, GeneralSocket* general)
{
    // A browser session's messages go between its page and its plug-in on the web-socket
    // server's own thread, without a hop through this one.
    link->handBrowserLinksTo(webSocket->thread());
    QObject::connect(webSocket, &WebSocketServerThread::newConnectionSig, link,
                     &PluginServer::onNewBrowserConnection);
    QObject::connect(link, &PluginServer::browserLinkUpSig, webSocket,
                     &WebSocketServerThread::onPluginLinkUp);
    QObject::connect(link, &PluginServer::browserPluginMsgSig, webSocket,
                     &WebSocketServerThread::onSendToPlugin);
    QObject::connect(webSocket, &WebSocketServerThread::endPluginSig, link,
                     &PluginServer::onClosePipe);
    QObject::connect(webSocket, &WebSocketServerThread::disconnectWebsocketSig, link,
                     &PluginServer::onDisconnectWebsocket);
    general->start(QThread::InheritPriority);
    QObject::connect(general, &GeneralSocket::sigNewGeneralSocketConnect, link,
                     &PluginServer::onNewConnection);
    QObject::connect(general, &GeneralSocket::sigDestoryNamedPipe, link,
                     &PluginServer::onClosePipe);
    QObject::connect(general, &GeneralSocket::sigSendGeneralSocketMsg, link,
                     &PluginServer::onRecvWebsocketMsg, Qt::BlockingQueuedConnection);
    QObject::connect(link, &PluginServer::sendMsg, general, &GeneralSocket::onSendMsg);
    QObject::connect(link, &PluginServer::pluginBacklogSig, general,
                     &GeneralSocket::onPluginBacklog);
    QObject::connect(general, &GeneralSocket::sigPageBacklog, link, &PluginServer::onPageBacklog);
    QObject::connect(link, &PluginServer::sendWebsocketMsgSig, webSocket,
                     &WebSocketServerThread::onSendMsg);
    QObject::connect(general, &GeneralSocket::sendEmbedBrwoseWndID, webSocket,
                     &WebSocketServerThread::onEmbedBrwoseWndID);
    QObject::connect(general, &GeneralSocket::sigInitSDKInfo, webSocket,
                     &WebSocketServerThread::onInitSDKInfo, Qt::BlockingQueuedConnection);
    // A page whose plug-in is lost learns it from its web socket's close code.
    QObject::connect(link, &PluginServer::pluginLostSig, general, &GeneralSocket::onPluginLost);
    QObject::connect(link, &PluginServer::pluginLostSig, webSocket,
                     &WebSocketServerThread::onPluginLost);
}

QString logRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Log");
}

bool logFoldersExist()
{
    for (int folder = LOG_FOLDER_PLUGIN; folder <= LOG_FOLDER_AUTO; ++folder) {
        if (!QDir(logRoot() + CLogWriter::folderName(folder)).exists())
            return false;
    }
    return true;
}

// A start refused for the copy that runs: said in the log when the log folders are there
// already (the running copy of this folder made them; a refused start makes none), and on
// standard error, where the log writer copies its lines.
void reportOtherCopy(const QString& instanceName)
{
    const QString message =
        QStringLiteral("another copy of %1 is already running").arg(instanceName);
    if (!logFoldersExist()) {
        std::cerr << message.toLocal8Bit().constData() << std::endl;
        return;
    }
    CLogWriter* log = CLogWriter::getInstance();
    log->setLogRoot(logRoot(), LOG_PURGE_NONE);
    log->writeLog(message, QStringLiteral("main"), LOG_WARNING, LOG_FOLDER_TAMO);
}

// Start-up, the event loop and the end of what Sentamo itself owns; the event loop's result.
int runUntilStopped(int argc, char* argv[])
{
    maskDebugOutput();
    QApplication app(argc, argv);

    const QString instanceName =
        SingleInstanceGuard::instanceName(QCoreApplication::applicationFilePath());
    SingleInstanceGuard guard(instanceName);
    switch (guard.acquire()) {
    case SingleInstanceGuard::Claim::OtherCopyRuns:
        reportOtherCopy(instanceName);
        return EXIT_FAILURE;
    case SingleInstanceGuard::Claim::Unchecked:
        std::cerr << "no private folder to lock in: another copy of "
                  << instanceName.toLocal8Bit().constData() << " may be running" << std::endl;
        break;
    case SingleInstanceGuard::Claim::Acquired:
        break;
    }

    // Never shown: gives the process a native top-level window of its own.
    auto hiddenWindow = std::make_unique<QWidget>();
    hiddenWindow->winId();
    hiddenWindow->hide();

    raiseDescriptorLimit();
    CLogWriter::getInstance()->setLogRoot(logRoot(), LOG_PURGE_MONTH);

    PluginServer* link = PluginServer::getInstance();
    WebSocketServerThread* webSocket = nullptr;
    try {
        webSocket = WebSocketServerThread::getInstance();
    } catch (const std::runtime_error& error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }

    GeneralSocket* general = GeneralSocket::getInstance();
    CDiyFirmware* firmware = CDiyFirmware::getInstance();

    registerMetaTypes();
    if (!link || !webSocket || !general || !firmware)
        return 0;
    connectServers(link, webSocket, general);
    quitOnStopSignals();
    const int exitCode = app.exec();
    // No page request may reach the firmware customiser while it ends its work and sets its
    // folders aside. A thread that waits on this one cannot end; it is not waited for long.
    webSocket->thread()->quit();
    const bool serverEnded = webSocket->thread()->wait(kServerStopWaitMs);
    // Running jobs end at their next step; the work folders are set aside whether they did or
    // not, for the next start to remove.
    const bool jobsEnded = firmware->shutdown(kFirmwareStopWaitMs);
    if (!serverEnded || !jobsEnded) {
        // A thread may still use the customiser, or anything else that would be destroyed
        // from here on: the process ends as it is.
        std::cerr << "threads still at work at the stop" << std::endl;
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    CDiyFirmware::destroyInstance();
    return exitCode;
}

} // namespace

int runSentamo(int argc, char* argv[])
{
    const int exitCode = runUntilStopped(argc, argv);
    // Threads that a stop does not end may still be at work: the test services' (FTP sessions,
    // the mail check, recorders) and the hand-made server's. Ending the process here runs no
    // destructor of the libraries' and the program's static objects under them.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
