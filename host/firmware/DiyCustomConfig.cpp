/*
 * Unpacks a program's CustomConfig folder into one JSON item file per entry in the session's
 * produce folder, and reads, merges and writes those items for the page. readProgromCustom walks
 * the custom files: Ability and the general files are split per top-level key through
 * splitCustomConfig and writeItemOf, and ExtDevIDConfig and AppDowloadLink are copied as text.
 * Every item write goes through writeItem, which merges the edit into the stored item with
 * mergeItem and mergeJsonValue, charges the size against kMaxProgramFileBytes and any unpack
 * budget, and writes the file whole. getCustomConfig reads an item back by name, and
 * readDiyVersion and writeDiyVersion keep OEMSelfDef in ExtDevIDConfig.
 */
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CDiyFirmware.h"
#include "IndentedJsonSize.h"
#include "UnpackTarget.h"
#include "common/JsonText.h"
#include "common/LogLine.h"

namespace {

// The version used when the custom file has none, or one that compares below it.
const QString kVersionDefault = QStringLiteral("10");

// Stored items and ProgramInfo are written in this indented form.
QString indented(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// A configuration file as UTF-8 text: 100 (also for an empty file), 300013 when it is missing
// or a link, or 300005 when it is too large.
int readText(const QString& path, QString& text)
{
    QByteArray data;
    const int rc = CDiyFirmware::readProgramFile(path, data, DIY_FILE_OPEN);
    text = QString::fromUtf8(data);
    // An empty file counts as success with empty text. That text then fails to parse, so writeItem
    // writes the edit unmerged.
    return rc == DIY_FILE_EMPTY ? DIY_OK : rc;
}

// Configuration files are logged by name and size only: they may hold device passwords.
QString sizeForLog(const QString& json)
{
    // The count is of UTF-8 bytes, not characters, so it matches what a write would store.
    return QStringLiteral("<%1 bytes>").arg(json.toUtf8().size());
}

// Accepts only what QJsonDocument can hold, a top-level object or list. `document` is left
// untouched on failure, and a null pointer only tests the text.
bool parses(const QString& json, QJsonDocument* document = nullptr)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (parsed.isNull() || error.error != QJsonParseError::NoError)
        return false;
    if (document)
        *document = parsed;
    return true;
}

// Writes a document of the produce folder whole: 100, or 300013 when it cannot be.
int writeDocument(const QString& path, const QByteArray& document, const QString& func)
{
    // Every failure of the produce write is reported as DIY_FILE_OPEN, whatever its cause.
    if (CDiyFirmware::writeProduceFile(path, document))
        return DIY_OK;
    diyLog(func, LOG_ERROR, QStringLiteral("write file failed path:%1").arg(path));
    return DIY_FILE_OPEN;
}

// The page's item merged into the stored one, as compareJson does it: false when their names
// differ.
bool mergeItem(const QJsonDocument& web, const QJsonDocument& local, QJsonObject& merged)
{
    const QJsonObject localObject = local.object();
    const QJsonObject webObject = web.object();
    const QString localName = localObject.value(QStringLiteral("Name")).toString();
    const QString webName = webObject.value(QStringLiteral("Name")).toString();
    if (localName != webName) {
        diyLog(QStringLiteral("CDiyFirmware::compareJson"), LOG_ERROR,
               QStringLiteral("JsonName Error LocalName:%1 WebName:%2").arg(localName, webName));
        return false;
    }
    // Items have the shape {"Name": n, n: value}, and the merge starts from the stored value under
    // n.
    QJsonValue target = localObject.value(localName);
    const QJsonValue edit = webObject.value(localName);
    // Lists and objects merge recursively and a single value replaces. When the page sends no
    // member under the name, the stored value stays as it is. For example, stored
    // {"Name":"A","A":{"x":1,"y":2}} and page {"Name":"A","A":{"y":3}} give
    // {"Name":"A","A":{"x":1,"y":3}}.
    if (edit.isObject() || edit.isArray())
        CDiyFirmware::mergeJsonValue(target, edit);
    else if (!edit.isUndefined()) // a single value such as true, 5 or a text
        target = edit;
    // The result is rebuilt from Name and the item alone, so any other top-level members of either
    // document are dropped.
    merged = QJsonObject();
    merged.insert(QStringLiteral("Name"), localName);
    merged.insert(localName, target);
    return true;
}

// Writes one configuration item: `edit` merged into the item stored under `name`, except for
// the two files that are taken as they come. Files of the produce folder are read back whole
// only up to kMaxProgramFileBytes, so a larger item is refused (300005) before it is written
// out; so is one that passes what `budget` (the unpack's, when importing) has left, or comes
// when its time is up. 100, 300002, 300005 or 300013.
int writeItem(const QString& folder, const QString& name, const QJsonDocument& edit,
              CUnpackBudget* budget)
{
    // Logs carry the name of the public entry point, since page writes and unpacks both end here.
    const QString func = QStringLiteral("CDiyFirmware::writeCustomConfig");
    // Names come from the page and from the program's files: one plain file name each.
    if (!IsSafeEntryName(name.toStdString())) {
        diyLog(func, LOG_ERROR, QStringLiteral("strName invalid strName:%1").arg(name));
        return DIY_BAD_JSON;
    }
    // The time check comes before any file is read, so an expired unpack touches nothing more.
    if (budget && budget->expired()) {
        diyLog(func, LOG_ERROR, QStringLiteral("time limit reached strName:%1").arg(name));
        return DIY_NO_MEMORY;
    }
    const QString path = CDiyFirmware::makePath(folder) + QLatin1Char('/') + name;
    // The edit is written as it came for the two exempt names, or when no stored file can be read
    // and parsed.
    QJsonDocument document = edit;
    QString local;
    QJsonDocument stored;
    // The test is a substring match, so names such as "AppDowloadLink.custom" also skip the merge.
    if (!name.contains(QLatin1String("AppDowloadLink")) &&
        !name.contains(QLatin1String("ExtDevIDConfig")) && readText(path, local) == DIY_OK &&
        parses(local, &stored)) {
        QJsonObject merged;
        if (!mergeItem(edit, stored, merged)) {
            diyLog(func, LOG_ERROR,
                   QStringLiteral("strJson invalid strName:%1 strWebJson:%2")
                       .arg(name, QStringLiteral("<%1 bytes>")
                                      .arg(edit.toJson(QJsonDocument::Compact).size())));
            return DIY_BAD_JSON;
        }
        document = QJsonDocument(merged);
    }

    // The limit is the smaller of the per-file cap and what the budget has left. Page writes pass
    // no budget, so only the cap applies to them.
    const qint64 room =
        budget ? qMin<qint64>(kMaxProgramFileBytes, budget->bytesLeft()) : kMaxProgramFileBytes;
    const qint64 size = IndentedJsonSize(document, room);
    // The checks short-circuit. An item over `room` charges nothing to the budget, and a failed
    // takeFiles stops takeBytes from being charged.
    if (size > room || (budget && !(budget->takeFiles() && budget->takeBytes(uint64_t(size))))) {
        diyLog(func, LOG_ERROR,
               QStringLiteral("item too large or unpack limit reached strName:%1").arg(name));
        return DIY_NO_MEMORY;
    }
    // The size was measured on the indented form, and that is the form written here.
    return writeDocument(path, document.toJson(QJsonDocument::Indented), func);
}

// The item {"Name": name, name: value} written to the file `fileName`.
int writeItemOf(const QString& folder, const QString& fileName, const QString& name,
                const QJsonValue& value, CUnpackBudget& budget)
{
    // The file name may differ from the item name. Ability files are named "Ability.<key>" but
    // hold the item named by the key alone.
    QJsonObject item;
    item.insert(QStringLiteral("Name"), name);
    item.insert(name, value);
    return writeItem(folder, fileName, QJsonDocument(item), &budget);
}

// writeItem of a document given as text; text that is no JSON object or list is refused.
int writeText(const QString& folder, const QString& name, const QString& json,
              CUnpackBudget* budget)
{
    QJsonDocument document;
    // Text that Qt cannot parse is refused before any file is touched. Only its size reaches the
    // log.
    if (!parses(json, &document)) {
        diyLog(QStringLiteral("CDiyFirmware::writeCustomConfig"), LOG_ERROR,
               QStringLiteral("strJson invalid strName:%1 strJson:%2").arg(name, sizeForLog(json)));
        return DIY_BAD_JSON;
    }
    return writeItem(folder, name, document, budget);
}

QString versionOf(const QString& customFile)
{
    Json::Value root;
    // An unreadable file, or one whose root is not an object, yields the default version.
    if (CDiyFirmware::readJsonFromLocalFile(customFile, root) != DIY_OK || !root.isObject())
        return kVersionDefault;
    const Json::Value& config = root["ExtDevIDCfg"];
    if (!config.isObject() || !config["OEMSelfDef"].isString())
        return kVersionDefault;
    const QByteArray version = QByteArray::fromStdString(config["OEMSelfDef"].asString());
    // The comparison is of bytes, not numbers. "09" gives "10", while "11" and "9" are kept
    // because '9' sorts after '1'.
    return version < kVersionDefault.toLatin1() ? kVersionDefault : QString::fromUtf8(version);
}

QByteArray defaultVersionRecord(const QString& version)
{
    // Every field of the record is fixed except OEMSelfDef.
    Json::Value config(Json::objectValue);
    config["PrimerIntel"] = "0";
    config["AdvIntel"] = "0";
    config["WifiType"] = "04";
    config["SubDevID"] = "0";
    config["ExtProtocol"] = "00";
    config["OEMSelfDef"] = version.toStdString();
    Json::Value root(Json::objectValue);
    root["ExtDevIDCfg"] = config;
    return JsonText::styled(root);
}

} // namespace

