#include "pipeline/convention_check.h"

#include "base/rounding.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

namespace vuredare {

namespace {

// A pixel holds a normal when its vector is near unit length (8-bit rounding
// and unnormalised mipmaps stay well inside) and faces the viewer. Below
// kMinFacing (84 degrees of tilt) the slope -n.x / n.z is mostly rounding.
constexpr double kMinLength = 0.75;
constexpr double kMaxLength = 1.25;
constexpr double kMinFacing = 0.1;
// Fewer pixels with a normal than this share: not a normal map.
constexpr double kMinNormalShare = 0.5;
// A cell has relief when one of its pixels tilts by more than 1.5 degrees,
// three 8-bit steps off flat; flat cells only add rounding to both readings.
constexpr double kReliefSlope = 0.026;
// Blocks of 1, 2, 4 ... up to this many cells a side are compared.
constexpr int kMaxBlockSide = 16;
// A side is weighed only with this many blocks with relief, so that chance
// alone moves its two sums by a few percent at most. When even the single
// cells with relief are fewer (a 16 x 16 patch), the map is too flat.
constexpr qint64 kMinReliefBlocks = 256;
// A twist below an eighth of one 8-bit step of a normal (2 / 255 / 8) per
// cell could not even be stored at 8 bits, so it decides nothing.
constexpr double kMinCurl = 0.001;
// The worse reading must carry at least twice the curl of the better one. On
// the maps tried, those this tool makes reach 0.9 and more, other tools' maps
// after a JPEG round trip 0.7; separable and random maps stay below 0.15.
constexpr double kMinConfidence = 0.5;
// Never claim certainty: the check weighs evidence, it proves nothing.
constexpr long kMaxShownPercent = 99;

// Slopes of one pixel read as OpenGL, image rows counted downward:
// p = dh/dx = -n.x / n.z and q = dh/dy = n.y / n.z.
struct Slope {
    float p = 0;
    float q = 0;
    bool valid = false;
    bool relief = false;
};

Slope slopeOf(double red, double green, double blue)
{
    const double nx = red * 2 - 1;
    const double ny = green * 2 - 1;
    const double nz = blue * 2 - 1;
    const double lengthSquared = nx * nx + ny * ny + nz * nz;
    if (lengthSquared < kMinLength * kMinLength || lengthSquared > kMaxLength * kMaxLength
        || nz * nz < kMinFacing * kMinFacing * lengthSquared || nz <= 0)
        return {};
    const double p = -nx / nz;
    const double q = ny / nz;
    return {float(p), float(q), true, p * p + q * q > kReliefSlope * kReliefSlope};
}

template <typename Channel>
void readRow(const QImage& image, int y, std::vector<Slope>& out)
{
    constexpr double scale = 1.0 / double(Channel(~Channel(0)));
    const auto* pixel = reinterpret_cast<const Channel*>(image.constScanLine(y));
    for (size_t x = 0; x < out.size(); ++x, pixel += 4)
        out[x] = slopeOf(pixel[0] * scale, pixel[1] * scale, pixel[2] * scale);
}

// The signed circulation of both readings around a block of cells, and
// whether one of its cells has relief.
struct Circulation {
    double openGL = 0;
    double directX = 0;
    bool relief = false;

    Circulation& operator+=(const Circulation& other)
    {
        openGL += other.openGL;
        directX += other.directX;
        relief = relief || other.relief;
        return *this;
    }
};

// One scale: square blocks of cells, each the sum of 2 x 2 blocks of the scale
// below (the finest scale's blocks are single cells). A block's sum is the
// circulation around its edge, as the inner edges cancel: for the right
// reading it stays rounding only, while a twist that holds over the block
// grows with its area and noise such as JPEG's only with its edge.
class Scale {
public:
    Scale(int side, size_t columns) : side_(side), row_(columns) {}

    void add(size_t column, const Circulation& circulation) { row_[column] += circulation; }

