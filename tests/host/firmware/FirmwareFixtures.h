#pragma once

#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "tests/support/TestFiles.h"

// Helpers shared by the firmware tool tests: fixtures are made at test time with outside
// programs (Debian's Python, mksquashfs, ImageMagick) in temporary folders.
namespace FirmwareFixtures {

// Runs `program` with `arguments`; true when it exits with 0. Its output goes to `output`.
bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);

// Makes a cramfs image of `source` with the test maker (tests/fixtures/firmware).
bool makeCramfs(const QString& source, const QString& image, const QStringList& options = {});

// "diff -r" of two trees: empty when they are the same, else diff's report.
QString treeDifference(const QString& expected, const QString& actual);

// Every file and folder below `root` (hidden and special ones too, links not followed), as
// sorted relative paths.
QStringList treeOf(const QString& root);

// Deterministic bytes that zlib compresses a little but not to nothing.
QByteArray sampleBytes(int size, int seed);

} // namespace FirmwareFixtures

// Runs `action` with the process's stdout and stderr sent to a buffer; returns what they got.
// Keep test checks outside `action`: the test log goes to stdout too.
QByteArray captureOutput(const std::function<void()>& action);
