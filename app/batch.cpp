#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/catalog.h"
#include "app/driver.h"
#include "app/report.h"
#include "core/file_stream.h"
#include "core/format_selection.h"
#include "core/platform.h"
#include "formats/registry.h"

namespace zota {

namespace {

// One conversion of a batch: an input, the disk of it (for ENTRYNO ALL) and
// where it goes, and what it said.
struct Job {
    std::u16string input;
    std::u16string label;  // as the result line names it
    std::u16string output;
    std::optional<std::uint32_t> entry;
    bool clashes = false;  // its output is another job's, or an input of the batch
    int exit_code = 0;
    std::u16string out, err;
    bool done = false;
};

// The last path component, as the user wrote it.
std::u16string_view file_name(std::u16string_view path) {
    const std::size_t at = path.find_last_of(platform::path_separator == u'\\' ? u"\\/" : u"/");
    return at == std::u16string_view::npos ? path : path.substr(at + 1);
}

// The file name without its extension.
std::u16string_view stem(std::u16string_view name) {
    const std::u16string_view ext = path_extension(name);
    return ext.empty() || ext.size() + 1 >= name.size() ? name : name.substr(0, name.size() - ext.size() - 1);
}

// The target's usual extension; a raw output keeps a raw input's own (hdm,
// dd6, ...), else it is "img".
std::u16string output_extension(std::uint32_t type, std::u16string_view input_name) {
    if (writer_row(type).name != u"raw") return std::u16string(writer_row(type).extension);
    const std::u16string_view ext = path_extension(input_name);
    for (const ReaderRow& row : reader_table())
        if (std::string_view(row.name) == "raw")
            for (std::u16string_view e : row.extensions)
                if (!ext.empty() && extension_equals(e, ext)) return std::u16string(ext);
    return u"img";
}

std::u16string joined(std::u16string_view folder, std::u16string_view name) {
    std::u16string out(folder);
    if (!out.empty() && out.back() != u'/' && out.back() != platform::path_separator)
        out.push_back(platform::path_separator);
    out.append(name);
    return out;
}

// How many disks a multi-disk input holds; 1 when it cannot be opened (its own
// conversion then says why).
std::uint32_t entries_of(const std::u16string& input, const CommandOptions& options) {
    std::optional<std::u16string> full = platform::full_path(input);
    if (!full) return 1;
    DiskImagePtr image;
    if (open_image(reader_table(), open_input_stream, 0, *full, true, image, nullptr, &options.told) != RESULT_OK ||
        !image)
        return 1;
    return std::max<std::uint32_t>(image->entry_count(), 1);
}

struct IdentityHash {
    std::size_t operator()(const platform::FileIdentity& id) const {
        return std::hash<std::uint64_t>()(id.file * 0x9E3779B97F4A7C15ull ^ id.device);
    }
};

// Full paths as platform::full_path gives them, with each folder resolved once
// for all the names in it.
class FolderPaths {
public:
    std::u16string full_path(std::u16string_view path) {
        const std::size_t at = path.find_last_of(platform::path_separator == u'\\' ? u"\\/" : u"/");
        const std::u16string_view name = at == std::u16string_view::npos ? path : path.substr(at + 1);
        // "." and ".." belong to the folder; an empty name is the folder's.
        if (name.empty() || name == u"." || name == u"..")
            return platform::full_path(path).value_or(std::u16string(path));
        // "folder/." resolves as the folder of "folder/name" does (through links,
        // or lexically where it does not exist).
        const std::u16string folder(at == std::u16string_view::npos ? std::u16string_view() : path.substr(0, at + 1));
        auto it = folders_.find(folder);
        if (it == folders_.end())
            it = folders_.emplace(folder, platform::full_path(folder + u".").value_or(std::u16string())).first;
        if (it->second.empty()) return platform::full_path(path).value_or(std::u16string(path));
        std::u16string out = it->second;
        if (out.back() != u'/' && out.back() != platform::path_separator) out.push_back(platform::path_separator);
        return out.append(name);
    }

private:
    std::unordered_map<std::u16string, std::u16string> folders_;
};

std::vector<Job> plan_jobs(std::uint32_t type, const CommandOptions& options,
                           const std::vector<std::u16string_view>& inputs) {
    std::vector<Job> jobs;
    for (std::u16string_view in : inputs) {
        const std::u16string input(in);
        const std::u16string_view name = file_name(input);
        const std::u16string ext = output_extension(type, name);
        const std::uint32_t entries = options.entry_all ? entries_of(input, options) : 1;
        for (std::uint32_t e = 0; e < entries; ++e) {
            Job job;
            job.input = input;
            job.label = shown(input);
            std::u16string out_name(stem(name));
            if (entries > 1) {
                out_name += u"." + decimal(e);
                job.label += u" [" + decimal(e) + u"]";
                job.entry = e;
            } else if (options.entry_given) {
                job.entry = options.entry_number;
            }
            job.output = joined(options.out_dir, out_name + u"." + ext);
            jobs.push_back(std::move(job));
        }
    }
    // An output that an earlier job writes, or that is an input of the batch,
    // would lose a file: the later job is refused, whatever the timing. Each path
    // is asked for once, names and identities kept in hash sets: thousands of
    // inputs cost no more than one pass.
    FolderPaths folders;
    std::unordered_set<std::u16string> names;
    std::unordered_set<platform::FileIdentity, IdentityHash> files;
    for (std::u16string_view in : inputs) {
        const std::u16string full = folders.full_path(in);
        if (const std::optional<platform::FileIdentity> id = platform::file_identity(full)) files.insert(*id);
        names.insert(full);
    }
    for (Job& job : jobs) {
        const std::u16string out = folders.full_path(job.output);
        const std::optional<platform::FileIdentity> id = platform::file_identity(out);
        job.clashes = !names.insert(out).second;
        if (id && !files.insert(*id).second) job.clashes = true;
    }
    return jobs;
}

void run_job(Job& job, const CommandOptions& options, std::u16string_view type_text) {
    CapturedOutput said;
    if (job.clashes) {
        if (!options.silent) {
            print_message_with(ENTRY_BAD_ARGUMENT, job.output);
            if (options.verbose)
                print_verbose(shown(job.output) + u" is another input of this batch, or another input's output");
        }
        job.exit_code = 2;
    } else {
        CommandOptions one = options;
        one.out_dir_given = false;
        one.entry_all = false;
        one.entry_given = job.entry.has_value();
        one.entry_number = job.entry.value_or(0);
        one.decode_threads = 1;
        const std::u16string type(type_text);
        job.exit_code = run_conversion(one, {type, job.input, job.output});
    }
    job.out = std::move(said.out);
    job.err = std::move(said.err);
}

// Each line of what a job printed, after its name.
void tell(const Job& job) {
    if (!job.err.empty()) print_error_text(job.err);
    std::u16string lines;
    std::size_t from = 0;
    while (from < job.out.size()) {
        std::size_t end = job.out.find(u'\n', from);
        end = end == std::u16string::npos ? job.out.size() : end + 1;
        lines += job.label + u": " + job.out.substr(from, end - from);
        from = end;
    }
    if (!lines.empty() && lines.back() != u'\n') lines.push_back(u'\n');
    if (!lines.empty()) print_text(lines);
}

}  // namespace

int run_batch(const CommandOptions& options, const std::vector<std::u16string_view>& positional) {
    if (positional.size() < 2) {
        if (!options.silent) print_message(ENTRY_ARGUMENT_COUNT);
        return 2;
    }
    if (!is_output_type(positional[0])) {
        if (!options.silent) print_message_with(ENTRY_BAD_ARGUMENT, positional[0]);
        return 2;
    }
    std::uint32_t type = 0;
    if (!parse_output_type(positional[0], type)) parse_decimal(positional[0], type);

    std::vector<Job> jobs =
        plan_jobs(type, options, std::vector<std::u16string_view>(positional.begin() + 1, positional.end()));
    std::uint32_t workers = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min<std::uint32_t>(workers, static_cast<std::uint32_t>(jobs.size()));

    // Results are told in input order as soon as all before them are done.
    std::mutex lock;
    std::size_t told = 0;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k = next.fetch_add(1); k < jobs.size(); k = next.fetch_add(1)) {
            run_job(jobs[k], options, positional[0]);
            std::lock_guard<std::mutex> hold(lock);
            jobs[k].done = true;
            while (told < jobs.size() && jobs[told].done) tell(jobs[told++]);
        }
    };
    std::vector<std::thread> threads;
    try {
        for (std::uint32_t w = 1; w < workers; ++w) threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there are do the work.
    }
    work();
    for (std::thread& t : threads) t.join();

    int exit_code = 0;
    for (const Job& job : jobs) exit_code = std::max(exit_code, job.exit_code);
    return exit_code;
}

}  // namespace zota
