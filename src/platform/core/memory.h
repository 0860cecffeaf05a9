#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace memory {

// Asks the system to back a large buffer with huge pages where it can (Linux): filling it
// then takes a small fraction of the page faults, which cost much of the time of a large load.
// Does nothing for buffers under a few megabytes or on other systems.
void adviseLargeBuffer(const void *data, std::size_t bytes);

// Brings in the pages of large buffers that are about to be filled from their start, on a thread
// of its own that works from each buffer's end backwards: the system's zeroing of fresh pages,
// much of the cost of a large load, is then done beside the filling instead of inside it. The
// buffers' contents are not touched, so the filler need not wait; but the buffers must stay
// where they are until stop() has returned (or the PageFaulter is gone). Buffers under a few
// megabytes are left alone, and so is everything on other systems than Linux.
class PageFaulter {
public:
    struct Range {
        const void *data;
        std::size_t bytes;
    };
    explicit PageFaulter(std::vector<Range> ranges);
    ~PageFaulter() { stop(); }
    PageFaulter(const PageFaulter &) = delete;
    PageFaulter &operator=(const PageFaulter &) = delete;

    // Ends the work and waits for the thread.
    void stop();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace memory
