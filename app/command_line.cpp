/*
 * Reads the argument list into a kind of run, its options and its positional arguments, then
 * carries that run out and returns the process exit code. parse_command_line decides everything
 * without printing, and leaves a hint for people where a command line falls short. program_main
 * answers help and version at once, loads the message catalog that the other kinds need, and hands
 * over to a conversion, a batch or a listing. The hint follows on standard error after the
 * catalog's own line, and the catalog is released last.
 */
#include "app/command_line.h"

#include "base/byte_buffer.h"

#include <algorithm>
#include <optional>
#include <string>

#include "app/catalog.h"
#include "app/driver.h"
#include "app/image_listing.h"
#include "app/report.h"
#include "core/format_selection.h"
#include "core/platform.h"
#include "formats/registry.h"
#include "text/text.h"
#include "text/utf16.h"

namespace zota {

namespace {

// Indexed by the OPTION_ constants: recognise_option returns the position of the match as the
// option, so the order here must stay that of the constants.
const char* const OPTION_NAMES[OPTION_COUNT] = {"S",        "ENTRYNO", "R",      "INFO", "VERBOSE", "GEOMETRY",
                                                 "DENSITY",  "OUTDIR",  "JOBS",   "JSON", "SALVAGE", "STRICT"};

// The spellings that GNU tools taught their users, beside zota's own. As written:
// "-v" is not "-V".
const struct {
    // Compared exactly, case included. Several spellings of one option share its constant, so the
    // check for repeated options sees -VERBOSE and -v as the same.
    std::u16string_view spelling;
    int option;
} LONG_SPELLINGS[] = {
    {u"--quiet", OPTION_S},           {u"--entry", OPTION_ENTRYNO},   {u"--info", OPTION_INFO},
    {u"--verbose", OPTION_VERBOSE},   {u"-v", OPTION_VERBOSE},        {u"--geometry", OPTION_GEOMETRY},
    {u"--density", OPTION_DENSITY},   {u"--outdir", OPTION_OUTDIR},   {u"--jobs", OPTION_JOBS},
    {u"--json", OPTION_JSON},         {u"--strict", OPTION_STRICT},
};

// The banner carries the version --version prints.
const std::u16string BANNER = u"ZOTA Ver." + ascii(ZOTA_VERSION) +
                              u"\nConverts floppy-disk images between container formats.\n";

// The layout names that users of other disk tools know, for zota's own.
const struct {
    // Each name must be one that named_layouts holds: parse_geometry swaps the alias for it and
    // then searches that list.
    std::u16string_view alias, name;
} LAYOUT_ALIASES[] = {
    {u"ibm.1440", u"ibm-1440"}, {u"ibm.1200", u"ibm-1200"}, {u"ibm.720", u"ibm-720"}, {u"ibm.360", u"ibm-360"}};

bool takes_value(int option) {
    return option == OPTION_ENTRYNO || option == OPTION_GEOMETRY || option == OPTION_DENSITY ||
           option == OPTION_OUTDIR || option == OPTION_JOBS;
}

// "--outdir=DIR": a long spelling with its value in the same argument.
struct SplitArgument {
    // A value that is present marks a successful split. It may be empty, as in "--outdir=", which
    // differs from no value at all.
    int option = OPTION_NONE;
    std::optional<std::u16string_view> value;
};

// Cuts at the first "=", so "--outdir=a=b" gives the folder "a=b" and "--jobs=4" gives "4". An
// unknown name before the "=" leaves the result unset, and the argument goes on to the
// unknown-option test. The value is a view into the argument, which must outlive it.
SplitArgument split_long(std::u16string_view a) {
    SplitArgument split;
    const std::size_t eq = a.find(u'=');
    if (a.size() < 3 || a.substr(0, 2) != u"--" || eq == std::u16string_view::npos) return split;
    for (const auto& l : LONG_SPELLINGS)
        if (a.substr(0, eq) == l.spelling) {
            split.option = l.option;
            split.value = a.substr(eq + 1);
        }
    return split;
}

void show_usage() {
    print_text(BANNER);
    // These lines come from the program's catalog, so it must be set before this is called;
    // without it just the banner appears.
    for (std::uint32_t i = ENTRY_USAGE_FIRST; i <= ENTRY_USAGE_LAST; ++i) print_message(i);
}

bool is_help(std::u16string_view a) { return a == u"--help" || a == u"-h" || a == u"-?" || a == u"/?"; }
bool is_version(std::u16string_view a) { return a == u"--version"; }

bool type_of(std::u16string_view text, std::uint32_t& type) {
    // A name or extension is tried first, then a number, which counts only if its row can write.
    // On false, type may still have been changed by the number.
    return parse_output_type(text, type) || (parse_decimal(text, type) && writer_row(type).write);
}

// "0 raw, 1 d88, ..." every output type there is.
std::u16string type_list() {
    std::u16string text;
    for (std::uint32_t t = 0; t < writer_count(); ++t)
        if (writer_row(t).write) text += (text.empty() ? u"" : u", ") + decimal(t) + u" " + std::u16string(writer_row(t).name);
    return text;
}

// ".d88 .d77 ... .imd": every extension an output's name may have.
// Each extension once: two types may share one (hfe3 writes .hfe, which names hfe).
std::u16string extension_list() {
    std::vector<std::u16string_view> seen;
    std::u16string text;
    // The linear search keeps table order, so the list reads in the order of the types.
    auto add = [&](std::u16string_view e) {
        if (std::find(seen.begin(), seen.end(), e) != seen.end()) return;
        seen.push_back(e);
        text += (text.empty() ? u"." : u" .") + std::u16string(e);
    };
    for (std::uint32_t t = 0; t < writer_count(); ++t) {
        if (!writer_row(t).write) continue;
        add(writer_row(t).extension);
        for (std::u16string_view e : writer_row(t).other_extensions) add(e);
    }
    return text;
}

std::u16string layout_names() {
    std::u16string text;
    for (const NamedLayout& n : named_layouts()) text += (text.empty() ? u"" : u", ") + std::u16string(n.name);
    for (const auto& a : LAYOUT_ALIASES) text += u", " + std::u16string(a.alias);
    return text;
}

// What an option takes, for the line after a missing or wrong value.
std::u16string value_wanted(int option) {
    switch (option) {
        case OPTION_ENTRYNO:
            return u"a disk number, 0 for the first (or ALL with -OUTDIR)";
        case OPTION_GEOMETRY:
            return u"C,H,S,N[,FM|MFM][,R0] (N a size code 0-7 or bytes, 128 to 16384) or a name: " + layout_names();
        case OPTION_DENSITY:
            return u"2D, 2DD, 2HD, 1D or 1DD";
        case OPTION_OUTDIR:
            return u"a folder";
        case OPTION_JOBS:
            return u"a number of conversions at once, 1 or more";
        default:
            return {};
    }
}

bool ascii_equal(std::u16string_view a, std::u16string_view b) { return extension_equals(a, b); }

// Looks like an option: "-" (on Windows also "/"), a letter, "-" or "?", then
// letters, digits, "-" or "?", and no file of that name is there (a file
// "-foo.d88" stays reachable, and "-1" stays a wrong type).
bool looks_like_option(std::u16string_view a) {
    // The value after "=" may hold dots or slashes that the character test below would refuse, so
    // "--foo=a.b" is judged as "--foo". If a file of the full name exists nothing is cut, and the
    // "=" itself then makes the test fail.
    if (a.size() > 2 && a.substr(0, 2) == u"--" && a.find(u'=') != std::u16string_view::npos &&
        !platform::path_exists(a))
        a = a.substr(0, a.find(u'='));
    // A lone "-" stands for standard input or output and so is no option.
    if (a.size() < 2) return false;
    if (a[0] != u'-' && !(a[0] == u'/' && platform::path_separator == u'\\')) return false;
    if (a[1] >= u'0' && a[1] <= u'9') return false;
    for (char16_t c : a.substr(1))
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
              c == u'?'))
            return false;
    // The file system is asked last, once the spelling alone has not settled it.
    return !platform::path_exists(a);
}

