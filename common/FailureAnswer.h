#pragma once

#include <QByteArray>

#include <json/value.h>

// The answer to a page's request that could not be handled (a key missing or of the wrong type,
// a message too long to pass on, a text that is not a request): "Ret" 1016 in the shape of the
// request's family.
namespace FailureAnswer {

constexpr int kRetFailed = 1016;

// "Msg", "SubMsg" and "MsgID" of `request` (null where it has none, all null when it is not an
// object) and "Ret". False for a request that is never answered: "MainType" 0 or none, and a
// window placement that Sentamo's command path forwarded.
bool forRequest(const Json::Value& request, Json::Value& answer);
// The same for a message as the page wrote it; empty when it is never answered.
QByteArray forText(const QByteArray& text);

} // namespace FailureAnswer
