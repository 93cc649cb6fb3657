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

const char* bad_argument(const std::string& text) {
    const MessageCatalog* catalog = program_catalog();
    const std::u16string argument = from_utf8(text);
    const std::u16string_view view = argument;
    return answer({{"error", catalog ? utf8_from_utf16(format_entry(catalog->entry(ENTRY_BAD_ARGUMENT), &view)) : text}});
}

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

}  // extern "C"
