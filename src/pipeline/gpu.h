#pragma once

#include "pipeline/image.h"
#include "pipeline/result.h"

#include <QPointF>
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
    int samplerCount() const { return static_cast<int>(samplerLocations_.size()); }

private:
    friend class ShaderInstance;
    struct Slot {
        int location;   // -1 when the compiler dropped the uniform
        int component;  // 0..3 within a vector uniform
        int width;      // components of the uniform it belongs to
    };
    FragmentProgram() = default;

    QString name_;
    unsigned program_ = 0;
    std::vector<Slot> slots_;
    std::vector<int> samplerLocations_;
    int uvWindowLocation_ = -1;
};

using ProgramPtr = std::shared_ptr<const FragmentProgram>;

// The range of v_uv a draw covers: from `topLeft` at the viewport's top-left
// corner to `bottomRight` at its bottom-right. The default is the whole
// rectangle; a part of it draws one tile of a larger render.
struct UvWindow {
    QPointF topLeft{0, 0};
    QPointF bottomRight{1, 1};
};

// One set of uniform values and bound images for a program.
class ShaderInstance {
public:
    explicit ShaderInstance(ProgramPtr program);

    const FragmentProgram& program() const { return *program_; }
    void setFloat(int slot, double value);
    void setImageSampler(int index, ImagePtr image);

    double floatAt(int slot) const { return floats_.at(static_cast<size_t>(slot)); }
    const ImagePtr& samplerAt(int index) const { return samplers_.at(static_cast<size_t>(index)); }

    // Fills the current GL viewport with the program. Needs a current context.
    void draw(const UvWindow& window = {}) const;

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

// Largest side an offscreen render rasterises.
inline constexpr int kMaxRenderSide = 2048;

// Draws the instance over a width x height rectangle into a fresh offscreen
// framebuffer of round(width) x round(height) pixels, each clamped to
// 1..kMaxRenderSide, and reads it back top row first. A width or height that
// is not positive (or not a number) is refused. Needs a current context.
Result<ImagePtr> renderToImage(const ShaderInstance& shader, double width, double height,
                               PixelDepth depth = PixelDepth::Bits8);

} // namespace vuredare
