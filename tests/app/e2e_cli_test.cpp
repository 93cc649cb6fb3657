// The program as a user runs it: command line, catalog and driver outcomes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/output_types.h"
#include "support/run_zota.h"

namespace zota {
namespace {

using test::RunResult;
using test::ZotaSandbox;

using test::bad_type_line;

// This holds just the first line of the usage screen; the catalog's own entries follow it in the
// output. The tests therefore match it as a prefix, with rfind(text, 0) == 0, and not as the whole
// output.
std::string usage_text() {
    std::string s = std::string("ZOTA Ver.") + ZOTA_VERSION_TEXT + "\n";
    return s;
}

// The line that names a file that cannot be opened, and the system's reason.
std::string cannot_open(const std::string& name) {
    return "zota: " + name + ": cannot open: " + test::system_reason(test::SystemReason::NO_SUCH_FILE) + "\n";
}

// Catalog entries 0 to 14, each on its own line and with nothing in between. The caller searches
// for this as one block, so a missing, reordered or separated entry fails the match.
std::string usage_entries() {
    std::string s;
    for (int i = 0; i <= 14; ++i) s += "MSG" + std::to_string(i) + "\n";
    return s;
}

// An option's value does not count as an argument: "/S /R /ENTRYNO 1" leaves no type, input or
// output, just as the empty command line does. The absence of MSG15 marks where the usage block
// ends, even with -S given.
TEST(EndToEnd, UsageWhenArgumentsAreTooFew) {
    ZotaSandbox box = test::sandbox();
    for (auto argv : {std::vector<std::string>{}, std::vector<std::string>{"0", "a"},
                      std::vector<std::string>{"/S", "/R"}, std::vector<std::string>{"/S", "/R", "/ENTRYNO", "1"}}) {
        RunResult r = box.run(argv);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out.rfind(usage_text(), 0), 0u) << r.out;
        EXPECT_NE(r.out.find(usage_entries()), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("MSG15"), std::string::npos);
    }
}

// The expected text is standard output followed by standard error. /R adds the exit code as a line
// of its own after the message, so a bad type gives "MSG22 <99>", then "2", then the explanation.
// With /S as well, "2" is all that remains. Options match in either case and with either prefix,
// so "-s -S" is one option given twice, and the message quotes the second spelling. Some errors in
// the options themselves still print their catalog message under /S, but without the explaining
// line.
TEST(EndToEnd, CommandLineErrors) {
    ZotaSandbox box = test::sandbox();
    struct Case {
        std::vector<std::string> argv;
        std::string out;
        int exit_code;
    } cases[] = {
        {{"/S", "/R", "-ENTRYNO"}, "MSG21\n", 2},
        {{"/R", "0", "a", "-ENTRYNO"},
         "MSG21\nzota: -ENTRYNO needs a value after it: a disk number, 0 for the first (or ALL with -OUTDIR)\n", 2},
        {{"/S", "0", "in"}, "", 2},
        {{"0", "in"}, usage_text(), 2},
        {{"in.d88", "out"}, usage_text(), 2},
        {{"-s", "-S", "0", "a", "b"}, "MSG22 <-S>\n", 2},
        {{"/S", "/s", "0", "a", "b"}, "MSG22 </s>\n", 2},
        {{"-v", "--verbose", "0", "a", "b"}, "MSG22 <--verbose>\nzota: --verbose: -VERBOSE is given twice\n", 2},
        {{"-ENTRYNO", "x", "0", "a", "b"},
         "MSG22 <x>\nzota: -ENTRYNO takes a disk number, 0 for the first (or ALL with -OUTDIR), not \"x\"\n", 2},
        // Named as an option zota does not have, not counted as an argument.
        {{"-q", "0", "a", "b"}, "MSG22 <-q>\nzota: -q is not an option of zota (zota --help lists them)\n", 2},
        {{"0", "a", "b", "c"},
         "MSG21\nzota: expected <type> <input> <output>, but 4 arguments were given (-OUTDIR converts several "
         "inputs)\n",
         2},
        {{"99", "a", "b"}, "MSG22 <99>\n" + bad_type_line("99"), 2},
        {{"-1", "a", "b"}, "MSG22 <-1>\n" + bad_type_line("-1"), 2},
        {{"+1", "a", "b"}, "MSG22 <+1>\n" + bad_type_line("+1"), 2},
        {{"/R", "99", "a", "b"}, "MSG22 <99>\n2\n" + bad_type_line("99"), 2},
        {{"/R", "/S", "99", "a", "b"}, "2\n", 2},
        {{"/R", "0", "missing.d88", "out.hdm"}, "MSG16\n3\n" + cannot_open("missing.d88"), 3},
        {{" 7 ", "missing.d88", "out.fdi"}, "MSG16\n" + cannot_open("missing.d88"), 3},
        {{"0", "", "out"}, "MSG22 <>\n", 2},
        {{"0", "in", ""}, "MSG22 <>\n", 2},
    };
    for (const Case& c : cases) {
        RunResult r = box.run(c.argv);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.argv.size() << " " << c.out;
        // A case that expects usage_text() is matched as a prefix, because the catalog entries
        // come after it. The other cases must match to the last byte, which also proves that
        // nothing extra was printed.
        if (c.out == usage_text())
            EXPECT_EQ(r.out.rfind(usage_text(), 0), 0u);
        else
            EXPECT_EQ(r.out, c.out);
    }
    // The case with missing.d88 names out.hdm as its output; an input that fails to open must not
    // leave an empty file there.
    EXPECT_FALSE(box.dir().exists("out.hdm"));
}

TEST(EndToEnd, UnrecognisedInputLeavesNoOutput) {
    ZotaSandbox box = test::sandbox();
    box.dir().write("junk.d88", test::Bytes(1000, 0xE5));
    for (const char* type : {"0", "1", "7"}) {
        RunResult r = box.run({type, "junk.d88", "out.img"});
        EXPECT_EQ(r.exit_code, 3);
        // Standard output is compared alone, since the reason for the refusal goes to standard
        // error. The silent run below compares both streams, so there the reason must be gone too
        // and just the code from -R is left.
        EXPECT_EQ(r.std_out, "MSG17\n");
        EXPECT_FALSE(box.dir().exists("out.img"));
    }
    RunResult silent = box.run({"-S", "-R", "1", "junk.d88", "out.img"});
    EXPECT_EQ(silent.exit_code, 3);
    EXPECT_EQ(silent.out, "3\n");
}

// The check has to recognise the same file, not the same spelling. Each output below reaches
// in.d88 by another route, and each is tried with two spellings of the input.
TEST(EndToEnd, RefusesToWriteOverItsInput) {
    ZotaSandbox box = test::sandbox();
    test::Bytes junk(4096, 0x11);
    box.dir().write("in.d88", junk);
    // The folder has to exist for "sub/../in.d88" to resolve, because POSIX systems look up each
    // component before they follow "..".
    std::filesystem::create_directory(box.file("sub"));
#ifdef _WIN32
    // Names there ignore case; symbolic links need a privilege.
    const char* other = "IN.D88";
#else
    std::filesystem::create_symlink(box.file("in.d88"), box.file("link.d88"));
    const char* other = "link.d88";
#endif
    std::vector<const char*> outputs{"in.d88", "./in.d88", "sub/../in.d88", other};
#ifndef __EMSCRIPTEN__  // whose runtime makes no hard links
    // A hard link is a second name with no path leading back to the first, so resolving both paths
    // would still give two different names. Only the identity of the file shows that they are one.
    std::filesystem::create_hard_link(box.file("in.d88"), box.file("hard.d88"));
    outputs.push_back("hard.d88");
#endif
    for (const char* out : outputs) {
        std::string full = box.file("in.d88");
        for (const std::string& in : {std::string("in.d88"), full}) {
            RunResult r = box.run({"1", in, out});
            EXPECT_EQ(r.exit_code, 2) << out;
            // The message quotes the output as it was typed, not its resolved path.
            EXPECT_EQ(r.std_out, "MSG22 <" + std::string(out) + ">\n");
        }
    }
    EXPECT_EQ(box.dir().read("in.d88"), junk);
}

TEST(EndToEnd, CatalogProblemsStopTheProgram) {
    ZotaSandbox box(nullptr);
    // The fixed message stays; a second line names where the catalog was looked for.
    const std::string where = (std::filesystem::canonical(box.dir().path()) / "zotamsg.txt").string();
    RunResult r = box.run({"0", "a", "b"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Can not load zotamsg.txt (-1)\nLooked for it at: " + where + "\n");

    // An extra line or too few lines make the catalog invalid, while a stray 0x80 or 0x82 at its
    // end gives -5. The encoding error comes first: "\x82" alone also has too few lines, yet it
    // reports -5.
    struct Case {
        std::string catalog;
        std::string out;
    } cases[] = {
        {test::test_catalog() + "\r\n", "Invalid zotamsg.txt\n"},
        {"only\r\nfew\r\n", "Invalid zotamsg.txt\n"},
        {test::test_catalog() + "\x80", "Can not load zotamsg.txt (-5)\n"},
        {"\x82", "Can not load zotamsg.txt (-5)\n"},
    };
    for (const Case& c : cases) {
        box.set_catalog(c.catalog);
        r = box.run({"0", "a", "b"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, c.out);
    }
    // A directory in the catalog's place cannot be opened.
    box.remove_catalog();
    // The catalog file is removed first because a folder cannot be created under a name that is
    // taken.
    std::filesystem::create_directory(box.file("zotamsg.txt"));
    r = box.run({"0", "a", "b"});
    EXPECT_EQ(r.out, "Can not load zotamsg.txt (-1)\nLooked for it at: " + where + "\n");
}

// Entries 16, 21 and 22 are the messages that the three runs below provoke; the others are filler
// to reach 23 lines. In entry 22 the first %s takes the argument and %% becomes %, while %n, %d,
// %x and the second %s print as they stand. Entry 16 has no argument, so even its %s stays.
TEST(EndToEnd, CatalogTextPrintsLiterallyWithEscapes) {
    std::string cat;
    for (int i = 0; i < 23; ++i) {
        if (i == 21)
            cat += "two\\nlines\\ttab \\\\n";
        else if (i == 22)
            cat += "%n%d%s%s%x%ls%%";
        else if (i == 16)
            cat += "%n%n%n%s%d%p";
        else
            cat += "e" + std::to_string(i);
        cat += "\n";
    }
    // Everything after a zero byte is ignored, invalid or not.
    cat += std::string(1, '\0') + "\x80\x80 more lines\n\n\n";
    // A C string ends at its zero byte, so the constructor cannot receive the tail. set_catalog
    // then stores the whole string, and the ignored part is really in the file.
    ZotaSandbox box(cat.c_str());
    box.set_catalog(cat);
    RunResult r = box.run({"0", "a", "b", "c"});
    // Two backslashes are no escape: the first prints as itself and the second joins the n to make
    // a line break. The last newline is the one that ends the message.
    EXPECT_EQ(r.std_out, "two\nlines\ttab \\\n\n");
    r = box.run({"99", "a", "b"});
    EXPECT_EQ(r.out, "%n%d99%s%x%ls%\n" + bad_type_line("99"));
    r = box.run({"0", "missing", "b"});
    EXPECT_EQ(r.out, "%n%n%n%s%d%p\n" + cannot_open("missing"));
}

TEST(EndToEnd, ArgumentsOfAnyLengthAndBytes) {
    ZotaSandbox box = test::sandbox();
#ifdef _WIN32
    std::string huge(32000, '7');  // a whole command line holds at most 32767 characters there
#else
    std::string huge(100000, '7');
#endif
    RunResult r = box.run({huge, "a", "b"});
    EXPECT_EQ(r.exit_code, 2);
    // The argument comes back in full in both lines, so a fixed-size buffer anywhere on the way
    // would show as a cut.
    EXPECT_EQ(r.out, "MSG22 <" + huge + ">\n" + bad_type_line(huge));

    // Bytes that decode in no locale come back out unchanged (node takes
    // arguments as text: they arrive as U+FFFD).
    std::string odd = "\xff\xfe\x80name";
    r = box.run({odd, "a", "b"});
#ifdef __EMSCRIPTEN__
    // Each of the three invalid bytes becomes one U+FFFD, which is EF BF BD in UTF-8; "name"
    // passes through unchanged.
    const std::string arrived = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDname";
#else
    const std::string arrived = odd;
#endif
    EXPECT_EQ(r.out, "MSG22 <" + arrived + ">\n" + bad_type_line(arrived));

    std::string long_path(5000, 'x');
    r = box.run({"0", long_path, "b"});
    EXPECT_EQ(r.exit_code, 3);
    // Just the catalog message is compared, because the system's reason for refusing a
    // 5000-character name may differ between platforms.
    EXPECT_EQ(r.std_out, "MSG16\n");

#ifdef _WIN32
    // File names there are UTF-16, and wine stores no unpaired surrogates in
    // them: a name outside the ANSI code page instead.
    const std::string odd_name = "\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf.d88";
#else
    const std::string odd_name = odd + ".d88";
#endif
    box.dir().write(odd_name, test::Bytes(100, 0));
    r = box.run({"1", odd_name, "out.d88"});
    // MSG17 and not MSG16 is the point: the file was found and opened under its odd name, and only
    // its content was refused.
    EXPECT_EQ(r.std_out, "MSG17\n");
}

}  // namespace
}  // namespace zota
