#include "app/command_line.h"

#include <string>

#include "app/catalog.h"
#include "app/driver.h"
#include "app/image_listing.h"
#include "text/text.h"
#include "text/utf16.h"

namespace zota {

namespace {

const char* const OPTION_NAMES[OPTION_COUNT] = {"S", "ENTRYNO", "R", "INFO", "VERBOSE"};

const char16_t BANNER[] = u"ZOTA Ver.0 alpha04\n"
                          u"Converts floppy-disk images between container formats.\n";

void show_usage() {
    print_text(BANNER);
    for (std::uint32_t i = ENTRY_USAGE_FIRST; i <= ENTRY_USAGE_LAST; ++i) print_message(i);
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

ParsedCommandLine parse_command_line(const std::vector<std::u16string>& args) {
    ParsedCommandLine parsed;
    // Listing images needs no type and no output, so one file is enough; every other
    // command line of fewer than three arguments shows the usage as it always did.
    bool listing = false;
    for (const std::u16string& a : args) listing = listing || recognise_option(a) == OPTION_INFO;
    if (args.size() < 3 && !listing) {
        parsed.kind = ParsedCommandLine::USAGE;
        return parsed;
    }
    bool seen[OPTION_COUNT] = {};
    std::vector<bool> consumed(args.size(), false);
    std::size_t positional_count = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        int option = recognise_option(args[i]);
        if (option == OPTION_NONE) {
            ++positional_count;
            continue;
        }
        consumed[i] = true;
        if (seen[option]) {
            parsed.kind = ParsedCommandLine::BAD_ARGUMENT;
            parsed.bad_argument = args[i];
            return parsed;
        }
        seen[option] = true;
        if (option == OPTION_S) parsed.options.silent = true;
        if (option == OPTION_R) parsed.options.print_result = true;
        if (option == OPTION_INFO) parsed.options.info = true;
        if (option == OPTION_VERBOSE) parsed.options.verbose = true;
        if (option == OPTION_ENTRYNO) {
            if (i + 1 >= args.size()) {
                parsed.kind = ParsedCommandLine::ARGUMENT_COUNT;
                return parsed;
            }
            std::uint32_t value = 0;
            if (!parse_decimal(args[i + 1], value)) {
                parsed.kind = ParsedCommandLine::BAD_ARGUMENT;
                parsed.bad_argument = args[i + 1];
                return parsed;
            }
            parsed.options.entry_given = true;
            parsed.options.entry_number = value;
            consumed[++i] = true;
        }
    }
    if (positional_count == 0) {
        parsed.kind = ParsedCommandLine::USAGE;
        return parsed;
    }
    parsed.positional.reserve(positional_count);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!consumed[i]) parsed.positional.push_back(args[i]);
    if (parsed.options.info) parsed.kind = ParsedCommandLine::INFO;
    return parsed;
}

int program_main(const std::vector<std::u16string>& args) {
    std::unique_ptr<MessageCatalog> catalog;
    int code = load_catalog(u"zotamsg.txt", catalog);
    if (code != 0) {
        std::string digits = std::to_string(code);
        print_text(u"Can not load zotamsg.txt (" + std::u16string(digits.begin(), digits.end()) + u")\n");
        if (code == -1) print_text(u"Looked for it at: " + catalog_path(u"zotamsg.txt") + u"\n");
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
        case ParsedCommandLine::ARGUMENT_COUNT:
            print_message(ENTRY_ARGUMENT_COUNT);
            break;
        case ParsedCommandLine::BAD_ARGUMENT:
            print_message_with(ENTRY_BAD_ARGUMENT, parsed.bad_argument);
            break;
        case ParsedCommandLine::RUN:
            exit_code = run_conversion(parsed.options, parsed.positional);
            ran = true;
            break;
        case ParsedCommandLine::INFO:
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