// Gives one part more than there are separators, empty ones included: "a,,b" yields "a", "" and
// "b", and an empty text yields one empty part. The parts are views into text.
std::vector<std::u16string_view> split(std::u16string_view text, char16_t by) {
    std::vector<std::u16string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(by, from);
        parts.push_back(text.substr(from, at == std::u16string_view::npos ? std::u16string_view::npos : at - from));
        if (at == std::u16string_view::npos) return parts;
        from = at + 1;
    }
}

// Lines of at most 80 characters, each indented, broken after commas.
std::u16string wrapped(std::u16string_view text, std::size_t indent) {
    constexpr std::size_t WIDTH = 80;
    std::u16string out, line(indent, u' ');
    for (std::u16string_view word : split(text, u' ')) {
        // The added 1 is the space before the word: a line of 70 takes a word of 9, making 80, but
        // not one of 10. The first condition lets a word too long for any line stand alone instead
        // of leaving a blank line before it.
        if (line.size() > indent && line.size() + 1 + word.size() > WIDTH) {
            out += line + u"\n";
            line.assign(indent, u' ');
        }
        if (line.size() > indent) line.push_back(u' ');
        line.append(word);
    }
    // The last line carries no line break; the caller adds it.
    return out + line;
}

// The banner, the usage, every output type and every option: what --help prints.
// It needs no catalog.
void show_help() {
    std::u16string text = BANNER;
    text += u"\nUsage: zota [options] <type> <input> <output>\n"
            u"       zota [options] <input> <output>        the type from the output's extension\n"
            u"       zota [options] <type> -OUTDIR <folder> <input>...\n"
            u"       zota -INFO [-JSON] <file>...\n"
            u"       zota --help | --version | -GEOMETRY ?\n"
            u"\n<input> and <output> may be \"-\": standard input, read whole, or standard output.\n"
            u"\nOutput types, by number, name or extension; -OUTDIR writes NAME and the first extension:\n";
    for (std::uint32_t t = 0; t < writer_count(); ++t) {
        const WriterRow& row = writer_row(t);
        if (!row.write) continue;
        std::u16string number = decimal(t);
        // resize pads a short text but also cuts a long one, so both column widths must hold the
        // longest number and name.
        number.resize(3, u' ');
        std::u16string name(row.name);
        name.resize(5, u' ');
        // A raw output of a raw input keeps the input's own extension (hdm, dd6, ...).
        const bool raw = row.name == u"raw";
        std::u16string extensions = raw ? u".img, or a raw input's own; also ." : u".";
        extensions += std::u16string(row.extension);
        // The raw row's text already begins with .img, so that extension is left out of its list
        // here.
        for (std::u16string_view e : row.other_extensions)
            if (!raw || e != u"img") extensions += u", ." + std::u16string(e);
        text += u"  " + number + name + container_name_of(t) + u" (" + extensions + u")\n" +
                wrapped(u"keeps " + keeps_text(t), 12) + u"\n";
    }
    text += u"\nOptions (with \"/\" or \"-\", anywhere on the line, in any case; or as GNU tools spell them):\n"
            u"  -S, --quiet              silent: no message\n"
            u"  -R                       print the exit code at the end\n"
            u"  -ENTRYNO n|ALL, --entry  disk n (0 first) of a multi-disk file; ALL with -OUTDIR: every disk\n"
            u"  -VERBOSE, -v, --verbose  say on standard error what happened and why\n"
            u"  -INFO, --info            show what each image holds; -JSON, --json: as one JSON document\n"
            u"  -GEOMETRY G, --geometry  read a raw or DIP input as G: C,H,S,N[,FM|MFM][,R0] (N a size code\n"
            u"                           or bytes) or a name (-GEOMETRY ? lists them)\n"
            u"  -DENSITY D, --density    the density of a raw or DIP input: 2D, 2DD, 2HD, 1D or 1DD\n"
            u"  -OUTDIR folder, --outdir convert each input to folder/NAME.EXT, several at once\n"
            u"  -JOBS n, --jobs          at most n conversions at once, or threads decoding a flux capture\n"
            u"                           (default: one per processor)\n"
            u"  -SALVAGE                 convert what can be read of a damaged input, saying what is missing\n"
            u"  -STRICT, --strict        exit code 4 when the source had damaged sectors (written all the same)\n"
            u"  --help, -h, -?           this text      --version  the version\n"
            u"The long spellings also take their value after \"=\": --outdir=out.\n";
    print_text(text);
}

