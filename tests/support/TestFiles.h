#pragma once

#include <QByteArray>
#include <QString>

// Writes `content` to `path`, replacing the file and making its folders; true when all of it
// was written.
bool writeFile(const QString& path, const QByteArray& content);

// The content of the file at `path`; empty when it cannot be read.
QByteArray readFile(const QString& path);
