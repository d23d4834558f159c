#pragma once

#include <QString>

// What the alarm-mail check reads from a device's alarm mail. The body holds the device's text,
// usually as the first base64 part of a multipart body; its first line names the alarm event
// after a ":" and its second line gives the alarm time after its first ":".
namespace AlarmMailText {

// The device's text of a mail body: the first base64 part decoded, or without one the text
// between the first and the last blank line; trimmed.
QString decodeBody(const QString& body);

// The file name the mail is stored under: event name, the 14 digits of the time, ".txt"; an
// empty text when the event name or the time would reach outside the store folder.
QString storeNameOf(const QString& text);

// The lookup's stamp of a stored file: the 14 characters before ".txt" at its end.
QString stampOfStoreName(const QString& fileName);

} // namespace AlarmMailText
