#pragma once

#include <QString>

#include <json/value.h>

// The one rule for every log line of both programs: the value under a name that holds "pass",
// "pwd", "token", "secret", "key", "auth", "credential" or "userdata" (any case) becomes "***",
// at any depth, also inside JSON that a string value carries; so does the password of a URL
// anywhere ("http://admin:***@host/"), or its whole user part when it has no password (a
// token). Empty values stay visible: they tell that nothing was given and reveal nothing.

// Free text: quoted JSON names and their values ("Password":"abc"; an object or array under
// such a name becomes "***" whole), also where the JSON is carried in a string and its quotes
// are escaped (\"Password\":\"abc\"), name=value text (Token=abc, Authorization=Basic abc) and
// URLs.
QString maskSecrets(const QString& text);

// Parsed JSON, whatever escapes the text spelled the names with: every non-empty string and
// every number under a secret name, also inside objects and arrays under such a name; every
// other string is masked as JSON when it holds a JSON object or array, else as free text.
Json::Value maskSecrets(const Json::Value& value);

// A message as a log line shows it: masked and written anew, compact.
QString messageForLog(const Json::Value& message);
// The same for a message's text when it is a JSON object; of any other text only its length,
// since nothing tells where its secrets are.
QString messageForLog(const QString& text);