int CDiyFirmware::readProgromCustom(int nSessionID, CUnpackBudget& budget)
{
    DIY_FIRMWARE_INFO info;
    // The session record is read first. An unknown session ends the call with that code before the
    // budget step starts.
    int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    // The time step starts once per pass and is checked before each entry.
    budget.startStep(m_stepTime);
    const QString func = QStringLiteral("CDiyFirmware::readProgromCustom");
    const QString produce = info.szProducePath;
    // Folders and files both appear, in case-insensitive name order, so the items are written in a
    // stable order.
    const QFileInfoList entries =
        QDir(info.szCustomPath + QStringLiteral("/CustomConfig"))
            .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (budget.expired()) {
            diyLog(func, LOG_ERROR, QStringLiteral("time limit reached"));
            return DIY_NO_MEMORY;
        }
        const QString name = entry.fileName();
        const QStringList pieces = name.split(QLatin1Char('.'));
        // Only the second dot-separated piece is checked. "Foo" and "Foo.custom" are handled,
        // "Foo.json" is skipped, and the base is always the text before the first dot.
        if (pieces.size() > 1 && pieces[1] != QLatin1String("custom"))
            continue;
        const QString base = pieces[0];
        QString text;
        rc = readText(entry.filePath(), text);
        // A file that is too large ends the whole pass. Any other read failure skips just that
        // entry.
        if (rc == DIY_NO_MEMORY)
            return rc;
        if (rc != DIY_OK)
            continue;

        // Each top-level key of Ability becomes its own file, "Ability.<key>", holding {"Name":
        // key, key: value}.
        if (base == QLatin1String("Ability")) {
            QJsonDocument document;
            if (!parses(text, &document)) {
                diyLog(func, LOG_ERROR,
                       QStringLiteral("Ability jsonError%1").arg(sizeForLog(text)));
                continue;
            }
            const QJsonObject ability = document.object();
            for (auto it = ability.begin(); it != ability.end(); ++it) {
                // The first item that fails to write ends the pass with its code.
                rc = writeItemOf(produce, QStringLiteral("Ability.") + it.key(), it.key(),
                                 it.value(), budget);
                if (rc != DIY_OK)
                    return rc;
            }
        } else if (base == QLatin1String("BaseStationAlarmFunc") ||
                   base == QLatin1String("ColorConfig")) {
            // These two files are left out of the produce folder.
            diyLog(func, LOG_NORMAL, QStringLiteral("not need to deal file:%1").arg(base));
        } else if (base == QLatin1String("ExtDevIDConfig") ||
                   base == QLatin1String("AppDowloadLink")) {
            // These are copied through under their base name, without ".custom". writeItem never
            // merges these two names.
            rc = writeText(produce, base, text, &budget);
            if (rc != DIY_OK)
                return rc;
        } else {
            // The repair's own result is not checked here. Text that still fails makes
            // splitCustomConfig return 300002, which ends the pass.
            dealAbnormalJson(text);
            rc = splitCustomConfig(text, base, produce, budget);
            if (rc != DIY_OK)
                return rc;
        }
    }
    return DIY_OK;
}

