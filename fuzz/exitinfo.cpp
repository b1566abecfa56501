// libFuzzer target: EXITINFO.BBS. The input is the file; it is read by its
// size and the record is laid back over a copy of it, as the exit does.
#include "startup/exitinfo.h"

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "portico.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    od_control = ODControl{};
    od_control.od_com_handle = -1;
    portico::exitinfo::parse(data, size);
    std::vector<uint8_t> file(data, data + size);
    portico::exitinfo::overlay(&file);
    portico::exitinfo::release();
    return 0;
}
