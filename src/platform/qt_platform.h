#pragma once

#include "platform/platform.h"

#include <QPointer>
#include <QSettings>
#include <QWidget>

#include <memory>
#include <vector>

namespace vuredare {

// Reads assets from the folder shipped beside the executable.
class FileAssetReader : public AssetReader {
public:
    void read(const QString& assetPath, std::function<void(Result<QByteArray>)> done) override;
};

// The platform's native open and save dialogs, parented to the main window.
class NativeFileDialogs : public FileDialogs {
public:
    explicit NativeFileDialogs(QWidget* parent) : parent_(parent) {}
    void pickImage(const QString& startFolder,
                   std::function<void(Result<std::optional<std::vector<PickedFile>>>)> done) override;
    void saveFile(const QString& title, const QString& proposedName, const QStringList& extensions,
                  const QString& startFolder, std::function<void(Result<std::optional<QString>>)> done) override;

private:
    QPointer<QWidget> parent_;
};

// Remembers in a QSettings file: the user's own one by default, or the one
// given (tests pass a file of their own).
class QtSettingsStore : public SettingsStore {
public:
    QtSettingsStore();
    explicit QtSettingsStore(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;

private:
    std::unique_ptr<QSettings> settings_;
};

// Diagnostic lines go to standard error.
class StderrLog : public DiagnosticLog {
public:
    void line(const QString& text) override;
};

// Collects after-frame callbacks; the screen runs them once a frame is drawn.
class FrameCallbacks : public FrameScheduler {
public:
    void addPostFrameCallback(std::function<void()> callback) override;
    void runPending();

private:
    std::vector<std::function<void()>> pending_;
};

// Reads a whole file off the UI thread.
void readFileInBackground(const QString& path, std::function<void(Result<QByteArray>)> done);

} // namespace vuredare
