/*
 * Builds firmware archives for the customiser tests and drives the page and the chooser through
 * them. SampleProgram::dvr and ipc fill file trees. build turns each non-empty tree into a
 * partition image with writeTree and makePartitionImage, then zips the images with the root files
 * and InstallDesc through writeZip. Images are cached for the whole process under a hash of their
 * name, files and options. The page helpers send requests made by firmwareRequest and parse each
 * reply as a JSON object. pickProgram relies on startWithChooser having put the scripted chooser
 * in place first, because it waits for the chooser's call and then answers it.
 */
#include "DiyFixtures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QtEndian>
#include <private/qzipreader_p.h>
#include <private/qzipwriter_p.h>

#include "FirmwareFixtures.h"
#include "ScriptedChooser.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"

namespace DiyFixtures {

namespace {

// Partition images already made, by imageKey. Most programs of a test differ in one file of
// one partition; mksquashfs and the cramfs maker run once for each distinct tree.
QHash<QByteArray, QByteArray>& madeImages()
{
    // A function-local static lives for the whole test process and is shared by every build.
    // Nothing ever clears it.
    static QHash<QByteArray, QByteArray> images;
    return images;
}

// The image's name (which tells its kind), its files and the maker's options.
QByteArray imageKey(const char* name, const FileTree& tree, const QStringList& options)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Each part is prefixed by its length and a colon, so the boundaries count: "ab" then "c"
    // hashes "2:ab1:c", while "a" then "bc" hashes "1:a2:bc".
    const auto add = [&hash](const QByteArray& part) {
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    };
    add(name);
    // A QMap iterates in key order, so equal trees give equal keys whatever order their files were
    // inserted in.
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        add(it.key().toUtf8());
        add(it.value());
    }
    for (const QString& option : options)
        add(option.toUtf8());
    return hash.result();
}

} // namespace

QByteArray json(const char* text)
{
    // Every single quote becomes a double quote, so this text cannot hold a literal single quote.
    return QByteArray(text).replace('\'', '"');
}

QByteArray firmwareRequest(int subType, const QByteArray& msgId, const QByteArray& keys)
{
    // msgId is inserted verbatim, so a string ID must come already quoted. For example,
    // firmwareRequest(1, "\"pick\"") gives {"MainType":201,"SubType":1,"MsgID":"pick"}.
    QByteArray text =
        "{\"MainType\":201,\"SubType\":" + QByteArray::number(subType) + ",\"MsgID\":" + msgId;
    if (!keys.isEmpty())
        text += "," + keys;
    return text + "}";
}

bool startWithChooser(SentamoRunner& sentamo, ScriptedChooser& chooser)
{
    // Each step runs only if the one before it succeeded, so the chooser is in the bin folder
    // before Sentamo starts.
    return sentamo.usePlugin(QCoreApplication::applicationDirPath() +
                             QStringLiteral("/standin_plugin")) &&
           chooser.install(sentamo.bin()) && sentamo.start();
}

QJsonObject ask(PageClient& page, const QByteArray& text)
{
    page.send(text);
    // A reply that is not a JSON object gives an empty object.
    return QJsonDocument::fromJson(page.next().toUtf8()).object();
}

QJsonObject pickProgram(PageClient& page, ScriptedChooser& chooser, const QString& zip)
{
    page.send(firmwareRequest(1, "\"pick\""));
    // Blocks until the program calls the chooser. The chooser is then told to exit with 0 and to
    // print the archive's path as its output.
    const ScriptedChooser::Call pick = chooser.nextCall();
    if (!chooser.answer(pick.pid, 0, zip.toUtf8()))
        return {};
    return QJsonDocument::fromJson(page.next().toUtf8()).object();
}

bool writeTree(const QString& folder, const FileTree& files)
{
    // A failed mkpath is not checked here; it shows up as a failed writeFile.
    QDir().mkpath(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!writeFile(folder + QLatin1Char('/') + it.key(), it.value()))
            return false;
    }
    return true;
}

bool writeZip(const QString& zipPath, const FileTree& files)
{
    QZipWriter writer(zipPath);
    for (auto it = files.begin(); it != files.end(); ++it)
        writer.addFile(it.key(), it.value());
    writer.close();
    return writer.status() == QZipWriter::NoError;
}

FileTree readZip(const QString& zipPath)
{
    QZipReader reader(zipPath);
    FileTree files;
    for (const QZipReader::FileInfo& info : reader.fileInfoList())
        files.insert(info.filePath, reader.fileData(info.filePath));
    return files;
}

bool makePartitionImage(const QString& tree, const QString& image, bool squashfs,
                        const QStringList& squashfsOptions, quint32 start, quint32 end)
{
    // The filesystem image goes to a ".body" file beside the target, which is removed before and
    // after. Only this run's output is then read, and no body is left behind.
    const QString body = image + QStringLiteral(".body");
    QFile::remove(body);
    const bool made =
        squashfs ? FirmwareFixtures::run(QStringLiteral("mksquashfs"),
                                         QStringList{tree, body, QStringLiteral("-noappend"),
                                                     QStringLiteral("-quiet"),
                                                     QStringLiteral("-no-progress")}
                                             << squashfsOptions)
                 : FirmwareFixtures::makeCramfs(tree, body);
    if (!made)
        return false;
    // The header is 64 copies of one filler byte. Only the start address at offset 16 and the end
    // address at offset 20 are set, both big-endian. The defaults of 0x40000 and 0x80000 match the
    // LogoArea that dvr's ProductDefinition gives.
    QByteArray header(64, '\x5a');
    qToBigEndian(start, header.data() + 16);
    qToBigEndian(end, header.data() + 20);
    const bool written = writeFile(image, header + readFile(body));
    QFile::remove(body);
    return written;
}

