#include "memory.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace memory {

namespace {
constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
}

void adviseLargeBuffer(const void *data, std::size_t bytes)
{
#ifdef __linux__
    if (!data || bytes < 2 * kHuge)
        return;
    // Only whole huge pages inside the buffer; the advice is a hint, its failure harmless.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

PageFaulter::PageFaulter(std::vector<Range> ranges)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Whole huge pages inside each buffer: one huge page per call where the buffer has them,
    // else 512 small ones. Pages the filler has reached already cost the kernel a look only.
    struct Span {
        std::uintptr_t first, end;
    };
    std::vector<Span> spans;
    for (const Range &r : ranges) {
        if (!r.data || r.bytes < 2 * kHuge)
            continue;
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(r.data);
        const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
        const std::uintptr_t end = (start + r.bytes) & ~(kHuge - 1);
        if (end > first)
            spans.push_back({first, end});
    }
    if (spans.empty())
        return;
    thread_ = std::thread([this, spans = std::move(spans)] {
        for (const Span &s : spans) {
            for (std::uintptr_t at = s.end; at > s.first;) {
                if (stop_.load(std::memory_order_relaxed))
                    return;
                at -= kHuge;
                if (madvise(reinterpret_cast<void *>(at), kHuge, MADV_POPULATE_WRITE) != 0)
                    return; // not supported by this kernel, or no memory: the filler faults alone
            }
        }
    });
#else
    (void)ranges;
#endif
}

void PageFaulter::stop()
{
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable())
        thread_.join();
}

} // namespace memory
