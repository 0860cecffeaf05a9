#include "jsonrows.h"

#include <simdjson.h>

namespace jsonrows {

bool read(MemTable::Loading &loading, const char *text, size_t size, size_t room)
{
    simdjson::padded_string copy;
    if (room < size + simdjson::SIMDJSON_PADDING) {
        copy = simdjson::padded_string(text, size);
        text = copy.data();
        room = size + simdjson::SIMDJSON_PADDING;
    }
#ifdef TARVIN_JSONROWS_HASWELL
    static const bool haswell = [] {
        const auto *impl = simdjson::get_available_implementations()["haswell"];
        return impl && impl->supported_by_runtime_system();
    }();
    if (haswell)
        return readHaswell(loading, text, size, room);
#endif
    return readGeneric(loading, text, size, room);
}

} // namespace jsonrows
