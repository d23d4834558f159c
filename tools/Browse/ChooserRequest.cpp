/*
 * Turns Browse's command line into a ChooserRequest. The first two arguments, kind and flag, must
 * both be integers, or parsing fails with a usage text. Kind 101 is recognised before the flag is
 * looked at, so it always saves and reads three more arguments. Otherwise flag 0 asks for a folder
 * and any other flag for a file, with the logo kind reading an optional logo type. Unknown numbers
 * never fail: the helpers fall back to generic titles and filters.
 */
#include "ChooserRequest.h"

namespace {

// Appended as the last filter for record, upgrade and sound files, and used alone for kinds with
// no case of their own.
const QString kAllFiles = QStringLiteral("All files (*)");

// toInt writes 0 on failure, so `value` is only meaningful when this returns true.
bool readInt(const QString& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok;
}

// Types share filters in pairs, e.g. 4 and 5 both give PNG; any other value, including -1 for a
// missing type, gives the combined filter.
QString logoFilter(int logoType)
{
    switch (logoType) {
    case 0:
    case 1:
        return QStringLiteral("JPEG pictures (*.jpg *.jpeg *.JPG *.JPEG)");
    case 2:
    case 3:
        return QStringLiteral("GIF pictures (*.gif *.GIF)");
    case 4:
    case 5:
        return QStringLiteral("PNG pictures (*.png *.PNG)");
    default:
        return QStringLiteral("Pictures (*.jpg *.jpeg *.gif *.png *.JPG *.JPEG *.GIF *.PNG)");
    }
}

QString logoTitle(int logoType)
{
    static const char* const kTitles[] = {
        "Choose the boot logo",          "Choose the close logo",
        "Choose the video-loss picture", "Choose the video-blind picture",
        "Choose the web login logo",     "Choose the web logo"};
    // The range check guards the index into the six titles; -1 (no logo type given) and 9 both
    // take the generic title.
    if (logoType < 0 || logoType > 5)
        return QStringLiteral("Choose a logo picture");
    return QString::fromLatin1(kTitles[logoType]);
}

// Any kind without a case here gets the all-files default, e.g. kind 0 with a flag of 1 becomes
// "Choose a file".
void describeFileKind(int kind, ChooserRequest& request)
{
    switch (kind) {
    case kChooseRecordFile:
        request.title = QStringLiteral("Choose a record file");
        request.filter =
            QStringLiteral("Record files (*.mp4 *.avi *.h264 *.264 *.h265 *.265);;") + kAllFiles;
        break;
    case kChooseUpgradeFile:
        request.title = QStringLiteral("Choose an upgrade file");
        request.filter = QStringLiteral("Upgrade files (*.bin *.zip *.img);;") + kAllFiles;
        break;
    case kChooseVoiceFile:
        request.title = QStringLiteral("Choose a sound file");
        request.filter = QStringLiteral("Sound files (*.wav *.pcm *.g711 *.mp3);;") + kAllFiles;
        break;
    case kChooseFirmwarePackage:
        request.title = QStringLiteral("Choose a firmware package");
        request.filter = QStringLiteral("Firmware packages (*.zip *.ZIP)");
        break;
    default:
        request.title = QStringLiteral("Choose a file");
        request.filter = kAllFiles;
        break;
    }
}

QString folderTitle(int kind)
{
    switch (kind) {
    case kChooseCaptureFolder:
        return QStringLiteral("Choose the capture folder");
    case kChooseRecordFolder:
        return QStringLiteral("Choose the record folder");
    case kChooseDownloadFolder:
        return QStringLiteral("Choose the download folder");
    default:
        return QStringLiteral("Choose a folder");
    }
}

} // namespace

bool parseChooserRequest(const QStringList& arguments, ChooserRequest& request, QString& error)
{
    int kind = 0;
    int flag = 0;
    // Both values must parse: "6" alone fails the size check and "six 1" fails the first readInt.
    if (arguments.size() < 2 || !readInt(arguments[0], kind) || !readInt(arguments[1], flag)) {
        error = QStringLiteral("usage: Browse <kind> <flag> [arguments of the kind]");
        return false;
    }
    // The request is reset only after the usage check, so fields such as startFolder never keep
    // values from a previous use of the same object.
    request = ChooserRequest();

    // Checked before the flag, so "101 0 ..." still saves; extra arguments past the fifth are
    // ignored.
    if (kind == kChooseSavePackage) {
        if (arguments.size() < 5) {
            error = QStringLiteral("kind 101 needs a start folder, a proposed path and a filter");
            return false;
        }
        request.mode = ChooserRequest::SaveFile;
        request.title = QStringLiteral("Save the firmware package");
        request.startFolder = arguments[2];
        request.proposedPath = arguments[3];
        request.filter = arguments[4];
        return true;
    }
    // Any kind with flag 0 is a folder request, even a file kind like 6.
    if (flag == 0) {
        request.mode = ChooserRequest::ChooseFolder;
        request.title = folderTitle(kind);
        return true;
    }
    request.mode = ChooserRequest::OpenFile;
    if (kind == kChooseLogo) {
        int logoType = -1;
        // A missing third argument keeps -1 and the generic logo; only a present but non-numeric
        // one fails.
        if (arguments.size() > 2 && !readInt(arguments[2], logoType)) {
            error = QStringLiteral("the logo type must be a number");
            return false;
        }
        request.title = logoTitle(logoType);
        request.filter = logoFilter(logoType);
        return true;
    }
    describeFileKind(kind, request);
    return true;
}
