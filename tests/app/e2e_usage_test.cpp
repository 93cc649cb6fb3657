// The command line as users of other tools type it: an input and an output whose
// extension gives the type, GNU spellings of the options, the layout in bytes and
// by the names other tools give it, and help that needs no catalog.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/registry.h"
#include "support/d88_builder.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::Bytes;
using test::RunResult;

// An empty part is found in every text, so a table row whose expected text is "" checks nothing
// through this helper.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The product repeats every 256 bytes, so the block number i >> 10 is mixed in to make
// neighbouring 1024-byte blocks differ. With seed 1, byte 0 is 1 and byte 1 is 7 ^ 1 = 6, while
// byte 1024 is 0 ^ 1 ^ 1 = 0. The cast keeps the low eight bits, so the whole sequence starts
// again after 256 blocks, or 262144 bytes.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 10) ^ seed);
    return b;
}

// Each UTF-16 unit is cut down to one char, which keeps the text only while it is ASCII, as
// extensions and type names are here.
std::string narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

TEST(EndToEndTwoFiles, EveryExtensionOfEveryWriterGivesItsType) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("disk.hdm", pattern(1261568, 1));
    std::size_t tried = 0;
    // The index matters as well as the row: it is the type's number, and that decides between two
    // types that share an extension.
    for (std::uint32_t t = 0; t < writer_count(); ++t) {
        const WriterRow& row = writer_row(t);
        if (!row.write) continue;
        std::vector<std::u16string_view> extensions{row.extension};
        extensions.insert(extensions.end(), row.other_extensions.begin(), row.other_extensions.end());
        for (std::u16string_view e : extensions) {
            // Any case of the extension.
            std::string upper = narrow(e);
            // toupper is defined only for values of unsigned char and EOF, so a char that may be
            // negative is cast first.
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& ext : {narrow(e), upper}) {
                const std::string out = "out." + ext;
                SCOPED_TRACE(out);
                // -v is what puts the "wrote" line on standard error, and that line is the only
                // sign here of which type was chosen.
                RunResult r = box.run({"-v", "disk.hdm", out});
                // The type the extension names writes it (some extensions name
                // an earlier type too: the lowest type of an extension wins).
                std::uint32_t expected = t;
                for (std::uint32_t u = 0; u < t; ++u) {
                    const WriterRow& earlier = writer_row(u);
                    bool also = earlier.write && earlier.extension == e;
                    for (std::u16string_view o : earlier.other_extensions) also = also || o == e;
                    if (also) expected = u;
                }
                EXPECT_EQ(r.exit_code, 0) << r.out;
                EXPECT_EQ(r.std_out, "MSG20\n");
                EXPECT_TRUE(has(r.std_err, "zota: wrote " + out + " (" + narrow(writer_row(expected).name) + "): "))
                    << r.std_err;
                EXPECT_TRUE(box.dir().exists(out));
                // Where file names ignore case, out.hdm and out.HDM are one file. Without the
                // removal, the existence check for the second spelling could be met by the output
                // of the first.
                std::filesystem::remove(box.file(out));
                ++tried;
            }
        }
    }
    // Guards against a loop that ran over nothing and so passed. Each extension is tried in two
    // spellings, so 32 runs stand for 16 extensions.
    EXPECT_GE(tried, 32u);
    // The extensions are type names too.
    for (const char* name : {"img", "IMA", "xdf", "hdm"}) {
        // The output has no extension, so the type can come only from the first argument. All four
        // names write to the same file, and one left from the round before would compare equal, so
        // the exit code has to be checked too.
        RunResult r = box.run({name, "disk.hdm", "back"});
        EXPECT_EQ(r.exit_code, 0) << name << r.out;
        EXPECT_EQ(box.dir().read("back"), box.dir().read("disk.hdm")) << name;
    }
    for (const char* name : {"d77", "D68"}) {
        RunResult r = box.run({name, "disk.hdm", "same.d88"});
        EXPECT_EQ(r.exit_code, 0) << name << r.out;
    }
}

