#pragma once

#include <QByteArray>
#include <QString>

// The hand-made server's settings from "ClientCfg.ini":
//   HttpServer/ListenOnAllInterfaces  serve other computers too (default: loopback only)
//   HttpServer/CommandKey             key of the command path's own cipher
//   HttpServer/WebFileServer          where web packages come from when the version file
//                                     names no address
struct GeneralSettings {
    static constexpr const char* kDefaultCommandKey = "Lx7#Sentamo!Cmd9";
    static constexpr const char* kDefaultWebFileServer =
        "http://webfiles.lorimex.example:8080/web/";

    bool listenOnAllInterfaces = false;
    QByteArray commandKey = kDefaultCommandKey;
    QString webFileServer = QString::fromLatin1(kDefaultWebFileServer);

    static GeneralSettings fromFile(const QString& clientCfg);
};
