/*
 * Measures elapsed milliseconds on two clocks at once: the steady clock feeds ElapsedMilliseconds
 * and the wall clock feeds ElapsedAcrossSleep. Each clock can be replaced for every stopwatch
 * through a function-local static holding an optional function. Start records both starting
 * points, Stop adds both spans to their totals, and a read while running adds the span since Start
 * to the total.
 */
#include "stopwatch.h"

#include <algorithm>
#include <chrono>

namespace {
Stopwatch::Clock &clockOverride()
{
    static Stopwatch::Clock clock;
    return clock;
}
Stopwatch::Clock &wallClockOverride()
{
    static Stopwatch::Clock clock;
    return clock;
}
} // namespace

qint64 Stopwatch::now()
{
    if (const auto &clock = clockOverride())
        return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Stopwatch::setClock(Clock clock)
{
    clockOverride() = std::move(clock);
}

qint64 Stopwatch::wallNow()
{
    if (const auto &clock = wallClockOverride())
        return clock();
    // A steady clock replaced alone lets time pass as it says, on both clocks.
    if (const auto &clock = clockOverride())
        return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Stopwatch::setWallClock(Clock clock)
{
    wallClockOverride() = std::move(clock);
}

Stopwatch Stopwatch::StartNew()
{
    Stopwatch watch;
    watch.Start();
    return watch;
}

void Stopwatch::Start()
{
    // A second Start keeps the first starting point, so the time counted since then is not lost.
    if (running_)
        return;
    startedAt_ = now();
    wallStartedAt_ = wallNow();
    running_ = true;
}

void Stopwatch::Stop()
{
    if (!running_)
        return;
    accumulated_ += now() - startedAt_;
    // Clamped at zero: a wall clock set back by 5 s during a 2 s run adds 0 rather than -3 s.
    wallAccumulated_ += std::max<qint64>(0, wallNow() - wallStartedAt_);
    running_ = false;
}

void Stopwatch::Reset()
{
    running_ = false;
    accumulated_ = 0;
    wallAccumulated_ = 0;
}

qint64 Stopwatch::ElapsedMilliseconds() const
{
    return accumulated_ + (running_ ? now() - startedAt_ : 0);
}

qint64 Stopwatch::ElapsedAcrossSleep() const
{
    const qint64 wall = wallAccumulated_ + (running_ ? std::max<qint64>(0, wallNow() - wallStartedAt_) : 0);
    return std::max(ElapsedMilliseconds(), wall);
}
