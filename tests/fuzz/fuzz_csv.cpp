// libFuzzer target: the .csv sheet reader, then what it read written back as
// .csv and read again, which must give the same cells.
#include "tests/fuzz/SheetRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return FuzzSheetRoundTrip(SheetFormat::Csv, data, size);
}
