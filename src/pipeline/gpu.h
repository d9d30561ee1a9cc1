#pragma once

#include "base/result.h"
#include "pipeline/image.h"

#include <QRect>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vuredare {

// A compiled fragment program (GLSL 330 core) joined with the shared
// full-rectangle vertex stage. Every program receives `in vec2 v_uv`, the
// position in the drawn rectangle from (0,0) top-left to (1,1) bottom-right;
// images are uploaded top row first, so texture(sampler, v_uv) covers the
// rectangle upright.
//
// Float slots count over the program's float, vec2, vec3 and vec4 uniforms in
// declaration order (a vec2 takes two slots); samplers count on their own.
//
// A program may fix a float slot when it is compiled, so that the software
// rasteriser runs loops of a known length with no per-pixel branches:
//     #pragma variant KERNEL_RADIUS 1..3 from uKernelScale
// makes one variant per value, each with that line replaced by
// "#define KERNEL_RADIUS <value>", and a draw uses the variant that the slot's
// value asks for (rounded half away from zero, clamped to the range). Several
// such lines multiply. The variant of a fresh instance (every slot 0) is
// compiled at once; the others on their first draw.
class FragmentProgram {
public:
    // Needs a current context of the shared group. The error carries the
    // compiler's or linker's log.
    static Result<std::shared_ptr<const FragmentProgram>> compile(const QString& source, const QString& name);

    ~FragmentProgram();
    FragmentProgram(const FragmentProgram&) = delete;
    FragmentProgram& operator=(const FragmentProgram&) = delete;

    const QString& name() const { return name_; }
    int floatSlotCount() const { return static_cast<int>(slots_.size()); }
    int samplerCount() const { return static_cast<int>(samplerNames_.size()); }
    // The first float slot of the uniform named `uniform`; -1 without one.
    int floatSlotOf(const QByteArray& uniform) const;
    // How many variants the program's fixed slots make (1 without any).
    int variantCount() const { return static_cast<int>(variants_.size()); }

private:
    friend class ShaderInstance;
    struct Slot {
        int uniform;   // index into uniformNames_
        int component; // 0..3 within a vector uniform
        int width;     // components of the uniform it belongs to
    };
    struct FixedSlot {
        QByteArray macro;
        int slot;
        int first;
        int last;
    };
    // One linked GL program with the locations of its uniforms; -1 where the
    // compiler dropped one. A variant that failed keeps its error.
    struct Variant {
        unsigned program = 0;
        QString failure;
        std::vector<int> uniformLocations;
        std::vector<int> samplerLocations;
        int windowLocation = -1; // the vertex stage's uUvWindow
    };
    FragmentProgram() = default;

    int variantIndex(const std::vector<double>& floats) const;
    Result<const Variant*> variant(int index) const;

    QString name_;
    QString source_;
    std::vector<QByteArray> uniformNames_;
    std::vector<Slot> slots_;
    std::vector<QByteArray> samplerNames_;
    std::vector<FixedSlot> fixedSlots_;
    // Linked on first use; only ever touched with a context current, on the
    // thread that draws.
    mutable std::vector<Variant> variants_;
};

using ProgramPtr = std::shared_ptr<const FragmentProgram>;

// One set of uniform values and bound images for a program.
class ShaderInstance {
public:
    explicit ShaderInstance(ProgramPtr program);

    const FragmentProgram& program() const { return *program_; }
    void setFloat(int slot, double value);
    void setImageSampler(int index, ImagePtr image);

    double floatAt(int slot) const { return floats_.at(static_cast<size_t>(slot)); }
    const ImagePtr& samplerAt(int index) const { return samplers_.at(static_cast<size_t>(index)); }

    // Fills the current GL viewport with the part `window` of the drawn
    // rectangle, in v_uv units: the whole rectangle by default, a piece of it
    // when only that piece is visible. Needs a current context. Fails only
    // when the variant that the slots ask for does not compile.
    Status draw(const QRectF& window = kWholeRectangle) const;

    static inline const QRectF kWholeRectangle{0, 0, 1, 1};

private:
    ProgramPtr program_;
    std::vector<double> floats_;
    std::vector<ImagePtr> samplers_;
};

using ShaderPtr = std::shared_ptr<ShaderInstance>;

enum class PixelDepth { Bits8, Bits16 };

// Runs `draw` on the current framebuffer with its viewport set to width x
// height pixels and straight-alpha blending on, as a canvas on screen draws
// the programs: they write straight alpha, and the sphere is transparent
// outside. Blending is off again afterwards. Needs a current context.
void drawBlended(int width, int height, const std::function<void()>& draw);

// Points the GL viewport at `area` of the current framebuffer, `area` given
// top row first in a framebuffer `framebufferHeight` pixels high. Needs a
// current context.
void setDrawArea(const QRect& area, int framebufferHeight);

// Largest side an offscreen render rasterises.
inline constexpr int kMaxRenderSide = 2048;

// Draws the instance over a width x height rectangle into a fresh offscreen
// framebuffer of round(width) x round(height) pixels, each clamped to
// 1..kMaxRenderSide, and reads it back top row first. A width or height that
// is not positive (or not a number) is refused. Needs a current context.
Result<ImagePtr> renderToImage(const ShaderInstance& shader, double width, double height,
                               PixelDepth depth = PixelDepth::Bits8);

// Draws the instance over a width x height rectangle, as renderToImage does,
// into an image that stays on the GPU: for pictures drawn again and again,
// never read back. Needs a current context of the shared group.
Result<ImagePtr> renderToTexture(const ShaderInstance& shader, int width, int height);

// A program that draws its sampler 0 as it is, nearest texel, over the drawn
// rectangle (float slots 0 and 1: its size). Needs a current context.
Result<ProgramPtr> compileImageCopyProgram();

} // namespace vuredare
