#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

class PageClient;
class ScriptedChooser;
class SentamoRunner;

// Firmware programs and pictures for the customiser's tests, made at test time.
namespace DiyFixtures {

// Files by path below a folder or an archive.
using FileTree = QMap<QString, QByteArray>;

// JSON text written with single quotes, which stand for double quotes.
QByteArray json(const char* text);

// A firmware request of the page ("MainType" 201) with its "MsgID" and more keys, as JSON text.
QByteArray firmwareRequest(int subType, const QByteArray& msgId,
                           const QByteArray& keys = QByteArray());

// Starts Sentamo with the stand-in plug-in and `chooser` in place of the chooser program.
bool startWithChooser(SentamoRunner& sentamo, ScriptedChooser& chooser);
// Sends `text` and gives the next answer.
QJsonObject ask(PageClient& page, const QByteArray& text);
// Picks the archive `zip` for the page and gives the answer to the pick.
QJsonObject pickProgram(PageClient& page, ScriptedChooser& chooser, const QString& zip);

bool writeTree(const QString& folder, const FileTree& files);
bool writeZip(const QString& zipPath, const FileTree& files);
// The entry names of a zip archive, and their contents.
FileTree readZip(const QString& zipPath);

// A partition image: a 64-byte header with big-endian start and end addresses at 16 and 20,
// then a squashfs or cramfs image of `tree`. `squashfsOptions` go to mksquashfs (such as "-p"
// definitions of links, devices and modes that a tree of the test's own cannot hold).
bool makePartitionImage(const QString& tree, const QString& image, bool squashfs,
                        const QStringList& squashfsOptions = {}, quint32 start = 0x40000,
                        quint32 end = 0x80000);

// A picture made by ImageMagick, such as makePicture(800, 600, "jpg").
QByteArray makePicture(int width, int height, const QString& format);

// A device program: an "InstallDesc", a custom partition, a logo partition holding the boot
// logo and a romfs partition holding the web part. Tests change parts before building it.
struct SampleProgram {
    QByteArray installDesc;
    FileTree customTree; // root of custom-x.cramfs.img
    FileTree logoTree;   // root of logo-x.squashfs.img
    FileTree romfsTree;  // root of romfs-x.cramfs.img
    FileTree rootFiles;  // more files at the archive's root
    // The custom partition as custom-x.squashfs.img in place of the cramfs image.
    bool customOnSquashfs = false;
    // Extra mksquashfs arguments for the squashfs partitions.
    QStringList customSquashfsOptions;
    QStringList logoSquashfsOptions;

    // A four-channel DVR program "General_DVR" with hardware ABC_QRX04H-V2.
    static SampleProgram dvr();
    // The same as an IPC program.
    static SampleProgram ipc();

    // Builds the archive at `zipPath`, with `workFolder` for the trees and images.
    bool build(const QString& workFolder, const QString& zipPath) const;
};

} // namespace DiyFixtures
