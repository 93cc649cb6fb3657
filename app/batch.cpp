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
#include "formats/flux/kryoflux.h"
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
    std::u16string clash;  // why, for standard error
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

// The folder a path lies in, as written ("." for a bare name).
std::u16string_view folder_of(std::u16string_view path) {
    const std::size_t at = path.find_last_of(platform::path_separator == u'\\' ? u"\\/" : u"/");
    return at == std::u16string_view::npos ? std::u16string_view(u".") : at == 0 ? path.substr(0, 1) : path.substr(0, at);
}

// A folder's own name, also for "." and "dir/".
std::u16string folder_name(std::u16string_view folder) {
    const std::u16string full = platform::full_path(folder).value_or(std::u16string(folder));
    std::u16string_view name = full;
    while (name.size() > 1 && (name.back() == u'/' || name.back() == platform::path_separator)) name.remove_suffix(1);
    return std::u16string(file_name(name));
}

// One input as the batch converts it: the file opened and the name its outputs take.
struct Source {
    std::u16string input;
    std::u16string stem;
    std::u16string set;  // a stream set's folder and prefix: one conversion however many of its files are given
    std::u16string label;  // as the result line names it: the argument, or the folder's set
};

// Every file of a KryoFlux set is named NAMEcc.s.raw, so a set is named after
// its folder, or, where the folder holds other sets too, after its own prefix;
// a folder given as an input is the set (or each set) inside it.
std::vector<Source> sources_of(std::u16string_view input);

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

std::u16string trimmed_prefix(std::u16string_view prefix) {
    while (!prefix.empty() && std::u16string_view(u"_-. ").find(prefix.back()) != std::u16string_view::npos)
        prefix.remove_suffix(1);
    return std::u16string(prefix);
}

std::vector<Source> sources_of(std::u16string_view input) {
    std::u16string prefix;
    if (platform::is_directory(input)) {
        const std::map<std::u16string, std::u16string> sets = stream_sets(input);
        if (sets.empty()) return {{std::u16string(input), std::u16string(stem(file_name(input))), {}, std::u16string(input)}};
        std::vector<Source> sources;
        const std::u16string folder = folder_name(input);
        for (const auto& [set_prefix, first] : sets) {
            const std::u16string own = trimmed_prefix(set_prefix);
            sources.push_back({joined(input, first), sets.size() == 1 || own.empty() ? folder : own,
                               platform::full_path(input).value_or(std::u16string(input)) + u"/" + set_prefix,
                               sets.size() == 1 ? std::u16string(input) : joined(input, set_prefix)});
        }
        return sources;
    }
    if (kryoflux_stream_prefix(file_name(input), prefix)) {
        const std::u16string_view folder = folder_of(input);
        const std::u16string own = trimmed_prefix(prefix);
        const bool alone = stream_sets(folder).size() <= 1;
        return {{std::u16string(input), alone || own.empty() ? folder_name(folder) : own,
                 platform::full_path(folder).value_or(std::u16string(folder)) + u"/" + prefix, std::u16string(input)}};
    }
    return {{std::u16string(input), std::u16string(stem(file_name(input))), {}, std::u16string(input)}};
}

std::vector<Job> plan_jobs(std::uint32_t type, const CommandOptions& options,
                           const std::vector<std::u16string_view>& inputs) {
    std::vector<Job> jobs;
    std::vector<Source> sources;
    for (std::u16string_view in : inputs)
        for (Source& s : sources_of(in))
            // Files of one set (a shell's kf/*.raw) are one conversion.
            if (s.set.empty() || std::none_of(sources.begin(), sources.end(), [&](const Source& o) {
                    return o.set == s.set;
                }))
                sources.push_back(std::move(s));
    for (const Source& source : sources) {
        const std::u16string& input = source.input;
        const std::u16string_view name = file_name(input);
        const std::u16string ext = output_extension(type, name);
        const std::uint32_t entries = options.entry_all ? entries_of(input, options) : 1;
        for (std::uint32_t e = 0; e < entries; ++e) {
            Job job;
            job.input = input;
            job.label = shown(source.label);
            std::u16string out_name = source.stem;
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
    // Two jobs of one output would lose a file, whichever ran last: both are
    // refused before anything is written. An output that is an input of the
    // batch would lose that input: that job is refused. Each path is asked for
    // once, names and identities kept in hash maps: thousands of inputs cost no
    // more than one pass.
    FolderPaths folders;
    std::unordered_set<std::u16string> input_names;
    std::unordered_set<platform::FileIdentity, IdentityHash> input_files;
    auto add_input = [&](std::u16string_view in) {
        const std::u16string full = folders.full_path(in);
        if (const std::optional<platform::FileIdentity> id = platform::file_identity(full)) input_files.insert(*id);
        input_names.insert(full);
    };
    for (std::u16string_view in : inputs) add_input(in);
    for (const Source& s : sources) add_input(s.input);
    std::unordered_map<std::u16string, std::vector<std::size_t>> by_name;
    std::unordered_map<platform::FileIdentity, std::vector<std::size_t>, IdentityHash> by_file;
    std::vector<std::u16string> outputs_full;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const std::u16string out = folders.full_path(jobs[k].output);
        by_name[out].push_back(k);
        const std::optional<platform::FileIdentity> id = platform::file_identity(out);
        if (id) by_file[*id].push_back(k);
        if (input_names.count(out) || (id && input_files.count(*id))) {
            jobs[k].clashes = true;
            jobs[k].clash = shown(jobs[k].output) + u": is an input of this batch; it would be lost";
        }
        outputs_full.push_back(out);
    }
    auto refuse_together = [&](const std::vector<std::size_t>& group) {
        if (group.size() < 2) return;
        for (std::size_t k : group) {
            std::u16string others;
            for (std::size_t o : group)
                if (o != k) others += (others.empty() ? u"" : u", ") + jobs[o].label;
            jobs[k].clashes = true;
            jobs[k].clash = shown(jobs[k].output) + u": " + jobs[k].label + u" and " + others +
                            u" would both be written there; neither is converted";
        }
    };
    for (const std::u16string& out : outputs_full) refuse_together(by_name[out]);
    for (const auto& [id, group] : by_file) refuse_together(group);
    return jobs;
}

void run_job(Job& job, const CommandOptions& options, std::u16string_view type_text) {
    CapturedOutput said;
    if (job.clashes) {
        if (!options.silent) {
            print_message_with(ENTRY_BAD_ARGUMENT, job.output);
            print_verbose(job.clash);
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

std::map<std::u16string, std::u16string> stream_sets(std::u16string_view folder) {
    std::map<std::u16string, std::u16string> sets;
    for (const std::u16string& name : platform::directory_names(folder).value_or(std::vector<std::u16string>{})) {
        std::u16string prefix;
        if (!kryoflux_stream_prefix(name, prefix)) continue;
        auto [at, added] = sets.emplace(prefix, name);
        if (!added && name < at->second) at->second = name;
    }
    return sets;
}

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
    // The folder is made when it is missing, once the plan has refused what it
    // refuses; a folder that cannot be made is said once, and each job then
    // fails on its own line.
    const bool any_runs = std::any_of(jobs.begin(), jobs.end(), [](const Job& j) { return !j.clashes; });
    if (any_runs && !platform::is_directory(options.out_dir) && !platform::make_directories(options.out_dir) &&
        !options.silent)
        print_verbose(shown(options.out_dir) + u": cannot create the folder: " + shown(platform::last_open_error()));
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
