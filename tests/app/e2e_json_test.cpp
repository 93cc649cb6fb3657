// -INFO -JSON, parsed as a script parses it, against the human listing of the
// same files: the same facts, field by field, in a document valid whatever the
// bytes of the files' names and comments.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/disk_image.h"
#include "support/d88_builder.h"
#include "support/flux_builder.h"
#include "support/track_encoder.h"
#include "support/run_zota.h"

#if ZOTA_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

#if ZOTA_HAVE_JSON
using Json = nlohmann::json;

// Checks the JSON form of -INFO in two ways. For sector containers, listing_from_json turns a file
// object back into the text of the human listing, with sector_token for the sectors, and the
// result must equal the real listing as split by lines_of. The other tests read fields that have
// no place in the rebuilt text, such as capture, damage and error. marked_disk supplies sectors
// with varied marks and statuses. The helpers and the test bodies need nlohmann/json, and a build
// without it skips the tests.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Uses the low 8 bits and keeps a leading zero, so 10 becomes 0A. The braces make a string of the
// two characters.
std::string hex2(unsigned v) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[(v >> 4) & 15], digits[v & 15]};
}

// A sector as the human listing writes it.
std::string sector_token(const Json& s) {
    // The JSON values convert implicitly to unsigned. A null or a string in their place throws,
    // which fails the test.
    std::string t = hex2(s["c"]) + "." + hex2(s["h"]) + "." + hex2(s["r"]) + "." + hex2(s["n"]);
    const unsigned status = s["status"];
    // Each status is named beside its byte.
    const std::string name = s["status_name"];
    // A deleted status without the deleted flag falls through to the hex form. EXPECT_EQ is needed
    // here because the ASSERT macros return without a value, which a function returning a string
    // does not allow.
    EXPECT_EQ(name, status == STATUS_OK            ? "normal"
                    : status == STATUS_ID_CRC      ? "ID CRC error"
                    : status == STATUS_DATA_CRC    ? "data CRC error"
                    : status == STATUS_NO_DATA     ? "no data"
                    : status == STATUS_NO_ID       ? "no ID"
                    : status == STATUS_DELETED && s["deleted"] ? "deleted"
                                                   : "status 0x" + hex2(status));
    if (s["deleted"]) t += " D";
    // Flag and status are separate facts: a deleted sector with a data CRC error reads "D E", one
    // with the plain deleted status just "D", and status 0xE0 gives "!E0".
    if (status == STATUS_ID_CRC)
        t += " I";
    else if (status == STATUS_DATA_CRC)
        t += " E";
    else if (status != STATUS_OK && !(status == STATUS_DELETED && s["deleted"]))
        t += " !" + hex2(status);
    // fill is null unless the sector is filled with one byte value, so the sectors of a disk of
    // 0xE5 bytes end in F=E5.
    if (!s["fill"].is_null()) t += " F=" + hex2(s["fill"]);
    return t;
}