QByteArray makePicture(int width, int height, const QString& format)
{
    // Every sample program holds the same logo: ImageMagick makes each picture once.
    static QHash<QString, QByteArray> made;
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    // The reference points into the cache under a key such as "64x48 jpg", so filling it fills the
    // cache.
    QByteArray& picture = made[size + QLatin1Char(' ') + format];
    // An empty entry means the picture is not made yet. If convert fails, the entry stays empty,
    // so the next call tries again and this call returns an empty picture.
    if (picture.isEmpty())
        FirmwareFixtures::run(QStringLiteral("/usr/bin/convert"),
                              {QStringLiteral("-size"), size, QStringLiteral("xc:red"),
                               format + QStringLiteral(":-")},
                              &picture);
    return picture;
}

SampleProgram SampleProgram::dvr()
{
    SampleProgram program;
    // The commands name archive entries; "logo-x.squashfs.img" is the same name build gives the
    // logo partition.
    program.installDesc = R"({"Hardware": "ABC_QRX04H-V2", "UpgradeCommand": [
        {"FileName": "u-boot.bin", "Command": "Burn", "DirName": "/"},
        {"FileName": "logo-x.squashfs.img", "Command": "Burn", "DirName": "/mnt/logo"},
        {"FileName": "cfg", "Command": "RemoveDir", "DirName": "/mnt/mtd/Config/Cache"}]})";
    program.customTree = {
        {"FirmwareInfo", "VERSION=1\nNET_UPGRADE_FILE=General_DVR_V4.bin\nBUILD=1\n"},
        {"CustomConfig/General.custom",
         R"({"Location": {"TimeZone": 8}, "Ntp": {"Enable": true, "Server": "pool.example"}})"},
        {"CustomConfig/General.json", R"({"Ignored": 1})"},
        {"CustomConfig/Camera", R"([{"Mirror": false}, {"Mirror": true}])"},
        {"CustomConfig/Ability.custom", R"({"Talk": true, "Zoom": {"Max": 4}})"},
        {"CustomConfig/ExtDevIDConfig.custom", R"({"ExtDevIDCfg": {"OEMSelfDef": "12"}})"},
        {"CustomConfig/ColorConfig.custom", R"({"Brightness": 50})"},
        {"data/Strings/English", "strings"},
        {"data/Strings/Russian", "strings"},
        {"ProductDefinition",
         R"({"LogoPartType": "squashfs", "LogoArea": {"Begin": "0x40000", "End": "0x80000"}})"},
        {"tq_version/buildtime", "BuildTime:2024-05-06 07:08:09\n"},
    };
    program.logoTree = {{"ostrel.jpg", makePicture(64, 48, QStringLiteral("jpg"))}};
    program.romfsTree = {{"mnt/web/pluginVersion.js", "var version_web=\"2.1.0.3\";\n"},
                         {"bin/busybox", "binary"}};
    program.rootFiles = {{"u-boot.bin", "boot loader"}};
    return program;
}

SampleProgram SampleProgram::ipc()
{
    // Starts from dvr, so all trees and root files are shared. Only the hardware, an empty command
    // list and FirmwareInfo change, and FirmwareInfo loses its other lines.
    SampleProgram program = dvr();
    program.installDesc = R"({"Hardware": "ABC_IPC50X-V1", "UpgradeCommand": []})";
    program.customTree["FirmwareInfo"] = "NET_UPGRADE_FILE=General_IPC_V1.bin\n";
    return program;
}

bool SampleProgram::build(const QString& workFolder, const QString& zipPath) const
{
    // The folder is wiped so that trees do not pick up files from earlier builds. Images that are
    // already cached are not rebuilt in it.
    QDir(workFolder).removeRecursively();
    // tree is a reference to this program's members, so the array must not outlive this call.
    struct Partition {
        const char* name;
        const FileTree& tree;
        bool squashfs;
        QStringList options;
    };
    // The custom partition's file name and filesystem switch together on customOnSquashfs. The
    // romfs partition is always cramfs, and makePartitionImage passes no options to the cramfs
    // maker.
    const Partition partitions[] = {
        {customOnSquashfs ? "custom-x.squashfs.img" : "custom-x.cramfs.img", customTree,
         customOnSquashfs, customSquashfsOptions},
        {"logo-x.squashfs.img", logoTree, true, logoSquashfsOptions},
        {"romfs-x.cramfs.img", romfsTree, false, {}}};
    FileTree archive = rootFiles;
    // An empty installDesc leaves the archive without an InstallDesc entry.
    if (!installDesc.isEmpty())
        archive.insert(QStringLiteral("InstallDesc"), installDesc);
    for (const Partition& partition : partitions) {
        // A partition with an empty tree gets no image and no archive entry.
        if (partition.tree.isEmpty())
            continue;
        const QByteArray key = imageKey(partition.name, partition.tree, partition.options);
        // value gives an empty array on a miss, so an empty result always means the image has to
        // be made.
        QByteArray made = madeImages().value(key);
        if (made.isEmpty()) {
            const QString tree = workFolder + QStringLiteral("/tree_") + partition.name;
            const QString image = workFolder + QLatin1Char('/') + partition.name;
            // The partition uses the default start and end addresses.
            if (!writeTree(tree, partition.tree) ||
                !makePartitionImage(tree, image, partition.squashfs, partition.options))
                return false;
            made = readFile(image);
            madeImages().insert(key, made);
        }
        // Each image sits at the archive's root under its partition name, next to rootFiles and
        // InstallDesc.
        archive.insert(QString::fromLatin1(partition.name), made);
    }
    return writeZip(zipPath, archive);
}

} // namespace DiyFixtures