TEST(EndToEndTwoFiles, WhatIsNoConversionSaysWhatIsMissing) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("in.d88", test::d88_bytes(test::d88_uniform(2, 2, 4, 1)));
    // err is compared with the beginning of standard error, which lets a row stop before the rest
    // of a long list of extensions.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        // A type first: the output is missing, whatever the second is named.
        {{"0", "in.d88"}, "zota: the output is missing: zota 0 in.d88 <output> (a file named 0 is ./0)\n"},
        {{"d88", "in.hdm"}, "zota: the output is missing: zota d88 in.hdm <output> (a file named d88 is ./d88)\n"},
        {{"in.d88", "out"},
         "zota: out has no extension, so the output type is missing: zota <type> in.d88 out, or an output named "},
        {{"in.d88", "out.xyz"}, "zota: no output type writes .xyz files, so the output type is missing: zota <type> "
                                "in.d88 out.xyz, or an output named .hdm .img .ima .xdf .d88 .d77 .d68 "},
        {{"in.d88", "-"}, "zota: - has no extension, so the output type is missing"},
        {{"in.d88"}, "zota: the output is missing: zota <input> <output>, or zota <type> <input> <output>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.exit_code, 2);
        if (c.args.size() <= 2) {
            // The catalog's usage, as ever, on standard output.
            EXPECT_EQ(r.std_out.rfind(std::string("ZOTA Ver.") + ZOTA_VERSION_TEXT + "\n", 0), 0u) << r.std_out;
            EXPECT_TRUE(has(r.std_out, "MSG14\n"));
        }
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with" and anything else is npos.
        EXPECT_EQ(r.std_err.rfind(c.err, 0), 0u) << r.std_err;
        // The first newline must also be the last character. On empty text both sides would wrap
        // to npos and agree, but the check above has already failed then, as no err is empty.
        EXPECT_EQ(r.std_err.find('\n'), r.std_err.size() - 1) << "one line";
    }
    // The refused run that named this output must not have created it.
    EXPECT_FALSE(box.dir().exists("out"));
    // Two types that write one extension (hfe, hfe3) name it once.
    EXPECT_TRUE(has(box.run({"in.d88", "out.xyz"}).std_err, ".fdi .hfe .imd .mfm .dim\n"));
    // With three arguments the driver's count error stays, with the line beside it.
    RunResult r = box.run({"-R", "0", "in.d88"});
    EXPECT_EQ(r.std_out, "MSG21\n2\n");
    EXPECT_EQ(r.std_err, "zota: the output is missing: zota 0 in.d88 <output> (a file named 0 is ./0)\n");
    EXPECT_EQ(box.run({"-S", "0", "in.d88"}).out, "");
    // A file named like a type is reached by its path.
    std::filesystem::copy_file(box.file("in.d88"), box.file("0"));
    // Only the exact word 0 is a type. With ./ before it the argument is a path, so these two
    // arguments are an input and an output.
    r = box.run({"./0", "zero.hdm"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(box.dir().exists("zero.hdm"));
}

TEST(EndToEndLongOptions, EachGnuSpellingDoesWhatItsOptionDoes) {
    test::ZotaSandbox box = test::sandbox();
    // The disks differ in shape so that an output tells which one was taken. Entries count from 0:
    // --entry 1 is the second disk, whose 3 by 2 gives the six tracks expected further down.
    std::vector<test::D88Disk> disks{test::d88_uniform(2, 2, 4, 1), test::d88_uniform(3, 2, 5, 1)};
    box.dir().write("two.d88", test::d88_file(disks));
    box.dir().write("hd.img", pattern(1474560, 2));
    std::filesystem::create_directory(box.file("o"));
    // An empty std_err accepts whatever was printed there, but an empty std_out is strict and
    // requires that the run printed nothing. A null written means that no file is looked for.
    struct Case {
        std::vector<std::string> args;
        std::string std_out;  // standard output begins so
        std::string std_err;  // standard error holds this
        const char* written;  // a file that must be there afterwards
    } cases[] = {
        {{"--quiet", "two.d88", "q.d88"}, "", "", "q.d88"},
        {{"-v", "two.d88", "v.d88"}, "MSG20\n", "zota: wrote v.d88 (d88)", "v.d88"},
        {{"--verbose", "two.d88", "w.d88"}, "MSG20\n", "zota: wrote w.d88 (d88)", "w.d88"},
        {{"--entry", "1", "two.d88", "e.d88"}, "MSG20\n", "", "e.d88"},
        {{"--entry=1", "--verbose", "two.d88", "f.d88"}, "MSG20\n", "; entry 1 of the input's 2", "f.d88"},
        {{"--info", "two.d88"}, "two.d88:\n  container: D88\n", "", nullptr},
        {{"--info", "--json", "two.d88"}, "{\n", "", nullptr},
        {{"d88", "--outdir", "o", "hd.img"}, "hd.img: MSG20\n", "", "o/hd.d88"},
        {{"fdd", "--outdir=o", "--jobs=2", "hd.img", "two.d88"}, "hd.img: MSG20\ntwo.d88: MSG20\n", "", "o/two.fdd"},
        {{"--jobs", "1", "dip", "--outdir", "o", "hd.img"}, "hd.img: MSG20\n", "", "o/hd.dip"},
        {{"--info", "--geometry", "80,2,18,512", "hd.img"}, "hd.img:\n", "", nullptr},
        {{"--info", "--geometry=ibm.1440", "--density", "2DD", "hd.img"}, "hd.img:\n", "", nullptr},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        RunResult r = box.run(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.std_out.rfind(c.std_out, 0), 0u) << r.std_out;
        // Every text begins with the empty string, so the comparison above says nothing for these
        // rows and silence needs a check of its own.
        if (c.std_out.empty()) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(has(r.std_err, c.std_err)) << r.std_err;
        if (c.written) {
            EXPECT_TRUE(box.dir().exists(c.written));
        }
    }
    // Reads what the "--entry 1" row left behind, so it has to come after the loop.
    EXPECT_EQ(test::parse_d88(box.dir().read("e.d88")).tracks.size(), 6u) << "the second disk";
    // The table checked only the first line of this listing. Here the values themselves must have
    // arrived: 80 cylinders of 2 heads make the 160 track slots, and the density given separately
    // is the one shown.
    RunResult told = box.run({"--info", "--geometry=ibm.1440", "--density", "2DD", "hd.img"});
    EXPECT_TRUE(has(told.out, "  layout: 160 track slots of 18 sectors of 512 bytes, as told on the command line\n"))
        << told.out;
    EXPECT_TRUE(has(told.out, "  density: 2DD\n")) << told.out;
    // Options without a value take none after "=", and an unknown long one is named.
    for (const char* bad : {"--verbose=yes", "--outdirs=o", "--VERBOSE"}) {
        // The three fail in different ways: a value for an option that takes none, a misspelt
        // name, and capitals, which the double-dash spellings do not accept although -VERBOSE is
        // an option.
        RunResult r = box.run({bad, "two.d88", "x.d88"});
        EXPECT_EQ(r.exit_code, 2) << bad;
        EXPECT_EQ(r.std_out, std::string("MSG22 <") + bad + ">\n");
        EXPECT_EQ(r.std_err, std::string("zota: ") + bad + " is not an option of zota (zota --help lists them)\n");
    }
    // The message says -JOBS although --jobs was typed: errors in a value name the option by its
    // single-dash spelling, and so does the missing value of --outdir below.
    RunResult r = box.run({"--jobs=0", "d88", "--outdir=o", "two.d88"});
    EXPECT_EQ(r.std_out, "MSG22 <0>\n");
    EXPECT_EQ(r.std_err, "zota: -JOBS takes a number of conversions at once, 1 or more, not \"0\"\n");
    r = box.run({"d88", "two.d88", "x.d88", "--outdir"});
    EXPECT_EQ(r.std_out, "MSG21\n");
    EXPECT_EQ(r.std_err, "zota: -OUTDIR needs a value after it: a folder\n");
}

TEST(EndToEndGeometryWords, TheSizeInBytesAndOtherToolsNamesAreTheSameLayout) {
    test::ZotaSandbox box = test::sandbox();
    box.dir().write("hd.img", pattern(1474560, 3));
    box.dir().write("dd.img", pattern(737280, 4));
    // All spellings in a row must give the same output, byte for byte. A small last number is a
    // size code, 128 << n bytes: 2 is 512 and 3 is 1024. Both layouts used on hd.img fill it
    // exactly, since 80 * 2 * 18 * 512 and 80 * 2 * 9 * 1024 are both 1474560.
    struct Case {
        const char* file;
        std::vector<const char*> same;  // spellings of one layout
    } cases[] = {
        {"hd.img", {"80,2,18,2", "80,2,18,512", "ibm-1440", "ibm.1440", "IBM.1440"}},
        {"dd.img", {"80,2,9,2", "80,2,9,512,MFM,1"}},
        {"dd.img", {"ibm-720", "ibm.720", "80,2,9,512"}},
        {"hd.img", {"80,2,9,3", "80,2,9,1024"}},
    };
    for (const Case& c : cases) {
        std::string first;
        for (const char* g : c.same) {
            SCOPED_TRACE(g);
            // A named layout sets its density; the same is told beside the numbers.
            std::vector<std::string> args{"-GEOMETRY", g, "d88", c.file, "out.d88"};
            // Only this spelling shares a row with ibm-720, whose name brings a density along. The
            // other 80,2,9 spellings for dd.img are compared among themselves, without one.
            if (std::string(g) == "80,2,9,512") args.insert(args.begin(), {"-DENSITY", "2DD"});
            RunResult r = box.run(args);
            EXPECT_EQ(r.exit_code, 0) << r.out;
            const Bytes d88 = box.dir().read("out.d88");
            // The first spelling's image becomes the reference, with empty meaning "not set yet".
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images.
            if (first.empty()) first.assign(d88.begin(), d88.end());
            else EXPECT_TRUE(first == std::string(d88.begin(), d88.end()));
        }
    }
    RunResult list = box.run({"-GEOMETRY", "?"});
    EXPECT_TRUE(has(list.out, "(also ibm.1200)\n")) << list.out;
    // Sizes that are no power of two, or past 16384 bytes, are no sector size.
    for (const char* bad : {"80,2,18,500", "80,2,18,32768", "80,2,18,64"}) {
        // 64 is a power of two and well under 16384, so its refusal shows that sizes have a lower
        // limit too.
        RunResult r = box.run({"-GEOMETRY", bad, "d88", "hd.img", "out.d88"});
        EXPECT_EQ(r.exit_code, 2) << bad;
    }
}

TEST(EndToEndHelpWords, HelpAndVersionNeedNoCatalogAndShowOneVersion) {
    // The null argument makes a sandbox without the message catalog, as the load error at the end
    // of this test confirms.
    test::ZotaSandbox box(nullptr);
    RunResult v = box.run({"--version"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out, std::string("zota ") + ZOTA_VERSION_TEXT + "\n");
    RunResult h = box.run({"--help"});
    EXPECT_EQ(h.exit_code, 0);
    // The banner and --version are both held to ZOTA_VERSION_TEXT, so the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(h.out.rfind(std::string("ZOTA Ver.") + ZOTA_VERSION_TEXT + "\n", 0), 0u) << h.out;
    EXPECT_TRUE(has(h.out, "  -VERBOSE, -v, --verbose ")) << h.out;
    EXPECT_TRUE(has(h.out, "zota [options] <input> <output>")) << h.out;
    // Anything else still needs it.
    RunResult r = box.run({"0", "a", "b"});
    // The command is well formed, so the exit code is 1 and not the 2 of a wrong command line. No
    // file a exists either, yet standard output holds the catalog's error alone.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.std_out, "Can not load zotamsg.txt (-1)\n");
}

}  // namespace
}  // namespace zota
