#pragma once

// Scriptable stand-ins for the platform services, for tests of the screen.

#include "app/main_screen_state.h"
#include "base/asset_root.h"
#include "manual_scheduler.h"
#include "platform/background.h"
#include "platform/platform.h"
#include "platform/qt_platform.h"

#include <QFile>
#include <QMap>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace vuredare::test {

// Reads the real shipped assets unless a path is scripted to fail or to hold
// other bytes; answers on a later turn of the event loop.
class ScriptedAssets : public AssetReader {
public:
    QMap<QString, QString> failures;     // path -> error text
    QMap<QString, QByteArray> overrides; // path -> bytes
    QStringList requested;
    QStringList held; // paths whose reads wait for release()

    void read(const QString& assetPath, std::function<void(Result<QByteArray>)> done) override
    {
        if (held.contains(assetPath)) {
            held.removeOne(assetPath);
            waiting_.push_back([this, assetPath, done = std::move(done)] { read(assetPath, done); });
            return;
        }
        requested << assetPath;
        if (failures.contains(assetPath)) {
            const QString error = failures.value(assetPath);
            later([done, error] { done(Result<QByteArray>::failure(error)); });
            return;
        }
        if (overrides.contains(assetPath)) {
            const QByteArray bytes = overrides.value(assetPath);
            later([done, bytes] { done(bytes); });
            return;
        }
        readFileInBackground(assetFilePath(assetPath), std::move(done));
    }

    // Lets the held reads go on, and those not asked for yet.
    void release()
    {
        held.clear();
        std::vector<std::function<void()>> reads;
        reads.swap(waiting_);
        for (const auto& read : reads)
            read();
    }

private:
    std::vector<std::function<void()>> waiting_;
};

// Dialog answers queued by the test, taken in order.
class ScriptedDialogs : public FileDialogs {
public:
    using Pick = Result<std::optional<std::vector<PickedFile>>>;
    using Save = Result<std::optional<QString>>;
    std::deque<Pick> picks;
    std::deque<Save> saves;
    struct SaveRequest {
        QString title;
        QString proposedName;
        QStringList extensions;
        QString startFolder;
    };
    std::vector<SaveRequest> saveRequests;
    int pickRequests = 0;
    QStringList pickStartFolders;

    void pickImage(const QString& startFolder, std::function<void(Pick)> done) override
    {
        ++pickRequests;
        pickStartFolders << startFolder;
        Pick answer = picks.empty() ? Pick(std::nullopt) : picks.front();
        if (!picks.empty())
            picks.pop_front();
        later([done, answer] { done(answer); });
    }

    void saveFile(const QString& title, const QString& proposedName, const QStringList& extensions,
                  const QString& startFolder, std::function<void(Save)> done) override
    {
        saveRequests.push_back({title, proposedName, extensions, startFolder});
        Save answer = saves.empty() ? Save(std::nullopt) : saves.front();
        if (!saves.empty())
            saves.pop_front();
        later([done, answer] { done(answer); });
    }
};

class RecordingLog : public DiagnosticLog {
public:
    QStringList lines;
    void line(const QString& text) override { lines << text; }
};

// Remembers in memory, so no test reads or writes the user's own settings.
class MemorySettings : public SettingsStore {
public:
    QVariantMap values;
    QVariant value(const QString& key) const override { return values.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values.insert(key, value); }
};

// After-frame callbacks that run only when the test says a frame was drawn.
class ManualFrames : public FrameScheduler {
public:
    std::vector<std::function<void()>> pending;
    void addPostFrameCallback(std::function<void()> callback) override { pending.push_back(std::move(callback)); }
    void drawFrame()
    {
        auto callbacks = std::move(pending);
        pending.clear();
        for (auto& callback : callbacks)
            callback();
    }
};

struct Doubles {
    std::shared_ptr<ScriptedAssets> assets = std::make_shared<ScriptedAssets>();
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
    std::shared_ptr<ManualFrames> frames = std::make_shared<ManualFrames>();
    std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    Platform platform() const { return {assets, dialogs, log, frames, settings, scheduler}; }
};

} // namespace vuredare::test
