#pragma once

#include <QtGlobal>

#include <functional>

// A monotonic stopwatch: a running flag and the time elapsed since it was started.
// The clock can be replaced in tests so that hours can pass without waiting.
class Stopwatch {
public:
    using Clock = std::function<qint64()>; // monotonic milliseconds

    static Stopwatch StartNew();

    void Start();
    void Stop();
    void Reset();
    bool IsRunning() const { return running_; }
    qint64 ElapsedMilliseconds() const;

    // Replaces the clock of every stopwatch; an empty function restores the steady clock.
    static void setClock(Clock clock);

private:
    static qint64 now();

    bool running_ = false;
    qint64 startedAt_ = 0;
    qint64 accumulated_ = 0;
};
