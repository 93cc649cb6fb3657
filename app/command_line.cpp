#include "app/command_line.h"

#include "base/byte_buffer.h"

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

const char* const OPTION_NAMES[OPTION_COUNT] = {"S",        "ENTRYNO", "R",      "INFO", "VERBOSE", "GEOMETRY",
                                                 "DENSITY",  "OUTDIR",  "JOBS",   "JSON", "SALVAGE"};

const char16_t BANNER[] = u"ZOTA Ver.0 alpha04\n"
                          u"Converts floppy-disk images between container formats.\n";

void show_usage() {
    print_text(BANNER);
    for (std::uint32_t i = ENTRY_USAGE_FIRST; i <= ENTRY_USAGE_LAST; ++i) print_message(i);
}

bool is_help(std::u16string_view a) { return a == u"--help" || a == u"-h" || a == u"-?" || a == u"/?"; }
bool is_version(std::u16string_view a) { return a == u"--version"; }

bool ascii_equal(std::u16string_view a, std::u16string_view b) { return extension_equals(a, b); }

// Looks like an option: "-" (on Windows also "/"), a letter, "-" or "?", then
// letters, digits, "-" or "?", and no file of that name is there (a file
// "-foo.d88" stays reachable, and "-1" stays a wrong type).
bool looks_like_option(std::u16string_view a) {
    if (a.size() < 2) return false;
    if (a[0] != u'-' && !(a[0] == u'/' && platform::path_separator == u'\\')) return false;
    if (a[1] >= u'0' && a[1] <= u'9') return false;
    for (char16_t c : a.substr(1))
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
              c == u'?'))
            return false;
    return !platform::path_exists(a);
}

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

// The banner, the usage, every output type and every option: what --help prints.
void show_help() {
    std::u16string text = BANNER;
    text += u"\nUsage: zota [options] <type> <input> <output>\n"
            u"       zota [options] <type> -OUTDIR <folder> <input>...\n"
            u"       zota -INFO [-JSON] <file>...\n"
            u"       zota --help | --version | -GEOMETRY ?\n"
            u"\n<input> and <output> may be \"-\": standard input, read whole, or standard output.\n"
            u"\nOutput types, by number or name:\n";
    for (std::uint32_t t = 0; t < writer_count(); ++t) {
        const WriterRow& row = writer_row(t);
        if (!row.write) continue;
        std::u16string number = decimal(t);
        number.resize(3, u' ');
        std::u16string name(row.name);
        name.resize(5, u' ');
        text += u"  " + number + name + container_name_of(t) + u" (." + std::u16string(row.extension) + u")\n";
    }
    text += u"\nOptions (with \"/\" or \"-\", anywhere on the line, in any case):\n"
            u"  -S               silent: no message\n"
            u"  -R               print the exit code at the end\n"
            u"  -ENTRYNO n|ALL   disk n (0 first) of a multi-disk file; ALL with -OUTDIR: every disk\n"
            u"  -VERBOSE         say on standard error what happened and why\n"
            u"  -INFO            show what each image holds; -JSON: as one JSON document\n"
            u"  -GEOMETRY G      read a raw or DIP input as G: C,H,S,N[,FM|MFM][,R0] or a name\n"
            u"                   (-GEOMETRY ? lists the names)\n"
            u"  -DENSITY D       the density of a raw or DIP input: 2D, 2DD, 2HD, 1D or 1DD\n"
            u"  -OUTDIR folder   convert each input to folder/NAME.EXT, several at once\n"
            u"  -JOBS n          at most n conversions at once, or threads decoding a flux capture\n"
            u"                   (default: one per processor)\n"
            u"  -SALVAGE         convert what can be read of a damaged input, saying what is missing\n"
            u"  --help, -h, -?   this text      --version  the version\n";
    print_text(text);
}

void show_types_after_bad_type() {
    std::u16string text = u"Output types:";
    for (std::uint32_t t = 0; t < writer_count(); ++t)
        if (writer_row(t).write) text += u" " + decimal(t) + u" " + std::u16string(writer_row(t).name);
    print_text(text + u"\n");
}

void show_geometry_list() {
    std::u16string text = u"Named layouts for -GEOMETRY (or C,H,S,N[,FM|MFM][,R0]):\n";
    for (const NamedLayout& n : named_layouts()) {
        std::u16string name = n.name;
        name.resize(10, u' ');
        text += u"  " + name + n.disks + u"\n";
    }
    print_text(text);
}

}  // namespace

