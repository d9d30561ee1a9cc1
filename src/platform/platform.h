#pragma once

#include "base/result.h"
#include "platform/scheduler.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vuredare {

// The platform services the screen relies on, behind small interfaces so that
// tests can script them. Every callback is delivered on the UI thread, later
// than the call that asked for it.

class AssetReader {
public:
    virtual ~AssetReader() = default;
    // Reads a shipped asset ("shaders/normal_map.frag", "assets/examples/...").
    virtual void read(const QString& assetPath, std::function<void(Result<QByteArray>)> done) = 0;
};

struct PickedFile {
    QString name;     // last path component, with its extension
    QByteArray bytes; // the whole file
    QString folder{}; // the absolute folder it was read from
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Native open dialog for one image file, showing `startFolder` first
    // (empty: the platform's choice). Absent when cancelled.
    virtual void pickImage(const QString& startFolder,
                           std::function<void(Result<std::optional<std::vector<PickedFile>>>)> done) = 0;
    // Native save dialog that asks before replacing, showing `startFolder`
    // first (empty: the platform's choice). Absent when cancelled.
    virtual void saveFile(const QString& title, const QString& proposedName, const QStringList& extensions,
                          const QString& startFolder, std::function<void(Result<std::optional<QString>>)> done) = 0;
};

class DiagnosticLog {
public:
    virtual ~DiagnosticLog() = default;
    virtual void line(const QString& text) = 0;
};

// What the program remembers between runs (folders, window geometry), by key.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // An invalid QVariant when the key was never set.
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
};

// The keys of what is remembered. Generator and photo settings are not among
// them: every run starts from the defaults.
namespace remembered {
inline const QString openFolder = QStringLiteral("folders/open");
inline const QString exportFolder = QStringLiteral("folders/export");
inline const QString windowGeometry = QStringLiteral("window/geometry");
} // namespace remembered

// Runs callbacks once after the next frame has been drawn.
class FrameScheduler {
public:
    virtual ~FrameScheduler() = default;
    virtual void addPostFrameCallback(std::function<void()> callback) = 0;
};

struct Platform {
    std::shared_ptr<AssetReader> assets;
    std::shared_ptr<FileDialogs> dialogs;
    std::shared_ptr<DiagnosticLog> log;
    std::shared_ptr<FrameScheduler> frames;
    std::shared_ptr<SettingsStore> settings;
    std::shared_ptr<Scheduler> scheduler;
};

} // namespace vuredare
