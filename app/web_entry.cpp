// The page's module: what the page's worker calls. Files are byte buffers the
// page fills; every answer is JSON, valid until the next call. The listing and
// the conversion are the command line's own, reached over memory.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/catalog.h"
#include "app/command_line.h"
#include "app/convert.h"
#include "app/image_listing.h"
#include "app/report.h"
#include "core/file_stream.h"
#include "core/format_selection.h"
#include "core/memory_stream.h"
#include "core/platform.h"
#include "formats/registry.h"
#include "text/utf16.h"
#include "web_catalogs.h"

namespace zota {
namespace {

using Json = nlohmann::ordered_json;

// The page's files by the full path a reader asks for ("/" + the file's name):
// a reader of a set (a flux capture's tracks, an index's data file) finds the
// others beside the one it was given.
std::map<std::u16string, std::shared_ptr<std::vector<std::uint8_t>>>& page_files() {
    static std::map<std::u16string, std::shared_ptr<std::vector<std::uint8_t>>> files;
    return files;
}

int open_page_file(std::u16string_view path, bool read_only, FileStreamPtr& out, std::uint64_t) {
    if (!read_only) return -1;
    const auto found = page_files().find(std::u16string(path));
    if (found == page_files().end()) return -1;
    out = memory_input_stream(*found->second);
    return out ? 0 : -1;
}

// Text from the page is UTF-8, the platform's native form here.
std::u16string from_utf8(const std::string& text) { return platform::from_native(text); }

std::string& reply() {
    static std::string text;
    return text;
}

const char* answer(const Json& j) {
    reply() = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    return reply().c_str();
}

// -GEOMETRY and -DENSITY as the command line takes them; false (with the
// offending text) when one is not understood.
bool told_layout(const Json& request, CommandOptions& options, std::string& bad) {
    const std::string geometry = request.value("geometry", "");
    const std::string density = request.value("density", "");
    if (!geometry.empty() && !parse_geometry(from_utf8(geometry), options.told)) {
        bad = geometry;
        return false;
    }
    if (!density.empty()) {
        std::int32_t d = DENSITY_UNSET;
        if (!parse_density(from_utf8(density), d)) {
            bad = density;
            return false;
        }
        options.told.density = d;
    }
    if (request.contains("entry")) {
        options.entry_given = true;
        options.entry_number = request["entry"].get<std::uint32_t>();
    }
    return true;
}

// A catalog entry as the command line prints it, with its argument shown.
std::string catalog_text(std::uint32_t entry, const std::optional<std::u16string>& argument) {
    const MessageCatalog* catalog = program_catalog();
    if (!catalog) return {};
    const std::u16string argument_shown = argument ? shown(*argument) : std::u16string();
    const std::u16string_view view = argument_shown;
    return utf8_from_utf16(format_entry(catalog->entry(entry), argument ? &view : nullptr));
}

const char* bad_argument(const std::string& text) {
    return answer({{"error", catalog_text(ENTRY_BAD_ARGUMENT, from_utf8(text))}});
}

Json lines_json(const std::vector<std::u16string>& lines) {
    Json out = Json::array();
    for (const std::u16string& line : lines) out.push_back(utf8_from_utf16(line));
    return out;
}

// The image of the last conversion, until the page has taken it.
ByteBuffer& converted() {
    static ByteBuffer bytes;
    return bytes;
}

// The worker's Module.onProgress, which posts it to the page.
EM_JS(void, tell_progress, (std::uint32_t done, std::uint32_t total), {
    if (Module.onProgress) Module.onProgress(done, total);
});

}  // namespace
}  // namespace zota

using namespace zota;

