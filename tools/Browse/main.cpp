#include <cstdio>

#include <QApplication>
#include <QFileDialog>

#include "ChooserRequest.h"

namespace {

constexpr int kChosen = 0;
constexpr int kCancelled = 1;
constexpr int kBadArguments = 2;

QString runDialog(const ChooserRequest& request)
{
    switch (request.mode) {
    case ChooserRequest::ChooseFolder:
        return QFileDialog::getExistingDirectory(nullptr, request.title, request.startFolder);
    case ChooserRequest::SaveFile:
        return QFileDialog::getSaveFileName(nullptr, request.title,
                                            request.proposedPath.isEmpty() ? request.startFolder
                                                                           : request.proposedPath,
                                            request.filter);
    case ChooserRequest::OpenFile:
        break;
    }
    return QFileDialog::getOpenFileName(nullptr, request.title, request.startFolder,
                                        request.filter);
}

} // namespace

// Shows one file or folder dialog. A choice is written to stdout as UTF-8, with nothing
// before or after it, and the program exits with 0; a cancelled dialog exits with 1.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    ChooserRequest request;
    QString error;
    if (!parseChooserRequest(app.arguments().mid(1), request, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return kBadArguments;
    }
    const QString chosen = runDialog(request);
    if (chosen.isEmpty())
        return kCancelled;
    const QByteArray text = chosen.toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return kChosen;
}
