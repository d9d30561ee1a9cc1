/*
 * Turns fragment shader source into linked GL programs and draws them over a rectangle, into the
 * bound framebuffer, a read-back image or a new texture. FragmentProgram::compile parses the
 * source text into float slots, samplers and variants. ShaderInstance holds the values for those
 * slots, and at each draw they pick the variant, which is linked on first need and then cached in
 * the shared program. The render functions wrap one such draw in an offscreen target and put back
 * the caller's framebuffers, viewport and capabilities. Compiling, drawing and rendering need a
 * current GL context.
 */
#include <epoxy/gl.h>

#include "pipeline/gpu.h"

#include "pipeline/gl_internal.h"

#include "base/rounding.h"
#include "pipeline/render_context.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace vuredare {

namespace {

using gl::ProgramObject;
using gl::ShaderObject;
using gl::VertexArrayObject;

// A triangle strip over the whole viewport, made from gl_VertexID alone so no
// vertex buffer is needed. v_uv runs over uUvWindow: from (0,0) top-left to
// (1,1) bottom-right when the whole rectangle is drawn.
constexpr const char* kWindowUniform = "uUvWindow";
// Vertices 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1). Corner y = 0 lands at clip y =
// +1, so v_uv counts rows downwards while GL counts them upwards. A window of (0,1,1,-1) turns
// that round: v_uv.y is then 1 at the top and 0 at the bottom.
constexpr const char* kVertexSource = R"(#version 330 core
uniform vec4 uUvWindow;
out vec2 v_uv;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_uv = uUvWindow.xy + corner * uUvWindow.zw;
    gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
}
)";

// GL's log length includes the closing null and is 0 when there is no log. The buffer therefore
// has at least one byte, and the text is read up to its first null.
QString shaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    QByteArray log(std::max(length, 1), '\0');
    glGetShaderInfoLog(shader, log.size(), nullptr, log.data());
    return QString::fromUtf8(log.constData()).trimmed();
}

QString programLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    QByteArray log(std::max(length, 1), '\0');
    glGetProgramInfoLog(program, log.size(), nullptr, log.data());
    return QString::fromUtf8(log.constData()).trimmed();
}

// Gives the caller ownership of the compiled shader. On failure the message begins with `what` and
// is built while the shader still exists, since its log goes with it.
Result<ShaderObject> compileStage(GLenum stage, const QByteArray& source, const QString& what)
{
    ShaderObject shader(glCreateShader(stage));
    const char* text = source.constData();
    // With the length given, GL does not look for a closing null.
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader.get(), 1, &text, &length);
    glCompileShader(shader.get());
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE)
        return Result<ShaderObject>::failure(what + QStringLiteral(" does not compile:\n") + shaderLog(shader.get()));
    return shader;
}

// Both stages are compiled afresh for each program. Their shader objects are temporary: the
// returned program keeps what it needs after linking. A compile error is passed on as it is, while
// a link error is prefixed with `name`.
Result<ProgramObject> linkProgram(const QString& fragmentSource, const QString& name)
{
    auto vertex = compileStage(GL_VERTEX_SHADER, kVertexSource, QStringLiteral("the full-rectangle vertex stage"));
    if (!vertex.ok())
        return Result<ProgramObject>::failure(vertex.error());
    auto fragment = compileStage(GL_FRAGMENT_SHADER, fragmentSource.toUtf8(), name);
    if (!fragment.ok())
        return Result<ProgramObject>::failure(fragment.error());

    ProgramObject program(glCreateProgram());
    glAttachShader(program.get(), vertex.value().get());
    glAttachShader(program.get(), fragment.value().get());
    glLinkProgram(program.get());
    // A shader that is deleted while attached lives on until its program goes. Detaching lets the
    // owners free both stages on return.
    glDetachShader(program.get(), vertex.value().get());
    glDetachShader(program.get(), fragment.value().get());
    GLint linked = GL_FALSE;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
        return Result<ProgramObject>::failure(name + QStringLiteral(" does not link:\n") + programLog(program.get()));
    return program;
}

// Both lists keep the order of declaration, which fixes the numbering: floats become slots and
// samplers become indices, counted separately.
struct UniformDeclarations {
    struct Float {
        QByteArray name;
        // Number of components, 1 to 4, and so the number of slots taken.
        int width;
    };
    std::vector<Float> floats;
    std::vector<QByteArray> samplers;
};

