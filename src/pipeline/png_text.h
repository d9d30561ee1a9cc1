#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QImage>

#include <optional>

// PNG text chunks (tEXt): a keyword and a text, both Latin-1, which is how a
// map records what it was made with.
namespace vuredare {

// Whether the image's text entry `key` can be written as a tEXt chunk: a
// keyword of 1 to 79 printable Latin-1 characters without leading, trailing or
// double spaces, and a Latin-1 text.
bool fitsTextChunk(const QString& key, const QString& text);

// The data of a tEXt chunk: keyword, a NUL, then the text.
QByteArray textChunkData(const QString& key, const QString& text);

// The text of the first tEXt chunk with this keyword that comes before the
// image data, read from the start of a PNG file; empty when the file is not a
// PNG, has no such chunk there or the chunk's checksum is wrong. Reads only
// the chunks up to the image data.
std::optional<QString> readTextChunk(QIODevice& png, QByteArrayView keyword);

} // namespace vuredare