void show_geometry_list() {
    std::u16string text = u"Named layouts for -GEOMETRY (or C,H,S,N[,FM|MFM][,R0]):\n";
    for (const NamedLayout& n : named_layouts()) {
        std::u16string name = n.name;
        name.resize(10, u' ');
        std::u16string also;
        // Adds the other spelling where there is one: ibm-1440 is followed by "(also ibm.1440)".
        for (const auto& a : LAYOUT_ALIASES)
            if (a.name == n.name) also = u" (also " + std::u16string(a.alias) + u")";
        text += u"  " + name + n.disks + also + u"\n";
    }
    print_text(text);
}

}  // namespace

std::u16string option_name(int option) {
    // The range check matters because fail passes OPTION_NONE when a hint is already written; it
    // must not index the table.
    return option >= 0 && option < OPTION_COUNT ? u"-" + ascii(OPTION_NAMES[option]) : std::u16string();
}

// Tries the exact spellings first, then the table of names after a single "/" or "-". An argument
// with an attached value, such as "--jobs=4", matches neither; split_long handles those. Here "/"
// counts on every platform, while looks_like_option takes it on Windows alone.
int recognise_option(std::u16string_view argument) {
    for (const auto& l : LONG_SPELLINGS)
        if (argument == l.spelling) return l.option;
    if (argument.empty() || (argument[0] != u'/' && argument[0] != u'-')) return OPTION_NONE;
    // Each UTF-16 unit becomes two bytes, and this keeps the byte count within a signed 32-bit
    // range.
    if (argument.size() > 0x7FFFFFFF / 2) return OPTION_NONE;
    std::vector<std::uint8_t> rest = utf16le_bytes(argument.substr(1));
    for (int i = 0; i < OPTION_COUNT; ++i) {
        // The longest name, GEOMETRY, takes 16 of these 32 bytes in UTF-16; a longer name added to
        // the table has to fit as well.
        std::uint8_t scratch[32];
        TextView name;
        text_from_literal(name, scratch, OPTION_NAMES[i], ENC_UTF16LE);
        if (text_compare(view_of(rest), name, 0xFFFFFFFFu, true, ENC_UTF16LE) == 0) return i;
    }
    return OPTION_NONE;
}