QString withoutComments(const QString& source)
{
    static const QRegularExpression comments(QStringLiteral(R"(//[^\n]*|/\*.*?\*/)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    return QString(source).replace(comments, QStringLiteral(" "));
}

// The slot table comes from the source, not from the linked program, because
// the compiler drops unused uniforms but their slots must still count.
Result<UniformDeclarations> parseUniforms(const QString& source, const QString& name)
{
    // Takes the text from "uniform" to the next semicolon, and `supported` must then match it
    // whole. Arrays, initialisers, blocks and lists such as "uniform float a, b;" therefore fail
    // with a message instead of getting wrong slots.
    static const QRegularExpression statement(QStringLiteral(R"(\buniform\b([^;]*);)"));
    static const QRegularExpression supported(
        QStringLiteral(R"(^\s*(?:(?:lowp|mediump|highp)\s+)?(float|vec2|vec3|vec4|sampler2D)\s+([A-Za-z_]\w*)\s*$)"));

    UniformDeclarations declarations;
    auto statements = statement.globalMatch(withoutComments(source));
    while (statements.hasNext()) {
        const QRegularExpressionMatch found = statements.next();
        const QRegularExpressionMatch declaration = supported.match(found.captured(1));
        if (!declaration.hasMatch())
            return Result<UniformDeclarations>::failure(
                QStringLiteral("%1: unsupported uniform declaration \"%2\"; only single float, vec2, vec3, vec4 "
                               "and sampler2D uniforms can be set")
                    .arg(name, found.captured(0).simplified()));
        const QString type = declaration.captured(1);
        const QByteArray uniform = declaration.captured(2).toLatin1();
        // The width of a vector is the last character of its type, so "vec3" gives 3.
        if (type == QLatin1String("sampler2D"))
            declarations.samplers.push_back(uniform);
        else
            declarations.floats.push_back({uniform, type == QLatin1String("float") ? 1 : type.back().digitValue()});
    }
    return declarations;
}

// More would make a program slow to load and hint at a mistake in its lines.
constexpr int kMaxVariants = 64;

// A "#pragma variant" line; preprocessor lines stand on their own line.
const QRegularExpression& variantLine()
{
    // In multiline mode ^ and $ match at each line. Blanks are [ \t] rather than \s so that a
    // match cannot run on into the next line. parseVariants and variantSource both use this
    // pattern, which keeps their matches in the same number and order.
    static const QRegularExpression line(QStringLiteral(R"(^[ \t]*#[ \t]*pragma[ \t]+variant\b([^\n]*)$)"),
                                         QRegularExpression::MultilineOption);
    return line;
}

// A macro and the value it has in one variant.
struct FixedSlotMacro {
    QByteArray name;
    int value;
};

// One parsed variant line. The range includes both ends, and first <= last holds once
// parseVariants has accepted it.
struct VariantDeclaration {
    QByteArray macro;
    QByteArray uniform;
    int first;
    int last;
};

Result<std::vector<VariantDeclaration>> parseVariants(const QString& source, const QString& name)
{
    using Parsed = Result<std::vector<VariantDeclaration>>;
    // Four digits at most keep the bounds within -9999 to 9999, so toInt cannot overflow.
    static const QRegularExpression form(
        QStringLiteral(R"(^\s+([A-Za-z_]\w*)\s+(-?\d{1,4})\.\.(-?\d{1,4})\s+from\s+([A-Za-z_]\w*)\s*$)"));
    std::vector<VariantDeclaration> declarations;
    long variants = 1;
    auto lines = variantLine().globalMatch(source);
    while (lines.hasNext()) {
        const QRegularExpressionMatch line = lines.next();
        const QRegularExpressionMatch parts = form.match(line.captured(1));
        // If the form did not match, these captures are empty and read as 0. The hasMatch test
        // below rejects the line before the numbers are used.
        const int first = parts.captured(2).toInt();
        const int last = parts.captured(3).toInt();
        if (!parts.hasMatch() || first > last)
            return Parsed::failure(QStringLiteral("%1: \"%2\" is not of the form "
                                                  "\"#pragma variant MACRO first..last from uniform\"")
                                       .arg(name, line.captured(0).simplified()));
        // Checking after each factor keeps the product small: it is at most 64 * 19999 before the
        // loop stops.
        variants *= last - first + 1;
        if (variants > kMaxVariants)
            return Parsed::failure(
                QStringLiteral("%1: its variant lines make more than %2 variants").arg(name).arg(kMaxVariants));
        declarations.push_back({parts.captured(1).toLatin1(), parts.captured(4).toLatin1(), first, last});
    }
    return declarations;
}

// The source of one variant: each variant line becomes the #define of its
// value, so the compiler's line numbers stay those of the file.
QString variantSource(const QString& source, const std::vector<FixedSlotMacro>& macros)
{
    QString made;
    qsizetype copied = 0;
    size_t index = 0;
    auto lines = variantLine().globalMatch(source);
    while (lines.hasNext()) {
        const QRegularExpressionMatch line = lines.next();
        // The macros must be in the order of the variant lines, one for each. at() throws if there
        // are too few.
        const FixedSlotMacro& macro = macros.at(index++);
        made += QStringView(source).mid(copied, line.capturedStart() - copied);
        made += QStringLiteral("#define %1 %2").arg(QString::fromLatin1(macro.name)).arg(macro.value);
        copied = line.capturedEnd();
    }
    made += QStringView(source).mid(copied);
    return made;
}

// Deleting a program needs a context of the shared group.
void deleteProgram(unsigned program)
{
    // Name 0 stands for a variant that has not been linked, which needs no context.
    RenderContext* context = RenderContext::shared();
    if (program != 0 && context && context->makeCurrent())
        glDeleteProgram(program);
}

VertexArrayObject makeVertexArray()
{
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    return VertexArrayObject(name);
}

} // namespace

// The text is checked before any GL call. Each float uniform takes as many consecutive slots as it
// has components: "uniform float a; uniform vec3 b;" puts a in slot 0 and b in slots 1 to 3. The
// program is filled through a non-const pointer and handed out as const.
Result<std::shared_ptr<const FragmentProgram>> FragmentProgram::compile(const QString& source, const QString& name)
{
    using Made = Result<std::shared_ptr<const FragmentProgram>>;
    auto uniforms = parseUniforms(source, name);
    if (!uniforms.ok())
        return Made::failure(uniforms.error());
    auto variants = parseVariants(source, name);
    if (!variants.ok())
        return Made::failure(variants.error());

    std::shared_ptr<FragmentProgram> program(new FragmentProgram);
    program->name_ = name;
    program->source_ = source;
    for (const auto& uniform : uniforms.value().floats) {
        const int index = static_cast<int>(program->uniformNames_.size());
        program->uniformNames_.push_back(uniform.name);
        for (int component = 0; component < uniform.width; ++component)
            program->slots_.push_back({index, component, uniform.width});
    }
    program->samplerNames_ = uniforms.value().samplers;

    size_t variantCount = 1;
    for (const VariantDeclaration& declaration : variants.value()) {
        // A sampler or unknown name gives -1, which must be tested before it is used as an index.
        // A vector is refused because one slot has to choose the value.
        const int slot = program->floatSlotOf(declaration.uniform);
        if (slot < 0 || program->slots_[size_t(slot)].width != 1)
            return Made::failure(
                QStringLiteral("%1: variant %2 is to come from \"%3\", which is no float uniform")
                    .arg(name, QString::fromLatin1(declaration.macro), QString::fromLatin1(declaration.uniform)));
        program->fixedSlots_.push_back({declaration.macro, slot, declaration.first, declaration.last});
        variantCount *= size_t(declaration.last - declaration.first + 1);
    }
    // Without variant lines the count stays 1 and the source itself is the single variant. The
    // vector is not resized again, so the pointers that variant() returns last as long as the
    // program.
    program->variants_.resize(variantCount);

    // A broken source fails here, not on its first draw.
    const std::vector<double> freshSlots(program->slots_.size(), 0.0);
    // Zeros are also what a new ShaderInstance starts with, clamped into each range: 2..5 gives 2.
    // The other variants are linked when a draw first asks for them, so their errors appear there.
    auto first = program->variant(program->variantIndex(freshSlots));
    if (!first.ok())
        return Made::failure(first.error());
    return std::shared_ptr<const FragmentProgram>(std::move(program));
}

FragmentProgram::~FragmentProgram()
{
    for (const Variant& variant : variants_)
        deleteProgram(variant.program);
}

// Returns the first slot of the uniform, or -1. For an unknown name the position sought equals
// uniformNames_.size(), which no slot holds, so the second search just runs to the end.
int FragmentProgram::floatSlotOf(const QByteArray& uniform) const
{
    const auto named = std::find(uniformNames_.begin(), uniformNames_.end(), uniform);
    const auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& candidate) {
        return candidate.uniform == named - uniformNames_.begin();
    });
    return named == uniformNames_.end() ? -1 : int(slot - slots_.begin());
}

