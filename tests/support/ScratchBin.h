#pragma once

#include <QString>
#include <QTemporaryDir>

// A private copy of build/bin for one test: programs run there and write their logs and
// settings there, never into the build tree.
class ScratchBin
{
public:
    // The copy goes into a new temporary folder, or into its sub-folder `below` when given, so
    // that the folder above the programs is the test's too.
    explicit ScratchBin(const QString& below = QString());
    bool isValid() const { return m_dir.isValid() && m_bCopied; }
    QString path() const { return m_strPath; }
    QString filePath(const QString& relative) const { return m_strPath + '/' + relative; }
    // The temporary folder; path() itself unless the copy went below it.
    QString root() const { return m_dir.path(); }

    // Copies `program` inside the scratch folder to a new name beside it.
    bool copyProgram(const QString& program, const QString& newName) const;
    // Writes `text` to a file below the scratch folder, creating folders as needed.
    bool writeFile(const QString& relative, const QByteArray& text) const;

private:
    QTemporaryDir m_dir;
    QString m_strPath;
    bool m_bCopied = false;
};
