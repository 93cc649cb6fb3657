#include "core/read_settings.h"

namespace zota {

namespace {
const ReadSettings defaults;
thread_local const ReadSettings* current = nullptr;
}  // namespace

const ReadSettings& read_settings() { return current ? *current : defaults; }

ReadSettingsScope::ReadSettingsScope(const ReadSettings& settings) : outer_(current) { current = &settings; }
ReadSettingsScope::~ReadSettingsScope() { current = outer_; }

}  // namespace zota
