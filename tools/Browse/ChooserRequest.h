#pragma once

#include <QString>
#include <QStringList>

// What the chooser's command line asks for: "<kind> <flag> [arguments of the kind]".
struct ChooserRequest {
    enum Mode { ChooseFolder, OpenFile, SaveFile };

    Mode mode = OpenFile;
    QString title;
    QString filter;       // Qt name filters, ";;" between them
    QString startFolder;  // empty: the dialog's own choice
    QString proposedPath; // save dialogs only
};

// Dialog kinds. A flag of 0 asks for a folder and 1 for a file; kind 101 always saves.
enum ChooserKind {
    kChooseCaptureFolder = 0,
    kChooseRecordFolder = 1,
    kChooseDownloadFolder = 2,
    kChooseRecordFile = 3,
    kChooseUpgradeFile = 4,
    kChooseVoiceFile = 5,
    kChooseFirmwarePackage = 6,
    kChooseLogo = 8, // third argument: the logo type 0 to 5
    kChooseAnyFile = 9,
    kChooseSavePackage = 101 // then: start folder, proposed file path, filter
};

// Reads the arguments after the program name. False with `error` set when they do not make
// a request.
bool parseChooserRequest(const QStringList& arguments, ChooserRequest& request, QString& error);