// The human listing of one file rebuilt from its JSON object.
std::vector<std::string> listing_from_json(const Json& f) {
    std::vector<std::string> out;
    out.push_back(f["file"].get<std::string>() + ":");
    out.push_back("  container: " + f["container"].get<std::string>());
    // A const nlohmann object must not be indexed with a key it lacks, so this test relies on the
    // document writing an absent value as null. The error key is different: it is left out, and
    // the tests ask for it with contains.
    if (!f["layout"].is_null()) out.push_back("  layout: " + f["layout"].get<std::string>());
    // The line appears for containers of several disks. entry counts from 0, so -ENTRYNO 1 shows
    // the second disk of two.d88.
    if (f["entries"].get<int>() > 1)
        out.push_back("  entries: " + std::to_string(f["entries"].get<int>()) + ", showing entry " +
                      std::to_string(f["entry"].get<int>()) + " (-ENTRYNO n shows another)");
    out.push_back(std::string("  write protected: ") + (f["write_protected"] ? "yes" : "no"));
    out.push_back("  density: " + (f["density"].is_null() ? std::string("not given") : f["density"].get<std::string>()));
    if (!f["comment"].is_null()) {
        const Json& c = f["comment"];
        // A comment that cannot be decoded has a null text, and its bytes in hex stand in for it
        // without quotes.
        out.push_back("  comment: " + (c["text"].is_null() ? "bytes " + c["hex"].get<std::string>()
                                                            : "\"" + c["text"].get<std::string>() + "\""));
    }
    const Json& g = f["geometry"];
    const int cylinders = g["cylinders"], heads = g["heads"];
    out.push_back("  geometry: " + std::to_string(cylinders) + (cylinders == 1 ? " cylinder x " : " cylinders x ") +
                  std::to_string(heads) + (heads == 1 ? " head" : " heads"));
    // A null means that there is no single value for the whole disk, which the listing words as
    // varying.
    auto number = [](const Json& v) { return v.is_null() ? std::string("varying") : std::to_string(v.get<int>()); };
    out.push_back("  layout: " + std::to_string(g["track_slots"].get<int>()) + " track slots, " +
                  number(g["sectors_per_track"]) + " sectors per track, " + number(g["sector_size"]) +
                  " bytes per sector");
    out.push_back("  tracks: slot (cylinder, head) encoding sectors: IDs C.H.R.N in hex; D deleted, I ID CRC error, "
                  "E data CRC error, !xx other status, F=xx filled with byte xx");
    for (const Json& t : f["tracks"]) {
        std::string encoding = t["encoding"];
        // Pads FM to the width of MFM, so that the sector counts line up.
        if (encoding.size() < 3) encoding += " ";
        const std::string head = "  slot " + std::to_string(t["slot"].get<int>()) + " (c" +
                                 std::to_string(t["cylinder"].get<int>()) + " h" + std::to_string(t["head"].get<int>()) +
                                 ") " + encoding + " " + std::to_string(t["sectors"].size()) + ":";
        std::string text = head;
        for (std::size_t k = 0; k < t["sectors"].size(); ++k) {
            // A line takes eight sectors: a track of 9 gives 8 and 1, one of 18 gives 8, 8 and 2.
            // Continuation lines are indented by the length of the head, and k > 0 keeps the head
            // from being pushed out before its first sector.
            if (k > 0 && k % 8 == 0) {
                out.push_back(text);
                text = std::string(head.size(), ' ');
            }
            text += "  " + sector_token(t["sectors"][k]);
        }
        // Pushes the last line, which may be short. A track without sectors gets its head line
        // here.
        out.push_back(text);
    }
    const Json& n = f["total"];
    out.push_back("  total: " + std::to_string(n["tracks"].get<int>()) + " tracks, " +
                  std::to_string(n["sectors"].get<int>()) + " sectors, " + std::to_string(n["bytes"].get<int>()) +
                  " bytes, " + std::to_string(n["deleted"].get<int>()) + " deleted, " +
                  std::to_string(n["with_error"].get<int>()) + " with error status" +
                  (n["other_reads"].get<int>() ? ", " + std::to_string(n["other_reads"].get<int>()) +
                                                     " further reads of unstable sectors"
                                               : std::string()));
    for (const Json& w : f["warnings"]) out.push_back("  warning: " + w["text"].get<std::string>());
    return out;
}

test::D88Disk marked_disk(const std::string& name) {
    test::D88Disk d = test::d88_uniform(3, 2, 9, 2, 0x10);
    d.name = name;
    d.write_protect = 0x10;
    d.tracks[1].sectors[0].deleted = true;
    d.tracks[1].sectors[0].status = STATUS_DELETED;
    d.tracks[2].sectors[3].status = STATUS_DATA_CRC;
    d.tracks[2].sectors[4].status = STATUS_ID_CRC;
    d.tracks[3].sectors[5].status = 0xE0;
    // One FM sector in a track that is otherwise MFM. The encoding is given once per track, so
    // both outputs have to word a mixed track alike.
    d.tracks[4].sectors[1].fm = true;
    return d;
}
#endif

