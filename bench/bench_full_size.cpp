// Full-size maps of a large 16-bit height map, whole runs of a fresh process
// each: vuredare-batch writing the normal and the height map at 16 bits,
// against GEGL's gegl:normal-map writing its one map of the same file (GEGL
// keeps the size too). Counters: wall time, the process's peak resident set,
// and that peak against the budget of 1.5 x the decoded source (16 bits per
// channel, RGBA) + 256 MB. GEGL comes from bench/setup-peers; without it, its
// rows report an error and the rest still runs.
//
// bench_full_size --benchmark_filter=8192 runs the 8192 x 8192 rows alone;
// the 16384 x 16384 one needs about 4 GB of free memory.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;
constexpr double kBudgetSlackBytes = 256 * kMegabyte;
constexpr double kBudgetFactor = 1.5;
// RGBA at 16 bits: how a decoded 16-bit source is held.
constexpr double kDecodedBytesPerPixel = 8;

void appendBigEndian(std::vector<unsigned char>& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((unsigned char)(value >> shift));
}

bool writeChunk(std::FILE* file, const char* type, const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> chunk;
    appendBigEndian(chunk, quint32(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    appendBigEndian(chunk, quint32(crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(chunk.size() - 4))));
    return std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
}

// A grey 16-bit height map of broad waves and fine grain, written row by
// row, so that making the 16384 one costs no more than a row of memory.
bool writeHeightMap(const QString& path, int side)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    static const std::array<unsigned char, 8> signature{137, 80, 78, 71, 13, 10, 26, 10};
    bool ok = std::fwrite(signature.data(), 1, signature.size(), file) == signature.size();
    std::vector<unsigned char> header;
    appendBigEndian(header, quint32(side));
    appendBigEndian(header, quint32(side));
    header.insert(header.end(), {16, 0, 0, 0, 0});
    ok = ok && writeChunk(file, "IHDR", header);

    z_stream stream{};
    ok = ok && deflateInit(&stream, 1) == Z_OK;
    std::mt19937 grain(7);
    std::normal_distribution<double> noise(0, 0.002);
    std::vector<unsigned char> row(size_t(side) * 2 + 1);
    std::vector<unsigned char> deflated(1 << 20);
    const double scale = side / 8192.0;
    for (int y = 0; ok && y <= side; ++y) {
        const bool last = y == side;
        if (!last) {
            row[0] = 0;
            for (int x = 0; x < side; ++x) {
                const double h = 0.5 + 0.15 * std::sin(x / (97.0 * scale))
                               + 0.1 * std::sin(y / (53.0 * scale) + x / (211.0 * scale))
                               + 0.05 * std::sin((x + y) / (31.0 * scale)) + noise(grain);
                const auto level = quint16(std::lround(std::clamp(h, 0.0, 1.0) * 65535));
                row[1 + 2 * size_t(x)] = (unsigned char)(level >> 8);
                row[2 + 2 * size_t(x)] = (unsigned char)level;
            }
        }
        stream.next_in = row.data();
        stream.avail_in = last ? 0 : uInt(row.size());
        int status = Z_OK;
        do {
            stream.next_out = deflated.data();
            stream.avail_out = uInt(deflated.size());
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            const size_t produced = deflated.size() - stream.avail_out;
            if (produced > 0)
                ok = ok && writeChunk(file, "IDAT", {deflated.begin(), deflated.begin() + std::ptrdiff_t(produced)});
        } while (ok && (stream.avail_out == 0 || (last && status != Z_STREAM_END)));
    }
    deflateEnd(&stream);
    ok = ok && writeChunk(file, "IEND", {});
    return std::fclose(file) == 0 && ok;
}

struct Run {
    double seconds = 0;
    double peakBytes = 0;
    bool succeeded = false;
};

// Starts the program, waits for it and takes its own peak resident set from
// the kernel's accounting of that one child.
Run runProcess(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& each : storage)
        argv.push_back(each.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Run run;
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakBytes = double(usage.ru_maxrss) * 1024;
    run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The input of one side, made once per benchmark run.
const QString& input(int side)
{
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    if (!made.count(side)) {
        const QString path = dir.filePath(QStringLiteral("height_%1.png").arg(side));
        if (!writeHeightMap(path, side))
            qFatal("cannot write the benchmark's input %s", qPrintable(path));
        made[side] = path;
    }
    return made[side];
}

void report(benchmark::State& state, const Run& run, int side)
{
    const double decoded = double(side) * side * kDecodedBytesPerPixel;
    state.SetIterationTime(run.seconds);
    state.counters["wall_s"] = run.seconds;
    state.counters["peak_rss_MB"] = run.peakBytes / kMegabyte;
    state.counters["budget_MB"] = (kBudgetFactor * decoded + kBudgetSlackBytes) / kMegabyte;
}

// Argument: the side of the square input.
void BM_VuredareBatch(benchmark::State& state)
{
    const int side = int(state.range(0));
    const QString& source = input(side);
    QTemporaryDir out;
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/vuredare-batch");
    for (auto _ : state) {
        const Run run = runProcess(tool, {"--depth", "16", "--force", "--out", out.path(), source});
        if (!run.succeeded) {
            state.SkipWithError("vuredare-batch failed");
            break;
        }
        report(state, run, side);
    }
}

void BM_GeglNormalMap(benchmark::State& state)
{
    const int side = int(state.range(0));
    const QString gegl = QStandardPaths::findExecutable(QStringLiteral("gegl"));
    if (gegl.isEmpty()) {
        state.SkipWithError("gegl is not installed (bench/setup-peers installs it)");
        return;
    }
    const QString& source = input(side);
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("normal.png"));
    for (auto _ : state) {
        const Run run = runProcess(gegl, {source, "-o", target, "--", "gegl:normal-map"});
        if (!run.succeeded) {
            state.SkipWithError("gegl failed");
            break;
        }
        report(state, run, side);
    }
}

// The two 8192 runs side by side, then the largest source the tool reads.
BENCHMARK(BM_VuredareBatch)->ArgName("side")->Arg(8192)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_GeglNormalMap)->ArgName("side")->Arg(8192)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_VuredareBatch)->ArgName("side")->Arg(16384)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