int CDiyFirmware::splitCustomConfig(const QString& json, const QString& name, const QString& folder,
                                    CUnpackBudget& budget)
{
    QJsonDocument document;
    if (!parses(json, &document))
        return DIY_BAD_JSON;
    // A top-level list becomes one file named after the base, with the list as its item.
    if (document.isArray())
        return writeItemOf(folder, name, name, document.array(), budget);
    const QJsonObject object = document.object();
    // Each key becomes file "name.key", and this item's Name also carries the prefix. For example,
    // Camera.custom holding {"Color":[…],"Exposure":{…}} gives files Camera.Color and
    // Camera.Exposure.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString itemName = name + QLatin1Char('.') + it.key();
        const int rc = writeItemOf(folder, itemName, itemName, it.value(), budget);
        if (rc != DIY_OK)
            return rc;
    }
    return DIY_OK;
}

int CDiyFirmware::dealAbnormalJson(QString& json)
{
    const QString func = QStringLiteral("CDiyFirmware::dealAbnormalJson");
    if (!parses(json)) {
        diyLog(func, LOG_NORMAL, QStringLiteral("jsonError jsonstr:%1").arg(sizeForLog(json)));
        // A comma left before the final brace, after an inner object's closing brace.
        const QString text = json.simplified();
        const QString beforeLastBrace = text.left(text.lastIndexOf(QLatin1Char('}')));
        const int lastComma = text.lastIndexOf(QLatin1Char(','));
        const int innerBrace = beforeLastBrace.lastIndexOf(QLatin1Char('}'));
        // The repair is made only when the last comma comes after the last inner closing brace.
        // For example, {"A":{"x":1},} gives beforeLastBrace {"A":{"x":1}, with the inner brace at
        // 11 and the comma at 12, so the result is {"A":{"x":1}}.
        if (lastComma >= 0 && innerBrace < lastComma)
            json = beforeLastBrace.left(innerBrace + 1) + QLatin1Char('}');
    }
    // Text that parsed from the start is returned untouched with DIY_OK.
    if (parses(json))
        return DIY_OK;
    diyLog(func, LOG_ERROR, QStringLiteral("jsonError after deal:%1").arg(sizeForLog(json)));
    return DIY_BAD_JSON;
}