    // After each row of units: a finished row of blocks is counted and handed
    // to the next coarser scale.
    void endUnitRow(bool lastRow, Scale* coarser, Scale* coarsest)
    {
        ++unitRows_;
        if (side_ > 1 && unitRows_ % 2 != 0 && !lastRow)
            return;
        for (size_t column = 0; column < row_.size(); ++column) {
            Circulation& block = row_[column];
            if (block.relief) {
                openGLTotal_ += std::abs(block.openGL);
                directXTotal_ += std::abs(block.directX);
                ++reliefBlocks_;
            }
            if (coarser)
                coarser->add(column / 2, block);
            block = {};
        }
        if (coarser)
            coarser->endUnitRow(lastRow, coarser == coarsest ? nullptr : coarser + 1, coarsest);
    }

    int side() const { return side_; }
    qint64 reliefBlocks() const { return reliefBlocks_; }
    double meanOpenGL() const { return reliefBlocks_ > 0 ? openGLTotal_ / double(reliefBlocks_) : 0; }
    double meanDirectX() const { return reliefBlocks_ > 0 ? directXTotal_ / double(reliefBlocks_) : 0; }

private:
    int side_;
    std::vector<Circulation> row_;
    int unitRows_ = 0;
    double openGLTotal_ = 0;
    double directXTotal_ = 0;
    qint64 reliefBlocks_ = 0;
};

struct Tally {
    qint64 normals = 0;
    qint64 cells = 0;
    std::vector<Scale> scales; // finest first
};

void countNormals(const std::vector<Slope>& row, Tally& tally)
{
    tally.normals += std::count_if(row.begin(), row.end(), [](const Slope& slope) { return slope.valid; });
}

// The curl of the cells between two rows, on each cell's own 2 x 2 pixels:
// the circulation around the cell, each edge's slope the mean of its ends.
// Read as OpenGL it is dq/dx - dp/dy; with green flipped q changes sign.
// On a map that this tool makes, the right reading's curl is zero but for
// rounding: each of its kernels is a binomial smoothing times a two-tap
// difference, so the cell's differences meet the same smoothing both ways.
// A cell with a pixel that holds no normal is left out.
void addCells(const std::vector<Slope>& upper, const std::vector<Slope>& lower, Tally& tally)
{
    Scale& cells = tally.scales.front();
    for (size_t x = 0; x + 1 < upper.size(); ++x) {
        const Slope& a = upper[x];
        const Slope& b = upper[x + 1];
        const Slope& c = lower[x];
        const Slope& d = lower[x + 1];
        if (!(a.valid && b.valid && c.valid && d.valid))
            continue;
        ++tally.cells;
        const double qAlongX = 0.5 * ((b.q + d.q) - (a.q + c.q));
        const double pAlongY = 0.5 * ((c.p + d.p) - (a.p + b.p));
        cells.add(x, {qAlongX - pAlongY, qAlongX + pAlongY, a.relief || b.relief || c.relief || d.relief});
    }
}

template <typename Channel>
Tally tallyOf(const QImage& image)
{
    const size_t width = size_t(image.width());
    Tally tally;
    size_t columns = width;
    for (int side = 1; side <= kMaxBlockSide; side *= 2, columns = (columns + 1) / 2)
        tally.scales.emplace_back(side, columns);
    std::vector<Slope> upper(width);
    std::vector<Slope> lower(width);
    readRow<Channel>(image, 0, upper);
    countNormals(upper, tally);
    for (int y = 1; y < image.height(); ++y) {
        readRow<Channel>(image, y, lower);
        countNormals(lower, tally);
        addCells(upper, lower, tally);
        Scale* coarser = tally.scales.size() > 1 ? &tally.scales[1] : nullptr;
        tally.scales.front().endUnitRow(y + 1 == image.height(), coarser, &tally.scales.back());
        std::swap(upper, lower);
    }
    return tally;
}

double confidenceOf(double openGL, double directX)
{
    const double worse = std::max(openGL, directX);
    return worse > 0 ? 1 - std::min(openGL, directX) / worse : 0;
}

ConventionCheck judge(const Tally& tally, qint64 pixels)
{
    ConventionCheck check;
    if (tally.normals < kMinNormalShare * double(pixels)) {
        check.verdict = ConventionCheck::Verdict::notANormalMap;
        return check;
    }
    const Scale& cells = tally.scales.front();
    if (cells.reliefBlocks() < kMinReliefBlocks) {
        check.verdict = ConventionCheck::Verdict::tooFlat;
        return check;
    }
    check.reliefShare = double(cells.reliefBlocks()) / double(tally.cells);
    // The scale at which the two readings differ most.
    const Scale* best = &cells;
    for (const Scale& scale : tally.scales)
        if (scale.reliefBlocks() >= kMinReliefBlocks
            && confidenceOf(scale.meanOpenGL(), scale.meanDirectX()) > confidenceOf(best->meanOpenGL(), best->meanDirectX()))
            best = &scale;
    check.blockSide = best->side();
    check.openGLCurl = best->meanOpenGL();
    check.directXCurl = best->meanDirectX();
    check.confidence = confidenceOf(check.openGLCurl, check.directXCurl);
    if (std::max(cells.meanOpenGL(), cells.meanDirectX()) < kMinCurl || check.confidence < kMinConfidence)
        check.verdict = ConventionCheck::Verdict::fitsBoth;
    else
        check.verdict = check.openGLCurl < check.directXCurl ? ConventionCheck::Verdict::openGL
                                                             : ConventionCheck::Verdict::directX;
    return check;
}

} // namespace

Result<ConventionCheck> checkGreenConvention(const QImage& normalMap)
{
    if (normalMap.isNull())
        return Result<ConventionCheck>::failure(QStringLiteral("there is no image to check"));
    const qint64 pixels = qint64(normalMap.width()) * normalMap.height();
    try {
        if (normalMap.format() == QImage::Format_RGBA8888 || normalMap.format() == QImage::Format_RGBX8888)
            return judge(tallyOf<quint8>(normalMap), pixels);
        if (normalMap.format() == QImage::Format_RGBA64 || normalMap.format() == QImage::Format_RGBX64)
            return judge(tallyOf<quint16>(normalMap), pixels);
        const QImage converted = normalMap.convertToFormat(QImage::Format_RGBA64);
        if (converted.isNull())
            return Result<ConventionCheck>::failure(QStringLiteral("not enough memory to read the map"));
        return judge(tallyOf<quint16>(converted), pixels);
    } catch (const std::bad_alloc&) {
        return Result<ConventionCheck>::failure(QStringLiteral("not enough memory to read the map"));
    }
}

QString conventionText(const ConventionCheck& check)
{
    const QString percent = QString::number(std::min(roundHalfAway(check.confidence * 100), kMaxShownPercent))
                          + QStringLiteral(" %");
    switch (check.verdict) {
    case ConventionCheck::Verdict::openGL:
        return QStringLiteral("Looks like OpenGL (Y+) · ") + percent;
    case ConventionCheck::Verdict::directX:
        return QStringLiteral("Looks like DirectX (Y−) · ") + percent;
    case ConventionCheck::Verdict::tooFlat:
        return QStringLiteral("Green convention: cannot tell (too flat)");
    case ConventionCheck::Verdict::fitsBoth:
        return QStringLiteral("Green convention: cannot tell (fits both ways)");
    case ConventionCheck::Verdict::notANormalMap:
        return QStringLiteral("Green convention: cannot tell (not a normal map)");
    }
    return {};
}

QString verdictWord(ConventionCheck::Verdict verdict)
{
    switch (verdict) {
    case ConventionCheck::Verdict::openGL:
        return QStringLiteral("opengl");
    case ConventionCheck::Verdict::directX:
        return QStringLiteral("directx");
    case ConventionCheck::Verdict::tooFlat:
        return QStringLiteral("too-flat");
    case ConventionCheck::Verdict::fitsBoth:
        return QStringLiteral("fits-both");
    case ConventionCheck::Verdict::notANormalMap:
        return QStringLiteral("not-a-normal-map");
    }
    return {};
}

bool hasNormalMapName(const QString& fileName)
{
    static const std::array<QString, 4> endings = {QStringLiteral("_normal"), QStringLiteral("_nrm"), QStringLiteral("_nm"),
                                                   QStringLiteral("_n")};
    const QString stem = QFileInfo(fileName).completeBaseName();
    return std::any_of(endings.begin(), endings.end(),
                       [&](const QString& ending) { return stem.endsWith(ending, Qt::CaseInsensitive); });
}

} // namespace vuredare
