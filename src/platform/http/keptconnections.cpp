#include "keptconnections.h"

#include <array>
#include <mutex>
#include <vector>

namespace keptconnections {
namespace {

// More idle handles than this are let go: more requests than this never run at once.
constexpr size_t kMaxIdle = 8;
// The trusted authorities read from their file are kept for this long (seconds).
constexpr long kCaCacheSeconds = 3600;
// DNS answers are kept for this long (seconds), libcurl's own default: a kept connection needs
// none, and requests opened at the same moment (pages on several threads) share one. Longer would
// send new connections to an address the name no longer has for minutes after the network
// changed (another Wi-Fi, a VPN switched on, a DHCP lease renewed).
constexpr long kDnsCacheSeconds = 60;

class Pool {
public:
    Pool()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        if (!share_)
            return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    CURL *take()
    {
        {
            std::lock_guard guard(idleMutex_);
            if (!idle_.empty()) {
                CURL *curl = idle_.back();
                idle_.pop_back();
                return curl;
            }
        }
        return curl_easy_init();
    }

    void give(CURL *curl)
    {
        // No option of the request stays behind: its callbacks point into its own stack.
        curl_easy_reset(curl);
        {
            std::lock_guard guard(idleMutex_);
            if (idle_.size() < kMaxIdle) {
                idle_.push_back(curl);
                return;
            }
        }
        curl_easy_cleanup(curl);
    }

    CURLSH *share() const { return share_; }

    void closeIdle()
    {
        std::vector<CURL *> idle;
        {
            std::lock_guard guard(idleMutex_);
            idle.swap(idle_);
        }
        for (CURL *curl : idle)
            curl_easy_cleanup(curl);
    }

private:
    static void lock(CURL *, curl_lock_data data, curl_lock_access, void *user)
    {
        static_cast<Pool *>(user)->locks_[size_t(data) % CURL_LOCK_DATA_LAST].lock();
    }
    static void unlock(CURL *, curl_lock_data data, void *user)
    {
        static_cast<Pool *>(user)->locks_[size_t(data) % CURL_LOCK_DATA_LAST].unlock();
    }

    CURLSH *share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex idleMutex_;
    std::vector<CURL *> idle_;
};

// Made on first use and never destroyed: a request thread that outlives main (a cancelled page
// still winding down) may still hand its handle back.
Pool &pool()
{
    static Pool *const instance = new Pool;
    return *instance;
}

// The options every request of the program starts from.
void prepare(CURL *curl)
{
    if (CURLSH *share = pool().share())
        curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, kDnsCacheSeconds);
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, kCaCacheSeconds);
    // HTTP/2 where the server offers it (ALPN); HTTP/1.1 otherwise, and on a build without it
    // (the option is refused and the default stays).
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
}

} // namespace

Handle::Handle() : curl_(pool().take())
{
    if (curl_)
        prepare(curl_);
}

Handle::~Handle()
{
    if (curl_)
        pool().give(curl_);
}

void closeIdle()
{
    pool().closeIdle();
}

void Handle::reset()
{
    curl_easy_reset(curl_);
    prepare(curl_);
}

} // namespace keptconnections
