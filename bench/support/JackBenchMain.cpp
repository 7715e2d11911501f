/*
 * Prepares the process environment for the JACK driver benchmarks, then starts Qt and Google
 * Benchmark and runs the selected benchmarks, returning 0 whatever they report.
 */
#include "JackBenchMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

int runJackDriverBenchmarks(int argc, char** argv)
{
    // This folder lives until the function returns, so the settings path stays valid for every
    // benchmark.
    const QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qunsetenv("STELVANO_DRIVER_REGISTRY");
    qputenv("JACK_DEFAULT_SERVER", QByteArray("stelvano-bench-") + QByteArray::number(getpid()));
    qputenv("JACK_NO_START_SERVER", "1");
    qputenv("STELVANO_AUDIO_NULL", "0");
    qputenv("STELVANO_AUDIO_ALSA", "0");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