bool parse_decimal(std::u16string_view text, std::uint32_t& value) {
    if (text.size() > 0x7FFFFFFF / 2) return false;
    std::vector<std::uint8_t> bytes = utf16le_bytes(text);
    return text_parse_decimal(view_of(bytes), value, ENC_UTF16LE);
}

// Accepts an alias, a layout name or a list of numbers, in that order. told is written only on
// success, so a refused text leaves it as it was.
bool parse_geometry(std::u16string_view text, ToldLayout& told) {
    for (const auto& a : LAYOUT_ALIASES)
        if (ascii_equal(text, a.alias)) text = a.name;
    for (const NamedLayout& n : named_layouts())
        if (ascii_equal(text, n.name)) {
            told.has_geometry = true;
            told.fixed = n.layout.fixed;
            told.geometry = n.layout.geometry;
            told.fm = n.layout.fm;
            told.first_r = n.layout.first_r;
            // A density already told is kept; the layout's own only fills the gap.
            if (told.density == DENSITY_UNSET) told.density = n.layout.density;
            return true;
        }
    const std::vector<std::u16string_view> parts = split(text, u',');
    if (parts.size() < 4 || parts.size() > 6) return false;
    // The first four parts are required and at most 65535 each; the tests below judge them
    // further.
    std::uint32_t v[4] = {};
    for (int i = 0; i < 4; ++i)
        if (!parse_decimal(parts[static_cast<std::size_t>(i)], v[i]) || v[i] > 0xFFFF) return false;
    ToldLayout t;
    t.has_geometry = true;
    // The size code N, or the size itself in bytes (512 rather than 2).
    const bool bytes = v[3] >= 128 && v[3] <= 16384 && (v[3] & (v[3] - 1)) == 0;
    // A code N gives 128 shifted left by N, so 2 becomes 512. From 128 upward the number is the
    // size itself if it is a power of two: 512 & 511 is 0 and passes, 500 & 499 is not. Any other
    // value goes on as 0 for told_layout_supported to judge.
    t.geometry = RawGeometry{v[0], v[1], v[2], v[3] <= 7 ? 128u << v[3] : bytes ? v[3] : 0};
    // next walks the optional parts, which have a fixed order but may each be left out:
    // "80,2,9,512,1" has a first sector number and no recording mode. In "80,2,9,2,1,FM" the FM
    // comes too late, next stops at 5 of 6 parts, and the text is refused.
    std::size_t next = 4;
    if (next < parts.size() && (ascii_equal(parts[next], u"FM") || ascii_equal(parts[next], u"MFM")))
        t.fm = ascii_equal(parts[next++], u"FM");
    if (next < parts.size()) {
        std::uint32_t r0 = 0;
        // first_r is a single byte, so a larger number would be cut by the cast.
        if (!parse_decimal(parts[next++], r0) || r0 > 255) return false;
        t.first_r = static_cast<std::uint8_t>(r0);
    }
    if (next != parts.size() || !told_layout_supported(t)) return false;
    // t started empty, so the density told earlier is carried over before t replaces the whole
    // record.
    t.density = told.density;
    told = t;
    return true;
}