int CDiyFirmware::writeCustomConfig(const QString& folder, const QString& name, const QString& json)
{
    // No budget is passed, so a page write is bounded only by the per-file cap.
    return writeText(folder, name, json, nullptr);
}

QString CDiyFirmware::compareJson(const QString& webJson, const QString& localJson)
{
    // An empty side yields the other side unchanged, with no parse at all.
    if (webJson.isEmpty())
        return localJson;
    if (localJson.isEmpty())
        return webJson;
    QJsonDocument local;
    QJsonDocument web;
    // The page's edit is the point of a write: one that is no document changes nothing.
    if (!parses(webJson, &web))
        return {};
    // A stored item that does not parse is replaced by the page's text as sent.
    if (!parses(localJson, &local))
        return webJson;
    QJsonObject merged;
    // Items whose names differ yield an empty string rather than either side.
    return mergeItem(web, local, merged) ? indented(merged) : QString();
}

void CDiyFirmware::mergeJsonValue(QJsonValue& target, const QJsonValue& source)
{
    // A missing or null member takes the incoming value. A list or object merges recursively, and
    // a single value replaces.
    const auto mergeMember = [](QJsonValue&& current, const QJsonValue& incoming) {
        if (current.isNull() || current.isUndefined())
            return incoming;
        if (incoming.isObject() || incoming.isArray()) {
            mergeJsonValue(current, incoming);
            return current;
        }
        return incoming;
    };
    if (source.isObject()) {
        // Object members of the target that the source lacks are kept. Members are never removed
        // here, only in lists.
        QJsonObject merged = target.toObject();
        const QJsonObject incoming = source.toObject();
        for (auto it = incoming.begin(); it != incoming.end(); ++it)
            merged.insert(it.key(), mergeMember(merged.value(it.key()), it.value()));
        target = merged;
    } else if (source.isArray()) {
        // A list is as long as the page's: elements the page removed go.
        const QJsonArray incoming = source.toArray();
        QJsonArray merged = target.toArray();
        // For example, target [{"a":1,"b":2},5,7] and source [{"b":3},6] become [{"a":1,"b":3},6].
        while (merged.size() > incoming.size())
            merged.removeLast();
        for (int j = 0; j < incoming.size(); ++j) {
            if (j >= merged.size())
                merged.append(incoming[j]);
            else
                merged[j] = mergeMember(merged.at(j), incoming[j]);
        }
        target = merged;
    }
}

