#pragma once

#include <QtGlobal>

#include <functional>

// A monotonic stopwatch: a running flag and the time elapsed since it was started.
// The clocks can be replaced in tests so that hours can pass without waiting, and a machine can
// sleep.
class Stopwatch {
public:
    using Clock = std::function<qint64()>; // monotonic milliseconds

    static Stopwatch StartNew();

    void Start();
    void Stop();
    void Reset();
    bool IsRunning() const { return running_; }
    qint64 ElapsedMilliseconds() const;
    // The time elapsed with the machine's sleeps counted in. The steady clock stands still while the
    // machine sleeps and the wall clock does not, so this is the larger of the two: a wall clock set
    // back never shortens it; one set forward lengthens it (what depends on it then comes early).
    qint64 ElapsedAcrossSleep() const;

    // Replaces the clock of every stopwatch; an empty function restores the steady clock.
    static void setClock(Clock clock);
    // Likewise the wall clock (milliseconds since the epoch); empty restores the system's, or, while
    // the steady clock is replaced, that one.
    static void setWallClock(Clock clock);

private:
    static qint64 now();
    static qint64 wallNow();

    bool running_ = false;
    qint64 startedAt_ = 0;
    qint64 accumulated_ = 0;
    qint64 wallStartedAt_ = 0;
    qint64 wallAccumulated_ = 0;
};