TEST(EndToEndJson, TheDocumentSaysWhatTheListingSays) {
#if !ZOTA_HAVE_JSON
    GTEST_SKIP() << "built without nlohmann/json";
#else
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("two.d88", test::d88_file({marked_disk("DISK A"), marked_disk("\x83\x65\x83\x58\x83\x67")}));
    box.dir().write("odd.d88", test::d88_bytes(marked_disk("\xff\xfe\x80\"\\")));  // no Shift-JIS, and JSON's own
    box.dir().write("disk.hdm", Bytes(1261568, 0xE5));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"two.d88", "odd.d88", "disk.hdm"}, std::vector<std::string>{"-ENTRYNO", "1", "two.d88"}}) {
        std::vector<std::string> text_args{"-INFO"}, json_args{"-INFO", "-JSON"};
        text_args.insert(text_args.end(), args.begin(), args.end());
        json_args.insert(json_args.end(), args.begin(), args.end());
        RunResult text = box.run(text_args);
        RunResult json = box.run(json_args);
        // Sectors with error statuses do not make -INFO fail, so 0 is expected even for the marked
        // disks.
        ASSERT_EQ(text.exit_code, 0) << text.out;
        ASSERT_EQ(json.exit_code, 0) << json.out;
        const Json doc = Json::parse(json.out);  // throws on anything but valid JSON
        EXPECT_EQ(doc["zota"], ZOTA_VERSION_TEXT);
        std::vector<std::string> rebuilt;
        for (const Json& f : doc["files"]) {
            const std::vector<std::string> one = listing_from_json(f);
            rebuilt.insert(rebuilt.end(), one.begin(), one.end());
        }
        // Comparing whole vectors also catches a line too many, too few or out of order.
        EXPECT_EQ(rebuilt, lines_of(text.out));
    }
    // The comment that is not Shift-JIS comes as bytes, and its text is absent.
    const Json odd = Json::parse(box.run({"-INFO", "-JSON", "odd.d88"}).out)["files"][0]["comment"];
    EXPECT_TRUE(odd["text"].is_null());
    // These are the bytes of the name in order. 22 is the quote and 5C the backslash, the two that
    // would break a JSON string if written unescaped.
    EXPECT_EQ(odd["hex"], "FF FE 80 22 5C");
    const Json kana = Json::parse(box.run({"-INFO", "-JSON", "-ENTRYNO", "1", "two.d88"}).out)["files"][0]["comment"];
    EXPECT_EQ(kana["text"], "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88");  // "テスト" in UTF-8
#endif
}

