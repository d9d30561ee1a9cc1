// Feeds arbitrary bytes to the decode step the app and the batch tool use.
// Beyond the sanitizers' own checks, a success must be a real image within
// the caps and a failure must say why.
#include "pipeline/decode.h"
#include "pipeline/image.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "decode broke its promise: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Qt finds its image plugins through the application object.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const vuredare::Result<QImage> decoded = vuredare::decodeImage(bytes);
    if (!decoded.ok()) {
        if (decoded.error().isEmpty())
            fail("a failure without a reason");
        return 0;
    }
    const QImage& image = decoded.value();
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        fail("an empty image reported as success");
    if (image.width() > vuredare::kMaxImageSide || image.height() > vuredare::kMaxImageSide)
        fail("an image larger than the cap");
    if (image.format() != vuredare::keptFormat(image.format()))
        fail("an image in a format the pipeline does not keep");
    // Every pixel must be readable: a short buffer shows up under ASan here.
    volatile quint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (qsizetype x = 0; x < image.bytesPerLine(); ++x)
            sum = sum + row[x];
    }
    return 0;
}
