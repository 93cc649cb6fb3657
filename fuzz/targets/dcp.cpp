// DCP: every disk type in full, tracks not stored, flags of the full-file rule,
// bytes behind the stored tracks.
#include "formats/sector/dcp.h"
#include "fuzz/target.h"
#include "support/dcp_builder.h"

namespace {

using namespace zota::test;

DcpDisk disk(std::uint8_t type, std::set<std::uint32_t> not_stored = {}) {
    DcpDisk d;
    d.type = type;
    d.not_stored = std::move(not_stored);
    return d;
}

}  // namespace

ZOTA_FUZZ_READER(zota::open_dcp) {
    for (std::uint8_t type : {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x11, 0x19, 0x21}) seeds.add(dcp_bytes(disk(type)));
    seeds.add(dcp_bytes(disk(0x11, {0, 1, 2, 50})));  // FM track 0 not stored
    DcpDisk zero_flags = disk(0x04);                  // a full file whose flags are all 0
    for (std::uint32_t t = 0; t < 160; ++t) zero_flags.flags[t] = 0;
    seeds.add(dcp_bytes(zero_flags));
    DcpDisk extra = disk(0x19, {7});
    extra.extra = Bytes(300, 0xE5);
    seeds.add(dcp_bytes(extra));
    std::set<std::uint32_t> most;
    for (std::uint32_t t = 2; t < 154; ++t) most.insert(t);
    seeds.add(dcp_bytes(disk(0x01, most)));  // two tracks stored
}