TEST(EndToEndJson, AFluxCaptureSaysHowEachTrackWasRead) {
#if !ZOTA_HAVE_JSON
    GTEST_SKIP() << "built without nlohmann/json";
#else
    test::ScpFile f;
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        const test::FluxSpec plan = test::flux_spec(test::track_2hd_18x512(0, static_cast<std::uint8_t>(slot)), 2, 500);
        test::ScpTrack t;
        t.entry = slot;
        t.revolutions = test::scp_revolutions(test::synthesise_flux(plan));
        f.tracks.push_back(t);
    }
    f.checksum = 1;  // wrong: a warning, not a refusal
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.scp", test::build_scp(f));
    RunResult r = box.run({"-INFO", "-JSON", "in.scp"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const Json file = Json::parse(r.out)["files"][0];
    ASSERT_EQ(file["tracks"].size(), 2u);
    for (const Json& t : file["tracks"]) {
        EXPECT_EQ(t["capture"]["revolutions"], 2);
        EXPECT_EQ(t["capture"]["data_rate"], 500);
        // The flux is undamaged, so the first revolution gives the 18 sectors and nothing has to
        // come from the second.
        EXPECT_EQ(t["capture"]["from_later_revolution"], 0);
        EXPECT_EQ(t["sectors"].size(), 18u);
    }
    ASSERT_EQ(file["warnings"].size(), 1u);
    // The checksum belongs to the file as a whole, so its warning names no track.
    EXPECT_TRUE(file["warnings"][0]["track"].is_null());
    // A sector container's tracks have no capture, and it has no warning.
    box.dir().write("disk.d88", test::d88_bytes(test::d88_uniform(1, 2, 8, 3)));
    const Json d88 = Json::parse(box.run({"-INFO", "-JSON", "disk.d88"}).out)["files"][0];
    EXPECT_TRUE(d88["tracks"][0]["capture"].is_null());
    EXPECT_TRUE(d88["warnings"].empty());
#endif
}

// A damaged file lists what it misses, where, and fails as its conversion would
// unless -SALVAGE; a whole one lists none.
TEST(EndToEndJson, ADamagedFileSaysWhatItMisses) {
#if !ZOTA_HAVE_JSON
    GTEST_SKIP() << "built without nlohmann/json";
#else
    test::ZotaSandbox box = test::sandbox();
    for (std::uint8_t side = 0; side < 2; ++side) {
        const test::FluxSpec plan =
            test::flux_spec(test::track_2hd_18x512(0, side), 2, 500, 1 / (18432000.0 * 73 / 14 / 4));
        Bytes stream = test::build_kf_stream(test::synthesise_flux(plan));
        // Head 1 is cut to 5000 bytes and loses its end block, while head 0 stays whole; hence the
        // single damage entry expected below.
        if (side == 1) stream.resize(5000);
        box.dir().write("track00." + std::to_string(side) + ".raw", stream);
    }
    const RunResult refused = box.run({"-INFO", "-JSON", "track00.0.raw"});
    EXPECT_EQ(refused.exit_code, 3) << refused.out;
    const Json file = Json::parse(refused.out)["files"][0];
    ASSERT_EQ(file["damage"].size(), 1u);
    // track is the slot, 0 * 2 + 1 = 1 for cylinder 0, head 1, and offset is the length to which
    // the stream was cut.
    EXPECT_EQ(file["damage"][0]["track"], 1);
    EXPECT_EQ(file["damage"][0]["offset"], 5000);
    EXPECT_TRUE(file["damage"][0]["file"].get<std::string>().ends_with("track00.1.raw"));
    EXPECT_NE(file["damage"][0]["text"].get<std::string>().find("without its end block"), std::string::npos);
    // The error comes in addition to the damage list. Its number is that of MSG17, with which the
    // plain commands refuse such a set.
    EXPECT_EQ(file["error"]["catalog_entry"], 17);
    const RunResult salvaged = box.run({"-INFO", "-JSON", "-SALVAGE", "track00.0.raw"});
    EXPECT_EQ(salvaged.exit_code, 0) << salvaged.out;
    const Json kept = Json::parse(salvaged.out)["files"][0];
    EXPECT_EQ(kept["damage"].size(), 1u);
    // -SALVAGE lifts the error but keeps the damage entry, so a script can still tell that
    // something is missing.
    EXPECT_FALSE(kept.contains("error"));
    box.dir().write("disk.d88", test::d88_bytes(test::d88_uniform(1, 2, 4, 1)));
    EXPECT_TRUE(Json::parse(box.run({"-INFO", "-JSON", "disk.d88"}).out)["files"][0]["damage"].empty());
#endif
}

TEST(EndToEndJson, ErrorsAreObjectsAndTheExitCodeIsTheListings) {
#if !ZOTA_HAVE_JSON
    GTEST_SKIP() << "built without nlohmann/json";
#else
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("noise.bin", Bytes(1000, 0x11));
    box.dir().write("disk.hdm", Bytes(1261568, 0));
    // The two failing files come first, so the good disk.hdm at the end shows that a failure does
    // not stop the run, and the exit code shows that a later success does not hide it.
    RunResult r = box.run({"-INFO", "-JSON", "noise.bin", "missing.img", "disk.hdm"});
    EXPECT_EQ(r.exit_code, 3);
    const Json doc = Json::parse(r.out);
    ASSERT_EQ(doc["files"].size(), 3u);
    EXPECT_EQ(doc["schema"], 2);
    EXPECT_EQ(doc["files"][0]["error"]["catalog_entry"], 17);
    EXPECT_FALSE(doc["files"][0]["error"].contains("entry")) << "entry is a disk number";
    EXPECT_EQ(doc["files"][0]["error"]["message"], "MSG17");
    EXPECT_FALSE(doc["files"][0]["error"]["readers"].empty());
    // A file that is not there gets 16 and a reason, which tells it apart from one that is read
    // but not recognised, with 17 and a list of readers.
    EXPECT_EQ(doc["files"][1]["error"]["catalog_entry"], 16);
    EXPECT_FALSE(doc["files"][1]["error"]["reason"].get<std::string>().empty());
    EXPECT_EQ(doc["files"][2]["container"], "raw sector image");
    EXPECT_FALSE(doc["files"][2].contains("error"));
#endif
}

}  // namespace
}  // namespace zota
