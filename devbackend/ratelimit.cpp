#include "ratelimit.h"

#include <algorithm>

namespace devbackend {
namespace {

// Past this many addresses, those back to a full bucket are forgotten (they start full anyway),
// so that the table cannot grow without end.
constexpr std::size_t kPruneAbove = 10000;

} // namespace

RateLimiter::RateLimiter(int perWindow, std::chrono::seconds window, Clock clock)
    : capacity_(std::max(1, perWindow)),
      perSecond_(capacity_ / double(std::max<long long>(1, window.count()))),
      clock_(std::move(clock))
{
}

double RateLimiter::refilled(const Bucket &bucket, std::chrono::steady_clock::time_point now) const
{
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    return std::min(capacity_, bucket.left + std::max(0.0, seconds) * perSecond_);
}

bool RateLimiter::allow(const std::string &address)
{
    const auto now = clock_();
    std::lock_guard lock(mutex_);
    if (buckets_.size() > kPruneAbove) {
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = refilled(it->second, now) >= capacity_ ? buckets_.erase(it) : std::next(it);
    }
    const auto [it, added] = buckets_.try_emplace(address, Bucket{capacity_, now});
    Bucket &bucket = it->second;
    bucket.left = refilled(bucket, now);
    bucket.at = now;
    if (bucket.left < 1.0)
        return false;
    bucket.left -= 1.0;
    return true;
}

} // namespace devbackend