// Reads the chosen values as digits of a mixed-radix number, the first declaration being the most
// significant. With ranges 0..2 and 1..4 and the values 1.6 and 3, the choices are 2 and 3, and
// the index is 2 * 4 + (3 - 1) = 10 of 12. NaN takes the first value, since clamp would let it
// through and its conversion to int is undefined.
int FragmentProgram::variantIndex(const std::vector<double>& floats) const
{
    int index = 0;
    for (const FixedSlot& fixed : fixedSlots_) {
        const double value = floats[static_cast<size_t>(fixed.slot)];
        const int chosen = std::isnan(value)
                             ? fixed.first
                             : int(roundHalfAway(std::clamp(value, double(fixed.first), double(fixed.last))));
        index = index * (fixed.last - fixed.first + 1) + (chosen - fixed.first);
    }
    return index;
}

// Links the variant on first use and remembers either outcome, so a broken variant is not compiled
// again at each draw. The index must come from variantIndex, whose digits are undone here.
Result<const FragmentProgram::Variant*> FragmentProgram::variant(int index) const
{
    Variant& variant = variants_[static_cast<size_t>(index)];
    if (variant.program != 0)
        return &variant;
    if (!variant.failure.isEmpty())
        return Result<const Variant*>::failure(variant.failure);

    std::vector<FixedSlotMacro> macros(fixedSlots_.size());
    // Takes the digits off from the last declaration to the first. For ranges 0..2 and 1..4, index
    // 10 gives 1 + 10 % 4 = 3, then 10 / 4 = 2 gives 0 + 2 % 3 = 2.
    for (size_t i = fixedSlots_.size(); i-- > 0;) {
        const int count = fixedSlots_[i].last - fixedSlots_[i].first + 1;
        macros[i] = {fixedSlots_[i].macro, fixedSlots_[i].first + index % count};
        index /= count;
    }
    auto linked = linkProgram(fixedSlots_.empty() ? source_ : variantSource(source_, macros), name_);
    if (!linked.ok()) {
        variant.failure = linked.error();
        return Result<const Variant*>::failure(linked.error());
    }
    // The raw name now belongs to variants_, and ~FragmentProgram deletes it.
    variant.program = linked.value().release();
    // Locations stand in the order of the names. A uniform that the compiler dropped gets -1,
    // which GL's uniform calls ignore, so its slots can still be set.
    for (const QByteArray& uniform : uniformNames_)
        variant.uniformLocations.push_back(glGetUniformLocation(variant.program, uniform.constData()));
    for (const QByteArray& sampler : samplerNames_)
        variant.samplerLocations.push_back(glGetUniformLocation(variant.program, sampler.constData()));
    variant.windowLocation = glGetUniformLocation(variant.program, kWindowUniform);
    return &variant;
}

