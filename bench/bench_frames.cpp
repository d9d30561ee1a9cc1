// One frame of each preview tab at 720 x 720 into a framebuffer, then
// glFinish: the tab's painter alone on its long-lived shader instance, and the
// whole canvas frame as the canvas widget draws it (the picture read back
// from its framebuffer, the frame's layers around it, into an image of the
// canvas). Tab 0 changes the bump strength on every frame, as a slider
// drag does; it is also drawn at 2048 x 2048 over a 2048 x 2048 height image,
// the largest there is. At 60 frames per second a frame has 16.7 ms.
//
// Tab 0 zoomed to 1:1 on a 2048 x 2048 map, in the canvas of a large window
// (1520 x 880): BM_PanAtOneToOne moves the picture on every frame as a pan
// does, copying the full-size map as the canvas then does (alone, tiled 2 x 2,
// tiled and offset by half); BM_DragAtOneToOne changes the bump strength on
// every frame, so the program runs over the visible canvas;
// BM_FullSizeNormalMap is the one render of the full-size map that the first
// frame of a pan makes.
// Each reports cpu_ms, the CPU time of every thread of the process (the
// software rasteriser's too) per frame: on a shared machine it moves less with
// the load than the wall time does.
// Needs a display for Qt's OpenGL context: run it under xvfb-run.
#include "app/preview_tab.h"
#include "base/asset_root.h"
#include "painters/shader_painters.h"
#include "pipeline/gpu.h"
#include "pipeline/picture_target.h"
#include "pipeline/uniform_layouts.h"
#include "shell/qt_render_context.h"
#include "ui/stage/canvas_widget.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace vuredare;

namespace {

constexpr int kSide = 720;
constexpr int kLargestSide = 2048;
const QSize kZoomedCanvas(1520, 880);
constexpr int kRepetitions = 9;

ProgramPtr loadProgram(const QString& assetPath)
{
    QFile file(assetFilePath(assetPath));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(assetPath));
    auto program = FragmentProgram::compile(QString::fromUtf8(file.readAll()), assetPath);
    if (!program.ok())
        qFatal("%s", qPrintable(program.error()));
    return program.value();
}

// The four programs, the brick height image and its 768-pixel normal image,
// and a framebuffer of one canvas, all in a context of Qt's share group.
struct Scene {
    QtRenderContext context;
    std::unique_ptr<QOpenGLFramebufferObject> canvas;
    std::unique_ptr<QOpenGLFramebufferObject> largestCanvas;
    ProgramPtr normalProgram;
    ShaderPtr normal;
    ShaderPtr lighting;
    ShaderPtr material;
    ShaderPtr displacement;
    ImagePtr height;
    ImagePtr largestHeight;
    ImagePtr normalImage;

    Scene()
    {
        if (!context.makeCurrent())
            qFatal("no OpenGL context");
        normalProgram = loadProgram(QStringLiteral("shaders/normal_map.frag"));
        normal = std::make_shared<ShaderInstance>(normalProgram);
        lighting = std::make_shared<ShaderInstance>(loadProgram(QStringLiteral("shaders/lighting_preview.frag")));
        material = std::make_shared<ShaderInstance>(loadProgram(QStringLiteral("shaders/material_preview.frag")));
        displacement = std::make_shared<ShaderInstance>(loadProgram(QStringLiteral("shaders/displacement_map.frag")));
        const QImage brick(assetFilePath(QStringLiteral("assets/examples/brick_heightmap.png")));
        height = Image::fromPixels(brick);
        largestHeight = Image::fromPixels(brick.scaled(kLargestSide, kLargestSide));

        ShaderInstance offscreen(normalProgram);
        const QSizeF preview = fitSize(height->width(), height->height());
        applyNormalUniforms(offscreen, height, preview, NormalSettings{});
        auto rendered = renderToImage(offscreen, preview.width(), preview.height());
        if (!rendered.ok())
            qFatal("%s", qPrintable(rendered.error()));
        normalImage = rendered.value();

        canvas = std::make_unique<QOpenGLFramebufferObject>(kSide, kSide);
        largestCanvas = std::make_unique<QOpenGLFramebufferObject>(kLargestSide, kLargestSide);
        bindCanvas(kSide);
    }

    void bindCanvas(int side)
    {
        (side == kLargestSide ? largestCanvas : canvas)->bind();
        gl()->glViewport(0, 0, side, side);
    }

    ~Scene()
    {
        context.makeCurrent();
        height->dispose();
        largestHeight->dispose();
        normalImage->dispose();
        canvas.reset();
        largestCanvas.reset();
    }

