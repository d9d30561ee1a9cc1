#pragma once

#include "pipeline/headless_context.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

namespace vuredare::test {

// A headless EGL context made current and installed as the shared render
// context; made once per process. Fails the calling test when EGL is absent.
std::shared_ptr<HeadlessContext> headlessContext();

// How long a test waits for real work (reading, decoding, compiling,
// rendering, encoding, writing) before it fails: enough for a machine that is
// busy with much else. A wait returns as soon as its condition holds.
constexpr int kWorkTimeoutMs = 60000;

// Path of a file under tests/fixtures.
QString fixturePath(const QString& name);

// Encodes an image as PNG bytes with Qt, for fixtures.
QByteArray pngBytes(const QImage& image);

// The whole file; empty when it cannot be read.
QByteArray fileBytes(const QString& path);

// Writes the file, making its folder first; fails the calling test when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);

// Waits until everything posted to the event loop before this call has run.
bool drainPostedWork(int timeoutMs = kWorkTimeoutMs);

// Waits until the background tasks in flight have ended and what they handed
// back has run, including tasks those hand-backs started in turn.
bool finishBackgroundWork(int timeoutMs = kWorkTimeoutMs);

} // namespace vuredare::test
