#pragma once

#include <cstddef>

namespace memory {

// Asks the system to back a large buffer with huge pages where it can (Linux): filling it
// then takes a small fraction of the page faults, which cost much of the time of a large load.
// Does nothing for buffers under a few megabytes or on other systems.
void adviseLargeBuffer(const void *data, std::size_t bytes);

} // namespace memory
