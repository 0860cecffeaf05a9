#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

// Work over many records split over the cores: most of it waits for memory, which several cores
// wait for together. Below a few tens of thousands of records it stays on the calling thread.
namespace parallel {

constexpr size_t kMinPart = 32768;

inline size_t parts(size_t count)
{
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<size_t>(count / kMinPart, 1, std::min<size_t>(cores, 16));
}

// Calls work(part, begin, end) for `parts` consecutive ranges of [0, count); part 0 on the
// calling thread.
template <typename Work>
void forRanges(size_t count, size_t parts, const Work &work)
{
    parts = std::max<size_t>(1, std::min(parts, std::max<size_t>(count, 1)));
    const size_t step = (count + parts - 1) / parts;
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    for (size_t p = 1; p < parts; ++p)
        workers.emplace_back([&work, p, step, count] { work(p, std::min(count, p * step), std::min(count, (p + 1) * step)); });
    work(size_t(0), size_t(0), std::min(count, step));
    for (std::thread &w : workers)
        w.join();
}

// std::sort over the cores: parts sorted at once, then merged pairwise.
template <typename T, typename Less>
void sort(std::vector<T> &items, const Less &less)
{
    const size_t n = parts(items.size());
    if (n <= 1) {
        std::sort(items.begin(), items.end(), less);
        return;
    }
    std::vector<size_t> bounds(n + 1);
    const size_t step = (items.size() + n - 1) / n;
    for (size_t p = 0; p <= n; ++p)
        bounds[p] = std::min(items.size(), p * step);
    forRanges(items.size(), n, [&](size_t, size_t begin, size_t end) {
        std::sort(items.begin() + std::ptrdiff_t(begin), items.begin() + std::ptrdiff_t(end), less);
    });
    std::vector<T> buffer(items.size());
    while (bounds.size() > 2) {
        std::vector<size_t> merged;
        const size_t pairs = (bounds.size() - 1) / 2;
        std::vector<std::thread> workers;
        for (size_t i = 0; i < pairs; ++i) {
            const size_t a = bounds[2 * i], m = bounds[2 * i + 1], b = bounds[2 * i + 2];
            workers.emplace_back([&, a, m, b] {
                std::merge(items.begin() + std::ptrdiff_t(a), items.begin() + std::ptrdiff_t(m),
                           items.begin() + std::ptrdiff_t(m), items.begin() + std::ptrdiff_t(b),
                           buffer.begin() + std::ptrdiff_t(a), less);
            });
        }
        for (std::thread &w : workers)
            w.join();
        for (size_t i = 0; i < pairs; ++i)
            merged.push_back(bounds[2 * i]);
        if ((bounds.size() - 1) % 2 == 1) { // an odd part left over: copied as it is
            const size_t a = bounds[bounds.size() - 2], b = bounds.back();
            std::copy(items.begin() + std::ptrdiff_t(a), items.begin() + std::ptrdiff_t(b), buffer.begin() + std::ptrdiff_t(a));
            merged.push_back(a);
        }
        merged.push_back(items.size());
        items.swap(buffer);
        bounds = std::move(merged);
    }
}

} // namespace parallel
