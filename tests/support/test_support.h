#pragma once

#include "pipeline/headless_context.h"

#include <QString>

#include <memory>

namespace vuredare::test {

// A headless EGL context made current and installed as the shared render
// context; made once per process. Fails the calling test when EGL is absent.
std::shared_ptr<HeadlessContext> headlessContext();

// Path of a file under tests/fixtures.
QString fixturePath(const QString& name);

} // namespace vuredare::test
