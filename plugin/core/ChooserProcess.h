#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

class QObject;

// The outside file and folder chooser "Browse": started with a dialog kind and a flag, it
// prints the chosen path on its standard output and exits with 0; any other end is a cancel.
namespace ChooserProcess {

// Dialog kinds the plug-in asks for besides the folder choices of the settings page.
enum { kRecordFile = 3, kUpgradeFile = 4, kVoiceFile = 5 };

// "Browse" beside the program, else beside Sentamo one folder up (the 64-bit plug-in runs in a
// folder below Sentamo's); empty when there is neither.
QString programPath();

// `chosen` is false for a cancel, a crash or a chooser that could not be started; `output` is
// what the chooser wrote, as it is.
using Finished = std::function<void(bool chosen, const QByteArray& output)>;

// Starts the chooser as a child of `owner` and returns true at once; `finished` runs on the
// owner's thread when the chooser ends. One chooser at a time per owner: while one is open,
// nothing is started and the result is false (`finished` is not called). An open chooser ends
// when the plug-in does.
bool start(QObject* owner, int kind, int flag, Finished finished);

} // namespace ChooserProcess
