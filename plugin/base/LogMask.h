#pragma once

#include <QString>

#include <json/value.h>

// Replaces the values of passwords, tokens, secrets and keys with "***", in JSON text
// ("Password":"abc") and in name=value text (Token=abc), so that no log line carries them.
// Empty values stay visible: they tell that nothing was given and reveal nothing.
QString maskSecrets(const QString& text);

// The same for parsed JSON, whatever escapes the text spelled the names with: every
// non-empty string and every number under a name holding "pass", "pwd", "token", "secret" or
// "key" (any case) becomes "***", also inside objects and arrays under such a name.
Json::Value maskSecrets(const Json::Value& value);

// A message of the link as a log line shows it: a JSON object masked and written anew,
// compact; of any other text only its length, since nothing tells where its secrets are.
QString messageForLog(const QString& text);
