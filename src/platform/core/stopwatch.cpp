#include "stopwatch.h"

#include <chrono>

namespace {
Stopwatch::Clock &clockOverride()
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

Stopwatch Stopwatch::StartNew()
{
    Stopwatch watch;
    watch.Start();
    return watch;
}

void Stopwatch::Start()
{
    if (running_)
        return;
    startedAt_ = now();
    running_ = true;
}

void Stopwatch::Stop()
{
    if (!running_)
        return;
    accumulated_ += now() - startedAt_;
    running_ = false;
}

void Stopwatch::Reset()
{
    running_ = false;
    accumulated_ = 0;
}

qint64 Stopwatch::ElapsedMilliseconds() const
{
    return accumulated_ + (running_ ? now() - startedAt_ : 0);
}
