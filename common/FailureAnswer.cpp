/*
 * Builds the failure answer to a request. forRequest fills `answer` and tells whether any answer
 * goes out. forText parses a raw message first; text that is no JSON object counts as a non-object
 * request and gets the all-null answer.
 */
#include "FailureAnswer.h"

#include "JsonText.h"

namespace FailureAnswer {

namespace {

// Families whose answers carry their own keys, which a failure answer keeps.
enum {
    kWindowPlacement = 12, // never answered when Sentamo forwarded it ("Potocol")
    kAlarmTypeStore = 14,  // "SubMsg" 0
    kAlarmTypeRead = 15,   // "SubMsg" 0
    kChannelSnapshot = 19, // "Channel" in place of "SubMsg"
};

} // namespace

bool forRequest(const Json::Value& request, Json::Value& answer)
{
    // Reset first, so nothing of an earlier answer stays in `answer`, also when false is returned.
    answer = Json::Value(Json::objectValue);
    if (!request.isObject()) {
        answer["Msg"] = Json::Value();
        answer["SubMsg"] = Json::Value();
        answer["MsgID"] = Json::Value();
        answer["Ret"] = kRetFailed;
        return true;
    }
    const Json::Value& type = request["MainType"];
    if (type.isNull() || (type.isInt() && type.asInt() == 0))
        return false;
    // A MainType that is not an int, a string for example, becomes -1. It then matches no special
    // family but is still copied unchanged into Msg.
    const int mainType = type.isInt() ? type.asInt() : -1;
    if (mainType == kWindowPlacement && !request["Potocol"].isNull())
        return false;
    answer["Msg"] = type;
    if (mainType == kChannelSnapshot)
        answer["Channel"] = request["SubType"];
    else if (mainType == kAlarmTypeStore || mainType == kAlarmTypeRead)
        answer["SubMsg"] = 0;
    else
        answer["SubMsg"] = request["SubType"];
    answer["MsgID"] = request["MsgID"];
    answer["Ret"] = kRetFailed;
    return true;
}

QByteArray forText(const QByteArray& text)
{
    Json::Value request;
    if (!JsonText::parseObject(text, request))
        request = Json::Value();
    Json::Value answer;
    return forRequest(request, answer) ? JsonText::compact(answer) : QByteArray();
}

} // namespace FailureAnswer