// density keeps its value when no name matches.
bool parse_density(std::u16string_view text, std::int32_t& density) {
    static const struct {
        const char16_t* name;
        std::int32_t density;
    } names[] = {{u"2D", DENSITY_2D}, {u"2DD", DENSITY_2DD}, {u"2HD", DENSITY_2HD}, {u"1D", DENSITY_1D},
                 {u"1DD", DENSITY_1DD}};
    for (const auto& n : names)
        if (ascii_equal(text, n.name)) {
            density = n.density;
            return true;
        }
    return false;
}

namespace {

// What a usage error of the positional arguments lacks, for standard error.
std::u16string positional_hint(const std::vector<std::u16string_view>& positional, bool batch) {
    std::uint32_t type = 0;
    if (batch) {
        if (positional.empty() || !type_of(positional[0], type))
            return positional.empty() ? u"-OUTDIR needs the output type and at least one input"
                                      : shown(positional[0]) + u" is no output type; they are: " +
                                            type_list() + u" (zota --help lists their extensions)";
        return positional.size() < 2 ? u"-OUTDIR needs at least one input after the output type" : u"";
    }
    if (positional.size() > 3)
        return u"expected <type> <input> <output>, but " + decimal(positional.size()) +
               u" arguments were given (-OUTDIR converts several inputs)";
    if (positional.size() == 3)
        return type_of(positional[0], type) ? u""
                                            : shown(positional[0]) + u" is no output type; they are: " +
                                                  type_list() + u" (zota --help lists their extensions)";
    if (positional.size() == 1) return u"the output is missing: zota <input> <output>, or zota <type> <input> <output>";
    // Two arguments are left here. If the first names a type, the second was the input: "zota d88
    // a.img" lacks an output, and a file really named d88 has to be written as ./d88.
    if (type_of(positional[0], type))
        return u"the output is missing: zota " + shown(positional[0]) + u" " +
               shown(positional[1]) + u" <output> (a file named " + shown(positional[0]) +
               u" is ./" + shown(positional[0]) + u")";
    // Reached when the output's extension names no type, because parse_command_line otherwise
    // supplies the type itself.
    const std::u16string_view ext = path_extension(positional[1]);
    return (ext.empty() ? shown(positional[1]) + u" has no extension"
                        : u"no output type writes ." + shown(ext) + u" files") +
           u", so the output type is missing: zota <type> " + shown(positional[0]) + u" " +
           shown(positional[1]) + u", or an output named " + extension_list();
}

}  // namespace

