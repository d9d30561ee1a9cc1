#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Qt's own messages (a decoder plugin's "qt.gui.imageio: libpng warning: ...")
// and libtiff's (which Qt's TIFF plugin leaves to libtiff to print) would
// reach standard error between the tool's lines. While a file is being worked
// on, they are collected for that file's report instead; those that say
// nothing about the map are dropped. Outside any file, a message becomes one
// of the tool's own lines.
namespace vuredare::batch {

// Sends Qt's messages through the rules above for the life of this object,
// then restores the handler before it. `printLine` writes one of the tool's
// own lines to standard error.
class ToolMessages {
public:
    explicit ToolMessages(std::function<void(const QString&)> printLine);
    ~ToolMessages();
    ToolMessages(const ToolMessages&) = delete;
    ToolMessages& operator=(const ToolMessages&) = delete;
};

// While alive, the messages Qt sends on this thread are added to `notes`.
class FileMessages {
public:
    explicit FileMessages(QStringList& notes);
    ~FileMessages();
    FileMessages(const FileMessages&) = delete;
    FileMessages& operator=(const FileMessages&) = delete;

private:
    QStringList* previous_;
};

// Whether a decoder's message says nothing about the map made from the image:
// colour profile and gamma complaints, as the maps ignore colour management,
// and tags a TIFF reader does not know.
bool isHarmlessDecoderMessage(const QString& message);

} // namespace vuredare::batch