extern "C" {

// Room for a file of `size` bytes under `name`, which the page then fills; null
// without memory. A file of the same name is replaced.
EMSCRIPTEN_KEEPALIVE std::uint8_t* zota_file(const char* name, std::uint32_t size) {
    try {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
        page_files()[u"/" + from_utf8(name)] = bytes;
        return bytes->data();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void zota_forget_files() { page_files().clear(); }

// "en" or "ja": the catalog the messages come from.
EMSCRIPTEN_KEEPALIVE int zota_language(const char* language) {
    const bool japanese = std::string(language) == "ja";
    std::unique_ptr<MessageCatalog> catalog;
    const int r = japanese ? parse_catalog(CATALOG_JA, sizeof CATALOG_JA, catalog)
                           : parse_catalog(CATALOG_EN, sizeof CATALOG_EN, catalog);
    if (r == 0) set_program_catalog(std::move(catalog));
    return r;
}

// What the page offers: every output type of the writer table (number, name,
// container, extension and what it keeps, as --help lists them) and the named
// layouts of -GEOMETRY.
EMSCRIPTEN_KEEPALIVE const char* zota_tables() {
    Json types = Json::array();
    for (std::uint32_t t = 0; t < writer_count(); ++t) {
        const WriterRow& row = writer_row(t);
        if (!row.write) continue;
        types.push_back({{"type", t},
                         {"name", utf8_from_utf16(row.name)},
                         {"container", utf8_from_utf16(container_name_of(t))},
                         {"extension", utf8_from_utf16(row.extension)},
                         {"keeps", utf8_from_utf16(keeps_text(t))}});
    }
    Json layouts = Json::array();
    for (const NamedLayout& n : named_layouts())
        layouts.push_back({{"name", utf8_from_utf16(n.name)}, {"disks", utf8_from_utf16(n.disks)}});
    return answer({{"types", types}, {"layouts", layouts}});
}

// Of the page's files, those that another one reads as part of it (the data
// file of an index, the other tracks of a flux capture's set): the page shows
// them with that one, not as images of their own. Of a set whose files all
// read each other, the first by name stands for it.
EMSCRIPTEN_KEEPALIVE const char* zota_companions(const char* request_text) {
    const Json request = Json::parse(request_text, nullptr, false);
    if (request.is_discarded()) return answer({{"error", "bad request"}});
    CommandOptions options;
    std::string bad;
    if (!told_layout(request, options, bad)) return bad_argument(bad);
    // Files in name order; one that an earlier file reads is a companion and is
    // not opened itself (a set of many files is then opened once).
    std::map<std::u16string, std::vector<std::u16string>> reads;
    std::map<std::u16string, std::u16string> read_by;  // the first file that reads it
    for (const auto& [path, bytes] : page_files()) {
        if (read_by.count(path)) continue;
        DiskImagePtr image;
        if (open_image(reader_table(), open_page_file, 0, path, true, image, nullptr, &options.told) != RESULT_OK ||
            !image)
            continue;
        reads[path] = image->other_file_paths();
        for (const std::u16string& other : reads[path])
            if (other != path && !read_by.count(other)) read_by[other] = path;
    }
    auto reads_of = [&](const std::u16string& by, const std::u16string& file) {
        const auto found = reads.find(by);
        return found != reads.end() &&
               std::find(found->second.begin(), found->second.end(), file) != found->second.end();
    };
    Json companions = Json::object();
    for (const auto& [file, owner] : read_by)
        if (page_files().count(file) && (owner < file || !reads_of(file, owner)))
            companions[utf8_from_utf16(std::u16string_view(file).substr(1))] =
                utf8_from_utf16(std::u16string_view(owner).substr(1));
    return answer(companions);
}

// {"files": [name...], "entry"?, "geometry"?, "density"?}: the -INFO -JSON
// document of those files.
EMSCRIPTEN_KEEPALIVE const char* zota_list(const char* request_text) {
    const Json request = Json::parse(request_text, nullptr, false);
    if (request.is_discarded()) return answer({{"error", "bad request"}});
    CommandOptions options;
    std::string bad;
    if (!told_layout(request, options, bad)) return bad_argument(bad);
    std::vector<std::u16string> names;
    for (const auto& name : request.value("files", Json::array())) names.push_back(from_utf8(name.get<std::string>()));
    std::vector<std::u16string_view> views(names.begin(), names.end());
    std::string document;
    json_listing(options, views, ListedFiles{open_page_file, 0}, document);
    reply() = std::move(document);
    return reply().c_str();
}

// {"file", "type", "entry"?, "geometry"?, "density"?}: that file converted, as
// the command line converts it with -VERBOSE, through the same function. The
// answer: "exit_code", "message" (the catalog's line), "told" (why, line by
// line), "not_kept" (the summary: what was written and what the target did not
// keep), "damage" (the source's sectors with an error status, and what the
// target keeps of them) and "size": the image's bytes, when it was written and read back equal,
// are then at zota_output_data() until zota_output_free().
EMSCRIPTEN_KEEPALIVE const char* zota_convert(const char* request_text) {
    converted() = ByteBuffer();
    const Json request = Json::parse(request_text, nullptr, false);
    if (request.is_discarded() || !request.contains("file") || !request.contains("type"))
        return answer({{"error", "bad request"}});
    CommandOptions options;
    std::string bad;
    if (!told_layout(request, options, bad)) return bad_argument(bad);
    const std::uint32_t type = request["type"].get<std::uint32_t>();
    if (type >= writer_count() || !writer_row(type).write) return bad_argument(std::to_string(type));

    const std::u16string name = from_utf8(request["file"].get<std::string>());
    std::vector<InputFile> files;
    files.reserve(page_files().size());
    for (const auto& [path, bytes] : page_files()) files.push_back(InputFile{path, *bytes});
    const WriterRow& row = writer_row(type);
    std::u16string stem = name.substr(0, name.rfind(u'.'));
    if (stem.empty()) stem = name;

    ConversionRequest conversion;
    conversion.files = files;
    conversion.input_path = u"/" + name;
    conversion.input_label = name;
    conversion.output_label = stem + u"." + std::u16string(row.extension);
    conversion.output_path = u"/" + conversion.output_label;
    conversion.output_type = type;
    conversion.told = options.told;
    conversion.entry_given = options.entry_given;
    conversion.entry_number = options.entry_number;
    conversion.verbose = true;
    conversion.decode_threads = 1;  // the worker's own thread: the module has no others
    conversion.progress = [](std::uint32_t done, std::uint32_t total) { tell_progress(done, total); };
    ConversionOutcome outcome = convert(conversion);

    Json reply{{"exit_code", outcome.exit_code},
               {"message", catalog_text(outcome.entry, outcome.entry_argument)},
               {"told", lines_json(outcome.told)},
               {"not_kept", lines_json(outcome.summary)},
               {"damage", lines_json(outcome.damage)},
               {"size", 0}};
    // Only an image that read back equal is handed out.
    if (outcome.exit_code == 0 && outcome.entry == ENTRY_DONE && !outcome.bytes.empty()) {
        reply["size"] = outcome.bytes.size();
        converted() = std::move(outcome.bytes);
    }
    return answer(reply);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* zota_output_data() { return converted().data(); }

EMSCRIPTEN_KEEPALIVE void zota_output_free() { converted() = ByteBuffer(); }

}  // extern "C"
