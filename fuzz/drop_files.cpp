// libFuzzer target: the text drop-file readers and writers. The first byte
// picks the layout; the rest is the file. Whatever was read is written back,
// so the writers see every state a reader can leave; with nothing changed
// since the reading, what would be written back is the file itself.
#include "startup/drop_files.h"

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "portico.h"
#include "startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    od_control = ODControl{};
    od_control.od_com_handle = -1;
    int index = data[0] % portico::DROP_CANDIDATES;
    bool read = portico::drop::read_drop_file(index, data + 1, size - 1);
    std::string image;
    bool written = portico::drop::drop_file_image(od_control.od_info_type, &image);
    if (read && written && image != std::string((const char *)data + 1, size - 1)) __builtin_trap();
    portico::free_line_stores();
    return 0;
}