// The program must not be null. The sizes are read from program_ because the parameter has been
// moved from, so program_ has to be declared before the two vectors.
ShaderInstance::ShaderInstance(ProgramPtr program)
    : program_(std::move(program)),
      floats_(static_cast<size_t>(program_->floatSlotCount()), 0.0),
      samplers_(static_cast<size_t>(program_->samplerCount()))
{
}

// Sets one component, so a vec3 takes three calls. Nothing reaches GL until draw, and a slot out
// of range leaves the values as they were.
void ShaderInstance::setFloat(int slot, double value)
{
    if (slot < 0 || slot >= program_->floatSlotCount()) {
        qWarning("%s has no float slot %d", qPrintable(program_->name()), slot);
        return;
    }
    floats_[static_cast<size_t>(slot)] = value;
}

// The index counts samplers in order of declaration and is also the texture unit used by draw. A
// null image is accepted.
void ShaderInstance::setImageSampler(int index, ImagePtr image)
{
    if (index < 0 || index >= program_->samplerCount()) {
        qWarning("%s has no sampler %d", qPrintable(program_->name()), index);
        return;
    }
    samplers_[static_cast<size_t>(index)] = std::move(image);
}

// Draws into the current framebuffer and viewport. The window is the part of the picture shown:
// (0.5, 0, 0.5, 1) stretches its right half over the viewport. The program stays in use and the
// textures stay bound afterwards.
Status ShaderInstance::draw(const QRectF& window) const
{
    const auto variant = program_->variant(program_->variantIndex(floats_));
    if (!variant.ok())
        return Status::failure(variant.error());
    const FragmentProgram::Variant& linked = *variant.value();
    glUseProgram(linked.program);
    glUniform4f(linked.windowLocation, GLfloat(window.x()), GLfloat(window.y()), GLfloat(window.width()),
                GLfloat(window.height()));

    const auto& floatSlots = program_->slots_;
    // Steps from uniform to uniform, not slot to slot: with a float and then a vec3, `first` is 0,
    // then 1, then ends at 4.
    for (size_t first = 0; first < floatSlots.size(); first += static_cast<size_t>(floatSlots[first].width)) {
        std::array<GLfloat, 4> values{};
        for (int component = 0; component < floatSlots[first].width; ++component)
            values[static_cast<size_t>(component)] = static_cast<GLfloat>(floats_[first + static_cast<size_t>(component)]);
        const GLint location = linked.uniformLocations[static_cast<size_t>(floatSlots[first].uniform)];
        // GL rejects a uniform call whose component count differs from the declared type, so each
        // width needs its own call.
        switch (floatSlots[first].width) {
        case 1:
            glUniform1fv(location, 1, values.data());
            break;
        case 2:
            glUniform2fv(location, 1, values.data());
            break;
        case 3:
            glUniform3fv(location, 1, values.data());
            break;
        default:
            glUniform4fv(location, 1, values.data());
            break;
        }
    }

    for (size_t unit = 0; unit < samplers_.size(); ++unit) {
        // An unbound or disposed image samples as black.
        const GLuint texture = samplers_[unit] ? samplers_[unit]->texture() : 0;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(linked.samplerLocations[unit], static_cast<GLint>(unit));
    }
    // Later texture calls that do not choose a unit then work on unit 0.
    glActiveTexture(GL_TEXTURE0);

    // Vertex arrays are not shared between contexts, so each draw makes its own.
    const VertexArrayObject vertexArray = makeVertexArray();
    // The core profile refuses to draw without a bound vertex array, even when no attribute is
    // read.
    glBindVertexArray(vertexArray.get());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    return success();
}