int recognise_option(std::u16string_view argument) {
    if (argument.empty() || (argument[0] != u'/' && argument[0] != u'-')) return OPTION_NONE;
    if (argument.size() > 0x7FFFFFFF / 2) return OPTION_NONE;
    std::vector<std::uint8_t> rest = utf16le_bytes(argument.substr(1));
    for (int i = 0; i < OPTION_COUNT; ++i) {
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

bool parse_geometry(std::u16string_view text, ToldLayout& told) {
    for (const NamedLayout& n : named_layouts())
        if (ascii_equal(text, n.name)) {
            told.has_geometry = true;
            told.fixed = n.layout.fixed;
            told.geometry = n.layout.geometry;
            told.fm = n.layout.fm;
            told.first_r = n.layout.first_r;
            if (told.density == DENSITY_UNSET) told.density = n.layout.density;
            return true;
        }
    const std::vector<std::u16string_view> parts = split(text, u',');
    if (parts.size() < 4 || parts.size() > 6) return false;
    std::uint32_t v[4] = {};
    for (int i = 0; i < 4; ++i)
        if (!parse_decimal(parts[static_cast<std::size_t>(i)], v[i]) || v[i] > 0xFFFF) return false;
    ToldLayout t;
    t.has_geometry = true;
    t.geometry = RawGeometry{v[0], v[1], v[2], v[3] <= 7 ? 128u << v[3] : 0};
    std::size_t next = 4;
    if (next < parts.size() && (ascii_equal(parts[next], u"FM") || ascii_equal(parts[next], u"MFM")))
        t.fm = ascii_equal(parts[next++], u"FM");
    if (next < parts.size()) {
        std::uint32_t r0 = 0;
        if (!parse_decimal(parts[next++], r0) || r0 > 255) return false;
        t.first_r = static_cast<std::uint8_t>(r0);
    }
    if (next != parts.size() || !told_layout_supported(t)) return false;
    t.density = told.density;
    told = t;
    return true;
}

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
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (recognise_option(args[i]) == OPTION_GEOMETRY && args[i + 1] == u"?") {
            parsed.kind = ParsedCommandLine::GEOMETRY_LIST;
            return parsed;
        }
    // Listing images needs no type and no output, so one file is enough; every other
    // command line of fewer than three arguments shows the usage as it always did.
    bool listing = false;
    for (const std::u16string& a : args) listing = listing || recognise_option(a) == OPTION_INFO;
    if (args.size() < 3 && !listing) {
        parsed.kind = ParsedCommandLine::USAGE;
        return parsed;
    }
    auto fail = [&](ParsedCommandLine::Kind kind, std::u16string_view bad = {}) {
        parsed.kind = kind;
        parsed.bad_argument = bad;
        return parsed;
    };
    bool seen[OPTION_COUNT] = {};
    std::vector<bool> consumed(args.size(), false);
    std::size_t positional_count = 0;
    std::int32_t density = DENSITY_UNSET;
    for (std::size_t i = 0; i < args.size(); ++i) {
        int option = recognise_option(args[i]);
        if (option == OPTION_NONE) {
            if (looks_like_option(args[i])) return fail(ParsedCommandLine::UNKNOWN_OPTION, args[i]);
            ++positional_count;
            continue;
        }
        consumed[i] = true;
        if (seen[option]) return fail(ParsedCommandLine::BAD_ARGUMENT, args[i]);
        seen[option] = true;
        if (option == OPTION_S) parsed.options.silent = true;
        if (option == OPTION_R) parsed.options.print_result = true;
        if (option == OPTION_INFO) parsed.options.info = true;
        if (option == OPTION_VERBOSE) parsed.options.verbose = true;
        if (option == OPTION_JSON) parsed.options.json = true;
        if (option == OPTION_SALVAGE) parsed.options.salvage = true;
        const bool takes_value = option == OPTION_ENTRYNO || option == OPTION_GEOMETRY || option == OPTION_DENSITY ||
                                 option == OPTION_OUTDIR || option == OPTION_JOBS;
        if (!takes_value) continue;
        if (i + 1 >= args.size()) return fail(ParsedCommandLine::ARGUMENT_COUNT);
        const std::u16string_view value = args[++i];
        consumed[i] = true;
        std::uint32_t number = 0;
        switch (option) {
            case OPTION_ENTRYNO:
                if (ascii_equal(value, u"ALL")) {
                    parsed.options.entry_all = true;
                } else {
                    if (!parse_decimal(value, number)) return fail(ParsedCommandLine::BAD_ARGUMENT, value);
                    parsed.options.entry_given = true;
                    parsed.options.entry_number = number;
                }
                break;
            case OPTION_GEOMETRY:
                if (!parse_geometry(value, parsed.options.told)) return fail(ParsedCommandLine::BAD_ARGUMENT, value);
                break;
            case OPTION_DENSITY:
                if (!parse_density(value, density)) return fail(ParsedCommandLine::BAD_ARGUMENT, value);
                break;
            case OPTION_OUTDIR:
                parsed.options.out_dir_given = true;
                parsed.options.out_dir = std::u16string(value);
                break;
            case OPTION_JOBS:
                if (!parse_decimal(value, number) || number == 0) return fail(ParsedCommandLine::BAD_ARGUMENT, value);
                parsed.options.jobs = number;
                break;
            default:
                break;
        }
    }
    // -DENSITY wins over a named layout's own.
    if (density != DENSITY_UNSET) parsed.options.told.density = density;
    if (positional_count == 0) {
        parsed.kind = ParsedCommandLine::USAGE;
        return parsed;
    }
    parsed.positional.reserve(positional_count);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!consumed[i]) parsed.positional.push_back(args[i]);
    // Every disk of a file means a file each: only into a folder.
    if (parsed.options.entry_all && !parsed.options.out_dir_given)
        for (std::size_t i = 0; i < args.size(); ++i)
            if (recognise_option(args[i]) == OPTION_ENTRYNO) return fail(ParsedCommandLine::BAD_ARGUMENT, args[i + 1]);
    if (parsed.options.info) parsed.kind = ParsedCommandLine::INFO;
    else if (parsed.options.out_dir_given) parsed.kind = ParsedCommandLine::BATCH;
    return parsed;
}

