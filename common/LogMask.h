#pragma once

#include <QString>

#include <json/value.h>

// The one rule for every log line of both programs: the value under a name that holds "pass",
// "pwd", "token", "secret", "key", "auth", "credential", "userdata" or "cookie" (any case)
// becomes "***", at any depth, also inside JSON that a string value carries; so does the
// password before a host anywhere, with a scheme, "//" or neither ("http://admin:***@host/",
// "admin:***@10.0.0.5"; it may hold "@", "/" and spaces, and ends at the last "@" a host
// follows; without a scheme the host is an address, a name with a dot or one with a port, and
// after a scheme a port followed by a path is no password), or a URL's whole user part when it
// has no password (a token). A mail address (user@host) and names such as "Group@Item" stay. Empty values stay visible: they tell that nothing was given and reveal
// nothing.

// Free text: quoted JSON names and their values ("Password":"abc"; an object or array under
// such a name becomes "***" whole), also where the JSON is carried in a string and its quotes
// are escaped (\"Password\":\"abc\"), name=value and name: value text (Token=abc,
// password: abc, Authorization: Basic abc), an HTTP credential after its name and a space
// (Authorization Bearer abc), every cookie of a cookie header (Cookie: a=1; b=2) and user parts.
// A secret name followed by a space and other words (missing key Password) stays readable.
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
