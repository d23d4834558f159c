#pragma once

#include <QString>

// Replaces the values of passwords, tokens, secrets and keys with "***", in JSON text
// ("Password":"abc") and in name=value text (Token=abc), so that no log line carries them.
// Empty values stay visible: they tell that nothing was given and reveal nothing.
QString maskSecrets(const QString& text);