// Colour is weighted by source alpha, but alpha is added with weight 1. Half-transparent over
// opaque gives 0.5 + 1 * 0.5 = 1, where weighting both alike would give 0.75. Blending is off
// afterwards, whatever it was before, and the viewport stays changed.
void drawBlended(int width, int height, const std::function<void()>& draw)
{
    glViewport(0, 0, width, height);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    draw();
    glDisable(GL_BLEND);
}

// The area counts from the top left. With y = 10 and height 30 in a framebuffer 100 high, GL's
// lower edge is 100 - 10 - 30 = 60.
void setDrawArea(const QRect& area, int framebufferHeight)
{
    // GL counts rows from the bottom.
    glViewport(area.x(), framebufferHeight - area.y() - area.height(), area.width(), area.height());
}

namespace {

// Gives a side from 1 to kMaxRenderSide: 0.4 becomes 1 and 250.7 becomes 251. The limit is applied
// before the cast, as a huge or infinite value would not fit an int.
int renderSide(double logical)
{
    if (!(logical >= 1.0)) // also catches NaN
        return 1;
    return static_cast<int>(roundHalfAway(std::min(logical, double(kMaxRenderSide))));
}

// The image copy: texture() samples without filtering, so each pixel shows one texel.
constexpr const char* kImageCopySource = R"(#version 330 core
in vec2 v_uv;
out vec4 fragColor;
uniform vec2 uSize;
uniform sampler2D uImage;
void main()
{
    fragColor = texture(uImage, v_uv);
}
)";

} // namespace

