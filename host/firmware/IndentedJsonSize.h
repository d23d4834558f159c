#pragma once

#include <QJsonDocument>

// The length in bytes of `document.toJson(QJsonDocument::Indented)`, found without writing
// it: a small document nested deep is written many times its size, as every line is indented
// by its depth. Counting stops once it passes `limit`, and the result is then above it.
qint64 IndentedJsonSize(const QJsonDocument& document, qint64 limit);