// Works in passes: help and version anywhere on the line, then the layout list, then the count of
// arguments, then the options one by one, and last what the positional arguments mean. An earlier
// pass wins, so "--help" is answered even beside an unknown option.
ParsedCommandLine parse_command_line(const std::vector<std::u16string>& args) {
    ParsedCommandLine parsed;
    for (const std::u16string& a : args) {
        if (is_help(a)) {
            parsed.kind = ParsedCommandLine::HELP;
            return parsed;
        }
        if (is_version(a)) {
            parsed.kind = ParsedCommandLine::VERSION;
            return parsed;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Checked before the count of arguments, because "-GEOMETRY ?" has just two and would
        // otherwise show the usage.
        const bool geometry = recognise_option(args[i]) == OPTION_GEOMETRY;
        const SplitArgument split = split_long(args[i]);
        if ((geometry && i + 1 < args.size() && args[i + 1] == u"?") ||
            (split.option == OPTION_GEOMETRY && split.value == u"?")) {
            parsed.kind = ParsedCommandLine::GEOMETRY_LIST;
            return parsed;
        }
    }
    // Listing images needs no type and no output, so one file is enough; two
    // arguments may be an input and an output whose extension gives the type;
    // every other command line of fewer than three arguments shows the usage as
    // it always did.
    bool listing = false;
    for (const std::u16string& a : args) listing = listing || recognise_option(a) == OPTION_INFO;
    // Both must be free of options in either form: "-S a.d88" is two arguments but not two files,
    // and shows the usage.
    const bool two_files = args.size() == 2 && recognise_option(args[0]) == OPTION_NONE &&
                           recognise_option(args[1]) == OPTION_NONE && !split_long(args[0]).value &&
                           !split_long(args[1]).value;
    if (args.size() < 3 && !listing && !two_files) {
        parsed.kind = ParsedCommandLine::USAGE;
        // A single file name gets a hint that the output is missing; a lone option gets the usage
        // alone.
        if (args.size() == 1 && recognise_option(args[0]) == OPTION_NONE && !looks_like_option(args[0]))
            parsed.hint = positional_hint({args[0]}, false);
        return parsed;
    }
    // Records the failure and returns the result to hand back. A hint set before the call is kept,
    // which lets a caller explain a case better than the general wording. The repeated option is
    // tested ahead of the plain bad value, as both share one kind.
    auto fail = [&](ParsedCommandLine::Kind kind, std::u16string_view bad = {}, int option = OPTION_NONE) {
        parsed.kind = kind;
        parsed.bad_argument = bad;
        parsed.bad_option = option;
        if (!parsed.hint.empty())
            ;
        else if (kind == ParsedCommandLine::ARGUMENT_COUNT)
            parsed.hint = option_name(option) + u" needs a value after it: " + value_wanted(option);
        else if (kind == ParsedCommandLine::BAD_ARGUMENT && parsed.repeated)
            parsed.hint = shown(bad) + u": " + option_name(option) + u" is given twice";
        else if (kind == ParsedCommandLine::BAD_ARGUMENT)
            parsed.hint = option_name(option) + u" takes " + value_wanted(option) + u", not \"" + shown(bad) +
                          u"\"";
        else if (kind == ParsedCommandLine::UNKNOWN_OPTION)
            parsed.hint = shown(bad) + u" is not an option of zota (zota --help lists them)";
        return parsed;
    };
    bool seen[OPTION_COUNT] = {};
    // Marks options and their values by index, so that what remains are the positional arguments
    // in their original order.
    std::vector<bool> consumed(args.size(), false);
    std::size_t positional_count = 0;
    // Held apart until the loop ends, so that -DENSITY and -GEOMETRY may come in either order.
    std::int32_t density = DENSITY_UNSET;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const SplitArgument split = split_long(args[i]);
        int option = split.value ? split.option : recognise_option(args[i]);
        // Either a mistyped option, which stops the parse, or a positional argument, which is only
        // counted here and collected after the loop.
        if (option == OPTION_NONE) {
            if (looks_like_option(args[i])) return fail(ParsedCommandLine::UNKNOWN_OPTION, args[i]);
            ++positional_count;
            continue;
        }
        consumed[i] = true;
        if (seen[option]) {
            parsed.repeated = true;
            return fail(ParsedCommandLine::BAD_ARGUMENT, args[i], option);
        }
        seen[option] = true;
        if (option == OPTION_S) parsed.options.silent = true;
        if (option == OPTION_R) parsed.options.print_result = true;
        if (option == OPTION_INFO) parsed.options.info = true;
        if (option == OPTION_VERBOSE) parsed.options.verbose = true;
        if (option == OPTION_JSON) parsed.options.json = true;
        if (option == OPTION_SALVAGE) parsed.options.salvage = true;
        if (option == OPTION_STRICT) parsed.options.strict = true;
        if (!takes_value(option)) {
            // A switch takes no value, so "--quiet=1" is refused as unknown.
            if (split.value) return fail(ParsedCommandLine::UNKNOWN_OPTION, args[i]);
            continue;
        }
        std::u16string_view value;
        if (split.value) {
            value = *split.value;
        } else {
            if (i + 1 >= args.size()) return fail(ParsedCommandLine::ARGUMENT_COUNT, {}, option);
            // The next argument is the value whatever it looks like: after -OUTDIR, "-S" is a
            // folder name. Advancing i keeps the loop from reading it as an option.
            value = args[++i];
            consumed[i] = true;
        }
        std::uint32_t number = 0;
        switch (option) {
            case OPTION_ENTRYNO:
                if (ascii_equal(value, u"ALL")) {
                    // Whether -OUTDIR goes with it can be told only after the loop, since it may
                    // come later on the line.
                    parsed.options.entry_all = true;
                } else {
                    if (!parse_decimal(value, number)) return fail(ParsedCommandLine::BAD_ARGUMENT, value, option);
                    parsed.options.entry_given = true;
                    parsed.options.entry_number = number;
                }
                break;
            case OPTION_GEOMETRY:
                if (!parse_geometry(value, parsed.options.told))
                    return fail(ParsedCommandLine::BAD_ARGUMENT, value, option);
                break;
            case OPTION_DENSITY:
                if (!parse_density(value, density)) return fail(ParsedCommandLine::BAD_ARGUMENT, value, option);
                break;
            case OPTION_OUTDIR:
                parsed.options.out_dir_given = true;
                parsed.options.out_dir = std::u16string(value);
                break;
            case OPTION_JOBS:
                // Zero is refused because options.jobs uses it for "not given": run_batch then
                // takes one worker per processor.
                if (!parse_decimal(value, number) || number == 0)
                    return fail(ParsedCommandLine::BAD_ARGUMENT, value, option);
                parsed.options.jobs = number;
                break;
            default:
                break;
        }
    }
    // -DENSITY wins over a named layout's own.
    if (density != DENSITY_UNSET) parsed.options.told.density = density;
    // Options alone name nothing to work on.
    if (positional_count == 0) {
        parsed.kind = ParsedCommandLine::USAGE;
        return parsed;
    }
    // The one extra place is for the type name that may be put in front below.
    parsed.positional.reserve(positional_count + 1);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!consumed[i]) parsed.positional.push_back(args[i]);
    // Every disk of a file means a file each: only into a folder.
    if (parsed.options.entry_all && !parsed.options.out_dir_given) {
        // Set before fail is called, which then keeps it. The loop just finds the value to report,
        // attached as in "--entry=ALL" or in the next argument; that one exists, or the parse
        // above would have failed.
        parsed.hint = u"-ENTRYNO ALL writes a file for each disk: it needs -OUTDIR";
        for (std::size_t i = 0; i < args.size(); ++i) {
            const SplitArgument split = split_long(args[i]);
            if (split.option == OPTION_ENTRYNO) return fail(ParsedCommandLine::BAD_ARGUMENT, *split.value, OPTION_NONE);
            if (recognise_option(args[i]) == OPTION_ENTRYNO)
                return fail(ParsedCommandLine::BAD_ARGUMENT, args[i + 1], OPTION_NONE);
        }
    }
    // Tested before -OUTDIR, so a line with both lists the images.
    if (parsed.options.info) {
        parsed.kind = ParsedCommandLine::INFO;
        return parsed;
    }
    if (parsed.options.out_dir_given) {
        parsed.kind = ParsedCommandLine::BATCH;
        // The kind stays BATCH even with a hint: run_batch checks the arguments again, prints the
        // catalog's line and sets the exit code.
        parsed.hint = positional_hint(parsed.positional, true);
        return parsed;
    }
    // zota IN OUT: the type from the output's extension, unless the first is a
    // type itself (then the output is missing: a file named 0 is ./0).
    std::uint32_t type = 0;
    if (parsed.positional.size() == 2 && !type_of(parsed.positional[0], type) &&
        output_type_of_path(parsed.positional[1], type)) {
        // From here on the short form looks like the long one: "in.img out.d88" becomes three
        // arguments with the type's name first.
        parsed.positional.insert(parsed.positional.begin(), writer_row(type).name);
        return parsed;
    }
    // Empty for three good arguments. Otherwise it is printed after the run has given its own
    // message.
    parsed.hint = positional_hint(parsed.positional, false);
    // Two arguments that are no conversion show the usage, as they always did.
    if (args.size() < 3) parsed.kind = ParsedCommandLine::USAGE;
    return parsed;
}