    QOpenGLFunctions* gl() const { return QOpenGLContext::currentContext()->functions(); }
};

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& time) { return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Counts the process's CPU time from its making to the end of the run.
class CpuPerFrame {
public:
    explicit CpuPerFrame(benchmark::State& run) : run_(run) {}
    ~CpuPerFrame()
    {
        run_.counters["cpu_ms"] = benchmark::Counter(processCpuMs() - start_, benchmark::Counter::kAvgIterations);
    }
    CpuPerFrame(const CpuPerFrame&) = delete;
    CpuPerFrame& operator=(const CpuPerFrame&) = delete;

private:
    benchmark::State& run_;
    double start_ = processCpuMs();
};

// Made once the application exists and gone before it ends.
std::unique_ptr<Scene> theScene;

Scene& scene()
{
    if (!theScene)
        theScene = std::make_unique<Scene>();
    return *theScene;
}

template <typename Painter>
void drawFrames(benchmark::State& run, Painter painter, void (*change)(Painter&, int frame) = nullptr, int side = kSide)
{
    Scene& s = scene();
    s.bindCanvas(side);
    const QSizeF size(side, side);
    int frame = 0;
    const CpuPerFrame cpu(run);
    for (auto _ : run) {
        if (change)
            change(painter, frame++);
        if (const Status painted = painter.paint(size); !painted.ok()) {
            run.SkipWithError(qPrintable(painted.error()));
            break;
        }
        s.gl()->glFinish();
    }
    s.bindCanvas(kSide);
}

void BM_NormalMapTab(benchmark::State& run)
{
    Scene& s = scene();
    const int side = int(run.range(1));
    NormalShaderPainter painter{s.normal, side == kLargestSide ? s.largestHeight : s.height, NormalSettings{}};
    painter.settings.kernelScale = double(run.range(0));
    drawFrames<NormalShaderPainter>(
        run, painter,
        [](NormalShaderPainter& p, int frame) {
            p.settings.strength = 0.5 + (frame % 100) * 0.05; // a bump-strength drag
        },
        side);
}

void BM_MaterialTab(benchmark::State& run)
{
    Scene& s = scene();
    drawFrames(run, MaterialPreviewPainter{s.material, s.height, s.normalImage, LightSettings{}});
}

void BM_SphereTab(benchmark::State& run)
{
    Scene& s = scene();
    drawFrames(run, LightingPreviewPainter{s.lighting, s.normalImage, LightSettings{}});
}

void BM_HeightTab(benchmark::State& run)
{
    Scene& s = scene();
    drawFrames(run, DisplacementShaderPainter{s.displacement, s.height, HeightSettings{}});
}

// The canvas widget's whole frame for the tab's painter.
void BM_CanvasFrame(benchmark::State& run)
{
    Scene& s = scene();
    const int tab = int(run.range(0));
    CanvasPainter painters[] = {
        NormalShaderPainter{s.normal, s.height, NormalSettings{}},
        MaterialPreviewPainter{s.material, s.height, s.normalImage, LightSettings{}},
        LightingPreviewPainter{s.lighting, s.normalImage, LightSettings{}},
        DisplacementShaderPainter{s.displacement, s.height, HeightSettings{}},
    };
    const QSize pixels(kSide, kSide);
    const canvas_frame::Layers layers = canvas_frame::layers(pixels, QPoint(152, 24), 1.0);
    const QSize image(s.height->width(), s.height->height());
    const CanvasView fitted{QRectF(QPointF(0, 0), QSizeF(pixels)), pictureContent(tab, image, false, false), {}, true};
    PictureTarget picture;
    QImage drawn;
    QImage frameImage(pixels, QImage::Format_ARGB32_Premultiplied);
    int frame = 0;
    const CpuPerFrame cpu(run);
    for (auto _ : run) {
        if (auto* normal = std::get_if<NormalShaderPainter>(&painters[tab]))
            normal->settings.strength = 0.5 + (frame++ % 100) * 0.05;
        if (const Status rendered = renderCanvasPicture(picture, painters[tab], fitted, pixels, 1.0, drawn);
            !rendered.ok()) {
            run.SkipWithError(qPrintable(rendered.error()));
            break;
        }
        QPainter target(&frameImage);
        drawCanvasFrame(target, layers, &drawn, fitted, QSizeF(pixels));
    }
}

// Tab 0 at 1:1 in the canvas of a large window.
struct ZoomedCanvas {
    canvas_frame::Layers layers = canvas_frame::layers(kZoomedCanvas, QPoint(10, 10), 1.0);
    PictureTarget picture;
    QImage drawn;
    QImage frame{kZoomedCanvas, QImage::Format_ARGB32_Premultiplied};

    void draw(const CanvasPainter& painter, const CanvasView& view)
    {
        if (!renderCanvasPicture(picture, painter, view, kZoomedCanvas, 1.0, drawn).ok())
            qFatal("the zoomed canvas did not render");
        QPainter target(&frame);
        drawCanvasFrame(target, layers, &drawn, view, QSizeF(kZoomedCanvas));
    }
};

// The picture of a pan: a few pixels further on every frame, back and forth.
CanvasView pannedView(const PictureContent& content, int frame)
{
    const QPointF corner(-300.0 - frame % 60, -500.0 + frame % 40);
    return {QRectF(corner, QSizeF(content.size())), content, {}, false};
}

NormalShaderPainter largestNormalPainter(double kernelScale)
{
    Scene& s = scene();
    NormalShaderPainter painter{s.normal, s.largestHeight, NormalSettings{}};
    painter.settings.kernelScale = kernelScale;
    return painter;
}

// A pan or zoom: the canvas copies the texels of the full-size normal map.
// range(0): 0 the map alone, 1 tiled 2 x 2, 2 tiled and offset by half.
void BM_PanAtOneToOne(benchmark::State& run)
{
    Scene& s = scene();
    const int tiling = int(run.range(0));
    const QSize map(kLargestSide, kLargestSide);
    const PictureContent content = pictureContent(normalMapTab, map, tiling > 0, tiling > 1);
    const NormalShaderPainter normal = largestNormalPainter(1);
    applyNormalUniforms(*normal.shader, normal.image, QSizeF(map), normal.settings);
    const ImagePtr fullSize = renderToTexture(*normal.shader, map.width(), map.height()).value();
    const auto copy = std::make_shared<ShaderInstance>(compileImageCopyProgram().value());
    const CanvasPainter painter = ImageCopyPainter{copy, fullSize};
    {
        ZoomedCanvas canvas;
        int frame = 0;
        const CpuPerFrame cpu(run);
        for (auto _ : run)
            canvas.draw(painter, pannedView(content, frame++));
    }
    s.context.makeCurrent();
    fullSize->dispose();
}

// A bump-strength drag at 1:1: the program runs over the visible canvas.
void BM_DragAtOneToOne(benchmark::State& run)
{
    const PictureContent content = pictureContent(normalMapTab, QSize(kLargestSide, kLargestSide), false, false);
    NormalShaderPainter normal = largestNormalPainter(double(run.range(0)));
    ZoomedCanvas canvas;
    int frame = 0;
    const CpuPerFrame cpu(run);
    for (auto _ : run) {
        normal.settings.strength = 0.5 + (frame % 100) * 0.05;
        canvas.draw(normal, pannedView(content, frame++));
    }
}

// What the first frame of a pan costs once: the normal map at its full size.
void BM_FullSizeNormalMap(benchmark::State& run)
{
    Scene& s = scene();
    const NormalShaderPainter normal = largestNormalPainter(double(run.range(0)));
    const CpuPerFrame cpu(run);
    for (auto _ : run) {
        applyNormalUniforms(*normal.shader, normal.image, QSizeF(kLargestSide, kLargestSide), normal.settings);
        const ImagePtr made = renderToTexture(*normal.shader, kLargestSide, kLargestSide).value();
        s.gl()->glFinish();
        made->dispose();
        s.context.makeCurrent();
    }
}

// The machine is shared: the fastest repetition is the one least disturbed.
double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

void commonSettings(benchmark::internal::Benchmark* bench)
{
    bench->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_NormalMapTab)
    ->ArgNames({"kernelScale", "side"})
    ->ArgsProduct({{1, 2, 3}, {kSide}})
    ->Args({1, kLargestSide})
    ->Apply(commonSettings);
BENCHMARK(BM_MaterialTab)->Apply(commonSettings);
BENCHMARK(BM_SphereTab)->Apply(commonSettings);
BENCHMARK(BM_HeightTab)->Apply(commonSettings);
BENCHMARK(BM_CanvasFrame)->ArgName("tab")->DenseRange(0, 3)->Apply(commonSettings);
BENCHMARK(BM_PanAtOneToOne)->ArgName("tiling")->DenseRange(0, 2)->Apply(commonSettings);
BENCHMARK(BM_DragAtOneToOne)->ArgName("kernelScale")->Arg(1)->Arg(2)->Arg(3)->Apply(commonSettings);
BENCHMARK(BM_FullSizeNormalMap)->ArgName("kernelScale")->Arg(1)->Arg(3)->Apply(commonSettings);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QSurfaceFormat::setDefaultFormat(requestedSurfaceFormat());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theScene.reset();
    return 0;
}
