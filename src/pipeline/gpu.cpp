#include <epoxy/gl.h>

#include "pipeline/gpu.h"

#include "pipeline/gl_internal.h"

#include "pipeline/render_context.h"
#include "pipeline/rounding.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <utility>

namespace vuredare {

namespace {

using gl::ProgramObject;
using gl::ShaderObject;
using gl::VertexArrayObject;

// A triangle strip over the whole viewport, made from gl_VertexID alone so no
// vertex buffer is needed. v_uv runs from the window's first corner at the
// top-left to its second at the bottom-right: (0,0) to (1,1) unless a part of
// the rectangle is drawn. mix() gives the corners' values exactly.
constexpr const char* kUvWindowUniform = "uUvWindow";
constexpr const char* kVertexSource = R"(#version 330 core
uniform vec4 uUvWindow;
out vec2 v_uv;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    v_uv = mix(uUvWindow.xy, uUvWindow.zw, corner);
    gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
}
)";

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

Result<ShaderObject> compileStage(GLenum stage, const QByteArray& source, const QString& what)
{
    ShaderObject shader(glCreateShader(stage));
    const char* text = source.constData();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader.get(), 1, &text, &length);
    glCompileShader(shader.get());
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader.get(), GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE)
        return Result<ShaderObject>::failure(what + QStringLiteral(" does not compile:\n") + shaderLog(shader.get()));
    return shader;
}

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
    glDetachShader(program.get(), vertex.value().get());
    glDetachShader(program.get(), fragment.value().get());
    GLint linked = GL_FALSE;
    glGetProgramiv(program.get(), GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE)
        return Result<ProgramObject>::failure(name + QStringLiteral(" does not link:\n") + programLog(program.get()));
    return program;
}

struct UniformDeclarations {
    struct Float {
        QByteArray name;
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
        if (type == QLatin1String("sampler2D"))
            declarations.samplers.push_back(uniform);
        else
            declarations.floats.push_back({uniform, type == QLatin1String("float") ? 1 : type.back().digitValue()});
    }
    return declarations;
}

// Deleting a program needs a context of the shared group.
void deleteProgram(unsigned program)
{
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

Result<std::shared_ptr<const FragmentProgram>> FragmentProgram::compile(const QString& source, const QString& name)
{
    using Made = Result<std::shared_ptr<const FragmentProgram>>;
    auto declarations = parseUniforms(source, name);
    if (!declarations.ok())
        return Made::failure(declarations.error());
    auto linked = linkProgram(source, name);
    if (!linked.ok())
        return Made::failure(linked.error());

    std::shared_ptr<FragmentProgram> program(new FragmentProgram);
    program->name_ = name;
    program->program_ = linked.value().release();
    for (const auto& uniform : declarations.value().floats) {
        const int location = glGetUniformLocation(program->program_, uniform.name.constData());
        for (int component = 0; component < uniform.width; ++component)
            program->slots_.push_back({location, component, uniform.width});
    }
    for (const QByteArray& sampler : declarations.value().samplers)
        program->samplerLocations_.push_back(glGetUniformLocation(program->program_, sampler.constData()));
    program->uvWindowLocation_ = glGetUniformLocation(program->program_, kUvWindowUniform);
    return std::shared_ptr<const FragmentProgram>(std::move(program));
}

FragmentProgram::~FragmentProgram()
{
    deleteProgram(program_);
}

ShaderInstance::ShaderInstance(ProgramPtr program)
    : program_(std::move(program))
    , floats_(static_cast<size_t>(program_->floatSlotCount()), 0.0)
    , samplers_(static_cast<size_t>(program_->samplerCount()))
{
}

void ShaderInstance::setFloat(int slot, double value)
{
    if (slot < 0 || slot >= program_->floatSlotCount()) {
        qWarning("%s has no float slot %d", qPrintable(program_->name()), slot);
        return;
    }
    floats_[static_cast<size_t>(slot)] = value;
}

void ShaderInstance::setImageSampler(int index, ImagePtr image)
{
    if (index < 0 || index >= program_->samplerCount()) {
        qWarning("%s has no sampler %d", qPrintable(program_->name()), index);
        return;
    }
    samplers_[static_cast<size_t>(index)] = std::move(image);
}

void ShaderInstance::draw(const UvWindow& window) const
{
    glUseProgram(program_->program_);
    glUniform4f(program_->uvWindowLocation_, GLfloat(window.topLeft.x()), GLfloat(window.topLeft.y()),
                GLfloat(window.bottomRight.x()), GLfloat(window.bottomRight.y()));

    const auto& floatSlots = program_->slots_;
    for (size_t first = 0; first < floatSlots.size(); first += static_cast<size_t>(floatSlots[first].width)) {
        std::array<GLfloat, 4> values{};
        for (int component = 0; component < floatSlots[first].width; ++component)
            values[static_cast<size_t>(component)] = static_cast<GLfloat>(floats_[first + static_cast<size_t>(component)]);
        const GLint location = floatSlots[first].location;
        switch (floatSlots[first].width) {
        case 1: glUniform1fv(location, 1, values.data()); break;
        case 2: glUniform2fv(location, 1, values.data()); break;
        case 3: glUniform3fv(location, 1, values.data()); break;
        default: glUniform4fv(location, 1, values.data()); break;
        }
    }

    for (size_t unit = 0; unit < samplers_.size(); ++unit) {
        // An unbound or disposed image samples as black.
        const GLuint texture = samplers_[unit] ? samplers_[unit]->texture() : 0;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, texture);
        glUniform1i(program_->samplerLocations_[unit], static_cast<GLint>(unit));
    }
    glActiveTexture(GL_TEXTURE0);

    // Vertex arrays are not shared between contexts, so each draw makes its own.
    const VertexArrayObject vertexArray = makeVertexArray();
    glBindVertexArray(vertexArray.get());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
}

void drawBlended(int width, int height, const std::function<void()>& draw)
{
    glViewport(0, 0, width, height);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    draw();
    glDisable(GL_BLEND);
}

namespace {

int renderSide(double logical)
{
    if (!(logical >= 1.0))  // also catches NaN
        return 1;
    return static_cast<int>(roundHalfAway(std::min(logical, double(kMaxRenderSide))));
}

} // namespace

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

    gl::clearPendingErrors();
    gl::RenderStateGuard guard;
    const auto target = gl::OffscreenTarget::make(pixelWidth, pixelHeight, format, what);
    if (!target.ok())
        return Rendered::failure(target.error());

    glViewport(0, 0, pixelWidth, pixelHeight);
    guard.disableBlendingAndTests();
    shader.draw();

    // Rows of RGBA8888 and RGBA64 are tightly packed and 4-byte aligned.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, pixelWidth, pixelHeight, GL_RGBA, format.componentType, pixels.bits());
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        return Rendered::failure(QStringLiteral("GL error 0x%1 while rendering %2").arg(error, 0, 16).arg(what));

    // GL rows run bottom-up.
    return Image::fromPixels(std::move(pixels).mirrored(false, true));
}

} // namespace vuredare