// Returns the process exit code: 0 for help, version and the layout list, 1 when the catalog
// cannot be used, 2 for a usage error, and otherwise what the run returns.
int program_main(const std::vector<std::u16string>& args) {
    // Help and version need no catalog: a copied program can still say what it is.
    ParsedCommandLine parsed = parse_command_line(args);
    if (parsed.kind == ParsedCommandLine::HELP) {
        show_help();
        return 0;
    }
    if (parsed.kind == ParsedCommandLine::VERSION) {
        print_text(u"zota " + ascii(ZOTA_VERSION) + u"\n");
        return 0;
    }

    std::unique_ptr<MessageCatalog> catalog;
    int code = load_catalog(u"zotamsg.txt", catalog);
    if (code != 0) {
        std::string digits = std::to_string(code);
        print_text(u"Can not load zotamsg.txt (" + std::u16string(digits.begin(), digits.end()) + u")\n");
        // Standard output keeps only the line scripts know; the hint is for people.
        if (code == -1) print_error_text(u"Looked for it at: " + shown(catalog_path(u"zotamsg.txt")) + u"\n");
        return 1;
    }
    // Messages are addressed by fixed line number, so one line more or less could pair them with
    // the wrong text.
    if (catalog->count() != CATALOG_ENTRIES) {
        print_text(u"Invalid zotamsg.txt\n");
        return 1;
    }
    // From here until the release below the indexed messages can be printed; before this, only
    // fixed text can.
    set_program_catalog(std::move(catalog));

    // Stays 2 for the kinds that merely report a usage error.
    int exit_code = 2;
    // Set for conversions, batches and listings alone, so -R prints no code after a usage error or
    // the layout list.
    bool ran = false;
    switch (parsed.kind) {
        case ParsedCommandLine::HELP:
        case ParsedCommandLine::VERSION:
            break;
        case ParsedCommandLine::USAGE:
            show_usage();
            break;
        case ParsedCommandLine::GEOMETRY_LIST:
            show_geometry_list();
            exit_code = 0;
            break;
        case ParsedCommandLine::ARGUMENT_COUNT:
            print_message(ENTRY_ARGUMENT_COUNT);
            break;
        case ParsedCommandLine::BAD_ARGUMENT:
        case ParsedCommandLine::UNKNOWN_OPTION:
            print_message_with(ENTRY_BAD_ARGUMENT, parsed.bad_argument);
            break;
        case ParsedCommandLine::RUN:
            // Set before the conversion starts, so that blocks it asks for can already come from
            // this source.
            large_block_source = platform::large_page_block;
            platform::grow_heaps_in_large_steps();
            exit_code = run_conversion(parsed.options, parsed.positional);
            ran = true;
            break;
        case ParsedCommandLine::BATCH:
            // The jobs of each thread reuse the heap's pages from one to the next.
            platform::keep_freed_memory();
            exit_code = run_batch(parsed.options, parsed.positional);
            ran = true;
            break;
        case ParsedCommandLine::INFO:
            large_block_source = platform::large_page_block;
            platform::grow_heaps_in_large_steps();
            exit_code = run_listing(parsed.options, parsed.positional);
            ran = true;
            break;
    }
    // What the catalog's line did not say goes to standard error; -S silences it
    // with the rest.
    if (!parsed.hint.empty() && !parsed.options.silent) print_verbose(parsed.hint);
    // Must follow the switch and the hint. The exit code printed below is fixed text and needs no
    // catalog.
    release_program_catalog();
    if (ran && parsed.options.print_result) {
        std::string digits = std::to_string(exit_code);
        print_text(std::u16string(digits.begin(), digits.end()) + u"\n");
    }
    return exit_code;
}

}  // namespace zota
