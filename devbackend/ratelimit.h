#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace devbackend {

// Requests per client address as the Auth service limits them: up to `perWindow` at once, given
// back evenly over `window` (a token bucket per address). The clock is injectable for tests.
class RateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    RateLimiter(int perWindow, std::chrono::seconds window, Clock clock = &std::chrono::steady_clock::now);

    // True when a request from `address` may go ahead; it is counted then.
    bool allow(const std::string &address);

private:
    struct Bucket {
        double left;
        std::chrono::steady_clock::time_point at;
    };
    // The bucket's requests left at `now`.
    double refilled(const Bucket &bucket, std::chrono::steady_clock::time_point now) const;

    double capacity_;
    double perSecond_;
    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

} // namespace devbackend
