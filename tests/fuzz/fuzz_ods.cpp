// libFuzzer target: the .ods sheet reader, then what it read written back as
// .ods and read again, which must give the same cells.
#include "tests/fuzz/SheetRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzSheetRoundTrip(SheetFormat::Ods, data, size);
}
