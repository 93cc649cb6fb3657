// How the readers that this thread calls do their work: on how many threads a
// flux capture decodes its tracks, and whom it tells of its progress. Set by
// whoever opens an image (the conversion), read by the readers that care; the
// defaults hold where nothing was set.
#pragma once

#include <cstdint>
#include <functional>

namespace zota {

struct ReadSettings {
    std::uint32_t threads = 1;
    // (tracks done, tracks in all); one call at a time, from any decoding thread.
    std::function<void(std::uint32_t done, std::uint32_t total)> progress;
};

// The settings of this thread's reads.
const ReadSettings& read_settings();

// Puts settings in force on this thread while it lives.
class ReadSettingsScope {
public:
    explicit ReadSettingsScope(const ReadSettings& settings);
    ~ReadSettingsScope();
    ReadSettingsScope(const ReadSettingsScope&) = delete;
    ReadSettingsScope& operator=(const ReadSettingsScope&) = delete;

private:
    const ReadSettings* outer_;
};

}  // namespace zota
