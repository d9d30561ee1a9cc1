/*
 * Puts Qt behind the program's interfaces for assets, dialogs, settings, logging and after-frame
 * callbacks. Asset reads and picked images go through readFileInBackground, which does the disk
 * work in the background and hands back a Result. The dialogs are queued with later(), and a
 * cancelled one reports a success that holds no value, so failure is left for a file that could
 * not be read. FrameCallbacks is a plain queue: callbacks wait in it until its owner calls
 * runPending().
 */
#include "platform/qt_platform.h"

#include "base/asset_root.h"
#include "base/file_read.h"
#include "platform/background.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QTimer>

#include <cstdio>

namespace vuredare {

namespace {

// The platform's own image filter, built from what the decoder reads.
QString imageFilter()
{
    // For formats png and jpg this gives "Images (*.png *.jpg)"; Qt takes the patterns from inside
    // the parentheses.
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

void readFileInBackground(const QString& path, std::function<void(Result<QByteArray>)> done)
{
    // The path is captured by value because the work may run after the caller's string is gone.
    runInBackground<Result<QByteArray>>(
        [path]() -> Result<QByteArray> {
            Result<QByteArray> bytes = readWholeFile(path);
            // The path is put in front of the error here, so callers such as pickImage can pass
            // the message on as it is.
            if (!bytes.ok())
                return Result<QByteArray>::failure(path + QStringLiteral(": ") + bytes.error());
            return bytes;
        },
        std::move(done));
}

void FileAssetReader::read(const QString& assetPath, std::function<void(Result<QByteArray>)> done)
{
    readFileInBackground(assetFilePath(assetPath), std::move(done));
}

void NativeFileDialogs::pickImage(const QString& startFolder,
                                  std::function<void(Result<std::optional<std::vector<PickedFile>>>)> done)
{
    using Picked = Result<std::optional<std::vector<PickedFile>>>;
    // Opened from the event loop so the caller's step has finished first.
    later([parent = parent_, startFolder, done = std::move(done)] {
        const QString path = QFileDialog::getOpenFileName(parent, QString(), startFolder, imageFilter());
        // An empty path is how Qt reports a cancelled dialog. It becomes a success without a
        // value, not an error to show.
        if (path.isEmpty()) {
            done(Picked(std::nullopt));
            return;
        }
        const QFileInfo info(path);
        // Name and folder are worked out before the read starts and travel with the callback, so
        // the bytes arrive together with where they came from. `done` is copied, since the
        // enclosing lambda holds it as const.
        readFileInBackground(path, [name = info.fileName(), folder = info.absolutePath(), done](Result<QByteArray> bytes) {
            if (!bytes.ok()) {
                done(Picked::failure(bytes.error()));
                return;
            }
            done(Picked(std::vector<PickedFile>{{name, std::move(bytes).value(), folder}}));
        });
    });
}

void NativeFileDialogs::saveFile(const QString& title, const QString& proposedName, const QStringList& extensions,
                                 const QString& startFolder, std::function<void(Result<std::optional<QString>>)> done)
{
    // `parent` is a copy of the QPointer: if the window is destroyed before the event loop gets
    // here, it reads as null and the dialog opens without a parent.
    later([parent = parent_, title, proposedName, extensions, startFolder, done = std::move(done)] {
        QStringList patterns;
        for (const QString& extension : extensions)
            patterns << QStringLiteral("*.") + extension;
        // Extensions png and jpg give "PNG JPG (*.png *.jpg)". Both arguments go into one arg()
        // call, so a percent sign in the first is not taken for a placeholder.
        const QString filter = QStringLiteral("%1 (%2)").arg(extensions.join(QLatin1Char(' ')).toUpper(),
                                                             patterns.join(QLatin1Char(' ')));
        QFileDialog dialog(parent, title, startFolder, filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(proposedName);
        // Qt adds this suffix when the user types a name without one: "wall" becomes "wall.png" if
        // png is the first extension.
        if (!extensions.isEmpty())
            dialog.setDefaultSuffix(extensions.first());
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            done(Result<std::optional<QString>>(std::nullopt));
            return;
        }
        // Reports the chosen path and writes nothing; saving is up to the receiver.
        done(Result<std::optional<QString>>(dialog.selectedFiles().first()));
    });
}

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vuredare"),
                                            QStringLiteral("vuredare")))
{
}

QVariant QtSettingsStore::value(const QString& key) const
{
    return settings_->value(key);
}

void QtSettingsStore::setValue(const QString& key, const QVariant& value)
{
    settings_->setValue(key, value);
}

void StderrLog::line(const QString& text)
{
    // The text is passed as an argument, not as the format, so a percent sign in it prints as it
    // stands.
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

void FrameCallbacks::addPostFrameCallback(std::function<void()> callback)
{
    pending_.push_back(std::move(callback));
}

void FrameCallbacks::runPending()
{
    // The queue is emptied before the first callback runs. A callback that adds another one then
    // appends to pending_ and not to the vector being looped over, and the new one waits for the
    // next runPending().
    auto callbacks = std::move(pending_);
    pending_.clear();
    for (auto& callback : callbacks)
        callback();
}

} // namespace vuredare
