// File names, arguments and disk comments that hold control characters reach the
// terminal escaped, in every line a person reads: a name can neither drive the
// terminal (colours, the window title, the bell) nor forge a line of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/d88_builder.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::RunResult;

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// No byte of a control character other than the line break, and no line that
// the program did not begin.
void expect_no_raw_control(const RunResult& r) {
    for (char c : r.out)
        EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
            << "control byte " << static_cast<int>(c) << " in:\n" << r.out;
    EXPECT_FALSE(has(r.out, "\nFAKE")) << r.out;
    EXPECT_FALSE(has(r.out, "\xC2\x9B")) << r.out;  // U+009B, CSI in UTF-8
}

test::Bytes disk_with_comment() {
    test::D88Disk d = test::d88_uniform(2, 2, 4, 1);
    d.name = "\x1B]0;T\x07\r\nFAKE";
    return test::d88_bytes(d);
}

TEST(EndToEndEscapes, ACommentOfControlCharactersIsShownEscaped) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("comment.d88", disk_with_comment());
    const RunResult info = box.run({"-INFO", "comment.d88"});
    EXPECT_EQ(info.exit_code, 0) << info.out;
    EXPECT_TRUE(has(info.out, "  comment: \"\\x1B]0;T\\x07\\x0D\\x0AFAKE\"\n")) << info.out;
    expect_no_raw_control(info);
    // An argument that is none is shown as it was given, escaped.
    const RunResult bad = box.run({"\x1B[2J\xC2\x9B" "1", "comment.d88", "out.d88"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(has(bad.out, "MSG22 <\\x1B[2J\\u009B1>\n")) << bad.out;
    expect_no_raw_control(bad);
}

#ifndef _WIN32
// Windows takes no control characters in file names.
TEST(EndToEndEscapes, ANameOfControlCharactersIsShownEscapedEverywhere) {
    test::ZotaSandbox box = test::sandbox();
    const std::string name = "x\x1B]0;T\x07\nFAKE: Done.\r.d88";
    const std::string escaped = "x\\x1B]0;T\\x07\\x0AFAKE: Done.\\x0D.d88";
    box.dir().write(name, disk_with_comment());
    box.dir().write("noise.d88", test::Bytes(100, 0));

    const RunResult one = box.run({"-VERBOSE", "raw", name, name + ".img"});
    EXPECT_EQ(one.exit_code, 0) << one.out;
    EXPECT_TRUE(has(one.out, "zota: wrote " + escaped + ".img (raw): ")) << one.out;
    expect_no_raw_control(one);

    const RunResult refused = box.run({"-VERBOSE", "raw", name, name});
    EXPECT_EQ(refused.exit_code, 2) << refused.out;
    EXPECT_TRUE(has(refused.out, "MSG22 <" + escaped + ">\n")) << refused.out;
    expect_no_raw_control(refused);

    // One line per input in a batch, each beginning with its escaped name.
    std::filesystem::create_directory(box.file("out"));
    const RunResult batch = box.run({"-VERBOSE", "d88", "-OUTDIR", "out", name, "noise.d88"});
    EXPECT_EQ(batch.exit_code, 3) << batch.out;
    EXPECT_TRUE(has(batch.out, escaped + ": MSG20\n")) << batch.out;
    EXPECT_TRUE(has(batch.out, "noise.d88: MSG17\n")) << batch.out;
    expect_no_raw_control(batch);

    const RunResult info = box.run({"-INFO", name, "missing\x1B.d88"});
    EXPECT_TRUE(has(info.out, escaped + ":\n  container: D88\n")) << info.out;
    EXPECT_TRUE(has(info.out, "missing\\x1B.d88:\nMSG16\n")) << info.out;
    expect_no_raw_control(info);
}
#endif

}  // namespace
}  // namespace zota
