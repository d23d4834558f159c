#pragma once

#include <functional>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "ChildProcess.h"

// The JSON messages of the page's protocol as tests read them.

// The object of a JSON text; empty when the text is not one.
QJsonObject jsonObject(const QString& text);
QJsonObject jsonObject(const QByteArray& text);
QJsonObject jsonObject(const char* text);

// An event with that "MainEvent" and "SubEvent".
bool isEvent(const QJsonObject& message, int mainEvent, int subEvent);
// The system status event ("MainEvent" 0, "SubEvent" 5), which comes every few seconds.
bool isSystemStatusEvent(const QJsonObject& message);

// What `messages` are, in order: "2/0" for an event of that "MainEvent" and "SubEvent", "4" for
// an answer to that "MainType".
QStringList messageKinds(const QList<QJsonObject>& messages);

// The index of the first of `messages` from `from` on that `match` accepts, waiting for it while
// the test's thread collects more; -1 on time-out.
int waitForMessage(const QList<QJsonObject>& messages, int from,
                   const std::function<bool(const QJsonObject&)>& match,
                   int timeoutMs = kTestWaitMs);
