/*
 * Describes a built-in example image and declares access to the texture and photo tables, eight
 * entries each.
 */
#pragma once

#include <QString>

#include <array>

namespace vuredare {

// One built-in example image.
struct ExampleAsset {
    QString path;
    QString label;
    QString kind;
    bool isReference = false;
    bool isPhoto = false;
};

const std::array<ExampleAsset, 8>& _textureExamples();
const std::array<ExampleAsset, 8>& _photoExamples();

} // namespace vuredare
