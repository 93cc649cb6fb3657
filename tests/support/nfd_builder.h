// NFD files described in test code: tracks of sector entries with their status,
// result bytes and drive type, and the header fields by name. Bad inputs patch the
// bytes built (nfd_entry_at says where an entry lies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/memory_file.h"

namespace zota::test {

struct NfdSector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    bool fm = false;
    bool deleted = false;
    std::uint8_t status = 0;
    std::uint8_t st0 = 0, st1 = 0, st2 = 0;
    std::uint8_t drive_type = 0x90;
    Bytes data;          // empty: the pattern of its ID (sector_bytes)
    bool empty = false;  // an empty entry: no sector in this slot
};

struct NfdTrack {
    std::vector<NfdSector> sectors;  // by sector slot, at most 26
};

struct NfdDisk {
    std::string comment;  // up to 256 bytes
    std::uint8_t write_protect = 0;
    std::uint8_t heads = 2;
    std::uint32_t data_offset = 0x10A10;  // larger: zero bytes between header and data
    std::vector<NfdTrack> tracks;         // by track slot, at most 163
};

Bytes nfd_sector_data(const NfdSector& sector);

// cylinders x heads tracks of `sectors` sectors of 128 << n bytes numbered 1..sectors.
NfdDisk nfd_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t drive_type = 0x90);

// The file: header, then from the data offset the data of every entry in entry order.
Bytes nfd_bytes(const NfdDisk& disk);

// File offset of the entry of track slot t, sector slot s.
std::size_t nfd_entry_at(std::uint32_t t, std::uint32_t s);

// Revision 1: per track a block of sector records, each with its retries, and of
// diagnostic records with their data.
struct Nfd1Sector {
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    std::uint8_t mfm = 1;   // the flag byte as stored: 1 MFM
    std::uint8_t ddam = 0;  // 1: deleted data
    std::uint8_t status = 0;
    std::uint8_t st0 = 0, st1 = 0, st2 = 0;
    std::uint8_t pda = 0x90;
    Bytes data;                  // the first read; empty: the pattern of its ID
    std::vector<Bytes> retries;  // the further reads, 128 << n bytes each; their count is k
};

struct Nfd1Diagnostic {
    std::uint8_t command = 2;
    std::uint8_t c = 0, h = 0, r = 1, n = 1;
    std::uint8_t status = 0;
    std::uint8_t st0 = 0, st1 = 0, st2 = 0;
    std::uint8_t retries = 0;  // the data is stored 1 + retries times
    std::uint8_t pda = 0x90;
    Bytes data;                // L = its length
};

struct Nfd1Track {
    bool absent = false;  // offset 0 in the table
    std::vector<Nfd1Sector> sectors;
    std::vector<Nfd1Diagnostic> diagnostics;
};

struct Nfd1Disk {
    std::string comment;  // up to 256 bytes
    std::uint8_t write_protect = 0;
    std::uint8_t heads = 2;
    std::vector<Nfd1Track> tracks;      // by track slot, at most 164; an absent one gets offset 0
    bool blocks_reversed = false;       // the blocks stored from the last track to the first
    std::uint32_t header_padding = 0;   // zero bytes between the last block and the data
    bool one_read_each = false;         // the data without the retries (what some writers did)
};

Bytes nfd1_sector_data(const Nfd1Sector& sector);

// cylinders x heads tracks of `sectors` MFM sectors of 128 << n bytes numbered 1..sectors.
Nfd1Disk nfd1_uniform(int cylinders, int heads, int sectors, int n, std::uint8_t pda = 0x90);

Bytes nfd1_bytes(const Nfd1Disk& disk);

// File offset of track slot t's block, read back from a file's table.
std::uint32_t nfd1_block_at(const Bytes& file, std::uint32_t t);

}  // namespace zota::test