// Draws offscreen at the requested depth and reads the pixels back into memory. NaN sizes fail
// like empty ones, because the comparison is false for them.
Result<ImagePtr> renderToImage(const ShaderInstance& shader, double width, double height, PixelDepth depth)
{
    using Rendered = Result<ImagePtr>;
    // An empty request means the caller has no image; a 1 x 1 result would hide that.
    if (!(width > 0 && height > 0))
        return Rendered::failure(QStringLiteral("cannot render an empty image (%1 × %2)").arg(width).arg(height));
    const int pixelWidth = renderSide(width);
    const int pixelHeight = renderSide(height);
    const gl::TexelFormat format = gl::texelFormat(depth);
    const QString what = shader.program().name();

    QImage pixels(pixelWidth, pixelHeight, format.imageFormat);
    if (pixels.isNull())
        return Rendered::failure(QStringLiteral("not enough memory for a %1 x %2 image").arg(pixelWidth).arg(pixelHeight));

    // Must come before the GL work, since renderError reports whatever error is pending.
    gl::clearPendingErrors();
    gl::RenderStateGuard guard;
    // The guard is made first because this call changes the framebuffer bindings and the viewport.
    // On return the target is destroyed before the guard, which then rebinds the caller's
    // framebuffers.
    const auto target = gl::bindOffscreenTarget(pixelWidth, pixelHeight, format, what);
    if (!target.ok())
        return Rendered::failure(target.error());
    guard.disableBlendingAndTests();
    if (const Status drawn = shader.draw(); !drawn.ok())
        return Rendered::failure(drawn.error());

    // Rows of RGBA8888 and RGBA64 are tightly packed and 4-byte aligned.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Row length 0 makes GL take it from the width passed to glReadPixels.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, pixelWidth, pixelHeight, GL_RGBA, format.componentType, pixels.bits());
    // Checked after the read, so one test covers making the target, drawing and reading.
    if (const auto checked = gl::renderError(what); !checked.ok())
        return Rendered::failure(checked.error());

    // GL rows run bottom-up.
    return Image::fromPixels(std::move(pixels).mirrored(false, true));
}

// Keeps the result on the GPU in 8-bit RGBA. Unlike renderToImage, it raises a size below 1 to 1
// instead of failing.
Result<ImagePtr> renderToTexture(const ShaderInstance& shader, int width, int height)
{
    using Rendered = Result<ImagePtr>;
    const int pixelWidth = renderSide(width);
    const int pixelHeight = renderSide(height);
    const QString what = shader.program().name();

    gl::clearPendingErrors();
    gl::RenderStateGuard guard;
    auto target = gl::bindOffscreenTarget(pixelWidth, pixelHeight, gl::texelFormat(PixelDepth::Bits8), what);
    if (!target.ok())
        return Rendered::failure(target.error());
    guard.disableBlendingAndTests();
    // GL's first row is the bottom one: drawn upside down, the texture's
    // first row is the picture's top, as in an uploaded image.
    if (const Status drawn = shader.draw(QRectF(0, 1, 1, -1)); !drawn.ok())
        return Rendered::failure(drawn.error());
    if (const auto checked = gl::renderError(what); !checked.ok())
        return Rendered::failure(checked.error());

    const GLuint texture = target.value().colour.get();
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Without clamping, a filtered sample at the edge would mix in texels from the opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texture has one level. Saying so keeps it complete under a mipmap filter too.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    // release() takes the texture from the target, whose destructor would otherwise delete it on
    // return. The framebuffer is still deleted there.
    return Image::fromTexture(target.value().colour.release(), pixelWidth, pixelHeight);
}

// uSize takes float slots 0 and 1 although the shader does not read it. The image to copy goes to
// sampler 0.
Result<ProgramPtr> compileImageCopyProgram()
{
    return FragmentProgram::compile(QString::fromLatin1(kImageCopySource), QStringLiteral("image copy"));
}

} // namespace vuredare