QString CDiyFirmware::getCustomConfig(const QString& name, int channel, int nSessionID)
{
    // The channel plays no part in choosing the item.
    Q_UNUSED(channel)
    DIY_FIRMWARE_INFO info;
    if (getSessionInfo(nSessionID, info) != DIY_OK)
        return {};
    const QFileInfoList entries =
        QDir(info.szProducePath)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        // The first entry in case-insensitive order whose name contains `name` wins. For example,
        // "Camera" matches Camera.Color before Camera.Exposure, and an empty name matches every
        // entry.
        if (!entry.fileName().contains(name))
            continue;
        QString text;
        // Unreadable entries are skipped, but the first readable one that fails to parse ends the
        // search with an empty result.
        if (readText(entry.filePath(), text) != DIY_OK)
            continue;
        QJsonDocument document;
        if (!parses(text, &document)) {
            diyLog(QStringLiteral("CDiyFirmware::getCustomConfig"), LOG_ERROR,
                   QStringLiteral("read json failed Name:%1 FileName:%2")
                       .arg(entry.fileName(), entry.filePath()));
            return {};
        }
        // The item is parsed and re-serialised, so the page always gets indented text.
        return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    }
    return {};
}

int CDiyFirmware::readDiyVersion(int nSessionID)
{
    DIY_FIRMWARE_INFO info;
    const int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    // The version comes from the program's own custom file, not the produce copy, and is kept in
    // the session record.
    info.szDiyVersion =
        versionOf(info.szCustomPath + QStringLiteral("/CustomConfig/ExtDevIDConfig.custom"));
    return setSessionInfo(nSessionID, info);
}

int CDiyFirmware::writeDiyVersion(const QString& version, int nSessionID)
{
    DIY_FIRMWARE_INFO info;
    int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    Json::Value root;
    rc = readJsonFromLocalFile(info.szProducePath + QStringLiteral("/ExtDevIDConfig"), root);
    // A produce file that cannot be opened is handled below like a missing one.
    if (rc == DIY_JSON_OPEN)
        rc = DIY_EXT_DEV_ID_OPEN;
    if (rc == DIY_OK) {
        // The root must be an object, and ExtDevIDCfg must be an object or absent. An absent
        // member reads as null here, so OEMSelfDef is then added to a new object.
        if (!root.isObject() || !(root["ExtDevIDCfg"].isObject() || root["ExtDevIDCfg"].isNull()))
            return DIY_BAD_JSON;
        // Only OEMSelfDef changes; the other fields keep their stored values. The name
        // ExtDevIDConfig makes writeItem take this text whole instead of merging it.
        root["ExtDevIDCfg"]["OEMSelfDef"] = version.toStdString();
        return writeCustomConfig(info.szProducePath, QStringLiteral("ExtDevIDConfig"),
                                 QString::fromUtf8(JsonText::styled(root)));
    }
    // A missing or empty file gets the default record carrying the new version.
    if (rc == DIY_EXT_DEV_ID_OPEN || rc == DIY_FILE_EMPTY)
        return writeCustomConfig(info.szProducePath, QStringLiteral("ExtDevIDConfig"),
                                 QString::fromUtf8(defaultVersionRecord(version)));
    return rc;
}

int CDiyFirmware::writeProgramInfo(int nSessionID)
{
    DIY_FIRMWARE_INFO info;
    const int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    QJsonObject programInfo;
    programInfo.insert(QStringLiteral("FirmName"), info.szFirmName);
    programInfo.insert(QStringLiteral("Hardware"), info.szHardware);
    programInfo.insert(QStringLiteral("BuildTime"), info.szBuildTime);
    // This write goes past writeItem, so no merge, name check or size cap applies, and the file is
    // replaced each time.
    return writeDocument(info.szProducePath + QStringLiteral("/ProgramInfo"),
                         indented(programInfo).toUtf8(),
                         QStringLiteral("CDiyFirmware::writeProgramInfo"));
}

QString CDiyFirmware::getMultiLanguage(int nSessionID)
{
    DIY_FIRMWARE_INFO info;
    // A program whose unpack failed early has no custom folder.
    if (getSessionInfo(nSessionID, info) != DIY_OK || info.szCustomPath.isEmpty())
        return {};
    // Only file names are listed, sorted without regard to case and joined by single spaces.
    return QDir(info.szCustomPath + QStringLiteral("/data/Strings"))
        .entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)
        .join(QLatin1Char(' '));
}
