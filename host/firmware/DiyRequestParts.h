#pragma once

#include <functional>

#include <QString>
#include <QStringList>

#include <json/json.h>

class CDiyFirmware;
struct DiyRequestServer;

// Pieces of the firmware requests shared by their files.

// Sends a request's answer once it is complete.
using DiyAnswerSender = std::function<void(const Json::Value& answer)>;

// The work done once a chooser ended: `path` is what it chose (empty for no choice). It sets
// "Ret" and any further keys of the answer and sends it, at once or when its work has ended.
using DiyChooserWork =
    std::function<void(const QString& path, Json::Value answer, const DiyAnswerSender& send)>;

// Writes the answer compact, logs it under `func` and sends it as plain text, while the
// session is there to take it.
void sendDiyAnswer(const DiyRequestServer& server, int nSessionID, const Json::Value& answer,
                   const QString& func);

// Starts the chooser program with `arguments`, ending the session's earlier chooser. When it
// ends, its choice goes into the answer under `pathKey` and `work` runs, after the session's
// unpack when one runs.
void startDiyChooser(const DiyRequestServer& server, int nSessionID, const Json::Value& answer,
                     const char* pathKey, const QStringList& arguments, const QString& func,
                     DiyChooserWork work);

// Unpacks the program archive the user chose into fresh work folders of the session and puts
// the result and the program's device data into the answer. Runs on an unpack worker.
void unpackChosenProgram(CDiyFirmware& firmware, const QString& path, int nSessionID,
                         Json::Value& answer);
