/*
 * Parses page-protocol JSON texts into objects, recognises events by their "MainEvent" and
 * "SubEvent" pair, sums up a list of messages as kind strings, and waits on a growing list for the
 * first message that matches. waitForMessage reads its list by reference on every check, so
 * messages appended while waitUntil runs are seen.
 */
#include "PageMessages.h"

#include <QJsonDocument>

QJsonObject jsonObject(const QString& text)
{
    return jsonObject(text.toUtf8());
}

QJsonObject jsonObject(const QByteArray& text)
{
    // Text that is not JSON, or that holds an array, gives an empty object, because object() of a
    // document that holds no object is empty.
    return QJsonDocument::fromJson(text).object();
}

QJsonObject jsonObject(const char* text)
{
    return jsonObject(QByteArray(text));
}

bool isEvent(const QJsonObject& message, int mainEvent, int subEvent)
{
    // Compares JSON values: a missing key gives an undefined value, which equals no number, so a
    // message lacking either key is never an event.
    return message.value("MainEvent") == mainEvent && message.value("SubEvent") == subEvent;
}

bool isSystemStatusEvent(const QJsonObject& message)
{
    return isEvent(message, 0, 5);
}

QStringList messageKinds(const QList<QJsonObject>& messages)
{
    QStringList kinds;
    for (const QJsonObject& message : messages) {
        // Answers carry "Msg" instead of "MainEvent"; e.g. {"Msg":4} gives "4", and
        // {"MainEvent":2} with no "SubEvent" gives "2/0", since toInt() of a missing value is 0.
        if (message.contains("MainEvent"))
            kinds << QStringLiteral("%1/%2")
                         .arg(message.value("MainEvent").toInt())
                         .arg(message.value("SubEvent").toInt());
        else
            kinds << QString::number(message.value("Msg").toInt());
    }
    return kinds;
}

int waitForMessage(const QList<QJsonObject>& messages, int from,
                   const std::function<bool(const QJsonObject&)>& match, int timeoutMs)
{
    int found = -1;
    waitUntil(
        [&] {
            // Every check scans the whole tail from `from` again; found stays -1 when waitUntil
            // gives up.
            for (int i = from; i < messages.size(); ++i) {
                if (match(messages[i])) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}
