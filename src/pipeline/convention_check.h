#pragma once

#include "base/result.h"

#include <QImage>
#include <QString>

namespace vuredare {

// Which way a tangent-space normal map's green channel points, read from the
// map alone. A map is the gradient of a surface only when its slopes are read
// with the right green sign: read the other way, the slopes no longer fit
// together (their curl is far from zero) wherever the surface bends in x and y
// at once. Red is taken to point right, as every common convention has it.
struct ConventionCheck {
    enum class Verdict {
        openGL,        // green up (Y+)
        directX,       // green down (Y-)
        tooFlat,       // too little relief (or too few pixels) to judge
        fitsBoth,      // both readings fit alike, e.g. ridges that run only along x or y
        notANormalMap, // too few pixels hold a unit vector that faces the viewer
    };
    Verdict verdict = Verdict::tooFlat;
    // 1 - (curl of the better reading / curl of the worse), 0..1.
    double confidence = 0;
    // Mean |circulation| around the blocks of blockSide x blockSide cells of
    // 2 x 2 pixels that have relief, the map read each way; blockSide is the
    // scale at which the readings differ most.
    double openGLCurl = 0;
    double directXCurl = 0;
    int blockSide = 1;
    // Share of the cells that have relief (a pixel tilted by more than 1.5 degrees).
    double reliefShare = 0;

    bool named() const { return verdict == Verdict::openGL || verdict == Verdict::directX; }
};

// Checks any RGB image, 8 or 16 bits per channel; alpha is ignored. Needs no
// GPU; call it off the UI thread for large maps. A null image, or one whose
// pixels cannot be converted, is an error.
Result<ConventionCheck> checkGreenConvention(const QImage& normalMap);

// "Looks like OpenGL (Y+) · 97 %", "Looks like DirectX (Y−) · 91 %", or
// "Green convention: cannot tell (…)" with the reason.
QString conventionText(const ConventionCheck& check);

// The outcome's word for machine-readable reports: "opengl", "directx",
// "too-flat", "fits-both" or "not-a-normal-map".
QString verdictWord(ConventionCheck::Verdict verdict);

// Whether a file name's stem ends in "_normal", "_nrm", "_nm" or "_n", in any
// case: the names that artists give normal maps.
bool hasNormalMapName(const QString& fileName);

} // namespace vuredare
