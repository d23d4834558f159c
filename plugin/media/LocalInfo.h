#pragma once

#include <QString>

// The plug-in's local settings: folders and file types from "ClientCfg.ini" beside the
// program, and the host tool's version and date from the version file. Texts are in the local
// 8-bit encoding, cut to the field's size less one byte and always zero-terminated.
struct LocalInfo {
    char RecPath[260];
    char CapPath[260];
    char DownPath[260];
    int CaptureType;
    int RecordType;
    int ImageType;
    char ToolVersion[260];
    char ToolDate[32];
    int VideoType;
};

// "ClientCfg.ini" is never kept open: every reader and writer opens it, works and closes it,
// so a change written by one is seen by the next.
namespace LocalSettings {

// The folder of "ClientCfg.ini" and the version file: the program's folder, or the folder set
// by setApplicationFolder.
QString applicationFolder();
// For tests, before anything reads the settings.
void setApplicationFolder(const QString& folder);
QString clientConfigPath();

// Keys of the three folders; an empty or missing folder reads as its default below the
// program's folder ("Device/Capture", "Device/Record", "Device/Download"), written back.
extern const char* const kCapPathKey;
extern const char* const kRecPathKey;
extern const char* const kDownPathKey;
QString readFolder(const char* key);
// Whether the page may set `folder` as one of the three: empty (the default) or an absolute
// path without a ".." part that fits its LocalInfo field whole; "\" separates like "/".
bool isFolderSetting(const QString& folder);

// The folders and the four types; the version fields are left empty.
void readClientConfig(LocalInfo& info);
// Everything, the version fields from the version file of the web style `style` ("O1",
// "O10", "O18", "O20" and "O23" have their own; any other style, the empty one too, reads
// "SentamoVersion.ini").
void loadLocalInfo(LocalInfo& info, const QString& style);

// Copies `text` into a field of `size` bytes: at most size - 1 bytes, never half a character.
void copyText(char* field, size_t size, const QString& text);

} // namespace LocalSettings
