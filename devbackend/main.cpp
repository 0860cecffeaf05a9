// tarvin-devbackend: the local back end. See docs/devbackend.md and scripts/dev-backend.
#include "config.h"
#include "server.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

int main(int argc, char **argv)
{
    using namespace devbackend;
    // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread
    // inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        Backend backend(Config::fromArguments(argc, argv));
        // The waiter reads this frame (the signal set, the server): it is joined before the
        // frame ends, also when the server stops by itself or cannot listen at all.
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            backend.stop();
        });
        const bool served = backend.run();
        pthread_kill(waiter.native_handle(), SIGTERM); // pending until its sigwait takes it
        waiter.join();
        if (!served) {
            std::fprintf(stderr, "tarvin-devbackend: %s\n", backend.listenError().c_str());
            return 1;
        }
        return 0;
    } catch (const ConfigError &e) {
        std::fprintf(stderr, "tarvin-devbackend: %s\n", e.what());
        return 2;
    } catch (const db::Failure &e) {
        std::fprintf(stderr, "tarvin-devbackend: database: %s\n", e.what());
        return 1;
    }
}