int program_main(const std::vector<std::u16string>& args) {
    std::unique_ptr<MessageCatalog> catalog;
    int code = load_catalog(u"zotamsg.txt", catalog);
    if (code != 0) {
        std::string digits = std::to_string(code);
        print_text(u"Can not load zotamsg.txt (" + std::u16string(digits.begin(), digits.end()) + u")\n");
        // Standard output keeps only the line scripts know; the hint is for people.
        if (code == -1) print_error_text(u"Looked for it at: " + shown(catalog_path(u"zotamsg.txt")) + u"\n");
        return 1;
    }
    if (catalog->count() != CATALOG_ENTRIES) {
        print_text(u"Invalid zotamsg.txt\n");
        return 1;
    }
    set_program_catalog(std::move(catalog));

    ParsedCommandLine parsed = parse_command_line(args);
    int exit_code = 2;
    bool ran = false;
    switch (parsed.kind) {
        case ParsedCommandLine::USAGE:
            show_usage();
            break;
        case ParsedCommandLine::HELP:
            show_help();
            exit_code = 0;
            break;
        case ParsedCommandLine::VERSION:
            print_text(u"zota " + ascii(ZOTA_VERSION) + u"\n");
            exit_code = 0;
            break;
        case ParsedCommandLine::GEOMETRY_LIST:
            show_geometry_list();
            exit_code = 0;
            break;
        case ParsedCommandLine::ARGUMENT_COUNT:
            print_message(ENTRY_ARGUMENT_COUNT);
            break;
        case ParsedCommandLine::BAD_ARGUMENT:
            print_message_with(ENTRY_BAD_ARGUMENT, parsed.bad_argument);
            break;
        case ParsedCommandLine::UNKNOWN_OPTION:
            print_message_with(ENTRY_BAD_ARGUMENT, parsed.bad_argument);
            print_text(shown(parsed.bad_argument) + u" is not an option of zota (zota --help lists them)\n");
            break;
        case ParsedCommandLine::RUN:
            large_block_source = platform::large_page_block;
            exit_code = run_conversion(parsed.options, parsed.positional);
            if (exit_code == 2 && !parsed.options.silent && parsed.positional.size() == 3 &&
                !is_output_type(parsed.positional[0]))
                show_types_after_bad_type();
            ran = true;
            break;
        case ParsedCommandLine::BATCH:
            // The jobs of each thread reuse the heap's pages from one to the next.
            platform::keep_freed_memory();
            exit_code = run_batch(parsed.options, parsed.positional);
            if (exit_code == 2 && !parsed.options.silent && !parsed.positional.empty() &&
                !is_output_type(parsed.positional[0]))
                show_types_after_bad_type();
            ran = true;
            break;
        case ParsedCommandLine::INFO:
            large_block_source = platform::large_page_block;
            exit_code = run_listing(parsed.options, parsed.positional);
            ran = true;
            break;
    }
    release_program_catalog();
    if (ran && parsed.options.print_result) {
        std::string digits = std::to_string(exit_code);
        print_text(std::u16string(digits.begin(), digits.end()) + u"\n");
    }
    return exit_code;
}

}  // namespace zota
